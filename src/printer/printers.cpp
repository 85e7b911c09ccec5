/*
 * Asks the spooler for the printer list twice, first for its size and then for its content, checks
 * what came back, and turns it into UTF-8 names, sorted and without repeats, with the default one
 * marked. A failed list call becomes a ready user message through spooler_error_text. Failing to
 * learn the default printer is no error: the list then marks none.
 */
#include "printers.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "printer_messages.h"
#include "text.h"

namespace ilvara::printer {
namespace {

constexpr std::uint32_t kFlags = win::kPrinterEnumLocal | win::kPrinterEnumConnections;
constexpr std::uint32_t kLevel = 4;

// A zero-filled, 8-byte aligned buffer of at least `bytes` bytes.
std::unique_ptr<std::uint64_t[]> zeroed_buffer(std::uint32_t bytes) {
  // Rounds up to whole 64-bit words, so 9 bytes take 2 words. The element type gives the alignment
  // that the pointers in PrinterInfo4 need.
  return std::make_unique<std::uint64_t[]>((std::size_t{bytes} + 7) / 8);
}

// A name from the spooler: at most 512 units before the terminating zero.
std::optional<std::string> convert_name(const char16_t* name) {
  // The bound is inclusive, since a name of 512 units has its zero at index 512.
  for (std::size_t i = 0; i <= kMaxNameUnits; ++i) {
    if (name[i] == 0) return utf16_to_utf8(std::u16string_view(name, i));
  }
  return std::nullopt;
}

std::optional<std::string> default_printer(PrintSystem& ps) {
  std::uint32_t units = 0;
  ps.get_default_printer(nullptr, &units);
  // The size counts the terminating zero, hence the + 1. units starts at 0, so a first call that
  // reports no size also ends here.
  if (units < 1 || units > kMaxNameUnits + 1) return std::nullopt;
  auto buffer = std::make_unique<char16_t[]>(units);
  std::uint32_t size = units;
  if (!ps.get_default_printer(buffer.get(), &size)) return std::nullopt;
  // The terminating zero must lie inside what was allocated.
  for (std::uint32_t i = 0; i < units; ++i) {
    if (buffer[i] == 0) return utf16_to_utf8(std::u16string_view(buffer.get(), i));
  }
  return std::nullopt;
}

}  // namespace

std::string spooler_error_text(PrintSystem& ps, std::uint32_t code, std::string_view step) {
  if (code == win::kRpcServerUnavailable) return msg::kSpoolerUnavailable;
  return std::string(step) + ps.error_words(code);
}

std::string spooler_error_text(PrintSystem& ps, std::string_view step) {
  return spooler_error_text(ps, ps.last_error(), step);
}

Result<std::vector<PrinterInfo>, std::string> enumerate_printers(PrintSystem& ps) {
  std::uint32_t needed = 0, returned = 0;
  if (!ps.enum_printers(kFlags, kLevel, nullptr, 0, &needed, &returned)) {
    const std::uint32_t code = ps.last_error();
    // With no buffer given, this code is the expected answer and means that needed holds the size.
    if (code != win::kErrorInsufficientBuffer) return err(spooler_error_text(ps, code, msg::kStepList));
  }
  if (needed == 0) return std::vector<PrinterInfo>{};
  if (needed > kMaxEnumBytes) return err(std::string(msg::kListTooLarge));

  const std::uint32_t size = needed;
  const std::uint64_t allocated = (std::uint64_t{size} + 7) / 8 * 8;
  auto buffer = zeroed_buffer(size);
  auto* bytes = reinterpret_cast<std::byte*>(buffer.get());
  returned = 0;
  if (!ps.enum_printers(kFlags, kLevel, bytes, size, &needed, &returned)) {
    return err(spooler_error_text(ps, msg::kStepList));
  }
  // The 64-bit product cannot wrap. With needed = 100, allocated is 104, so 4 records (96 bytes)
  // pass and 5 (120 bytes) do not.
  if (std::uint64_t{returned} * sizeof(PrinterInfo4) > allocated) return err(std::string(msg::kListInvalid));

  const std::optional<std::string> default_name = default_printer(ps);

  std::vector<PrinterInfo> list;
  list.reserve(returned);
  const auto* records = reinterpret_cast<const PrinterInfo4*>(bytes);
  for (std::uint32_t i = 0; i < returned; ++i) {
    if (records[i].pPrinterName == nullptr) return err(std::string(msg::kPrinterWithoutName));
    std::optional<std::string> name = convert_name(records[i].pPrinterName);
    if (!name) return err(std::string(msg::kNameTooLong));
    const bool is_default = default_name && *default_name == *name;
    list.push_back({std::move(*name), is_default});
  }

  std::stable_sort(list.begin(), list.end(),
                   [](const PrinterInfo& a, const PrinterInfo& b) { return a.name < b.name; });
  // unique drops only neighbours, so it relies on the sort above. Equal names carry equal
  // isDefault flags, so it does not matter which one stays.
  list.erase(std::unique(list.begin(), list.end(),
                         [](const PrinterInfo& a, const PrinterInfo& b) { return a.name == b.name; }),
             list.end());
  return list;
}

bool contains_printer(const std::vector<PrinterInfo>& printers, std::string_view name) {
  return std::any_of(printers.begin(), printers.end(), [&](const PrinterInfo& p) { return p.name == name; });
}

}  // namespace ilvara::printer
