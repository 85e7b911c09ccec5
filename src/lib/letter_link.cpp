/*
 * Recognises addresses in the program's scheme, extracts their fragment in a form that fits inside
 * a quoted script string, and builds the script that sets it on the page.
 */
#include "letter_link.h"

#include <algorithm>
#include <cctype>

#include "assets.h"

namespace ilvara::host {
namespace {

// Counted in raw bytes without the '#'; encoding can make the result up to three times as long.
constexpr std::size_t kMaxFragment = 8192;

// '%' passes, so sequences already encoded are not encoded twice.
bool url_character(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return c != '"' && c != '\'' && c != '\\' && c != '<' && c != '>' && c != '`';
}

}  // namespace

bool is_program_link(std::string_view uri) {
  constexpr std::string_view scheme = kScheme;
  // The size check comes first so that the index of the colon is within the text.
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  return std::equal(scheme.begin(), scheme.end(), uri.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

std::optional<std::string> letter_link_fragment(std::string_view uri) {
  if (!is_program_link(uri)) return std::nullopt;
  const std::size_t hash = uri.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view fragment = uri.substr(hash + 1);
  if (fragment.size() > kMaxFragment) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  for (const char ch : fragment) {
    // Made unsigned so that bytes from 0x80 up give valid kHex indexes. A blank, 0x20, becomes
    // "%20".
    const auto c = static_cast<unsigned char>(ch);
    if (url_character(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string fragment_hand_off_script(const std::string& fragment) {
  // Only URL characters without quotes or backslashes reach here (letter_link_fragment).
  return "window.location.hash = '" + fragment + "';";
}

}  // namespace ilvara::host
