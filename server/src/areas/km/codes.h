// Marking codes: plausibility of a scanned GS1 code, its Data Matrix, the paper settings and the print package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace ilvara::server::km {

inline constexpr char kGs = '\x1d';

// nullopt when the scan is a plausible GS1 marking code; otherwise the Russian reason.
std::optional<std::string> check_scan(std::string_view scan);

struct Matrix {
  int size = 0;                  // square: width == height
  std::vector<unsigned char> modules;  // row by row from the top, 1 = dark
};

// GS1 Data Matrix ECC 200, FNC1 first and every GS as FNC1. Throws std::runtime_error on encoder failure.
Matrix encode(std::string_view scan);

struct Settings {
  std::string printerName;
  double paperWidthMm = 0, paperHeightMm = 0, marginMm = 0, offsetXmm = 0, offsetYmm = 0;
};

// Reads and checks the six settings members; nullopt + message through `error` on any fault.
std::optional<Settings> read_settings(const Json& value, std::string& error);

// JSON forms with the members in their fixed order.
nlohmann::ordered_json settings_json(const Settings& s);
nlohmann::ordered_json matrix_json(const Matrix& m);
// The print package: UTF-8 JSON text {"matrix":...,"settings":...}.
std::string package(const Matrix& m, const Settings& s);

bool is_ecc200_square_size(int n);

}  // namespace ilvara::server::km
