#include "package.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base64.h"
#include "label.h"
#include "matrix_messages.h"
#include "sha256.h"

namespace ilvara::matrix {
namespace {

bool is_hex(char c, bool upper_allowed) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_allowed && c >= 'A' && c <= 'F');
}

bool is_lower_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return is_hex(c, false); });
}

// The decimal order of magnitude of a JSON number's text that a double cannot hold: the exponent
// plus the place of the first non-zero digit (JSON allows no leading zeros before the point).
// Positive: too large; negative: too small, which reads as zero as it does with strtod.
long long decimal_order(std::string_view t) {
  std::size_t i = t[0] == '-' ? 1 : 0;
  const std::size_t e = std::min(t.find_first_of("eE"), t.size());
  const std::size_t point = std::min(t.find('.', i), e);
  long long order = 0;
  if (t[i] != '0') {
    order = static_cast<long long>(point - i) - 1;
  } else {
    std::size_t j = point + 1;
    while (j < e && t[j] == '0') ++j;
    order = -static_cast<long long>(j - point);
  }
  if (e < t.size()) {
    std::size_t j = e + 1;
    const bool minus = t[j] == '-';
    if (t[j] == '-' || t[j] == '+') ++j;
    long long exp = 0;
    for (; j < t.size(); ++j) exp = std::min(exp * 10 + (t[j] - '0'), 1'000'000'000LL);
    order += minus ? -exp : exp;
  }
  return order;
}

// Reads the package straight from the decoded bytes through RapidJSON's SAX reader, without
// building a document: every member known, present once, of its type; integers without sign,
// fraction or exponent. Any deviation stops the reader. Numbers come as their text (RapidJSON has
// checked its grammar) and are read here: with a fraction or an exponent, or beyond the 64-bit
// range, as a double rounded correctly; with a minus sign ("-0" too) as a signed integer; any other
// as an unsigned one.
class PayloadReader {
 public:
  explicit PayloadReader(rapidjson::InsituStringStream& in) : in_(in) {}

  Matrix matrix;
  Settings settings;
  bool format_ok = false;
  std::uint64_t quiet_zone = 0;

  bool complete() const { return seen_[kTop] == 0b11 && seen_[kMatrix] == 0b11111 && seen_[kSettings] == 0b111111; }

  bool Null() { return false; }
  bool Bool(bool) { return false; }
  // Not called while numbers are read as text.
  bool Int(int) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint(unsigned) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    // The modules: single digits, by far the most numbers of a package.
    if (n == 1 && where_ == kModules) {
      matrix.modules.push_back(static_cast<std::uint8_t>(s[0] - '0'));
      return true;
    }
    return number(std::string_view(s, n));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    const std::string_view v(s, n);
    if (carries_surrogate(v)) return false;
    if (where_ == kMatrix && key_ == kFormat) {
      format_ok = v == "gs1-datamatrix-ecc200";
      return true;
    }
    if (where_ == kSettings && key_ == kPrinterName) {
      settings.printerName.assign(v);
      return true;
    }
    return false;
  }
  bool StartObject() {
    if (where_ == kNone) return enter(kTop);
    if (where_ == kTop && key_ == kMatrixKey) return enter(kMatrix);
    if (where_ == kTop && key_ == kSettingsKey) return enter(kSettings);
    return false;
  }
  bool EndObject(rapidjson::SizeType) {
    where_ = where_ == kTop ? kDone : kTop;
    return true;
  }
  bool StartArray() {
    if (where_ != kMatrix || key_ != kModulesKey) return false;
    where_ = kModules;
    // The largest symbol unless the size already read says otherwise; a longer array still grows.
    const bool sized = (seen_[kMatrix] & (1u << kWidth)) && matrix.width <= kSquareSizes.back();
    matrix.modules.reserve(sized ? std::size_t{matrix.width} * matrix.width : std::size_t{144} * 144);
    take_plain_modules();
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    where_ = kMatrix;
    return true;
  }
  // A key carrying a surrogate matches no member name and is refused with the other unknown ones.
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    static constexpr std::string_view kNames[kLevels][6] = {
        {"matrix", "settings"},
        {"format", "width", "height", "modules", "quietZoneModules"},
        {"printerName", "paperWidthMm", "paperHeightMm", "marginMm", "offsetXmm", "offsetYmm"}};
    const std::string_view k(s, n);
    const std::string_view* names = kNames[where_];
    for (int i = 0; i < 6; ++i) {
      if (!names[i].empty() && names[i] == k) {
        if (seen_[where_] & (1u << i)) return false;  // repeated member
        seen_[where_] |= 1u << i;
        key_ = i;
        return true;
      }
    }
    return false;
  }

 private:
  enum Where { kTop = 0, kMatrix = 1, kSettings = 2, kModules = 3, kNone = 4, kDone = 5 };
  static constexpr int kLevels = 3;
  enum TopKey { kMatrixKey = 0, kSettingsKey = 1 };
  enum MatrixKey { kFormat = 0, kWidth = 1, kHeight = 2, kModulesKey = 3, kQuietZone = 4 };
  enum SettingsKey { kPrinterName = 0 };

  // RapidJSON turns a lone low surrogate escape ("\uDC00") into the three bytes ED B0 80 instead
  // of refusing it; the text itself is validated as UTF-8, so ED A0..BF can only come from there.
  static bool carries_surrogate(std::string_view v) {
    for (std::size_t i = v.find('\xED'); i != std::string_view::npos; i = v.find('\xED', i + 1)) {
      if (i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) >= 0xA0) return true;
    }
    return false;
  }

  // The modules as the service writes them, "0,1,1,0,...", are taken here in one pass, and the
  // reader resumes at the first one written otherwise (white space, another number, the last one),
  // which it reads and checks as before. A digit is taken only when a comma and another 0 or 1
  // follow it: each one taken is a whole valid element, and the reader is always left before the
  // start of a value, never before a "]" that would let a trailing comma through. The look-ahead
  // stops at the text's terminating NUL; the blocks of 16 bytes read up to 16 bytes past it, within
  // the room PackageBytes leaves there. Only the room already reserved is filled here.
  void take_plain_modules() {
    const char* s = in_.src_;
    std::vector<std::uint8_t>& modules = matrix.modules;
    const std::size_t taken = modules.size();
    modules.resize(modules.capacity());
    std::uint8_t* out = modules.data() + taken;
    std::uint8_t* const end = modules.data() + modules.size();
#ifdef __SSE2__
    // Eight at a time: each 16-bit lane a 0 or 1 then a comma, and a 0 or 1 after the last comma.
    const __m128i shape_mask = _mm_set1_epi16(static_cast<short>(0xFFFE));
    const __m128i shape = _mm_set1_epi16(static_cast<short>(',' << 8 | '0'));
    while (end - out >= 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, shape_mask), shape)) != 0xFFFF ||
          (s[16] != '0' && s[16] != '1')) {
        break;
      }
      const __m128i digits = _mm_and_si128(v, _mm_set1_epi16(1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(digits, digits));
      out += 8;
      s += 16;
    }
