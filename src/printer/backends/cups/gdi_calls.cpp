// The GDI calls on CUPS: a device context set up from the queue's PPD, its document a job whose
// pages are CUPS raster pages at the queue's own resolution, sent into the queue's driver filter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "backends/cups.h"
#include "backends/cups/errors.h"
#include "backends/cups/handles.h"
#include "backends/cups/raster.h"
#include "devmode.h"

namespace ilvara::printer {

using namespace cups;  // the calls are written in the backend's own terms
namespace dm = devmode;

namespace {

// A DeviceContext is the address of a heap Dc: create_dc releases it to the caller and delete_dc
// takes it back. A zero handle becomes a null pointer, which callers must test.
Dc* dc_of(DeviceContext h) { return reinterpret_cast<Dc*>(h); }

// Shared by a failed start_doc, abort_doc and delete_dc. The Dc is reset whatever the server
// answers, so a refused cancel is not retried from here; the job then stays held with its mark in
// place.
bool abort_dc_job(Dc& dc) {
  if (dc.raster) {
    cupsRasterClose(dc.raster);
    dc.raster = nullptr;
  }
  // With document_open set, cancel_job drops the connection, because the unfinished Send-Document
  // still occupies it, and cancels over another one. No job counts as cancelled.
  const bool cancelled = dc.job <= 0 || cancel_job(dc.queue, dc.http, dc.job, dc.document_open, dc.hold);
  dc.job = 0;
  dc.document_open = false;
  dc.page_open = false;
  dc.blits.clear();
  return cancelled;
}

}  // namespace

DeviceContext CupsPrintSystem::create_dc(const char16_t* device, const std::byte* devmode) {
  const std::optional<std::string> name = to_utf8(device);
  if (!name || name->empty()) return fail(win::kErrorInvalidPrinterName), 0;
  // A null devmode is accepted, but one shorter than the minimum is refused before resolve_page
  // reads its fields.
  if (devmode != nullptr && dm::size(devmode) < dm::kMinSize) return fail(win::kErrorInvalidParameter), 0;
  auto dc = std::make_unique<Dc>();
  dc->name = *name;
  {
    // The lease is scoped to the lookups; the geometry below needs no server.
    Lease http;
    if (!http) return 0;
    std::optional<Queue> queue = shared_->queue(http.get(), dc->name);
    if (!queue) return 0;
    dc->queue = std::move(*queue);
    dc->driver = shared_->driver(http.get(), dc->name);
  }
  if (!dc->driver) return 0;
  dc->page = resolve_page(*dc->driver, devmode);
  const Page& pg = dc->page;
  dc->dpi_x = pg.resolution.x;
  dc->dpi_y = pg.resolution.y;
  // A custom sheet is given in tenths of a millimetre; its dots follow from that exactly.
  dc->phys_w = pg.custom ? static_cast<int>(std::lround(pg.tenths_w * dc->dpi_x / 254.0)) : to_dots(pg.width, dc->dpi_x);
  // For example, 2970 tenths at 600 dpi give 2970 * 600 / 254 = 7015.7, rounded to 7016 dots.
  dc->phys_h = pg.custom ? static_cast<int>(std::lround(pg.tenths_l * dc->dpi_y / 254.0)) : to_dots(pg.length, dc->dpi_y);
  dc->off_x = std::clamp(to_dots(pg.left, dc->dpi_x), 0, dc->phys_w);
  // PPD coordinates rise from the bottom edge while device rows run down from the top, so the top
  // margin is length minus top.
  dc->off_y = std::clamp(to_dots(pg.length - pg.top, dc->dpi_y), 0, dc->phys_h);
  // The offset was clamped to the sheet first, so the upper bound here cannot be negative, and
  // offset plus printable width never passes the physical width.
  dc->horz = std::clamp(to_dots(pg.right, dc->dpi_x) - dc->off_x, 0, dc->phys_w - dc->off_x);
  dc->vert = std::clamp(to_dots(pg.length - pg.bottom, dc->dpi_y) - dc->off_y, 0, dc->phys_h - dc->off_y);
  return reinterpret_cast<DeviceContext>(dc.release());
}

int CupsPrintSystem::get_device_caps(DeviceContext h, int index) {
  const Dc* dc = dc_of(h);
  if (dc == nullptr) return 0;
  switch (index) {
    case win::kTechnology: return win::kDtRasPrinter;
    // Whole millimetres lose precision: 4800 dots at 600 dpi are 203.2 mm, reported as 203.
    case win::kHorzSize: return static_cast<int>(std::lround(dc->horz * 25.4 / dc->dpi_x));  // mm
    case win::kVertSize: return static_cast<int>(std::lround(dc->vert * 25.4 / dc->dpi_y));  // mm
    case win::kHorzRes: return dc->horz;
    case win::kVertRes: return dc->vert;
    // One bit, one plane and two colours match the only bitmap form set_dibits_to_device accepts.
    case win::kBitsPixel: return 1;
    case win::kPlanes: return 1;
    case win::kNumColors: return 2;
    case win::kRasterCaps: return win::kRcDibToDev;
    case win::kLogPixelsX: return dc->dpi_x;
    case win::kLogPixelsY: return dc->dpi_y;
    case win::kPhysicalWidth: return dc->phys_w;
    case win::kPhysicalHeight: return dc->phys_h;
    case win::kPhysicalOffsetX: return dc->off_x;
    case win::kPhysicalOffsetY: return dc->off_y;
    default: return 0;
  }
}

int CupsPrintSystem::set_map_mode(DeviceContext h, int mode) {
  if (dc_of(h) == nullptr) return fail(win::kErrorInvalidHandle), 0;
  // Only device units: the page is composed dot for dot.
  if (mode != win::kMmText) return fail(win::kErrorNotSupported), 0;
  // SetMapMode answers with the previous mode, which can only have been this one.
  return win::kMmText;
}

// Opens the held job and leaves its Send-Document request in progress; pages then stream into that
// request until end_doc or an abort.
int CupsPrintSystem::start_doc(DeviceContext h, const DocInfo& info) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(win::kErrorInvalidHandle), win::kSpError;
  // Also refuses a new document after a failed end_doc, whose job number is kept until it is
  // aborted.
  if (dc->job > 0) return fail(win::kErrorInvalidPrinterState), win::kSpError;
  if (info.lpszOutput != nullptr) return fail(win::kErrorNotSupported), win::kSpError;
  dc->http = take_connection();
  if (!dc->http) return win::kSpError;

