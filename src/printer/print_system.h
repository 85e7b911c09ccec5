// The platform seam: the spooler and GDI calls that the printing code needs, mirrored one to one
// so that the code above reads as it runs on Windows. Backends: win32 (the real calls), cups
// (Linux, through libcups) and fake (scripted from tests).
//
// Conventions copied from Windows: a failing call returns FALSE/0/negative and leaves its error
// code for last_error() on the calling thread; handles are opaque, 0 means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win_constants.h"

namespace ilvara::printer {

using PrinterHandle = std::uintptr_t;
using DeviceContext = std::uintptr_t;

// Level-4 printer information as the spooler lays it out on 64-bit Windows (PRINTER_INFO_4W):
// the strings it points to live in the same buffer, after the records.
struct PrinterInfo4 {
  const char16_t* pPrinterName;
  const char16_t* pServerName;
  std::uint32_t Attributes;
};
static_assert(sizeof(PrinterInfo4) == 24, "the record size is part of the list check");

// DOC_INFO_1W.
struct DocInfo1 {
  const char16_t* pDocName;
  const char16_t* pOutputFile;
  const char16_t* pDatatype;
};

// DOCINFOW.
struct DocInfo {
  int cbSize;
  const char16_t* lpszDocName;
  const char16_t* lpszOutput;
  const char16_t* lpszDatatype;
  std::uint32_t fwType;
};

// BITMAPINFO with a two-entry colour table, as the matrix raster is described to GDI.
struct RgbQuad {
  std::uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BitmapInfoHeader {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);
struct BitmapInfo2 {
  BitmapInfoHeader bmiHeader;
  RgbQuad bmiColors[2];
};

// A page as the printer will put it on paper, in device dots: the part of the sheet at (x, y) from
// its top-left corner, width × height, that holds all of the page's ink; rows from the top, each
// `stride` bytes, the leftmost dot in the high bit; 1 is ink.
struct PageDots {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bits;
};

class PrintSystem {
 public:
  virtual ~PrintSystem() = default;

  // GetLastError of the calling thread, right after a failed call.
  virtual std::uint32_t last_error() = 0;
  // What the user is told after the step's name for the calling thread's failure `code` (just read
  // by last_error()): Windows gives the number, CUPS the IPP status of the request that failed.
  virtual std::string error_words(std::uint32_t code) = 0;

  // Spooler.
  virtual bool enum_printers(std::uint32_t flags, std::uint32_t level, std::byte* buffer, std::uint32_t size,
                             std::uint32_t* needed, std::uint32_t* returned) = 0;
  virtual bool get_default_printer(char16_t* buffer, std::uint32_t* size) = 0;
  virtual bool open_printer(const char16_t* name, PrinterHandle* handle) = 0;
  virtual std::uint32_t start_doc_printer(PrinterHandle printer, const DocInfo1& info) = 0;
  virtual bool start_page_printer(PrinterHandle printer) = 0;
  virtual bool write_printer(PrinterHandle printer, const void* data, std::uint32_t size, std::uint32_t* written) = 0;
  virtual bool end_page_printer(PrinterHandle printer) = 0;
  virtual bool end_doc_printer(PrinterHandle printer) = 0;
  virtual bool abort_printer(PrinterHandle printer) = 0;
  virtual bool close_printer(PrinterHandle printer) = 0;
  // DocumentPropertiesW: out and in are DEVMODEW buffers (or null).
  virtual std::int32_t document_properties(PrinterHandle printer, const char16_t* name, std::byte* out,
                                           const std::byte* in, std::uint32_t mode) = 0;

  // GDI.
  virtual DeviceContext create_dc(const char16_t* device, const std::byte* devmode) = 0;
  virtual int get_device_caps(DeviceContext dc, int index) = 0;
  virtual int set_map_mode(DeviceContext dc, int mode) = 0;
  virtual int start_doc(DeviceContext dc, const DocInfo& info) = 0;
  virtual int start_page(DeviceContext dc) = 0;
  virtual int set_dibits_to_device(DeviceContext dc, int x, int y, std::uint32_t width, std::uint32_t height,
                                   int x_src, int y_src, std::uint32_t start_scan, std::uint32_t lines,
                                   const void* bits, const BitmapInfo2& info, std::uint32_t usage) = 0;
  virtual int end_page(DeviceContext dc) = 0;
  virtual int end_doc(DeviceContext dc) = 0;
  virtual int abort_doc(DeviceContext dc) = 0;
  virtual bool delete_dc(DeviceContext dc) = 0;

  // Beyond the Windows calls: what a print system whose jobs wait in its queue until their document
  // is whole (CUPS) can do before a job may print. The Windows spooler prints as it goes, and has
  // neither.
  //
  // A reference written on the jobs created from now on, so that a job in a queue can be traced to
  // what it prints (a KM dispatch).
  virtual void set_job_reference(std::string_view) {}
  // The last page ended on `dc`, as it will print, while its document is not yet ended and its job
  // cannot print; false where no such page can be shown.
  virtual bool read_back_page(DeviceContext, PageDots&) { return false; }
};

}  // namespace ilvara::printer
