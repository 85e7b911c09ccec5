/*
 * Maps the last extension of a path to a MIME type by a linear search of a fixed table, with a
 * generic binary type as the answer for anything the table lacks.
 */
#include "asset_types.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace ilvara::host {

std::string_view content_type_for(std::string_view path) {
  // Static storage keeps the literals alive after the return, so the caller can hold the returned
  // view.
  static constexpr struct {
    std::string_view ext, type;
  } kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  const std::size_t slash = path.rfind('/');
  // Cutting at the last slash first keeps dots in directory names out: "/v1.2/readme" leaves
  // "readme", which has no extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  // Lower-cased because the table is: "/assets/app.min.JS" gives "js".
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace ilvara::host
