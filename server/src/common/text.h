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

// The form a search compares: every letter of the Latin and Cyrillic alphabets in lower case, and "ё" as "е"
// (people type either for the same word). Other characters are kept as they are.
std::string search_fold(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text (the JSON reader guarantees validity).
size_t utf8_length(std::string_view text);
std::string trim(std::string_view text);
bool is_email(std::string_view text);
// Any control character (Unicode Cc: C0, DEL, C1) in valid UTF-8 text.
bool has_control(std::string_view text);

// What is wrong with a free text typed by a person, if anything.
enum class TextFault {
  none,
  control,    // a control character (line breaks are allowed only in a multi-line text)
  direction,  // a bidirectional override, embedding or isolate, which can make a name read as another
  blank,      // nothing visible once white space and invisible characters are removed
};
// A one-line name (a company, a store): no control characters, no direction controls, something visible.
TextFault name_fault(std::string_view text);
// A free text such as a reason: no control characters but line breaks (CR, LF) where `multiline`.
TextFault free_text_fault(std::string_view text, bool multiline);

}  // namespace ilvara::server::common
