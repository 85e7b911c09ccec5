/*
 * Makes random identifiers, folds case and judges short texts, working on raw UTF-8 bytes with no
 * locale involved. The character checks share one decoder, next_scalar, which hands them one
 * character at a time and moves their index on; small predicates then sort each character as a
 * control, a direction control or invisible. name_fault and free_text_fault stop at the first
 * forbidden character, and can call a text blank only after reading it to the end.
 */
#include "common/text.h"

#include <sodium.h>

#include "common/crypto.h"

namespace ilvara::server::common {

std::string new_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // The high four bits become the version, 4, and below the top two bits of byte 8 become the
  // variant, binary 10: 0xAB turns into 0x4B here, 0xFF into 0xBF there. The other 122 bits stay
  // random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string h = hex(b, 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte UTF-8 characters are 0x80 or above, so they pass through unchanged.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string search_fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      continue;
    }
    // Cyrillic U+0400..U+045F is two bytes, D0 80..D1 9F.
    if ((c == 0xD0 || c == 0xD1) && i + 1 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]);
      // Joins the payload bits of both bytes: D0 90 (А) gives 0x10 << 6 | 0x10 = 0x410, becomes
      // 0x430 and goes out as D0 B0. Р (D0 A0) becomes D1 80, so the lead byte has to be rebuilt
      // too.
      unsigned cp = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
      if ((d & 0xC0) == 0x80 && cp >= 0x400 && cp <= 0x45F) {
        if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;       // А..Я
        else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;  // Ѐ..Џ
        // Comes after the lower-casing, so that Ё (0x401, by now 0x451) also ends as е.
        if (cp == 0x451) cp = 0x435;                      // ё as е
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  // Counts the bytes that do not continue a character (10xxxxxx): "ё" is D1 91 and adds one.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string trim(std::string_view text) {
  const char* ws = " \t\r\n\v\f";
  size_t b = text.find_first_not_of(ws);
  // Empty or all-blank text ends here; substr would throw on a start of npos.
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

bool is_email(std::string_view s) {
  if (s.size() < 3 || s.size() > 254) return false;
  size_t at = s.find('@');
  // Exactly one @ is allowed, with 1 to 64 bytes before it.
  if (at == std::string_view::npos || at == 0 || at != s.rfind('@') || at > 64) return false;
  std::string_view local = s.substr(0, at), domain = s.substr(at + 1);
  if (domain.empty() || domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
    return false;
  for (unsigned char c : local)
    if (c <= ' ' || c >= 0x7f || c == '(' || c == ')' || c == ',' || c == ':' || c == ';' || c == '<' ||
        c == '>' || c == '[' || c == ']' || c == '\\' || c == '"')
      return false;
  for (unsigned char c : domain)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  return true;
}

namespace {

// Decodes the next scalar value of UTF-8. A stray or cut byte reads as itself, so a check never skips over
// it (a stray continuation byte 0x80-0x9F then counts as a control character: refused rather than let through).
char32_t next_scalar(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  // A sequence that would run past the end is read as a single byte, which keeps the loop below
  // within the text.
  if (extra > 0 && i + static_cast<size_t>(extra) >= s.size()) extra = 0;
  char32_t v = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  // Each continuation byte adds six bits: E2 80 AE gives 2, then 0x80, then 0x202E.
  for (int k = 1; k <= extra; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += 1 + static_cast<size_t>(extra);
  return v;
}

bool is_control(char32_t v) { return v < 0x20 || (v >= 0x7F && v <= 0x9F); }

bool is_direction_control(char32_t v) { return (v >= 0x202A && v <= 0x202E) || (v >= 0x2066 && v <= 0x2069); }

// White space and characters that draw nothing: format characters (zero-width space, joiners, marks, the
// byte order mark, soft hyphen), variation selectors and the Hangul fillers.
bool is_invisible(char32_t v) {
  return v == 0x20 || (v >= 0x09 && v <= 0x0D) || v == 0x85 || v == 0xA0 || v == 0xAD || v == 0x34F ||
         v == 0x61C || v == 0x115F || v == 0x1160 || v == 0x1680 || v == 0x17B4 || v == 0x17B5 ||
         v == 0x180E || (v >= 0x2000 && v <= 0x200F) || (v >= 0x2028 && v <= 0x202F) ||
         (v >= 0x205F && v <= 0x206F) || v == 0x3000 || v == 0x3164 || (v >= 0xFE00 && v <= 0xFE0F) ||
         v == 0xFEFF || v == 0xFFA0 || (v >= 0xFFF0 && v <= 0xFFF8) || (v >= 0xE0000 && v <= 0xE0FFF);
}

}  // namespace

bool has_control(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (is_control(next_scalar(text, i))) return true;
  return false;
}

TextFault name_fault(std::string_view text) {
  bool visible = false;
  for (size_t i = 0; i < text.size();) {
    char32_t v = next_scalar(text, i);
    if (is_control(v)) return TextFault::control;
    if (is_direction_control(v)) return TextFault::direction;
    // Spaces and zero-width characters are accepted but do not count, so a name of nothing else is
    // blank, as is an empty one.
    if (!is_invisible(v)) visible = true;
  }
  return visible ? TextFault::none : TextFault::blank;
}

TextFault free_text_fault(std::string_view text, bool multiline) {
  bool visible = false;
  for (size_t i = 0; i < text.size();) {
    char32_t v = next_scalar(text, i);
    // A tab is refused even in multi-line text. Direction controls are not refused here, but they
    // are invisible, so they cannot save a text from being blank.
    if (is_control(v) && !(multiline && (v == '\n' || v == '\r'))) return TextFault::control;
    if (!is_invisible(v)) visible = true;
  }
  return visible ? TextFault::none : TextFault::blank;
}

}  // namespace ilvara::server::common
