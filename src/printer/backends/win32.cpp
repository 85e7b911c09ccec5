/*
 * Carries the print system's calls to the Windows spooler and GDI, converting handles, strings and
 * BOOL results on the way. The assertions come first because the methods cast the caller's records
 * straight to Windows types: a layout or constant that differs stops the build instead of
 * corrupting a call. Nothing is kept between calls except the thread's last error in Windows, so a
 * failure has to be asked about on the same thread before another Windows call replaces it.
 * Methods that hand back counts save that error and restore it before returning.
 */
#include "backends/win32.h"

#include <windows.h>
#include <winspool.h>

#include <cstddef>

#include "devmode.h"
#include "backends/windows_words.h"

namespace ilvara::printer {
namespace {

// The seam's records are the Windows structures, member for member: the printing code hands its
// buffers to these calls unchanged.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(sizeof(PrinterInfo4) == sizeof(PRINTER_INFO_4W));
// The size alone would not reveal two swapped pointers, since both names take the same room; hence
// the offset of each field as well.
static_assert(offsetof(PrinterInfo4, pPrinterName) == offsetof(PRINTER_INFO_4W, pPrinterName));
static_assert(offsetof(PrinterInfo4, pServerName) == offsetof(PRINTER_INFO_4W, pServerName));
static_assert(offsetof(PrinterInfo4, Attributes) == offsetof(PRINTER_INFO_4W, Attributes));
static_assert(sizeof(DocInfo1) == sizeof(DOC_INFO_1W));
static_assert(offsetof(DocInfo1, pDocName) == offsetof(DOC_INFO_1W, pDocName));
static_assert(offsetof(DocInfo1, pOutputFile) == offsetof(DOC_INFO_1W, pOutputFile));
static_assert(offsetof(DocInfo1, pDatatype) == offsetof(DOC_INFO_1W, pDatatype));
// start_doc passes the address of a DocInfo as a DOCINFOW, so here the layout itself is relied on;
// start_doc_printer copies its three fields one by one.
static_assert(sizeof(DocInfo) == sizeof(DOCINFOW));
static_assert(offsetof(DocInfo, cbSize) == offsetof(DOCINFOW, cbSize));
static_assert(offsetof(DocInfo, lpszDocName) == offsetof(DOCINFOW, lpszDocName));
static_assert(offsetof(DocInfo, lpszOutput) == offsetof(DOCINFOW, lpszOutput));
static_assert(offsetof(DocInfo, lpszDatatype) == offsetof(DOCINFOW, lpszDatatype));
static_assert(offsetof(DocInfo, fwType) == offsetof(DOCINFOW, fwType));
static_assert(sizeof(RgbQuad) == sizeof(RGBQUAD));
static_assert(offsetof(RgbQuad, rgbBlue) == offsetof(RGBQUAD, rgbBlue));
static_assert(offsetof(RgbQuad, rgbGreen) == offsetof(RGBQUAD, rgbGreen));
static_assert(offsetof(RgbQuad, rgbRed) == offsetof(RGBQUAD, rgbRed));
static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
static_assert(offsetof(BitmapInfoHeader, biWidth) == offsetof(BITMAPINFOHEADER, biWidth));
static_assert(offsetof(BitmapInfoHeader, biHeight) == offsetof(BITMAPINFOHEADER, biHeight));
static_assert(offsetof(BitmapInfoHeader, biPlanes) == offsetof(BITMAPINFOHEADER, biPlanes));
static_assert(offsetof(BitmapInfoHeader, biBitCount) == offsetof(BITMAPINFOHEADER, biBitCount));
static_assert(offsetof(BitmapInfoHeader, biCompression) == offsetof(BITMAPINFOHEADER, biCompression));
static_assert(offsetof(BitmapInfoHeader, biSizeImage) == offsetof(BITMAPINFOHEADER, biSizeImage));
static_assert(offsetof(BitmapInfoHeader, biClrUsed) == offsetof(BITMAPINFOHEADER, biClrUsed));
static_assert(offsetof(BitmapInfoHeader, biClrImportant) == offsetof(BITMAPINFOHEADER, biClrImportant));
static_assert(offsetof(BitmapInfo2, bmiHeader) == offsetof(BITMAPINFO, bmiHeader));
static_assert(offsetof(BitmapInfo2, bmiColors) == offsetof(BITMAPINFO, bmiColors));
// BITMAPINFO ends in a single colour entry and BitmapInfo2 has room for one more, the two that a
// 1-bit bitmap needs: 40 + 2 * 4 = 48 bytes against 44.
static_assert(sizeof(BitmapInfo2) == sizeof(BITMAPINFO) + sizeof(RGBQUAD));

// These are byte offsets into a raw settings buffer. A wrong one would silently change a
// neighbouring setting, as no type guards the access. kMinSize covers the public part only; a
// driver's own dmDriverExtra bytes follow it.
static_assert(devmode::kMinSize == sizeof(DEVMODEW));
static_assert(devmode::kSpecVersion == offsetof(DEVMODEW, dmSpecVersion));
static_assert(devmode::kSize == offsetof(DEVMODEW, dmSize));
static_assert(devmode::kDriverExtra == offsetof(DEVMODEW, dmDriverExtra));
static_assert(devmode::kFields == offsetof(DEVMODEW, dmFields));
static_assert(devmode::kOrientation == offsetof(DEVMODEW, dmOrientation));
static_assert(devmode::kPaperSize == offsetof(DEVMODEW, dmPaperSize));
static_assert(devmode::kPaperLength == offsetof(DEVMODEW, dmPaperLength));
static_assert(devmode::kPaperWidth == offsetof(DEVMODEW, dmPaperWidth));
static_assert(devmode::kScale == offsetof(DEVMODEW, dmScale));
static_assert(devmode::kCopies == offsetof(DEVMODEW, dmCopies));
static_assert(devmode::kPrintQuality == offsetof(DEVMODEW, dmPrintQuality));
static_assert(devmode::kColor == offsetof(DEVMODEW, dmColor));
static_assert(devmode::kDuplex == offsetof(DEVMODEW, dmDuplex));
static_assert(devmode::kYResolution == offsetof(DEVMODEW, dmYResolution));
static_assert(devmode::kFormName == offsetof(DEVMODEW, dmFormName));
static_assert(devmode::kNup == offsetof(DEVMODEW, dmNup));

// Every named constant of win_constants.h is the SDK's own value.
static_assert(win::kErrorFileNotFound == ERROR_FILE_NOT_FOUND && win::kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(win::kErrorInvalidHandle == ERROR_INVALID_HANDLE && win::kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(win::kErrorGenFailure == ERROR_GEN_FAILURE && win::kErrorNotSupported == ERROR_NOT_SUPPORTED);
static_assert(win::kErrorPrintQueueFull == ERROR_PRINTQ_FULL && win::kErrorPrintCancelled == ERROR_PRINT_CANCELLED);
static_assert(win::kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(win::kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER && win::kErrorInvalidLevel == ERROR_INVALID_LEVEL);
static_assert(win::kErrorInternal == ERROR_INTERNAL_ERROR && win::kErrorTimeout == ERROR_TIMEOUT);
static_assert(win::kRpcServerUnavailable == RPC_S_SERVER_UNAVAILABLE);
static_assert(win::kErrorInvalidPrinterName == ERROR_INVALID_PRINTER_NAME);
static_assert(win::kErrorInvalidDatatype == ERROR_INVALID_DATATYPE && win::kErrorPrinterDeleted == ERROR_PRINTER_DELETED);
static_assert(win::kErrorInvalidPrinterState == ERROR_INVALID_PRINTER_STATE);
static_assert(win::kErrorSplNoStartDoc == ERROR_SPL_NO_STARTDOC);

static_assert(win::kPrinterEnumLocal == PRINTER_ENUM_LOCAL && win::kPrinterEnumConnections == PRINTER_ENUM_CONNECTIONS);
static_assert(win::kPrinterAttributeLocal == PRINTER_ATTRIBUTE_LOCAL);
static_assert(win::kDmOutBuffer == DM_OUT_BUFFER && win::kDmInBuffer == DM_IN_BUFFER && win::kIdOk == IDOK);

// Bits of dmFields, which tell the driver which members hold a value. They are not the offsets
// above, despite the similar names: win::kDmCopies is a flag, devmode::kCopies a position.
static_assert(win::kDmOrientation == DM_ORIENTATION && win::kDmPaperSize == DM_PAPERSIZE &&
              win::kDmPaperLength == DM_PAPERLENGTH && win::kDmPaperWidth == DM_PAPERWIDTH &&
              win::kDmScale == DM_SCALE && win::kDmNup == DM_NUP && win::kDmCopies == DM_COPIES &&
              win::kDmPrintQuality == DM_PRINTQUALITY && win::kDmColor == DM_COLOR && win::kDmDuplex == DM_DUPLEX &&
              win::kDmYResolution == DM_YRESOLUTION && win::kDmFormName == DM_FORMNAME);
static_assert(win::kDmSpecVersion == DM_SPECVERSION && win::kDmOrientPortrait == DMORIENT_PORTRAIT);
static_assert(win::kDmPaperA4 == DMPAPER_A4 && win::kDmPaperUser == DMPAPER_USER);
static_assert(win::kDmColorMonochrome == DMCOLOR_MONOCHROME && win::kDmDupSimplex == DMDUP_SIMPLEX);
static_assert(win::kDmNupOneUp == DMNUP_ONEUP);

static_assert(win::kTechnology == TECHNOLOGY && win::kHorzSize == HORZSIZE && win::kVertSize == VERTSIZE);
static_assert(win::kHorzRes == HORZRES && win::kVertRes == VERTRES && win::kRasterCaps == RASTERCAPS);
static_assert(win::kBitsPixel == BITSPIXEL && win::kPlanes == PLANES && win::kNumColors == NUMCOLORS);
static_assert(win::kLogPixelsX == LOGPIXELSX && win::kLogPixelsY == LOGPIXELSY);
static_assert(win::kPhysicalWidth == PHYSICALWIDTH && win::kPhysicalHeight == PHYSICALHEIGHT);
static_assert(win::kPhysicalOffsetX == PHYSICALOFFSETX && win::kPhysicalOffsetY == PHYSICALOFFSETY);
// Answers, not indices: the first is a value that TECHNOLOGY returns, the second one bit within
// RASTERCAPS, to be tested with a mask.
static_assert(win::kDtRasPrinter == DT_RASPRINTER && win::kRcDibToDev == RC_DIBTODEV);
static_assert(win::kMmText == MM_TEXT && win::kSpError == SP_ERROR);
static_assert(win::kDibRgbColors == DIB_RGB_COLORS && win::kBiRgb == BI_RGB);

// The spooler's prototypes take non-const strings and buffers that they only read.
LPWSTR wide(const char16_t* s) { return reinterpret_cast<LPWSTR>(const_cast<char16_t*>(s)); }
// Undoes the cast made in open_printer; the handle's value is unchanged and is not checked.
HANDLE printer_handle(PrinterHandle h) { return reinterpret_cast<HANDLE>(h); }
HDC dc_handle(DeviceContext h) { return reinterpret_cast<HDC>(h); }

}  // namespace

std::uint32_t Win32PrintSystem::last_error() { return GetLastError(); }
std::string Win32PrintSystem::error_words(std::uint32_t code) { return windows_error_words(code); }

// Meant to be called twice: with no buffer it fails with ERROR_INSUFFICIENT_BUFFER and gives the
// bytes needed, then with a buffer of that size it fills in the records. The strings lie in the
// same buffer behind the records, so the buffer must outlive any use of the names. The list may
// grow between the two calls, and the second can then fail the same way.
bool Win32PrintSystem::enum_printers(std::uint32_t flags, std::uint32_t level, std::byte* buffer, std::uint32_t size,
                                     std::uint32_t* needed, std::uint32_t* returned) {
  // Zero beforehand, so the caller's counts are defined even if the call fails without setting
  // them.
  DWORD n = 0, r = 0;
  const BOOL ok = EnumPrintersW(flags, nullptr, level, reinterpret_cast<LPBYTE>(buffer), size, &n, &r);
  // Taken at once and put back last, so that last_error reports this call whatever runs in
  // between.
  const DWORD error = GetLastError();
  *needed = n;
  *returned = r;
  SetLastError(error);
  return ok != FALSE;
}

// The size counts UTF-16 units with the terminator, not bytes as in enum_printers: the name
// "Label" needs 6. It goes in as the buffer's capacity and comes back as the length needed or
// copied.
bool Win32PrintSystem::get_default_printer(char16_t* buffer, std::uint32_t* size) {
  DWORD units = *size;
  const BOOL ok = GetDefaultPrinterW(reinterpret_cast<LPWSTR>(buffer), &units);
  const DWORD error = GetLastError();
  *size = units;
  SetLastError(error);
  return ok != FALSE;
}

bool Win32PrintSystem::open_printer(const char16_t* name, PrinterHandle* handle) {
  HANDLE h = nullptr;
  // On failure the caller's handle is left untouched, so only the result tells whether there is
  // something to close. The null defaults ask for no particular data type, settings or access
  // rights.
  if (!OpenPrinterW(wide(name), &h, nullptr)) return false;
  *handle = reinterpret_cast<PrinterHandle>(h);
  return true;
}

std::uint32_t Win32PrintSystem::start_doc_printer(PrinterHandle printer, const DocInfo1& info) {
  // A copy is needed because DOC_INFO_1W has non-const string members; only the pointers are
  // copied, not the text.
  DOC_INFO_1W doc{wide(info.pDocName), wide(info.pOutputFile), wide(info.pDatatype)};
  // Level 1 names the DOC_INFO_1W layout. The result is the job id, or 0 on failure.
  return StartDocPrinterW(printer_handle(printer), 1, reinterpret_cast<LPBYTE>(&doc));
}

bool Win32PrintSystem::start_page_printer(PrinterHandle printer) {
  return StartPagePrinter(printer_handle(printer)) != FALSE;
}

// Success does not mean that all bytes were taken: if 600 of 1000 are reported, the remaining 400
// start at data + 600 and need another call.
bool Win32PrintSystem::write_printer(PrinterHandle printer, const void* data, std::uint32_t size,
                                     std::uint32_t* written) {
  DWORD count = 0;
  const BOOL ok = WritePrinter(printer_handle(printer), const_cast<void*>(data), size, &count);
  const DWORD error = GetLastError();
  *written = count;
  SetLastError(error);
  return ok != FALSE;
}

bool Win32PrintSystem::end_page_printer(PrinterHandle printer) { return EndPagePrinter(printer_handle(printer)) != FALSE; }
bool Win32PrintSystem::end_doc_printer(PrinterHandle printer) { return EndDocPrinter(printer_handle(printer)) != FALSE; }
// Drops the spooled document, where end_doc_printer would complete it; the handle still has to be
// closed afterwards.
bool Win32PrintSystem::abort_printer(PrinterHandle printer) { return AbortPrinter(printer_handle(printer)) != FALSE; }
bool Win32PrintSystem::close_printer(PrinterHandle printer) { return ClosePrinter(printer_handle(printer)) != FALSE; }

// The mode decides what the result means: with 0 it is the byte size that the settings buffer
// needs, driver part included; with the buffer flags it is IDOK on success. A negative value is a
// failure in both cases. The out buffer must have the size learned from mode 0, as no length is
// passed here.
std::int32_t Win32PrintSystem::document_properties(PrinterHandle printer, const char16_t* name, std::byte* out,
                                                   const std::byte* in, std::uint32_t mode) {
  return DocumentPropertiesW(nullptr, printer_handle(printer), wide(name), reinterpret_cast<PDEVMODEW>(out),
                             reinterpret_cast<PDEVMODEW>(const_cast<std::byte*>(in)), mode);
}

// Null settings select the driver's defaults. A null result means failure; any other must end in
// delete_dc.
DeviceContext Win32PrintSystem::create_dc(const char16_t* device, const std::byte* devmode) {
  return reinterpret_cast<DeviceContext>(
      CreateDCW(nullptr, reinterpret_cast<LPCWSTR>(device), nullptr, reinterpret_cast<const DEVMODEW*>(devmode)));
}

int Win32PrintSystem::get_device_caps(DeviceContext dc, int index) { return GetDeviceCaps(dc_handle(dc), index); }
// Returns the previous mode, or 0 on failure.
int Win32PrintSystem::set_map_mode(DeviceContext dc, int mode) { return SetMapMode(dc_handle(dc), mode); }

int Win32PrintSystem::start_doc(DeviceContext dc, const DocInfo& info) {
  // cbSize must already be filled in by the caller, because the record goes to Windows as it is.
  return StartDocW(dc_handle(dc), reinterpret_cast<const DOCINFOW*>(&info));
}

int Win32PrintSystem::start_page(DeviceContext dc) { return StartPage(dc_handle(dc)); }

// Copies pixel for pixel, without scaling, and returns the number of scan lines set, 0 on failure.
// The header in info must describe the bits exactly: Windows derives the row length and the
// palette size from it.
int Win32PrintSystem::set_dibits_to_device(DeviceContext dc, int x, int y, std::uint32_t width, std::uint32_t height,
                                           int x_src, int y_src, std::uint32_t start_scan, std::uint32_t lines,
                                           const void* bits, const BitmapInfo2& info, std::uint32_t usage) {
  return SetDIBitsToDevice(dc_handle(dc), x, y, width, height, x_src, y_src, start_scan, lines, bits,
                           reinterpret_cast<const BITMAPINFO*>(&info), usage);
}

int Win32PrintSystem::end_page(DeviceContext dc) { return EndPage(dc_handle(dc)); }
int Win32PrintSystem::end_doc(DeviceContext dc) { return EndDoc(dc_handle(dc)); }
// Ends the job without completing it, so end_doc must not follow; delete_dc still must.
int Win32PrintSystem::abort_doc(DeviceContext dc) { return AbortDoc(dc_handle(dc)); }
bool Win32PrintSystem::delete_dc(DeviceContext dc) { return DeleteDC(dc_handle(dc)) != FALSE; }

}  // namespace ilvara::printer
