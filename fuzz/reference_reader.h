// A second reader of the KM package, through nlohmann's SAX interface, for the fuzzer to hold the
// program's reader to: both must accept and refuse the same texts and read the same values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "package.h"

namespace ilvara::fuzz {

using matrix::Matrix;
using matrix::Payload;
using matrix::Settings;
using Json = nlohmann::json;

class PayloadReader {
 public:
  Matrix matrix;
  Settings settings;
  std::string format;
  std::uint64_t quiet_zone = 0;

  bool complete() const { return seen_[kTop] == 0b11 && seen_[kMatrix] == 0b11111 && seen_[kSettings] == 0b111111; }

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool binary(Json::binary_t&) { return false; }
  bool number_integer(Json::number_integer_t v) {
    // A minus sign: only the settings' lengths may be negative.
    return in_settings_length() && take_length(static_cast<double>(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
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
  bool number_float(Json::number_float_t v, const std::string&) {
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

// The package as read, or std::nullopt for a reading failure. A wrong format or quiet zone is read
// (the bounds refuse it) and shows as width 0, as in the program.
inline std::optional<Payload> reference_read(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // nlohmann takes a NUL byte between tokens for the end of the input, and would accept whatever
  // follows it; a NUL is never part of valid JSON.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  PayloadReader reader;
  const bool ok = Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !reader.complete()) return std::nullopt;
  if (reader.format != "gs1-datamatrix-ecc200" || reader.quiet_zone != matrix::kQuietZoneModules) {
    reader.matrix.width = 0;
  }
  return Payload{std::move(reader.matrix), std::move(reader.settings)};
}

}  // namespace ilvara::fuzz
