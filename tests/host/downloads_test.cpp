/*
 * Tests the two decisions made about a download: is_page_download accepts just blob addresses of
 * the page's own origin, and offered_file_name reduces a suggested name to a single plain file
 * name.
 */
#include "downloads.h"

#include <gtest/gtest.h>

namespace ilvara::host {
namespace {

TEST(downloads, only_the_pages_own_blob_data_is_taken) {
  const struct {
    const char* uri;
    bool taken;
  } cases[] = {
      {"blob:ilvara://localhost/6f1c2a9e-0d1b-4c55-a3e1-3b2f0c9d7e11", true},
      {"blob:ilvara://localhost/", false},  // no object
      {"blob:ilvara://localhost", false},
      {"blob:ilvara://localhost.example/6f1c", false},  // another host that begins alike
      {"blob:ilvara://localhostx/6f1c", false},
      {"blob:null/6f1c", false},
      {"blob:http://127.0.0.1:9/6f1c", false},
      {"ilvara://localhost/index.html", false},
      {"https://example.com/orders.csv", false},
      {"data:text/csv,a", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_download("ilvara://localhost", c.uri), c.taken) << c.uri;
  // With an empty origin the expected beginning would shrink to "blob:/" and match this address,
  // so an empty origin must match nothing.
  EXPECT_FALSE(is_page_download("", "blob:/x"));
  EXPECT_TRUE(is_page_download("http://127.0.0.1:5173", "blob:http://127.0.0.1:5173/1"));  // development server
}

// Only the part after the last slash or backslash counts; control characters, outer spaces and
// leading dots are dropped. "../../.bashrc" becomes ".bashrc" and then "bashrc", and when nothing
// is left, as with "..", the name is "download".
TEST(downloads, offered_name_is_one_plain_file_name) {
  const struct {
    const char* suggested;
    const char* offered;
  } cases[] = {
      {"ilvara-orders.csv", "ilvara-orders.csv"},
      {"заказы.csv", "заказы.csv"},
      {"../../.bashrc", "bashrc"},
      {"dir/sub\\name.csv", "name.csv"},
      {"..", "download"},
      {"", "download"},
      {"  a b.csv  ", "a b.csv"},
      {"a\nb\x7f\tc.csv", "abc.csv"},
      {"/", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(offered_file_name(c.suggested), c.offered) << c.suggested;
}

}  // namespace
}  // namespace ilvara::host
