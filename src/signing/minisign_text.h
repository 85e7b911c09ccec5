// The text side of the minisign files, shared by reading keys (minisign_key.cpp, no libsodium) and
// verifying signatures (minisign.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"

namespace ilvara::signing::text {

inline constexpr std::string_view kUntrusted = "untrusted comment: ";
inline constexpr std::size_t kMaxLine = 8192;

// Lines without their end (LF or CRLF); the last line may lack its LF.
inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Strict standard base64 of exactly `size` bytes.
inline std::optional<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t size) {
  if (text.empty() || text.size() > kMaxLine) return std::nullopt;
  auto out = printer::base64_decode_canonical(text);
  if (!out || out->size() != size) return std::nullopt;
  return out;
}

inline std::string hex(const std::uint8_t* bytes, std::size_t size, bool upper) {
  static constexpr char lower_digits[] = "0123456789abcdef";
  static constexpr char upper_digits[] = "0123456789ABCDEF";
  const char* digits = upper ? upper_digits : lower_digits;
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace ilvara::signing::text
