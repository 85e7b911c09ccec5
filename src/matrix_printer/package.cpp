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

using json::Json;

bool is_hex(char c, bool upper_allowed) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_allowed && c >= 'A' && c <= 'F');
}

bool is_lower_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return is_hex(c, false); });
}

// A JSON number without sign, fraction or exponent.
std::optional<std::uint64_t> unsigned_member(const Json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<std::uint64_t>();
}

std::optional<Matrix> read_matrix(const Json& m, std::string& format, std::uint64_t& quiet_zone) {
  if (!json::has_exactly(m, {"format", "width", "height", "modules", "quietZoneModules"})) return std::nullopt;
  if (!m["format"].is_string()) return std::nullopt;
  const auto width = unsigned_member(m["width"]);
  const auto height = unsigned_member(m["height"]);
  const auto qz = unsigned_member(m["quietZoneModules"]);
  const Json& modules = m["modules"];
  if (!width || !height || !qz || !modules.is_array()) return std::nullopt;

  Matrix matrix;
  matrix.modules.reserve(modules.size());
  for (const Json& v : modules) {
    const auto x = unsigned_member(v);
    if (!x || *x > 255) return std::nullopt;
    matrix.modules.push_back(static_cast<std::uint8_t>(*x));
  }
  // Sizes beyond 32 bits are out of bounds, not malformed: keep them recognisably wrong.
  matrix.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(*width, UINT32_MAX));
  matrix.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(*height, UINT32_MAX));
  format = m["format"].get<std::string>();
  quiet_zone = *qz;
  return matrix;
}

std::optional<Settings> read_settings(const Json& s) {
  if (!json::has_exactly(s, {"printerName", "paperWidthMm", "paperHeightMm", "marginMm", "offsetXmm", "offsetYmm"})) {
    return std::nullopt;
  }
  if (!s["printerName"].is_string()) return std::nullopt;
  for (const char* k : {"paperWidthMm", "paperHeightMm", "marginMm", "offsetXmm", "offsetYmm"}) {
    if (!s[k].is_number()) return std::nullopt;
  }
  return Settings{s["printerName"].get<std::string>(), s["paperWidthMm"].get<double>(),
                  s["paperHeightMm"].get<double>(),   s["marginMm"].get<double>(),
                  s["offsetXmm"].get<double>(),       s["offsetYmm"].get<double>()};
}

bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi && on_tenth_grid(v); }

bool settings_in_bounds(const Settings& s) {
  return printer::acceptable_printer_name(s.printerName) && within(s.paperWidthMm, 5, 500) &&
         within(s.paperHeightMm, 5, 500) && within(s.marginMm, 0, 20) &&
         2 * s.marginMm < std::min(s.paperWidthMm, s.paperHeightMm) && within(s.offsetXmm, -50, 50) &&
         within(s.offsetYmm, -50, 50);
}

bool matrix_in_bounds(const Matrix& m, const std::string& format, std::uint64_t quiet_zone) {
  return format == "gs1-datamatrix-ecc200" && m.height == m.width &&
         std::find(kSquareSizes.begin(), kSquareSizes.end(), m.width) != kSquareSizes.end() &&
         quiet_zone == kQuietZoneModules && m.modules.size() == std::size_t{m.width} * m.height &&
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

  const std::optional<Json> doc =
      json::parse_strict(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!doc || !json::has_exactly(*doc, {"matrix", "settings"})) return err(rejected(msg::kBadStructure));
  std::string format;
  std::uint64_t quiet_zone = 0;
  std::optional<Matrix> matrix = read_matrix((*doc)["matrix"], format, quiet_zone);
  std::optional<Settings> settings = read_settings((*doc)["settings"]);
  if (!matrix || !settings) return err(rejected(msg::kBadStructure));

  if (!settings_in_bounds(*settings) || !matrix_in_bounds(*matrix, format, quiet_zone)) {
    return err(rejected(msg::kOutOfBounds));
  }
  return Payload{std::move(*matrix), std::move(*settings)};
}

}  // namespace ilvara::matrix
