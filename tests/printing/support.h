// Helpers shared by the printing tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base64.h"

namespace ilvara::test {

inline std::string b64(std::string_view bytes) {
  return printer::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace ilvara::test

#include <nlohmann/json.hpp>

#include "package.h"

namespace ilvara::test {

// A package as the service issues it: a size × size matrix with a diagonal of dark modules.
inline nlohmann::ordered_json package_json(int size = 10, const std::string& printer = "Zebra ZD420") {
  nlohmann::ordered_json m;
  m["format"] = "gs1-datamatrix-ecc200";
  m["width"] = size;
  m["height"] = size;
  std::vector<int> modules(static_cast<std::size_t>(size * size), 0);
  for (int i = 0; i < size; ++i) modules[static_cast<std::size_t>(i * size + i)] = 1;
  m["modules"] = modules;
  m["quietZoneModules"] = 2;
  nlohmann::ordered_json s;
  s["printerName"] = printer;
  s["paperWidthMm"] = 58;
  s["paperHeightMm"] = 40;
  s["marginMm"] = 2;
  s["offsetXmm"] = 0;
  s["offsetYmm"] = 0;
  nlohmann::ordered_json p;
  p["matrix"] = m;
  p["settings"] = s;
  return p;
}

// What the Linux build says for a print system that cannot be reached (code 1722).
inline constexpr char kPrintServiceUnavailable[] =
    "Служба печати CUPS недоступна. Проверьте службу CUPS и подключение принтера";

inline matrix::MatrixRequest request_for(std::string_view package_text,
                                         std::string dispatch = "3F2A9C1E-0B4D-4C6E-8A10-5D7E9F001122") {
  const auto* bytes = reinterpret_cast<const unsigned char*>(package_text.data());
  return {"8d0c6a52-34f1-4b5e-9a77-0c1d2e3f4a5b", std::move(dispatch), b64(package_text),
          matrix::sha256_hex(bytes, package_text.size())};
}

}  // namespace ilvara::test

#include <ostream>

#include "failure.h"

namespace ilvara::matrix {
inline void PrintTo(const PrintFailure& f, std::ostream* os) { *os << code_name(f.code) << ": " << f.message; }
}  // namespace ilvara::matrix
