#include "render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>

#include "devmode.h"
#include "matrix_messages.h"
#include "page_check.h"
#include "text.h"

namespace ilvara::matrix {
namespace {

using printer::PrintSystem;
namespace dm = printer::devmode;
namespace win = printer::win;

constexpr std::int32_t kMaxDevmode = 1024 * 1024;
// Limit for each side of the image, quiet zone included; at 4096 by 4096 dots the raster takes 512
// * 4096 bytes, or 2 MiB.
constexpr int kMaxImageDots = 4096;

// Integer conversions of the length arithmetic saturate at the 32-bit range.
int saturate(double v) {
  // Casting NaN or an out-of-range double to int is undefined in C++, so these cases are settled
  // before the cast.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The single ranges are tested first, so the two sums at the end stay within 200000 and cannot
// overflow. The lower limit on dpi also keeps zero out of the divisions in module_size.
bool geometry_in_range(const DeviceGeometry& g) {
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  return in(g.dpiX, 75, 2400) && in(g.dpiY, 75, 2400) && in(g.physW, 1, 100000) && in(g.physH, 1, 100000) &&
         in(g.horz, 1, 100000) && in(g.vert, 1, 100000) && in(g.offX, 0, 100000) && in(g.offY, 0, 100000) &&
         g.horz + g.offX <= g.physW && g.vert + g.offY <= g.physH;
}

// The driver's settings record: sized as the driver asks, rounded to 8 bytes, zeroed, aligned.
class DevmodeBuffer {
 public:
  // A driver asking for 221 bytes gets 224, held as 28 eight-byte words.
  explicit DevmodeBuffer(std::int32_t size)
      : size_((static_cast<std::size_t>(size) + 7) / 8 * 8), words_(std::make_unique<std::uint64_t[]>(size_ / 8)) {}
  std::byte* data() { return reinterpret_cast<std::byte*>(words_.get()); }
  std::size_t size() const { return size_; }
  // The sizes come from the record itself, which the driver writes, so this is asked again after
  // each call that fills the buffer.
  bool consistent() {
    return dm::size(data()) >= dm::kMinSize && std::size_t{dm::size(data())} + dm::driver_extra(data()) <= size_;
  }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint64_t[]> words_;
};

// Handles of one job, released in the order raster, device context, settings, printer.
struct JobResources {
  PrintSystem& ps;
  printer::PrinterHandle printer = 0;
  std::unique_ptr<DevmodeBuffer> settings;
  printer::DeviceContext dc = 0;
  Raster raster;
  bool doc_started = false;

  explicit JobResources(PrintSystem& p) : ps(p) {}
  JobResources(const JobResources&) = delete;
  JobResources& operator=(const JobResources&) = delete;
  // An open document is aborted first, while its device context still exists. The flag is set only
  // between a confirmed start and a confirmed end, so a finished job is not aborted.
  ~JobResources() {
    if (doc_started) ps.abort_doc(dc);
    raster = Raster{};
    if (dc) ps.delete_dc(dc);
    settings.reset();
    if (printer) ps.close_printer(printer);
  }
};

// Eight dots, a byte each (0 or 1, the first at the lowest address), as the bits of one byte of
// the raster, the first in the high bit: the multiplication moves each byte's bit to its place
// without carries, and the product's top byte holds the result.
std::uint8_t pack_dots(const std::uint8_t* dots) {
  // On a big-endian machine the first dot would load into the high byte and the bits would come
  // out reversed. Here a lone first dot loads as 1 and gives 0x80, a lone last dot gives 0x01.
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t x;
  std::memcpy(&x, dots, 8);
  return static_cast<std::uint8_t>((x * 0x8040201008040201u) >> 56);
}

// Where the print system holds the job until its document ends, the page it is about to print must
// read as the package's own code: a fault of the driver's page setup, the raster or the print system
// after rendering must not print a label that a scanner would read otherwise, or not at all. The
// refusal's sentence, or none when the page may go.
std::optional<const char*> check_page(PrintSystem& ps, printer::DeviceContext dc, const Matrix& m) {
  printer::PageDots page;
  if (!ps.read_back_page(dc, page)) return std::nullopt;
  const std::optional<ReadCode> wanted = read_matrix(m);
  if (!wanted) return msg::kPackageCodeUnreadable;
  if (read_page(page) != wanted) return msg::kPageCodeMismatch;
  return std::nullopt;
}

}  // namespace

// Dividing both resolutions by their gcd gives the smallest dot pair that is physically square,
// and k scales it. At 600 by 1200 dpi the pair is 1 by 2, 600 * 0.4 / 25.4 = 9.45 rounds to 9, and
// the module is 9 by 18 dots.
ModuleSize module_size(int dpi_x, int dpi_y) {
  const int g = std::gcd(dpi_x, dpi_y);
  const int rx = dpi_x / g, ry = dpi_y / g;
  const int base = static_cast<int>(std::round(g * 0.4 / 25.4));
  const int r = std::min(rx, ry);
  // Integer division gives 2 when the smaller ratio is 1 and 1 otherwise, which is just enough for
  // two dots on both axes.
  const int least = (r + 1) / r;
  const int k = std::max(base, least);
  return {rx * k, ry * k};
}

Result<Placement, PrintFailure> place_matrix(const DeviceGeometry& g, const Settings& s, std::uint32_t modules) {
  if (!geometry_in_range(g)) return err(rejected(msg::kBadGeometry));
  // Two dots of slack absorb the driver's rounding: 58 mm at 600 dpi is 1370.08 dots, so widths
  // from 1369 to 1372 pass.
  if (std::fabs(g.physW - s.paperWidthMm * g.dpiX / 25.4) > 2 ||
      std::fabs(g.physH - s.paperHeightMm * g.dpiY / 25.4) > 2) {
    return err(rejected(msg::kPaperNotAccepted));
  }

  Placement p;
  p.module = module_size(g.dpiX, g.dpiY);
  // Nearly equal resolutions make huge modules: 600 by 599 dpi has gcd 1, so a module is 600 dots
  // wide and even 10 modules with the quiet zone need 8400 dots, which is refused.
  const std::int64_t w = std::int64_t{p.module.dx} * (modules + 2 * kQuietZoneModules);
  if (w > kMaxImageDots) return err(rejected(msg::kTooLarge));
  const std::int64_t h = std::int64_t{p.module.dy} * (modules + 2 * kQuietZoneModules);
  if (h > kMaxImageDots) return err(rejected(msg::kTooLarge));
  p.width = static_cast<int>(w);
  p.height = static_cast<int>(h);

  // Margins round up so that they never come out short: 2 mm at 600 dpi is 47.24 dots and becomes
  // 48. Offsets round to the nearest dot and may be negative.
  const int mx = saturate(std::ceil(s.marginMm * g.dpiX / 25.4));
  const int my = saturate(std::ceil(s.marginMm * g.dpiY / 25.4));
  const int ox = saturate(std::round(g.dpiX * s.offsetXmm / 25.4));
  const int oy = saturate(std::round(g.dpiY * s.offsetYmm / 25.4));

  // Centred on the whole sheet, not on the printable area, then shifted; positive offsets move the
  // image down and right. The sums are 64-bit because a saturated offset would overflow an int.
  const std::int64_t y = (std::int64_t{g.physH} - p.height) / 2 + oy;
  const std::int64_t x = (std::int64_t{g.physW} - p.width) / 2 + ox;
  // Each edge must respect the stricter of the margin and the printable area. Passing this also
  // bounds x and y by the sheet, so the narrowing casts below lose nothing.
  const bool fits = y + p.height <= std::min<std::int64_t>(std::int64_t{g.physH} - my, std::int64_t{g.offY} + g.vert) &&
                    x + p.width <= std::min<std::int64_t>(std::int64_t{g.physW} - mx, std::int64_t{g.offX} + g.horz) &&
                    x >= std::max(g.offX, mx) && y >= std::max(g.offY, my);
  if (!fits) return err(rejected(msg::kDoesNotFit));
  p.x = static_cast<int>(x);
  p.y = static_cast<int>(y);
  return p;
}

// Expects a placement computed for this same square matrix, and width * height entries in modules;
// neither is checked here.
Raster build_raster(const Matrix& m, const Placement& p) {
  Raster r;
  // Rows are padded to 32 bits: 234 dots take 8 words, so the stride is 32 bytes.
  r.stride = 4 * ((static_cast<std::uint32_t>(p.width) + 31) / 32);
  r.bits.assign(std::size_t{r.stride} * static_cast<std::uint32_t>(p.height), 0);
  const auto mdx = static_cast<std::uint32_t>(p.module.dx), mdy = static_cast<std::uint32_t>(p.module.dy);
  // One dot row, a byte per dot, with room for the last module's overrun; the quiet zones and the
  // stride's spare dots stay light.
  std::vector<std::uint8_t> dots(
      std::max<std::size_t>(std::size_t{r.stride} * 8, std::size_t{m.width + 2 * kQuietZoneModules} * mdx) + 8, 0);
  // Each module row is drawn once into its first dot row, which the other mdy - 1 rows copy.
  for (std::uint32_t i = 0; i < m.height; ++i) {
    const std::uint8_t* modules = m.modules.data() + std::size_t{i} * m.width;
    // Skips the top quiet zone, whose rows keep the zeros they were assigned.
    std::uint8_t* first = r.bits.data() + std::size_t{(i + kQuietZoneModules) * mdy} * r.stride;
    // The modules are random, so they are spread over a byte per dot without a branch on their
    // colour, and the dots then packed eight at a time. Each module writes whole 8-byte words from
    // its first dot on; the next module overwrites what ran past its own dots, and after the last
    // one the overrun is cleared.
    std::uint8_t* d = dots.data() + kQuietZoneModules * mdx;
    std::uint8_t dark = 0;
    for (std::uint32_t j = 0; j < m.width; ++j) {
      const std::uint8_t v = modules[j] == 1;
      const std::uint64_t word = v * 0x0101010101010101u;
      // With 9 dots per module this writes 16 bytes, 7 of them past the module, which is why the
      // buffer has 8 spare bytes.
      for (std::uint32_t k = 0; k < mdx; k += 8) std::memcpy(d + k, &word, 8);
      d += mdx;
      dark |= v;
    }
    std::memset(d, 0, 8);
    for (std::uint32_t b = 0; b < r.stride; ++b) first[b] = pack_dots(dots.data() + 8 * b);
    // A row without dark modules is already all zeros in the raster, so there is nothing to copy.
    if (!dark) continue;
    for (std::uint32_t row = 1; row < mdy; ++row) std::memcpy(first + std::size_t{row} * r.stride, first, r.stride);
  }
  return r;
}

Result<SpoolResult, PrintFailure> render_and_spool(PrintSystem& ps, const Payload& payload) {
  const Settings& s = payload.settings;
  const std::u16string name = printer::utf8_to_utf16(s.printerName);
  JobResources job(ps);

  if (!ps.open_printer(name.c_str(), &job.printer)) {
    job.printer = 0;
    return err(rejected(msg::kPrinterUnavailable));
  }
  const std::int32_t needed = ps.document_properties(job.printer, name.c_str(), nullptr, nullptr, 0);
  if (needed < static_cast<std::int32_t>(dm::kMinSize) || needed > kMaxDevmode) {
    return err(rejected(msg::kNoPaperSettings));
  }
  job.settings = std::make_unique<DevmodeBuffer>(needed);
  std::byte* d = job.settings->data();
  if (ps.document_properties(job.printer, name.c_str(), d, nullptr, win::kDmOutBuffer) != win::kIdOk) {
    return err(rejected(msg::kSettingsUnreadable));
  }
  if (!job.settings->consistent()) return err(rejected(msg::kBadDevmode));

  const auto paper_width = static_cast<std::int16_t>(std::round(s.paperWidthMm * 10));
  const auto paper_length = static_cast<std::int16_t>(std::round(s.paperHeightMm * 10));
  std::uint32_t fields = dm::fields(d) & ~win::kDmFormName;
  fields |= win::kDmOrientation | win::kDmPaperSize | win::kDmPaperLength | win::kDmPaperWidth | win::kDmScale |
            win::kDmNup | win::kDmCopies | win::kDmColor | win::kDmDuplex;
  dm::set<std::uint32_t>(d, dm::kFields, fields);
  dm::set<std::int16_t>(d, dm::kOrientation, win::kDmOrientPortrait);
  dm::set<std::int16_t>(d, dm::kPaperSize, win::kDmPaperCustom);
  dm::set<std::int16_t>(d, dm::kPaperWidth, paper_width);
  dm::set<std::int16_t>(d, dm::kPaperLength, paper_length);
  dm::set<std::int16_t>(d, dm::kScale, 100);
  dm::set<std::int16_t>(d, dm::kCopies, 1);
  dm::set<std::int16_t>(d, dm::kColor, win::kDmColorMonochrome);
  dm::set<std::int16_t>(d, dm::kDuplex, win::kDmDupSimplex);
  dm::set<std::uint32_t>(d, dm::kNup, win::kDmNupOneUp);

  if (ps.document_properties(job.printer, name.c_str(), d, d, win::kDmInBuffer | win::kDmOutBuffer) != win::kIdOk ||
      dm::copies(d) != 1 || dm::scale(d) != 100) {
    return err(rejected(msg::kCopiesOrScale));
  }
  if (!job.settings->consistent() || dm::paper_width(d) != paper_width || dm::paper_length(d) != paper_length ||
      ((dm::fields(d) & win::kDmNup) && dm::nup(d) != win::kDmNupOneUp)) {
    return err(rejected(msg::kPaperChanged));
  }

  job.dc = ps.create_dc(name.c_str(), d);
  if (!job.dc) return err(rejected(msg::kNoDeviceContext));
  if (!(ps.get_device_caps(job.dc, win::kRasterCaps) & win::kRcDibToDev)) return err(rejected(msg::kNoRaster));
  const DeviceGeometry g{ps.get_device_caps(job.dc, win::kLogPixelsX),      ps.get_device_caps(job.dc, win::kLogPixelsY),
                         ps.get_device_caps(job.dc, win::kPhysicalWidth),   ps.get_device_caps(job.dc, win::kPhysicalHeight),
                         ps.get_device_caps(job.dc, win::kPhysicalOffsetX), ps.get_device_caps(job.dc, win::kPhysicalOffsetY),
                         ps.get_device_caps(job.dc, win::kHorzRes),         ps.get_device_caps(job.dc, win::kVertRes)};

  auto placed = place_matrix(g, s, payload.matrix.width);
  if (!placed) return err(std::move(placed.error()));
  const Placement& p = *placed;
  job.raster = build_raster(payload.matrix, p);

  if (ps.set_map_mode(job.dc, win::kMmText) == 0) return err(rejected(msg::kNoWholeDots));

  static constexpr char16_t kDocName[] = u"Ilvara KM duplicate";
  const int job_id = ps.start_doc(job.dc, printer::DocInfo{sizeof(printer::DocInfo), kDocName, nullptr, nullptr, 0});
  if (job_id < 1) return err(unknown(msg::kJobNotConfirmed));
  job.doc_started = true;

  printer::BitmapInfo2 info{};
  info.bmiHeader = {sizeof(printer::BitmapInfoHeader), p.width, -p.height, 1, 1, win::kBiRgb,
                    static_cast<std::uint32_t>(job.raster.bits.size()), 0, 0, 2, 2};
  info.bmiColors[0] = {255, 255, 255, 0};
  info.bmiColors[1] = {0, 0, 0, 0};
  const auto h = static_cast<std::uint32_t>(p.height);
  const bool paged = ps.start_page(job.dc) > 0 &&
                     ps.set_dibits_to_device(job.dc, p.x - g.offX, p.y - g.offY, static_cast<std::uint32_t>(p.width),
                                             h, 0, 0, 0, h, job.raster.bits.data(), info,
                                             win::kDibRgbColors) == static_cast<int>(h) &&
                     ps.end_page(job.dc) > 0;
  if (!paged) return err(unknown(msg::kTransferNotConfirmed));
  if (auto refused = check_page(ps, job.dc, payload.matrix)) {
    job.doc_started = false;
    if (ps.abort_doc(job.dc) > 0) return err(rejected(*refused));
    return err(unknown(msg::kTransferNotConfirmed));
  }
  if (ps.end_doc(job.dc) <= 0) return err(unknown(msg::kTransferNotConfirmed));
  job.doc_started = false;

  return SpoolResult{static_cast<std::uint32_t>(job_id), g.dpiX, g.dpiY, p.module};
}

}  // namespace ilvara::matrix
