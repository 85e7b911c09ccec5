#include "base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ILVARA_BASE64_SSSE3 1
#include <immintrin.h>
#endif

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

#ifdef ILVARA_BASE64_SSSE3
// Sixteen characters at a time with SSSE3 byte shuffles, chosen at run time (not every x86 CPU has
// them). Both loops leave the last groups, and the padded one, to the scalar code.

bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

// Decodes whole blocks of 16 characters while at least 8 of the `quads` unpadded groups remain, so
// that each 16-byte store (12 bytes of data) stays inside what the later groups write. Yields the
// groups done, or -1 if a character is outside the alphabet.
__attribute__((target("ssse3"))) std::ptrdiff_t decode_blocks(const unsigned char* in, std::size_t quads,
                                                               unsigned char* out) {
  // Validity by the two nibbles of each character: a character is in the alphabet exactly when
  // the two table entries share no bit.
  const __m128i lut_lo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                       0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lut_hi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                       0x10, 0x10, 0x10, 0x10);
  // What to add to a valid character for its 6-bit value, by its high nibble ("/" apart).
  const __m128i lut_roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8(0x2F);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t q = 0;
  __m128i bad = _mm_setzero_si128();
  for (; q + 8 <= quads; q += 4, in += 16, out += 12) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
    const __m128i lo = _mm_and_si128(c, nibble);
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_shuffle_epi8(lut_lo, lo), _mm_shuffle_epi8(lut_hi, hi)));
    const __m128i roll = _mm_shuffle_epi8(lut_roll, _mm_add_epi8(_mm_cmpeq_epi8(c, slash), hi));
    const __m128i v = _mm_add_epi8(c, roll);
    // 4 x 6 bits -> 24 bits per 32-bit lane, then the three bytes of each lane in text order.
    const __m128i ab_bc = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
    const __m128i abcd = _mm_madd_epi16(ab_bc, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(abcd, order));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return -1;
  return static_cast<std::ptrdiff_t>(q);
}

// Compares the encoding of whole 12-byte blocks, read 16 bytes at a time (so while 16 remain), with
// the text. Yields the bytes compared, or -1 on a difference.
__attribute__((target("ssse3"))) std::ptrdiff_t encoded_blocks_match(const unsigned char* data, std::size_t size,
                                                                     const char* text) {
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i shift_lut = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0;
  __m128i diff = _mm_setzero_si128();
  for (; i + 16 <= size; i += 12, text += 16) {
    const __m128i in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), spread);
    // The four 6-bit indices of each 3-byte group, one per byte.
    const __m128i t0 = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i t1 = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    const __m128i idx = _mm_or_si128(t0, t1);
    // Index to character: A-Z from 0, a-z from 26, 0-9 from 52, then "+" and "/".
    __m128i k = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    k = _mm_or_si128(k, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), idx), _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(idx, _mm_shuffle_epi8(shift_lut, k));
    diff = _mm_or_si128(diff, _mm_xor_si128(chars, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text))));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) return -1;
  return static_cast<std::ptrdiff_t>(i);
}
#endif

}  // namespace

std::optional<std::size_t> base64_decode_canonical(std::string_view text, unsigned char* out) {
  if (text.empty()) return 0;
  if (text.size() % 4 != 0) return std::nullopt;

  std::size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t full = text.size() / 4 - (pad ? 1 : 0);

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char* o = out;
  std::size_t q = 0;
#ifdef ILVARA_BASE64_SSSE3
  if (has_ssse3()) {
    const std::ptrdiff_t done = decode_blocks(in, full, out);
    if (done < 0) return std::nullopt;
    q = static_cast<std::size_t>(done);
    in += 4 * q;
    o += 3 * q;
  }
#endif
  std::uint32_t bad = 0;
  for (; q < full; ++q, in += 4, o += 3) {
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
#ifdef ILVARA_BASE64_SSSE3
  if (has_ssse3()) {
    const std::ptrdiff_t done = encoded_blocks_match(data, size, t);
    if (done < 0) return false;
    i = static_cast<std::size_t>(done);
    t += i / 3 * 4;
  }
#endif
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
