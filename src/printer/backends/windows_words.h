// The words after the step of a failed call of the Windows spooler, and of the fake that stands in
// for it in tests: ": ошибка Windows " and the error number in decimal.
#pragma once

#include <cstdint>
#include <string>

namespace ilvara::printer {

inline std::string windows_error_words(std::uint32_t code) { return ": ошибка Windows " + std::to_string(code); }

}  // namespace ilvara::printer
