// Conversions between the spooler's UTF-16 and the UTF-8 of the JSON side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ilvara::printer {

// UTF-16 code units to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// UTF-8 (already validated by the JSON reader) to UTF-16.
std::u16string utf8_to_utf16(std::string_view text);

// Number of Unicode scalar values in valid UTF-8.
std::size_t scalar_count(std::string_view text);

// True when nothing but Unicode white space (White_Space property) is left.
bool is_blank(std::string_view text);

}  // namespace ilvara::printer
