/*
 * Answers one request URI from a table of compressed files. route_asset checks the URI, finds the
 * path by binary search and has decompress unpack the match afresh for the response; each failure
 * becomes a short plain-text response instead.
 */
#include "assets.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <memory>

namespace ilvara::host {

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written. A stream that is too
  // long fails in the decoder; one that is too short decodes, and only the size comparison catches
  // it.
  std::size_t decoded = out.size();
  // An empty file still has a valid (tiny) Brotli stream.
  const auto result = BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

namespace {

AssetResponse text_response(int status, std::string body) {
  AssetResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

}  // namespace

AssetResponse route_asset(std::span<const EmbeddedAsset> assets, std::string_view uri, std::string_view html_policy) {
  const std::string text(uri);
  // With this flag percent escapes in the path stay as sent, so "/a%20b.js" is looked up in
  // exactly that spelling.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr),
                                                       &g_uri_unref);
  // Only the app's own origin is served: another host under the same scheme is not ours.
  if (!parsed || g_strcmp0(g_uri_get_scheme(parsed.get()), kScheme) != 0 ||
      g_strcmp0(g_uri_get_host(parsed.get()), kHost) != 0 || g_uri_get_port(parsed.get()) != -1 ||
      g_uri_get_userinfo(parsed.get()) != nullptr) {
    return text_response(404, "Not Found");
  }
  // The view points into `parsed`, which must outlive it. A query is not part of it:
  // "/index.html?v=2" finds "/index.html".
  std::string_view path = g_uri_get_path(parsed.get());
  if (path.empty() || path == "/") path = "/index.html";

  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first entry not below the path, which may be a different file, hence the
  // equality check.
  if (it == assets.end() || it->path != path) return text_response(404, "Not Found");

  auto body = decompress(*it);
  if (!body) return text_response(500, "Internal Error");
  AssetResponse r;
  r.status = 200;
  r.content_type = std::string(it->content_type);
  r.body = std::move(*body);
  if (r.content_type.starts_with("text/html")) r.headers.emplace_back("Content-Security-Policy", std::string(html_policy));
  return r;
}

}  // namespace ilvara::host
