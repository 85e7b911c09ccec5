// Identifiers and checks of short texts.
#pragma once

#include <string>
#include <string_view>

namespace ilvara::server::common {

// Random version 4 UUID in lower case.
std::string new_uuid();
// 36 characters 8-4-4-4-12 of hexadecimal digits in either case.
bool is_uuid(std::string_view text);
// Lower-cased copy of ASCII letters (identifiers and addresses are stored in lower case).
std::string lower(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text (the JSON reader guarantees validity).
size_t utf8_length(std::string_view text);
std::string trim(std::string_view text);
bool is_email(std::string_view text);
// Any C0 control character or DEL.
bool has_control(std::string_view text);

}  // namespace ilvara::server::common
