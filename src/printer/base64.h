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

// The same into a caller's buffer of at least base64_decoded_capacity(text.size()) bytes; yields the
// number of bytes decoded, or std::nullopt on any deviation (the buffer's content is then undefined).
std::optional<std::size_t> base64_decode_canonical(std::string_view text, unsigned char* out);

std::string base64_encode(const unsigned char* data, std::size_t size);

// Whether the padded encoding of the bytes is exactly `text`, compared group by group as it is
// encoded, without building the encoded string.
bool base64_encodes_to(const unsigned char* data, std::size_t size, std::string_view text);

// Length of the padded encoding of n bytes.
constexpr std::size_t base64_length(std::size_t n) { return (n + 2) / 3 * 4; }

// Room that decoding a text of n characters may need.
constexpr std::size_t base64_decoded_capacity(std::size_t n) { return n / 4 * 3; }

}  // namespace ilvara::printer
