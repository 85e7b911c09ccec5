// The print system on Linux, through libcups (CUPS_SERVER and the usual client configuration
// choose the server). The spooler calls map onto CUPS queues and jobs: a RAW document becomes a
// job of format application/vnd.cups-raw; the GDI page becomes one CUPS raster page at the
// queue's own resolution, sent into the queue's driver filter so that every dot stays a dot.
// The queue's PPD plays the part of the driver: resolution, paper forms, custom page range and
// imageable area answer DocumentPropertiesW and GetDeviceCaps.
//
// Errors are reported as the Windows codes the same situation gives there; a print system that
// cannot be reached is RPC_S_SERVER_UNAVAILABLE (1722), as for a stopped spooler.
#pragma once

#include <memory>

#include "print_system.h"

namespace ilvara::printer {

struct CupsShared;

// One instance may serve several threads; it keeps the queues' addresses and drivers for its
// lifetime (one print call in the program), so make one per call. Connections to the server are
// kept for the whole process, and parsed drivers too while the server's PPD is unchanged.
class CupsPrintSystem : public PrintSystem {
 public:
  CupsPrintSystem();
  ~CupsPrintSystem() override;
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
  int abort_doc(DeviceContext dc) override;
  bool delete_dc(DeviceContext dc) override;

  void set_job_reference(std::string_view reference) override;
  bool read_back_page(DeviceContext dc, PageDots& page) override;

 private:
  std::shared_ptr<CupsShared> shared_;
};

}  // namespace ilvara::printer
