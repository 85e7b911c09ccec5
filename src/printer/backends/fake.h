// A print system scripted from tests: printers and the default, any call failing with any error
// code, partial writes, driver settings that the driver changes, device geometry. It records
// every call, the bytes written and the bitmap sent, and counts open handles.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "print_system.h"

namespace ilvara::printer {

class FakePrintSystem : public PrintSystem {
 public:
  struct Printer {
    std::u16string name;
    bool null_name = false;  // the record carries no name pointer
  };

  // --- script ---
  std::vector<Printer> printers;
  std::optional<std::u16string> default_printer;           // none: the default lookup fails
  std::optional<std::uint32_t> default_size;               // size the spooler claims for the default name
  std::optional<std::uint32_t> enum_needed;                // size the spooler claims for the list
  std::optional<std::uint32_t> enum_returned;              // record count it claims
  std::map<std::string, std::uint32_t> failures;           // call name -> error code of its failure
  std::uint32_t max_write = UINT32_MAX;                    // bytes a WritePrinter call accepts at most
  std::optional<std::uint32_t> write_reports;              // count that WritePrinter reports instead
  std::uint32_t next_job = 17;
  std::optional<int> start_doc_result;                     // StartDocW's answer instead of a job id

  std::int32_t devmode_size = 220 + 32;                    // DocumentPropertiesW(mode 0)
  std::int32_t read_answer = 1;                            // DM_OUT_BUFFER answer
  std::int32_t merge_answer = 1;                           // DM_IN_BUFFER | DM_OUT_BUFFER answer
  std::function<void(std::byte*)> on_read;                 // the driver's current settings
  std::function<void(std::byte*)> on_merge;                // what the driver makes of ours
  std::map<int, int> caps;                                 // GetDeviceCaps answers
  std::optional<int> dib_result;                           // SetDIBitsToDevice answer instead of the lines
  // Jobs held until their document ends, as on CUPS: the ended page can be read back, after
  // `on_page` (if any) has changed it, as a fault after rendering would.
  bool holds_pages = false;
  std::function<void(PageDots&)> on_page;

  FakePrintSystem();
  // A 203 dpi label printer for a 58 x 40 mm sheet, printable area covering it.
  void set_geometry(int dpi_x, int dpi_y, int phys_w, int phys_h, int off_x = 0, int off_y = 0, int horz = -1,
                    int vert = -1);

  // --- record ---
  struct Dib {
    int x = 0, y = 0;
    std::uint32_t width = 0, height = 0, lines = 0;
    BitmapInfo2 info{};
    std::vector<std::uint8_t> bits;
  };
  std::vector<std::string> calls;
  std::string job_reference;
  std::vector<unsigned char> written;
  std::u16string doc_name, data_type;
  std::vector<std::byte> merged_devmode;
  std::optional<Dib> dib;
  int open_printers = 0;
  int open_dcs = 0;
  int jobs_started = 0;

  std::size_t count(const std::string& call) const;

  // --- PrintSystem ---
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
  // Records the call; true when the script makes it fail (its error code is then the last error).
  bool fails(const char* call);
  std::mutex mutex_;
};

}  // namespace ilvara::printer
