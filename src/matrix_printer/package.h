// The KM print package as the service issues it, and every check it passes before anything
// touches the disk or the printer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "result.h"

namespace ilvara::matrix {

struct MatrixRequest {
  std::string intentId;
  std::string dispatchId;
  std::string payloadBase64;
  std::string payloadSha256;
};

struct Matrix {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> modules;  // row by row from the top; 1 is dark
};

struct Settings {
  std::string printerName;
  double paperWidthMm = 0;
  double paperHeightMm = 0;
  double marginMm = 0;
  double offsetXmm = 0;
  double offsetYmm = 0;
};

struct Payload {
  Matrix matrix;
  Settings settings;
};

inline constexpr std::size_t kMaxPackageBytes = 128 * 1024;
inline constexpr std::size_t kMaxPackageBase64 = 174'764;
inline constexpr std::uint32_t kQuietZoneModules = 2;
inline constexpr std::array<std::uint32_t, 24> kSquareSizes = {10, 12, 14, 16, 18, 20, 22, 24, 26, 32, 36, 40,
                                                               44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};

// Canonical UUID text: 36 characters, "-" at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere.
bool is_canonical_uuid(std::string_view text);

// On the 0.1 mm grid: |v * 10 - round(v * 10)| < 0.00001.
bool on_tenth_grid(double value);

// The request form, the package's encoding, size, canonical form, checksum, structure and bounds,
// in this order. Yields the checked package.
Result<Payload, PrintFailure> check_request(const MatrixRequest& request);

// Lower-case hexadecimal SHA-256.
std::string sha256_hex(const unsigned char* data, std::size_t size);

}  // namespace ilvara::matrix
