// The user interface compiled into the program: a read-only map from request path to
// Brotli-compressed content, and the router that answers the app's own URI scheme from it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ilvara::host {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html", "/assets/index-abc123.js"
  std::string_view content_type;
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t size;               // decompressed
};

// The build's map, sorted by path (generated at build time).
std::span<const EmbeddedAsset> embedded_assets();

inline constexpr char kScheme[] = "ilvara";
inline constexpr char kHost[] = "localhost";
inline constexpr char kOrigin[] = "ilvara://localhost";

struct AssetResponse {
  int status = 404;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Decompresses one asset; nullopt when the stored bytes do not decode to the recorded size.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

// Answers a request URI of the app's scheme. "/" is the entry page; HTML pages carry
// `html_policy` as their Content-Security-Policy header.
AssetResponse route_asset(std::span<const EmbeddedAsset> assets, std::string_view uri, std::string_view html_policy);

}  // namespace ilvara::host
