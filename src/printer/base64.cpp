#include "base64.h"

#include <array>
#include <cstdint>

namespace ilvara::printer {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::optional<std::vector<unsigned char>> base64_decode_canonical(std::string_view text) {
  std::vector<unsigned char> out;
  if (text.empty()) return out;
  if (text.size() % 4 != 0) return std::nullopt;

  std::size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t full = text.size() / 4 - (pad ? 1 : 0);
  out.resize(full * 3 + (pad ? 3 - pad : 0));

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char* o = out.data();
  std::uint8_t bad = 0;
  for (std::size_t q = 0; q < full; ++q, in += 4, o += 3) {
    const std::uint8_t a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
    bad |= (a | b | c | d) & 0x80;
    o[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
    o[1] = static_cast<unsigned char>((b << 4) | (c >> 2));
    o[2] = static_cast<unsigned char>((c << 6) | d);
  }
  if (bad) return std::nullopt;

  if (pad) {
    const std::uint8_t a = kTable[in[0]], b = kTable[in[1]];
    if ((a | b) & 0x80) return std::nullopt;
    if (pad == 2) {
      if ((b & 0x0F) != 0) return std::nullopt;  // spare bits must be zero
      o[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
    } else {
      const std::uint8_t c = kTable[in[2]];
      if ((c & 0x80) || (c & 0x03) != 0) return std::nullopt;
      o[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
      o[1] = static_cast<unsigned char>((b << 4) | (c >> 2));
    }
  }
  return out;
}

std::string base64_encode(const unsigned char* data, std::size_t size) {
  std::string out(base64_length(size), '=');
  std::size_t i = 0, o = 0;
  for (; i + 3 <= size; i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out[o] = kAlphabet[v >> 18];
    out[o + 1] = kAlphabet[(v >> 12) & 63];
    out[o + 2] = kAlphabet[(v >> 6) & 63];
    out[o + 3] = kAlphabet[v & 63];
  }
  if (size - i == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    out[o] = kAlphabet[v >> 18];
    out[o + 1] = kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out[o] = kAlphabet[v >> 18];
    out[o + 1] = kAlphabet[(v >> 12) & 63];
    out[o + 2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace ilvara::printer
