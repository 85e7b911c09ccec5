/*
 * Imitates the Windows spooler and GDI printing calls in memory: nothing is printed, and what
 * callers send is kept for inspection. The printing calls first go through fails(), which logs the
 * call's name and, where `failures` has an entry for it, sets the thread's last error. Optional
 * members override single results, and hooks can alter a DEVMODE or page before it is handed back.
 * Handles are plain numbers that no call checks. The mutex covers the call log, the failure lookup
 * and the open counts, but not the captured data.
 */
#include "backends/fake.h"

#include <algorithm>
#include <cstring>

#include "devmode.h"
#include "backends/windows_words.h"

namespace ilvara::printer {
namespace {
// Each thread sees its own last error. Successful calls do not reset it, so it means something
// only right after a failure.
thread_local std::uint32_t t_last_error = 0;
}

// 464 by 320 dots at 203 dpi is a sheet of about 58 by 40 mm.
FakePrintSystem::FakePrintSystem() { set_geometry(203, 203, 464, 320); }

void FakePrintSystem::set_geometry(int dpi_x, int dpi_y, int phys_w, int phys_h, int off_x, int off_y, int horz,
                                   int vert) {
  caps[win::kRasterCaps] = win::kRcDibToDev;
  caps[win::kLogPixelsX] = dpi_x;
  caps[win::kLogPixelsY] = dpi_y;
  caps[win::kPhysicalWidth] = phys_w;
  caps[win::kPhysicalHeight] = phys_h;
  caps[win::kPhysicalOffsetX] = off_x;
  caps[win::kPhysicalOffsetY] = off_y;
  // A negative extent means the rest of the sheet after the offset: 464 dots with an offset of 16
  // leave 448.
  caps[win::kHorzRes] = horz < 0 ? phys_w - off_x : horz;
  caps[win::kVertRes] = vert < 0 ? phys_h - off_y : vert;
}

// Failed calls count too, as fails() logs before it decides. No lock is taken, so call this only
// when no other thread is using the object.
std::size_t FakePrintSystem::count(const std::string& call) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// An entry in `failures` stays in force, so the call keeps failing until the entry is removed. The
// lock ends with this function, which lets callers such as open_printer take it again.
bool FakePrintSystem::fails(const char* call) {
  std::lock_guard lock(mutex_);
  calls.emplace_back(call);
  const auto it = failures.find(call);
  if (it == failures.end()) return false;
  t_last_error = it->second;
  return true;
}

std::uint32_t FakePrintSystem::last_error() { return t_last_error; }
std::string FakePrintSystem::error_words(std::uint32_t code) { return windows_error_words(code); }

bool FakePrintSystem::enum_printers(std::uint32_t, std::uint32_t level, std::byte* buffer, std::uint32_t size,
                                    std::uint32_t* needed, std::uint32_t* returned) {
  // The size query and the fetch are logged under different names, so either can be made to fail
  // alone.
  if (fails(buffer ? "EnumPrintersW" : "EnumPrintersW(size)")) return false;
  if (level != 4) {
    t_last_error = win::kErrorInvalidLevel;
    return false;
  }
  // `total` is the real need, and enum_needed changes only what is reported. If it reports less, a
  // fetch with a buffer of that size is turned down as too small again, unless enum_returned is
  // set.
  std::uint32_t total = static_cast<std::uint32_t>(printers.size() * sizeof(PrinterInfo4));
  for (const auto& p : printers) total += static_cast<std::uint32_t>((p.name.size() + 1) * 2);
  *needed = enum_needed.value_or(total);
  *returned = 0;
  // An empty list succeeds at once, unless enum_needed is set to make the caller come back with a
  // buffer.
  if (printers.empty() && !enum_needed) return true;
  if (buffer != nullptr && size < total && enum_returned) {
    // A spooler that claims records without writing them: the buffer stays as the caller zeroed it.
    *returned = *enum_returned;
    return true;
  }
  if (buffer == nullptr || size < total) {
    t_last_error = win::kErrorInsufficientBuffer;
    return false;
  }
  // Records are written in place, so the buffer must be aligned for PrinterInfo4. The names follow
  // the last record.
  auto* records = reinterpret_cast<PrinterInfo4*>(buffer);
  auto* strings = reinterpret_cast<char16_t*>(buffer + printers.size() * sizeof(PrinterInfo4));
  for (std::size_t i = 0; i < printers.size(); ++i) {
    std::memcpy(strings, printers[i].name.c_str(), (printers[i].name.size() + 1) * 2);
    // A printer with null_name still has its name copied and counted; only the pointer is
    // withheld.
    records[i] = {printers[i].null_name ? nullptr : strings, nullptr, 0};
    strings += printers[i].name.size() + 1;
  }
  *returned = enum_returned.value_or(static_cast<std::uint32_t>(printers.size()));
  return true;
}

bool FakePrintSystem::get_default_printer(char16_t* buffer, std::uint32_t* size) {
  if (fails(buffer ? "GetDefaultPrinterW" : "GetDefaultPrinterW(size)")) return false;
  if (!default_printer) {
    t_last_error = win::kErrorFileNotFound;
    return false;
  }
  // default_size replaces the true length both in the check and in the size reported.
  const std::uint32_t units = default_size.value_or(static_cast<std::uint32_t>(default_printer->size() + 1));
  if (buffer == nullptr || *size < units) {
    *size = units;
    t_last_error = win::kErrorInsufficientBuffer;
    return false;
  }
  // Limits the copy to the caller's buffer when default_size understates the need: with 3 set for
  // "Office" and a buffer of 3, three units are copied and no terminator. On success `*size` is
  // left as it was.
  const std::size_t copy = std::min<std::size_t>(default_printer->size() + 1, *size);
  std::memcpy(buffer, default_printer->c_str(), copy * 2);
  return true;
}

bool FakePrintSystem::open_printer(const char16_t* name, PrinterHandle* handle) {
  if (fails("OpenPrinterW")) return false;
  // The name must not be null, and it is compared exactly, case included.
  const std::u16string n(name);
  const bool found = std::any_of(printers.begin(), printers.end(), [&](const Printer& p) { return p.name == n; });
  if (!found) {
    t_last_error = win::kErrorInvalidPrinterName;
    return false;
  }
  std::lock_guard lock(mutex_);
  // The handle comes from the number of printers now open, 0x1001 for the first, so it is never 0
  // but can repeat after a close.
  ++open_printers;
  *handle = 0x1000 + static_cast<PrinterHandle>(open_printers);
  return true;
}

// Null strings are recorded as empty. Job numbers come from the same sequence as start_doc's, and
// a failed start uses none up.
std::uint32_t FakePrintSystem::start_doc_printer(PrinterHandle, const DocInfo1& info) {
  if (fails("StartDocPrinterW")) return 0;
  doc_name = info.pDocName ? info.pDocName : u"";
  data_type = info.pDatatype ? info.pDatatype : u"";
  ++jobs_started;
  return next_job++;
}

bool FakePrintSystem::start_page_printer(PrinterHandle) { return !fails("StartPagePrinter"); }

bool FakePrintSystem::write_printer(PrinterHandle, const void* data, std::uint32_t size, std::uint32_t* count) {
  if (fails("WritePrinter")) return false;
  // Takes at most max_write bytes a call, so a caller has to loop: of 100 bytes with a limit of
  // 40, the first 40 are appended. write_reports changes the count reported, not what is stored.
  const std::uint32_t n = std::min(size, max_write);
  const auto* bytes = static_cast<const unsigned char*>(data);
  written.insert(written.end(), bytes, bytes + n);
  *count = write_reports.value_or(n);
  return true;
}

bool FakePrintSystem::end_page_printer(PrinterHandle) { return !fails("EndPagePrinter"); }
bool FakePrintSystem::end_doc_printer(PrinterHandle) { return !fails("EndDocPrinter"); }
bool FakePrintSystem::abort_printer(PrinterHandle) { return !fails("AbortPrinter"); }

bool FakePrintSystem::close_printer(PrinterHandle) {
  // The result is ignored: a failure set for this call leaves only its error code, and the handle
  // still counts as closed. open_printers is back at 0 once each open has its close.
  fails("ClosePrinter");
  std::lock_guard lock(mutex_);
  --open_printers;
  return true;
}

// Mode 0 asks for the size and the output flag alone reads the defaults; any other mode is taken
// as a merge of `in` into `out`.
std::int32_t FakePrintSystem::document_properties(PrinterHandle, const char16_t*, std::byte* out, const std::byte* in,
                                                  std::uint32_t mode) {
  if (mode == 0) {
    // An arranged failure sets the error but not the answer, which is devmode_size either way.
    fails("DocumentPropertiesW(size)");
    return devmode_size;
  }
  if (mode == win::kDmOutBuffer) {
    if (fails("DocumentPropertiesW(read)")) return -1;
    namespace dm = devmode;
    // Only the fields below are set; the rest of the buffer stays as the caller left it.
    dm::set<std::uint16_t>(out, dm::kSize, dm::kMinSize);
    // Size beyond the minimum is declared as driver data: 100 bytes more gives 100, and a
    // devmode_size below the minimum gives 0.
    const std::int32_t extra = std::max(0, devmode_size - static_cast<std::int32_t>(dm::kMinSize));
    dm::set<std::uint16_t>(out, dm::kDriverExtra, static_cast<std::uint16_t>(extra));
    dm::set<std::uint32_t>(out, dm::kFields, win::kDmFormName | win::kDmPaperSize | win::kDmCopies);
    dm::set<std::int16_t>(out, dm::kPaperSize, win::kDmPaperA4);  // a predefined form the driver had chosen
    dm::set<std::int16_t>(out, dm::kCopies, 1);
    dm::set<std::int16_t>(out, dm::kScale, 100);
    if (on_read) on_read(out);
    return read_answer;
  }
  if (fails("DocumentPropertiesW(merge)")) return -1;
  // Callers may merge in place, and memcpy must not be given overlapping buffers. Otherwise both
  // need room for devmode_size bytes.
  if (out != in) std::memcpy(out, in, static_cast<std::size_t>(devmode_size));
  // Runs before the snapshot, so merged_devmode includes what the hook changed.
  if (on_merge) on_merge(out);
  merged_devmode.assign(out, out + devmode::kMinSize);
  return merge_answer;
}

DeviceContext FakePrintSystem::create_dc(const char16_t*, const std::byte*) {
  if (fails("CreateDCW")) return 0;
  std::lock_guard lock(mutex_);
  ++open_dcs;
  return 0x2000 + static_cast<DeviceContext>(open_dcs);
}

int FakePrintSystem::get_device_caps(DeviceContext, int index) {
  // Only logs the call and perhaps sets the error; the value still comes from `caps`, with 0 for
  // an index not there.
  fails("GetDeviceCaps");
  const auto it = caps.find(index);
  return it == caps.end() ? 0 : it->second;
}

int FakePrintSystem::set_map_mode(DeviceContext, int mode) { return fails("SetMapMode") ? 0 : mode; }

int FakePrintSystem::start_doc(DeviceContext, const DocInfo& info) {
  // start_doc_result decides the answer on both paths. When it is set, no job is counted and no
  // name recorded, even if the value looks like success.
  if (fails("StartDocW")) return start_doc_result.value_or(-1);
  if (start_doc_result) return *start_doc_result;
  doc_name = info.lpszDocName ? info.lpszDocName : u"";
  ++jobs_started;
  return static_cast<int>(next_job++);
}

int FakePrintSystem::start_page(DeviceContext) { return fails("StartPage") ? 0 : 1; }

int FakePrintSystem::set_dibits_to_device(DeviceContext, int x, int y, std::uint32_t width, std::uint32_t height, int,
                                          int, std::uint32_t, std::uint32_t lines, const void* bits,
                                          const BitmapInfo2& info, std::uint32_t) {
  if (fails("SetDIBitsToDevice")) return 0;
  // Only the latest bitmap is kept. The source offsets and first scan line are ignored.
  Dib d{x, y, width, height, lines, info, {}};
  const auto* b = static_cast<const std::uint8_t*>(bits);
  // The length comes from the header, so biSizeImage must be filled in; at 0 no bits are kept.
  d.bits.assign(b, b + info.bmiHeader.biSizeImage);
  dib = std::move(d);
  return dib_result.value_or(static_cast<int>(lines));
}

int FakePrintSystem::end_page(DeviceContext) { return fails("EndPage") ? 0 : 1; }
int FakePrintSystem::end_doc(DeviceContext) { return fails("EndDoc") ? 0 : 1; }
int FakePrintSystem::abort_doc(DeviceContext) { return fails("AbortDoc") ? 0 : 1; }

void FakePrintSystem::set_job_reference(std::string_view reference) { job_reference = reference; }

// The sheet with the bitmap at its place (device coordinates are relative to the printable area).
bool FakePrintSystem::read_back_page(DeviceContext, PageDots& page) {
  // There is a page to read only when holds_pages is set and a bitmap has arrived; otherwise the
  // answer is false with no error code set.
  if (fails("ReadBackPage") || !holds_pages || !dib) return false;
  page.width = caps[win::kPhysicalWidth];
  page.height = caps[win::kPhysicalHeight];
  page.stride = (static_cast<std::size_t>(page.width) + 7) / 8;
  page.bits.assign(page.stride * static_cast<std::size_t>(page.height), 0);
  // DIB rows are padded to 4 bytes: a width of 50 takes 8.
  const std::size_t src_stride = 4 * ((dib->width + 31) / 32);
  // Stored row 0 is taken as the top one, and a set bit as ink, without consulting the header's
  // height or colour table.
  for (std::uint32_t r = 0; r < dib->height; ++r) {
    const int row = caps[win::kPhysicalOffsetY] + dib->y + static_cast<int>(r);
    for (std::uint32_t c = 0; c < dib->width; ++c) {
      const int col = caps[win::kPhysicalOffsetX] + dib->x + static_cast<int>(c);
      // Dots that fall off the sheet are dropped, which keeps the write below inside page.bits.
      if (row < 0 || row >= page.height || col < 0 || col >= page.width) continue;
      if (!((dib->bits[r * src_stride + c / 8] >> (7 - c % 8)) & 1)) continue;
      page.bits[static_cast<std::size_t>(row) * page.stride + static_cast<std::size_t>(col) / 8] |=
          static_cast<std::uint8_t>(0x80u >> (col % 8));
    }
  }
  if (on_page) on_page(page);
  return true;
}

bool FakePrintSystem::delete_dc(DeviceContext) {
  // As in close_printer, the outcome is ignored and the count always drops.
  fails("DeleteDC");
  std::lock_guard lock(mutex_);
  --open_dcs;
  return true;
}

}  // namespace ilvara::printer