#endif
    while (out < end && (s[0] == '0' || s[0] == '1') && s[1] == ',' && (s[2] == '0' || s[2] == '1')) {
      *out++ = static_cast<std::uint8_t>(s[0] - '0');
      s += 2;
    }
    modules.resize(static_cast<std::size_t>(out - modules.data()));
    in_.src_ += s - in_.src_;
  }

  bool enter(Where w) {
    where_ = w;
    key_ = -1;
    return true;
  }
  bool in_settings_length() const { return where_ == kSettings && key_ >= 1; }
  bool take_length(double v) {
    double* fields[] = {nullptr, &settings.paperWidthMm, &settings.paperHeightMm, &settings.marginMm,
                        &settings.offsetXmm, &settings.offsetYmm};
    *fields[key_] = v;
    return true;
  }
  bool number(std::string_view t) {
    const char* end = t.data() + t.size();
    if (t.find_first_of(".eE") != std::string_view::npos) return real(t);
    if (t[0] == '-') {
      std::int64_t v = 0;
      const auto r = std::from_chars(t.data(), end, v);
      if (r.ec == std::errc::result_out_of_range) return real(t);
      return r.ec == std::errc{} && r.ptr == end && signed_integer(v);
    }
    std::uint64_t v = 0;
    const auto r = std::from_chars(t.data(), end, v);
    if (r.ec == std::errc::result_out_of_range) return real(t);
    return r.ec == std::errc{} && r.ptr == end && unsigned_integer(v);
  }
  // A minus sign: only the settings' lengths may be negative.
  bool signed_integer(std::int64_t v) { return in_settings_length() && take_length(static_cast<double>(v)); }
  // Only the settings' lengths take a fraction or an exponent; a number too large for a double is
  // not read, one too small is zero.
  bool real(std::string_view t) {
    if (!in_settings_length()) return false;
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      if (decimal_order(t) > 0) return false;
      v = t[0] == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) {
      return false;
    }
    return take_length(v);
  }
  bool unsigned_integer(std::uint64_t v) {
    if (where_ == kModules) {
      if (v > 255) return false;
      matrix.modules.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    if (in_settings_length()) return take_length(static_cast<double>(v));
    if (where_ != kMatrix) return false;
    // Sizes beyond 32 bits are out of bounds, not malformed: keep them recognisably wrong.
    const auto clamp = static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
    switch (key_) {
      case kWidth: matrix.width = clamp; return true;
      case kHeight: matrix.height = clamp; return true;
      case kQuietZone: quiet_zone = v; return true;
      default: return false;
    }
  }

  rapidjson::InsituStringStream& in_;
  Where where_ = kNone;
  int key_ = -1;
  std::uint32_t seen_[kLevels] = {0, 0, 0};
};

// The decoded package, NUL-terminated, with at least 16 more bytes allocated after the terminator:
// the reader's SSE2 scans load whole aligned 16-byte blocks and may run past the terminator. The
// reader works in place (it may rewrite the bytes), after the checksum has been taken.
class PackageBytes {
 public:
  static constexpr std::size_t kSlack = 17;

