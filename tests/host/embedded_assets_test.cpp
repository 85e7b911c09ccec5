// The asset map compiled into this build from the user interface's production build.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "assets.h"

namespace ilvara::host {
namespace {

// Paths must be strictly ascending by byte order, which also rules out the same path twice.
TEST(embedded_assets, every_entry_decompresses_and_is_sorted) {
  const auto assets = embedded_assets();
  ASSERT_FALSE(assets.empty());
  for (std::size_t i = 0; i < assets.size(); ++i) {
    SCOPED_TRACE(std::string(assets[i].path));
    if (i > 0) {
      EXPECT_LT(assets[i - 1].path, assets[i].path);
    }
    const auto body = decompress(assets[i]);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->size(), assets[i].size);
    // Brotli can make tiny or already compressed files slightly larger, so the stored form may
    // exceed the original by up to 15 bytes.
    EXPECT_LT(assets[i].brotli_size, assets[i].size + 16);
  }
}

// "P" takes the place of a real policy, since the router passes the text through as it is.
TEST(embedded_assets, entry_page_is_served_with_the_policy_and_its_references_resolve) {
  const auto assets = embedded_assets();
  const AssetResponse page = route_asset(assets, "ilvara://localhost/", "P");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  // Asserted, because the next line reads the first header.
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].second, "P");
  EXPECT_NE(page.body.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Ilvara Control</title>"), std::string::npos);

  // The main script and the stylesheet that the page names are in the map, with their types.
  const std::regex ref(R"re((?:src|href)="(/assets/[^"]+)")re");
  // Collects the extensions found, such as ".css" from "/assets/index-Ab12.css".
  std::set<std::string> seen;
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), ref), end; it != end; ++it) {
    // Group 1 is the bare path, without the attribute name and quotes.
    const std::string path = (*it)[1];
    seen.insert(path.substr(path.rfind('.')));
    const AssetResponse r = route_asset(assets, "ilvara://localhost" + path, "P");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_TRUE(r.headers.empty()) << path;
  }
  // Without these two checks a page in which the pattern matched nothing would pass, since the
  // loop would not run.
  EXPECT_TRUE(seen.count(".js"));
  EXPECT_TRUE(seen.count(".css"));
}

}  // namespace
}  // namespace ilvara::host
