#include "base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace ilvara::printer {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
// Never set by a valid character in the shifted tables below (those use the low 24 bits).
constexpr std::uint32_t kBadBit = 0x80000000u;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

// The 6-bit value of a character already moved to its place in a group's 24 bits, so that a group
// decodes with four loads and three ORs; an invalid character sets kBadBit.
constexpr std::array<std::uint32_t, 256> make_shifted(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = kTable[c] == kInvalid ? kBadBit : std::uint32_t{kTable[c]} << shift;
  return t;
}
constexpr auto kShift18 = make_shifted(18);
constexpr auto kShift12 = make_shifted(12);
constexpr auto kShift6 = make_shifted(6);
constexpr auto kShift0 = make_shifted(0);

// The two characters that encode 12 bits, in text order.
struct Pair {
  char c[2];
};
constexpr std::array<Pair, 4096> make_pairs() {
  std::array<Pair, 4096> t{};
  for (std::size_t v = 0; v < 4096; ++v) t[v] = {{kAlphabet[v >> 6], kAlphabet[v & 63]}};
  return t;
}
constexpr auto kPairs = make_pairs();

}  // namespace

std::optional<std::size_t> base64_decode_canonical(std::string_view text, unsigned char* out) {
  if (text.empty()) return 0;
  if (text.size() % 4 != 0) return std::nullopt;

  std::size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t full = text.size() / 4 - (pad ? 1 : 0);

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char* o = out;
  std::uint32_t bad = 0;
  for (std::size_t q = 0; q < full; ++q, in += 4, o += 3) {
    const std::uint32_t v = kShift18[in[0]] | kShift12[in[1]] | kShift6[in[2]] | kShift0[in[3]];
    bad |= v;
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  if (bad & kBadBit) return std::nullopt;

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
  return full * 3 + (pad ? 3 - pad : 0);
}

std::optional<std::vector<unsigned char>> base64_decode_canonical(std::string_view text) {
  std::vector<unsigned char> out(base64_decoded_capacity(text.size()));
  const auto n = base64_decode_canonical(text, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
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

bool base64_encodes_to(const unsigned char* data, std::size_t size, std::string_view text) {
  if (text.size() != base64_length(size)) return false;
  const char* t = text.data();
  std::size_t i = 0;
  // Differences are gathered and tested once: the loop has no branch on the data.
  std::uint32_t diff = 0;
  for (; i + 3 <= size; i += 3, t += 4) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    std::uint32_t want, got;
    Pair group[2] = {kPairs[v >> 12], kPairs[v & 0xFFF]};
    static_assert(sizeof group == 4);
    std::memcpy(&want, group, 4);
    std::memcpy(&got, t, 4);
    diff |= want ^ got;
  }
  if (diff != 0) return false;
  const std::string tail = base64_encode(data + i, size - i);  // the last, padded group: at most 4 characters
  return text.substr(static_cast<std::size_t>(t - text.data())) == tail;
}

}  // namespace ilvara::printer
