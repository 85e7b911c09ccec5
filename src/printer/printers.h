// The installed printers, and the one rule that turns a failed spooler call into a user message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print_system.h"
#include "result.h"

namespace ilvara::printer {

struct PrinterInfo {
  std::string name;
  bool isDefault = false;
  bool operator==(const PrinterInfo&) const = default;
};

inline constexpr std::uint32_t kMaxEnumBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxNameUnits = 512;

// Message for a failed spooler call, from the calling thread's last error (or its `code`, just read).
std::string spooler_error_text(PrintSystem& ps, std::string_view step);
std::string spooler_error_text(PrintSystem& ps, std::uint32_t code, std::string_view step);

// Sorted (byte-wise, stable) and de-duplicated list of installed printers, or the user message.
Result<std::vector<PrinterInfo>, std::string> enumerate_printers(PrintSystem& ps);

// True when some printer's name has exactly these bytes.
bool contains_printer(const std::vector<PrinterInfo>& printers, std::string_view name);

}  // namespace ilvara::printer
