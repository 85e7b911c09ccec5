// The raster page: the driver's pixel format, the page header from its PPD, and the rows.
#include "backends/cups/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "backends/cups/errors.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the PPD interface: see driver.h

namespace ilvara::printer::cups {
namespace {

// How a white and a black dot are written in the driver's colour space: gray or black at 1 or 8
// bits, RGB or CMYK at 8 bits, chunky. The page is sent in the driver's own form where it is one
// of these, else as 1-bit black.
struct PixelFormat {
  // Only the first `channels` bytes of each array are used. At 1 bit the single byte is 0 or 1 and
  // names the bit's value.
  unsigned channels = 1;
  std::array<unsigned char, 4> white{}, black{};
};

// Reads nothing but the colour space and the bits per colour, so write_page can ask again with the
// header page_header has settled and get the same answer. K counts ink, so black is the full
// value; W and SW count light, so the two are swapped.
std::optional<PixelFormat> pixel_format(const cups_page_header2_t& h) {
  const unsigned bits = h.cupsBitsPerColor;
  const unsigned char full = bits == 1 ? 1 : 255;
  if (bits != 1 && bits != 8) return std::nullopt;
  switch (h.cupsColorSpace) {
    case CUPS_CSPACE_K:
      return PixelFormat{1, {0}, {full}};
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      return PixelFormat{1, {full}, {0}};
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
      if (bits != 8) return std::nullopt;
      return PixelFormat{3, {255, 255, 255}, {0, 0, 0}};
    case CUPS_CSPACE_CMYK:
      if (bits != 8) return std::nullopt;
      return PixelFormat{4, {0, 0, 0, 0}, {0, 0, 0, 255}};
    default:
      return std::nullopt;
  }
}

// The page header as the driver's PPD describes it, with the sheet this page was set up for.
bool page_header(Dc& dc, cups_page_header2_t& h) {
  // Options are marked in the PPD object itself, so the lock covers everything from the marking
  // until the header has been read out of it.
  std::lock_guard<std::mutex> hold(dc.driver->marking);
  ppd_file_t* ppd = dc.driver->ppd.get();
  // Back to the defaults first, so that choices marked for an earlier page do not leak into this
  // one.
  ppdMarkDefaults(ppd);
  if (!dc.page.resolution.choice.empty()) ppdMarkOption(ppd, "Resolution", dc.page.resolution.choice.c_str());
  // A custom sheet has no PPD size to mark; its measures go straight into the header below.
  if (!dc.page.custom) ppdMarkOption(ppd, "PageSize", dc.page.form.c_str());
  std::memset(&h, 0, sizeof h);
  if (cupsRasterInterpretPPD(&h, ppd, 0, nullptr, nullptr) != 0) return false;
  // From here the context's own figures replace what the PPD gave, so that the header agrees with
  // the rows write_page composes.
  h.HWResolution[0] = static_cast<unsigned>(dc.dpi_x);
  h.HWResolution[1] = static_cast<unsigned>(dc.dpi_y);
  // PageSize holds whole points and cupsPageSize keeps the fraction: a width of 595.28 goes out as
  // 595 and 595.28. The bounding boxes below follow the same pattern.
  h.PageSize[0] = static_cast<unsigned>(std::lround(dc.page.width));
  h.PageSize[1] = static_cast<unsigned>(std::lround(dc.page.length));
  h.cupsPageSize[0] = static_cast<float>(dc.page.width);
  h.cupsPageSize[1] = static_cast<float>(dc.page.length);
  h.ImagingBoundingBox[0] = static_cast<unsigned>(std::lround(dc.page.left));
  h.ImagingBoundingBox[1] = static_cast<unsigned>(std::lround(dc.page.bottom));
  h.ImagingBoundingBox[2] = static_cast<unsigned>(std::lround(dc.page.right));
  h.ImagingBoundingBox[3] = static_cast<unsigned>(std::lround(dc.page.top));
  h.cupsImagingBBox[0] = static_cast<float>(dc.page.left);
  h.cupsImagingBBox[1] = static_cast<float>(dc.page.bottom);
  h.cupsImagingBBox[2] = static_cast<float>(dc.page.right);
  h.cupsImagingBBox[3] = static_cast<float>(dc.page.top);
  h.Margins[0] = static_cast<unsigned>(std::lround(dc.page.left));
  h.Margins[1] = static_cast<unsigned>(std::lround(dc.page.bottom));
  if (dc.page.custom) {
    // A sheet of 288 by 432 points is named "Custom.288.00x432.00".
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "Custom.%.2fx%.2f", dc.page.width, dc.page.length);
  }
  h.NumCopies = 1;
  h.Orientation = CUPS_ORIENT_0;
  // The raster covers the whole sheet, not just the printable area; write_page must therefore send
  // exactly cupsHeight rows, margins included.
  h.cupsWidth = static_cast<unsigned>(dc.phys_w);
  h.cupsHeight = static_cast<unsigned>(dc.phys_h);
  // After this fallback pixel_format has an answer for the header, which is what makes the
  // unchecked dereferences here and in write_page valid.
  if (!pixel_format(h)) {
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsBitsPerColor = 1;
  }
  const PixelFormat f = *pixel_format(h);
  h.cupsBitsPerPixel = h.cupsBitsPerColor * f.channels;
  h.cupsNumColors = f.channels;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  // Rounded up to whole bytes: 812 dots at 1 bit take 102 bytes, and at 24 bits 2436.
  h.cupsBytesPerLine = (h.cupsWidth * h.cupsBitsPerPixel + 7) / 8;
  return true;
}

}  // namespace

