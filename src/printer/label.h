// RAW labels: a ZPL or EPL text sent byte for byte to an installed printer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "print_system.h"
#include "result.h"

namespace ilvara::printer {

enum class LabelFormat { zpl, epl };

struct LabelRequest {
  std::string printerName;
  LabelFormat format = LabelFormat::zpl;
  std::string dataBase64;
};

struct LabelPrintResult {
  std::uint32_t jobId = 0;
  // status is always "spooled"
};

inline constexpr std::size_t kMaxLabelBytes = 1024 * 1024;
inline constexpr std::size_t kMaxLabelBase64 = 1'398'104;
inline constexpr std::size_t kMaxPrinterNameChars = 512;

// The printer-name rule shared with the matrix package: something besides white space,
// at most 512 Unicode characters, no NUL.
bool acceptable_printer_name(std::string_view name);

// Whether the bytes look like one whole label in the given language.
bool is_label_form(std::span<const unsigned char> bytes, LabelFormat format);

Result<LabelPrintResult, std::string> print_label(PrintSystem& ps, const LabelRequest& request);

}  // namespace ilvara::printer