  // The filter sees the same page as the raster header.
  cups_option_t* options = nullptr;
  // cupsAddOption may move the array and returns the new count, so both are carried from call to
  // call.
  int n = 0;
  char size_text[64];
  if (dc->page.custom) {
    std::snprintf(size_text, sizeof size_text, "Custom.%.2fx%.2f", dc->page.width, dc->page.length);
    n = cupsAddOption("PageSize", size_text, n, &options);
  } else {
    n = cupsAddOption("PageSize", dc->page.form.c_str(), n, &options);
  }
  if (!dc->page.resolution.choice.empty()) n = cupsAddOption("Resolution", dc->page.resolution.choice.c_str(), n, &options);
  const std::string title = to_utf8(info.lpszDocName).value_or("");
  const int job = create_job(dc->http.get(), dc->queue, title.c_str(), shared_->reference,
                             "application/vnd.cups-raster", n, options, dc->document_open, dc->hold);
  cupsFreeOptions(n, options);
  if (job <= 0) {
    dc->http.reset();
    return win::kSpError;
  }
  dc->job = job;
  // The stream keeps this Dc as its callback context, so it must be closed before the Dc is freed.
  dc->raster = cupsRasterOpenIO(raster_write, dc, CUPS_RASTER_WRITE);
  if (!dc->raster) {
    // Read before the abort, whose own requests would overwrite the CUPS error.
    const std::uint32_t code = cups_error(dc->http.get());
    abort_dc_job(*dc);
    return fail(code), win::kSpError;
  }
  return job;
}

int CupsPrintSystem::start_page(DeviceContext h) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(win::kErrorInvalidHandle), win::kSpError;
  if (!dc->document_open || dc->page_open) return fail(win::kErrorSplNoStartDoc), win::kSpError;
  dc->page_open = true;
  dc->blits.clear();
  return 1;
}

