#include "package.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base64.h"
#include "json/strict_json.h"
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

// Reads the package straight from the bytes through nlohmann's SAX interface, without building a
// document: every member known, present once, of its type; integers without sign, fraction or
// exponent. Any deviation stops the parser.
class PayloadReader {
 public:
  Matrix matrix;
  Settings settings;
  std::string format;
  std::uint64_t quiet_zone = 0;

  bool complete() const { return seen_[kTop] == 0b11 && seen_[kMatrix] == 0b11111 && seen_[kSettings] == 0b111111; }

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool binary(json::Json::binary_t&) { return false; }
  bool number_integer(json::Json::number_integer_t v) {
    // A minus sign: only the settings' lengths may be negative.
    return in_settings_length() && take_length(static_cast<double>(v));
  }
  bool number_unsigned(json::Json::number_unsigned_t v) {
    if (in_settings_length()) return take_length(static_cast<double>(v));
    if (where_ == kModules) {
      if (v > 255) return false;
      matrix.modules.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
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
  bool number_float(json::Json::number_float_t v, const std::string&) {
    return in_settings_length() && take_length(v);
  }
  bool string(std::string& v) {
    if (where_ == kMatrix && key_ == kFormat) {
      format = std::move(v);
      return true;
    }
    if (where_ == kSettings && key_ == kPrinterName) {
      settings.printerName = std::move(v);
      return true;
    }
    return false;
  }
  bool start_object(std::size_t) {
    if (where_ == kNone) return enter(kTop);
    if (where_ == kTop && key_ == kMatrixKey) return enter(kMatrix);
    if (where_ == kTop && key_ == kSettingsKey) return enter(kSettings);
    return false;
  }
  bool end_object() {
    where_ = where_ == kTop ? kDone : kTop;
    return true;
  }
  bool start_array(std::size_t) {
    if (where_ != kMatrix || key_ != kModulesKey) return false;
    where_ = kModules;
    return true;
  }
  bool end_array() {
    where_ = kMatrix;
    return true;
  }
  bool key(std::string& k) {
    static constexpr std::string_view kNames[kLevels][6] = {
        {"matrix", "settings"},
        {"format", "width", "height", "modules", "quietZoneModules"},
        {"printerName", "paperWidthMm", "paperHeightMm", "marginMm", "offsetXmm", "offsetYmm"}};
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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum Where { kTop = 0, kMatrix = 1, kSettings = 2, kModules = 3, kNone = 4, kDone = 5 };
  static constexpr int kLevels = 3;
  enum TopKey { kMatrixKey = 0, kSettingsKey = 1 };
  enum MatrixKey { kFormat = 0, kWidth = 1, kHeight = 2, kModulesKey = 3, kQuietZone = 4 };
  enum SettingsKey { kPrinterName = 0 };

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

  Where where_ = kNone;
  int key_ = -1;
  std::uint32_t seen_[kLevels] = {0, 0, 0};
};

std::optional<Payload> read_payload(const std::vector<unsigned char>& bytes) {
  // nlohmann skips a byte order mark; the package must not carry one.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return std::nullopt;
  PayloadReader reader;
  const bool ok = json::Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !reader.complete()) return std::nullopt;
  if (reader.format != "gs1-datamatrix-ecc200" || reader.quiet_zone != kQuietZoneModules) {
    // Well-formed but unsupported: marked so that the bounds check refuses it.
    reader.matrix.width = 0;
  }
  return Payload{std::move(reader.matrix), std::move(reader.settings)};
}

bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi && on_tenth_grid(v); }

bool settings_in_bounds(const Settings& s) {
  return printer::acceptable_printer_name(s.printerName) && within(s.paperWidthMm, 5, 500) &&
         within(s.paperHeightMm, 5, 500) && within(s.marginMm, 0, 20) &&
         2 * s.marginMm < std::min(s.paperWidthMm, s.paperHeightMm) && within(s.offsetXmm, -50, 50) &&
         within(s.offsetYmm, -50, 50);
}

bool matrix_in_bounds(const Matrix& m) {
  return m.height == m.width &&
         std::find(kSquareSizes.begin(), kSquareSizes.end(), m.width) != kSquareSizes.end() &&
         m.modules.size() == std::size_t{m.width} * m.height &&
         std::all_of(m.modules.begin(), m.modules.end(), [](std::uint8_t v) { return v <= 1; });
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
  const auto bytes = printer::base64_decode_canonical(r.payloadBase64);
  if (!bytes) return err(rejected(msg::kBadEncoding));
  if (bytes->empty() || bytes->size() > kMaxPackageBytes) return err(rejected(msg::kChangedOrTooLarge));
  if (printer::base64_encode(bytes->data(), bytes->size()) != r.payloadBase64) {
    return err(rejected(msg::kChangedOrTooLarge));
  }
  if (sha256_hex(bytes->data(), bytes->size()) != r.payloadSha256) return err(rejected(msg::kChangedOrTooLarge));

  std::optional<Payload> payload = read_payload(*bytes);
  if (!payload) return err(rejected(msg::kBadStructure));
  if (!settings_in_bounds(payload->settings) || !matrix_in_bounds(payload->matrix)) {
    return err(rejected(msg::kOutOfBounds));
  }
  return std::move(*payload);
}

}  // namespace ilvara::matrix
