#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch_options.h"

namespace ilvara::host {
namespace {

TEST(launch_options, accepted) {
  auto o = std::get<LaunchOptions>(parse_launch_options({}));
  EXPECT_FALSE(o.automation);
  EXPECT_FALSE(o.dev_url);
  o = std::get<LaunchOptions>(parse_launch_options({"--automation"}));
  EXPECT_TRUE(o.automation);
  o = std::get<LaunchOptions>(parse_launch_options({"--dev-url", "http://127.0.0.1:1420/"}));
  EXPECT_EQ(o.dev_url, "http://127.0.0.1:1420/");
  o = std::get<LaunchOptions>(parse_launch_options({"--dev-url=http://localhost:1420", "--automation"}));
  EXPECT_EQ(o.dev_url, "http://localhost:1420");
  EXPECT_TRUE(o.automation);
  EXPECT_FALSE(o.refresh_ms);
  o = std::get<LaunchOptions>(parse_launch_options({"--automation", "--refresh-ms=50"}));
  EXPECT_EQ(o.refresh_ms, 50u);
  o = std::get<LaunchOptions>(parse_launch_options({"--refresh-ms=250", "--automation"}));
  EXPECT_EQ(o.refresh_ms, 250u);
}

TEST(launch_options, refused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--dev-url"},
      {"--dev-url", "http://127.0.0.1:1421/"},
      {"--dev-url", "http://127.0.0.1/"},
      {"--dev-url", "https://127.0.0.1:1420/"},
      {"--dev-url", "http://example.com:1420/"},
      {"--dev-url", "http://10.0.0.5:1420/"},
      {"--dev-url", "http://user@127.0.0.1:1420/"},
      {"--dev-url", "file:///tmp/index.html"},
      {"--dev-url=ilvara://localhost/"},
      {"--devtools"},
      {"index.html"},
      // The sped-up refresh only for automated runs, and only a sensible period.
      {"--refresh-ms=100"},
      {"--automation", "--refresh-ms=49"},
      {"--automation", "--refresh-ms="},
      {"--automation", "--refresh-ms=1e3"},
      {"--automation", "--refresh-ms=-100"},
      {"--automation", "--refresh-ms=99999999999"},
  };
  for (const auto& args : cases) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_launch_options(args))) << args.back();
  }
}

}  // namespace
}  // namespace ilvara::host
