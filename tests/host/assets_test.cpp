/*
 * Runs route_asset, decompress and content_type_for against a small asset map held in memory. Map
 * compresses texts with Brotli and builds EmbeddedAsset entries whose data pointers lead into
 * strings that the same Map owns, so it has to outlive any span taken from it. sample() fills one
 * in path order, and the router tests look up addresses in it, compare the bodies, or alter
 * entries and expect a 500. The content type test needs no map.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "asset_types.h"
#include "assets.h"

namespace ilvara::host {
namespace {

// The router is expected to hand this text back unchanged as the header value, so it is compared
// whole and need not hold a real hash.
constexpr char kPolicy[] = "default-src 'self'; script-src 'self' 'sha256-X='";

// A small asset map made the way the build tool makes it.
class Map {
 public:
  // Entries are appended in call order and never sorted here, so callers add paths in ascending
  // order.
  void add(std::string path, const std::string& content) {
    std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    // `size` goes in as the capacity of the buffer and comes back as the number of bytes written;
    // the resize below cuts off the unused tail.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                      reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    // The strings go into their containers first and the entry is built from the stored ones. A
    // short string keeps its characters inside the object, so a pointer taken from `out` before
    // the move would not lead to the moved string.
    paths_.push_back(std::move(path));
    types_.push_back(std::string(content_type_for(paths_.back())));
    bytes_.push_back(std::move(out));
    assets_.push_back({paths_.back(), types_.back(), reinterpret_cast<const unsigned char*>(bytes_.back().data()),
                       bytes_.back().size(), content.size()});
  }
  std::span<const EmbeddedAsset> span() const { return assets_; }
  // Lets a test damage an entry's recorded sizes while the stored bytes stay as they are.
  std::vector<EmbeddedAsset>& assets() { return assets_; }

 private:
  // A deque leaves its existing elements in place on push_back. A vector would move the strings
  // when it grows, and the pointers kept in assets_ to short strings would then dangle.
  std::deque<std::string> paths_, types_, bytes_;
  std::vector<EmbeddedAsset> assets_;
};

const std::string kIndex = "<!doctype html><html lang=\"ru\"><body><div id=\"root\"></div></body></html>";

// Returning the map by value is fine because a moved deque hands over its elements where they lie.
// A copied Map would instead have entries that still point into the original.
Map sample() {
  Map m;  // sorted by path, as generated
  m.add("/assets/index-Ab12.css", "body{margin:0}");
  m.add("/assets/index-Cd34.js", "console.log('ok')");
  m.add("/assets/logo.svg", "<svg/>");
  // Empty content has to be served as a 200 with an empty body, not taken for a missing entry.
  m.add("/empty.txt", "");
  m.add("/index.html", kIndex);
  return m;
}

TEST(asset_router, paths_types_and_policy) {
  const Map m = sample();
  // A null type means that the content type is not checked, as for the 404 cases; `policy` says
  // whether the answer must carry the policy header.
  struct Case {
    const char* uri;
    int status;
    const char* type;
    bool policy;
  };
  const Case cases[] = {
      {"ilvara://localhost/", 200, "text/html; charset=utf-8", true},
      {"ilvara://localhost", 200, "text/html; charset=utf-8", true},
      {"ilvara://localhost/index.html", 200, "text/html; charset=utf-8", true},
      {"ilvara://localhost/?next=1#top", 200, "text/html; charset=utf-8", true},
      // Dot segments and escapes of plain letters resolve as a browser resolves them; the map
      // holds no file system to escape to.
      {"ilvara://localhost/assets/../index.html", 200, "text/html; charset=utf-8", true},
      {"ilvara://localhost/%69ndex.html", 200, "text/html; charset=utf-8", true},
      {"ilvara://localhost/assets/../../../etc/passwd", 404, nullptr, false},
      {"ilvara://localhost/assets/index-Cd34.js", 200, "text/javascript; charset=utf-8", false},
      {"ilvara://localhost/assets/index-Cd34.js?v=2", 200, "text/javascript; charset=utf-8", false},
      {"ilvara://localhost/assets/index-Ab12.css", 200, "text/css; charset=utf-8", false},
      {"ilvara://localhost/assets/logo.svg", 200, "image/svg+xml", false},
      {"ilvara://localhost/empty.txt", 200, "text/plain; charset=utf-8", false},
      // Unknown paths, near misses and other origins under the same scheme.
      {"ilvara://localhost/assets/", 404, nullptr, false},
      {"ilvara://localhost/assets/missing.js", 404, nullptr, false},
      {"ilvara://localhost/INDEX.HTML", 404, nullptr, false},
      {"ilvara://localhost/index.html/", 404, nullptr, false},
      {"ilvara://localhost//index.html", 404, nullptr, false},
      {"ilvara://other/index.html", 404, nullptr, false},
      {"ilvara://localhost:8080/index.html", 404, nullptr, false},
      {"ilvara://user@localhost/index.html", 404, nullptr, false},
      {"http://localhost/index.html", 404, nullptr, false},
      {"not a uri", 404, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const AssetResponse r = route_asset(m.span(), c.uri, kPolicy);
    EXPECT_EQ(r.status, c.status);
    if (c.type != nullptr) {
      EXPECT_EQ(r.content_type, c.type);
    }
    // The policy has to be the one and only header. Together with the check below, an answer has
    // either exactly this header or none at all.
    const bool has_policy = r.headers.size() == 1 && r.headers[0].first == "Content-Security-Policy" &&
                            r.headers[0].second == kPolicy;
    EXPECT_EQ(has_policy, c.policy);
    if (!c.policy) {
      EXPECT_TRUE(r.headers.empty());
    }
  }
}

TEST(asset_router, serves_the_decompressed_bytes) {
  const Map m = sample();
  EXPECT_EQ(route_asset(m.span(), "ilvara://localhost/", kPolicy).body, kIndex);
  EXPECT_EQ(route_asset(m.span(), "ilvara://localhost/assets/index-Cd34.js", kPolicy).body, "console.log('ok')");
  EXPECT_EQ(route_asset(m.span(), "ilvara://localhost/empty.txt", kPolicy).body, "");
  // A 404 has a body of its own, which is matched by a part of its text.
  EXPECT_TRUE(route_asset(m.span(), "ilvara://localhost/nope", kPolicy).body.find("Not Found") != std::string::npos);
}

// Indexes follow the order in sample(): 1 is index-Cd34.js and 2 is logo.svg. The svg holds 6
// bytes, so its recorded size becomes 7 while the stream still unpacks to 6; both kinds of
// mismatch must end in status 500.
TEST(asset_router, damaged_content_is_an_error_not_garbage) {
  Map m = sample();
  m.assets()[1].brotli_size -= 3;  // truncated stream
  m.assets()[2].size += 1;         // recorded size disagrees with the stream
  EXPECT_EQ(route_asset(m.span(), "ilvara://localhost/assets/index-Cd34.js", kPolicy).status, 500);
  EXPECT_EQ(route_asset(m.span(), "ilvara://localhost/assets/logo.svg", kPolicy).status, 500);
  EXPECT_FALSE(decompress(m.assets()[1]).has_value());
}

// The extension is matched without regard to case and taken from the last path segment:
// "/dir.js/file" has none. A name that merely starts with a dot, like "/.hidden", has none either,
// and whatever is unknown falls back to application/octet-stream.
TEST(content_types, by_extension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/a.JS", "text/javascript; charset=utf-8"},
      {"/assets/a.mjs", "text/javascript; charset=utf-8"},
      {"/assets/a.css", "text/css; charset=utf-8"},
      {"/a.json", "application/json"},
      {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.jpeg", "image/jpeg"},
      {"/a.webp", "image/webp"},
      {"/favicon.ico", "image/x-icon"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/m.wasm", "application/wasm"},
      {"/LICENSE", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace ilvara::host
