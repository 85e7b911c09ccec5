// Standard base64 (RFC 4648 alphabet) in its one canonical form: "=" padding required,
// spare low bits of the last character zero, no white space or line breaks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ilvara::printer {

// Decodes canonical base64; std::nullopt on any deviation.
std::optional<std::vector<unsigned char>> base64_decode_canonical(std::string_view text);

std::string base64_encode(const unsigned char* data, std::size_t size);

// Length of the padded encoding of n bytes.
constexpr std::size_t base64_length(std::size_t n) { return (n + 2) / 3 * 4; }

}  // namespace ilvara::printer