  // Left uninitialised: the decoder writes every byte up to the terminator.
  explicit PackageBytes(std::size_t capacity) : data_(new unsigned char[capacity + kSlack]) {}
  unsigned char* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  void terminate(std::size_t size) {
    size_ = size;
    std::memset(data_.get() + size, 0, kSlack);
  }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
};

std::optional<Payload> read_payload(PackageBytes& bytes) {
  unsigned char* p = bytes.data();
  const std::size_t n = bytes.size();
  // No byte order mark. No NUL byte either: it is never valid JSON, and the reader would take it
  // for the end of the text and miss whatever follows.
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return std::nullopt;
  if (std::memchr(p, 0, n) != nullptr) return std::nullopt;

  // Strict JSON (no comments, NaN or trailing commas), UTF-8 checked; numbers handed over as their
  // text, in place, so that none is copied and fractions are rounded as strtod rounds them.
  constexpr unsigned kFlags =
      rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  // A number whose written exponent alone is beyond the double range ("1e400", "0e400") is refused
  // by the reader as too big: a reading failure like any other.
  rapidjson::Reader reader;
  rapidjson::InsituStringStream in(reinterpret_cast<char*>(p));
  PayloadReader handler(in);
  if (reader.Parse<kFlags>(in, handler).IsError() || !handler.complete()) return std::nullopt;
  if (!handler.format_ok || handler.quiet_zone != kQuietZoneModules) {
    // Well-formed but unsupported: marked so that the bounds check refuses it.
    handler.matrix.width = 0;
  }
  return Payload{std::move(handler.matrix), std::move(handler.settings)};
}

// The digest against its expected lower-case hexadecimal text, without writing the text out.
bool sha256_matches(const unsigned char* data, std::size_t size, std::string_view hex) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto digest = sha256(data, size);
  if (hex.size() != 2 * digest.size()) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (hex[2 * i] != kHex[digest[i] >> 4] || hex[2 * i + 1] != kHex[digest[i] & 15]) return false;
  }
  return true;
}

bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi && on_tenth_grid(v); }

bool settings_in_bounds(const Settings& s) {
  return printer::acceptable_printer_name(s.printerName) && within(s.paperWidthMm, 5, 500) &&
         within(s.paperHeightMm, 5, 500) && within(s.marginMm, 0, 20) &&
         2 * s.marginMm < std::min(s.paperWidthMm, s.paperHeightMm) && within(s.offsetXmm, -50, 50) &&
         within(s.offsetYmm, -50, 50);
}

// Every module 0 or 1: no byte with a bit set above the lowest, read eight bytes at a time.
bool modules_are_bits(const std::vector<std::uint8_t>& modules) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= modules.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, modules.data() + i, 8);
    any |= word;
  }
  for (; i < modules.size(); ++i) any |= modules[i];
  return (any & ~std::uint64_t{0x0101010101010101}) == 0;
}

bool matrix_in_bounds(const Matrix& m) {
  return m.height == m.width &&
         std::find(kSquareSizes.begin(), kSquareSizes.end(), m.width) != kSquareSizes.end() &&
         m.modules.size() == std::size_t{m.width} * m.height &&
         modules_are_bits(m.modules);
}

}  // namespace

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i], true)) return false;
  }
  return true;
}

bool on_tenth_grid(double value) {
  const double t = value * 10;
  return std::fabs(t - std::round(t)) < 0.00001;
}

std::string sha256_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto digest = sha256(data, size);
  std::string out(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

Result<Payload, PrintFailure> check_request(const MatrixRequest& r) {
  if (!is_canonical_uuid(r.intentId) || !is_canonical_uuid(r.dispatchId) ||
      r.payloadBase64.size() > kMaxPackageBase64 || !is_lower_hex_sha256(r.payloadSha256)) {
    return err(rejected(msg::kBadIdentifiers));
  }
  PackageBytes bytes(printer::base64_decoded_capacity(r.payloadBase64.size()));
  const auto decoded = printer::base64_decode_canonical(r.payloadBase64, bytes.data());
  if (!decoded) return err(rejected(msg::kBadEncoding));
  bytes.terminate(*decoded);
  if (bytes.size() == 0 || bytes.size() > kMaxPackageBytes) return err(rejected(msg::kChangedOrTooLarge));
  if (!printer::base64_encodes_to(bytes.data(), bytes.size(), r.payloadBase64)) {
    return err(rejected(msg::kChangedOrTooLarge));
  }
  if (!sha256_matches(bytes.data(), bytes.size(), r.payloadSha256)) return err(rejected(msg::kChangedOrTooLarge));

  std::optional<Payload> payload = read_payload(bytes);
  if (!payload) return err(rejected(msg::kBadStructure));
  if (!settings_in_bounds(payload->settings) || !matrix_in_bounds(payload->matrix)) {
    return err(rejected(msg::kOutOfBounds));
  }
  return std::move(*payload);
}

}  // namespace ilvara::matrix