// Only queues a copy of the bitmap; nothing is sent until write_page runs at the end of the page.
int CupsPrintSystem::set_dibits_to_device(DeviceContext h, int x, int y, std::uint32_t width, std::uint32_t height,
                                          int x_src, int y_src, std::uint32_t start_scan, std::uint32_t lines,
                                          const void* bits, const BitmapInfo2& info, std::uint32_t usage) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(win::kErrorInvalidHandle), 0;
  const BitmapInfoHeader& bh = info.bmiHeader;
  // The one form this page takes: a whole 1-bit uncompressed bitmap with its colour table.
  const std::int64_t rows = bh.biHeight < 0 ? -std::int64_t{bh.biHeight} : bh.biHeight;
  // The row count is 64-bit because negating the smallest 32-bit height would overflow. The 65536
  // limits bound the copy below to 8192 bytes by 65536 rows, 512 MiB.
  if (!dc->page_open || bits == nullptr || usage != win::kDibRgbColors || bh.biSize < sizeof(BitmapInfoHeader) ||
      bh.biPlanes != 1 || bh.biBitCount != 1 || bh.biCompression != win::kBiRgb || bh.biWidth <= 0 ||
      bh.biWidth > 65536 || rows == 0 || rows > 65536 || x_src != 0 || y_src != 0 || start_scan != 0 ||
      width != static_cast<std::uint32_t>(bh.biWidth) || height != rows || lines != rows) {
    return fail(win::kErrorInvalidParameter), 0;
  }
  Blit b;
  b.x = x;
  b.y = y;
  b.width = bh.biWidth;
  b.height = static_cast<int>(rows);
  // DIB rows are padded to 32 bits: a width of 33 gives (33 + 31) / 32 = 2 words, 8 bytes.
  b.stride = 4 * ((static_cast<std::size_t>(bh.biWidth) + 31) / 32);
  b.top_down = bh.biHeight < 0;
  for (int i = 0; i < 2; ++i) {
    const RgbQuad& c = info.bmiColors[i];
    // Weights sum to 1000, so the threshold is brightness 128 of 255. Pure red scores 76245 and is
    // ink; pure green scores 149685 and is not. Either table entry may be the dark one.
    b.ink[i] = (c.rgbRed * 299 + c.rgbGreen * 587 + c.rgbBlue * 114) < 128 * 1000;
  }
  const auto* src = static_cast<const std::uint8_t*>(bits);
  // Copied because the caller may reuse its buffer before the page is written.
  b.bits.assign(src, src + b.stride * static_cast<std::size_t>(rows));
  dc->blits.push_back(std::move(b));
  return static_cast<int>(lines);
}

int CupsPrintSystem::end_page(DeviceContext h) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(win::kErrorInvalidHandle), win::kSpError;
  if (!dc->page_open) return fail(win::kErrorSplNoStartDoc), win::kSpError;
  // Cleared before writing, so a failed page cannot be ended twice; the document stays open for
  // the caller to abort.
  dc->page_open = false;
  const bool ok = write_page(*dc);
  dc->blits.clear();
  return ok ? 1 : win::kSpError;
}

int CupsPrintSystem::end_doc(DeviceContext h) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(win::kErrorInvalidHandle), win::kSpError;
  if (!dc->document_open) return fail(win::kErrorSplNoStartDoc), win::kSpError;
  // A page still open is written first. If that fails, the job and request stay as they are for
  // abort_doc or delete_dc.
  if (dc->page_open && !write_page(*dc)) return win::kSpError;
  dc->page_open = false;
  // The stream writes into the request whose answer finish_document reads, so it is closed first.
  cupsRasterClose(dc->raster);
  dc->raster = nullptr;
  dc->document_open = false;
  const bool finished = finish_document(dc->http.get(), dc->queue, dc->job, dc->hold);
  give_connection(std::move(dc->http));
  // The job number survives a failure here, so the job can still be cancelled.
  if (!finished) return win::kSpError;
  dc->job = 0;  // complete: nothing left to abort
  return 1;
}

int CupsPrintSystem::abort_doc(DeviceContext h) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(win::kErrorInvalidHandle), win::kSpError;
  if (dc->job <= 0) return fail(win::kErrorSplNoStartDoc), win::kSpError;
  return abort_dc_job(*dc) ? 1 : win::kSpError;
}

void CupsPrintSystem::set_job_reference(std::string_view reference) { shared_->reference = reference; }

bool CupsPrintSystem::read_back_page(DeviceContext h, PageDots& page) {
  // Succeeds only between end_page and end_doc, and a refusal leaves the last error untouched.
  const Dc* dc = dc_of(h);
  // The job is held until end_doc: what its last page put on paper can still be withdrawn.
  if (dc == nullptr || !dc->document_open || dc->page_open || dc->written.bits.empty()) return false;
  page = dc->written;
  return true;
}

bool CupsPrintSystem::delete_dc(DeviceContext h) {
  std::unique_ptr<Dc> dc(dc_of(h));
  if (!dc) return fail(win::kErrorInvalidHandle);
  // A job number still set means the document never completed. The cancel's result is ignored, and
  // the Dc is freed either way.
  if (dc->job > 0) abort_dc_job(*dc);
  return true;
}

}  // namespace ilvara::printer
