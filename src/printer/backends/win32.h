// The print system on Windows: the spooler and GDI calls themselves.
#pragma once

#include "print_system.h"

namespace ilvara::printer {

// Gives the printing code two routes to a Windows printer. Raw bytes go through a printer handle:
// open, start document, start page, write, end page, end document, close. A drawn page goes
// through a device context: create, start document, start page, send the bitmap, end page, end
// document, delete. The object has no data members, so the caller carries the handles from call to
// call and must release them on failure paths too.
class Win32PrintSystem final : public PrintSystem {
 public:
  std::uint32_t last_error() override;
  std::string error_words(std::uint32_t code) override;

  bool enum_printers(std::uint32_t flags, std::uint32_t level, std::byte* buffer, std::uint32_t size,
                     std::uint32_t* needed, std::uint32_t* returned) override;
  bool get_default_printer(char16_t* buffer, std::uint32_t* size) override;
  bool open_printer(const char16_t* name, PrinterHandle* handle) override;
  std::uint32_t start_doc_printer(PrinterHandle printer, const DocInfo1& info) override;
  bool start_page_printer(PrinterHandle printer) override;
  bool write_printer(PrinterHandle printer, const void* data, std::uint32_t size, std::uint32_t* written) override;
  bool end_page_printer(PrinterHandle printer) override;
  bool end_doc_printer(PrinterHandle printer) override;
  bool abort_printer(PrinterHandle printer) override;
  bool close_printer(PrinterHandle printer) override;
  // Needs an open printer handle, although its result serves create_dc on the other route.
  std::int32_t document_properties(PrinterHandle printer, const char16_t* name, std::byte* out, const std::byte* in,
                                   std::uint32_t mode) override;

  DeviceContext create_dc(const char16_t* device, const std::byte* devmode) override;
  int get_device_caps(DeviceContext dc, int index) override;
  int set_map_mode(DeviceContext dc, int mode) override;
  int start_doc(DeviceContext dc, const DocInfo& info) override;
  int start_page(DeviceContext dc) override;
  int set_dibits_to_device(DeviceContext dc, int x, int y, std::uint32_t width, std::uint32_t height, int x_src,
                           int y_src, std::uint32_t start_scan, std::uint32_t lines, const void* bits,
                           const BitmapInfo2& info, std::uint32_t usage) override;
  int end_page(DeviceContext dc) override;
  int end_doc(DeviceContext dc) override;
  // Takes the place of end_doc when a started document has to be given up.
  int abort_doc(DeviceContext dc) override;
  bool delete_dc(DeviceContext dc) override;
};

}  // namespace ilvara::printer