// A block is accepted whole or reported as -1; there are no partial counts.
ssize_t raster_write(void* ctx, unsigned char* buffer, size_t bytes) {
  auto* dc = static_cast<Dc*>(ctx);
  if (cupsWriteRequestData(dc->http.get(), reinterpret_cast<const char*>(buffer), bytes) != HTTP_STATUS_CONTINUE) {
    return -1;
  }
  return static_cast<ssize_t>(bytes);
}

// Sends the header, then composes one sheet row at a time: bitmaps into `ink`, `ink` into
// dc.written, `ink` into the driver's pixel format. After a failure part of the page has already
// gone out, and dc.written may be only partly filled.
bool write_page(Dc& dc) {
  cups_page_header2_t h;
  if (!page_header(dc, h)) return fail(win::kErrorInternal);
  if (!cupsRasterWriteHeader2(dc.raster, &h)) return fail(cups_error(dc.http.get()));

  const int w = dc.phys_w;
  const int clip_left = dc.off_x, clip_right = dc.off_x + dc.horz;
  const int clip_top = dc.off_y, clip_bottom = dc.off_y + dc.vert;
  // One byte per dot across the sheet, nonzero where the dot is printed, whatever the pixel
  // format.
  std::vector<std::uint8_t> ink(static_cast<std::size_t>(w));
  std::vector<unsigned char> line(h.cupsBytesPerLine);
  const PixelFormat f = *pixel_format(h);
  // What the page puts on paper is kept for reading back: the bitmaps' area with paper around it
  // (nothing else of the sheet is inked), not the whole sheet, which may be half a metre at 2400 dpi.
  PageDots& written = dc.written;
  written = PageDots{0, 0, 1, 1, 1, {0}};  // a page without bitmaps: a dot of paper
  if (!dc.blits.empty()) {
    constexpr int kPaper = 8;
    // The box starts inside out, so the first bitmap sets all four edges.
    int left = w, top = dc.phys_h, right = 0, bottom = 0;
    for (const Blit& b : dc.blits) {
      left = std::min(left, dc.off_x + b.x);
      top = std::min(top, dc.off_y + b.y);
      right = std::max(right, dc.off_x + b.x + b.width);
      bottom = std::max(bottom, dc.off_y + b.y + b.height);
    }
    // For a bitmap covering sheet columns 100 to 149, x is 92, the width 158 - 92 = 66 and the
    // stride 9 bytes. A bitmap wholly off the sheet leaves a width or height of 0 rather than a
    // negative one.
    written.x = std::max(0, left - kPaper);
    written.y = std::max(0, top - kPaper);
    written.width = std::max(0, std::min(w, right + kPaper) - written.x);
    written.height = std::max(0, std::min(dc.phys_h, bottom + kPaper) - written.y);
    written.stride = (static_cast<std::size_t>(written.width) + 7) / 8;
    written.bits.assign(written.stride * static_cast<std::size_t>(written.height), 0);
  }
  for (int row = 0; row < dc.phys_h; ++row) {
    std::fill(ink.begin(), ink.end(), 0);
    if (row >= clip_top && row < clip_bottom) {
      // Bitmaps are laid down in the order sent. The value is stored, not combined, so where two
      // overlap the later one wins, even with dots it leaves unprinted.
      for (const Blit& b : dc.blits) {
        const int r = row - (dc.off_y + b.y);
        if (r < 0 || r >= b.height) continue;
        // A bottom-up bitmap stores its last row first: with a height of 10, the top row (r = 0)
        // is stored row 9.
        const std::uint8_t* src = b.bits.data() + b.stride * static_cast<std::size_t>(b.top_down ? r : b.height - 1 - r);
        for (int c = 0; c < b.width; ++c) {
          const int col = dc.off_x + b.x + c;
          if (col < clip_left || col >= clip_right) continue;
          // The leftmost dot is the highest bit: c = 10 is read from byte 1, shifted right by 5.
          const bool one = (src[c >> 3] >> (7 - (c & 7))) & 1;
          ink[static_cast<std::size_t>(col)] = b.ink[one ? 1 : 0];
        }
      }
    }
    if (row >= written.y && row < written.y + written.height) {
      std::uint8_t* dots = written.bits.data() + written.stride * static_cast<std::size_t>(row - written.y);
      for (int c = 0; c < written.width; ++c) {
        if (ink[static_cast<std::size_t>(written.x + c)]) dots[c >> 3] |= static_cast<std::uint8_t>(0x80u >> (c & 7));
      }
    }
    // The row starts as paper, padding bits included, and only inked dots are changed: set where
    // black is 1, cleared where black is 0.
    if (h.cupsBitsPerPixel == 1) {
      std::fill(line.begin(), line.end(), f.white[0] ? 0xFF : 0x00);
      for (int col = 0; col < w; ++col) {
        if (!ink[static_cast<std::size_t>(col)]) continue;
        const auto mask = static_cast<unsigned char>(0x80u >> (col & 7));
        unsigned char& byte = line[static_cast<std::size_t>(col >> 3)];
        byte = f.black[0] ? (byte | mask) : (byte & static_cast<unsigned char>(~mask));
      }
    } else {
      // The other forms have 8 bits per channel, so the row is exactly w * channels bytes and
      // every byte is written.
      for (int col = 0; col < w; ++col) {
        const auto& dot = ink[static_cast<std::size_t>(col)] ? f.black : f.white;
        std::memcpy(line.data() + static_cast<std::size_t>(col) * f.channels, dot.data(), f.channels);
      }
    }
    if (cupsRasterWritePixels(dc.raster, line.data(), static_cast<unsigned>(line.size())) != line.size()) {
      return fail(cups_error(dc.http.get()));
    }
  }
  return true;
}

}  // namespace ilvara::printer::cups
