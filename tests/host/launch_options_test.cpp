/*
 * Checks what the program accepts from outside at its start: command-line options and the link
 * from a letter. parse_launch_options gives either LaunchOptions or a refusal text, and the two
 * tables pin down where one turns into the other. For a link, letter_link_fragment then takes out
 * and escapes the fragment, and fragment_hand_off_script wraps it in the script that sets it in
 * the page.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launch_options.h"
#include "letter_link.h"

namespace ilvara::host {
namespace {

// std::get throws when the options were refused, which fails the test. Both ways of giving a value
// work, "--dev-url X" and "--dev-url=X", and the order of options does not matter.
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
  // 50 is the lowest period accepted; the refused cases include 49.
  o = std::get<LaunchOptions>(parse_launch_options({"--automation", "--refresh-ms=50"}));
  EXPECT_EQ(o.refresh_ms, 50u);
  o = std::get<LaunchOptions>(parse_launch_options({"--refresh-ms=250", "--automation"}));
  EXPECT_EQ(o.refresh_ms, 250u);
  // A letter link, as the desktop entry passes it (%u).
  o = std::get<LaunchOptions>(parse_launch_options({"--automation", "ILVARA://localhost/#authAction=reset"}));
  EXPECT_EQ(o.link, "ILVARA://localhost/#authAction=reset");
}

// A development address must be plain http on a loopback host with port 1420 written out, so a
// missing port or a user name refuses it. A second link is refused rather than one of the two
// being picked.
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
      {"https://ilvara.ru/#authAction=reset&authToken=abcdefghijklmnop"},
      {"ilvara://localhost/#a", "ilvara://localhost/#b"},
  };
  for (const auto& args : cases) {
    // Only the fact of a refusal is checked, not its text. The label takes the last argument, so a
    // case must not be empty.
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_launch_options(args))) << args.back();
  }
}

// What reaches the page of a letter link: only its fragment, and nothing that could end the script's string.
TEST(letter_link, fragment) {
  const std::string token = "w5oaEbn7oGrIK3sSb2_l27vYk04II0B5pEaW7ZxTvjY";
  struct Case {
    std::string uri;
    std::optional<std::string> fragment;
  };
  // The scheme counts in either case, while host, path and query are ignored. No # gives nullopt,
  // but a bare # gives "#". Quotes, backslash, angle brackets, backtick, space, newline and
  // non-ASCII bytes are percent-encoded, so ' becomes %27. The limit of 8192 characters does not
  // count the # itself.
  const Case cases[] = {
      {"ilvara://localhost/#authAction=reset&authToken=" + token, "#authAction=reset&authToken=" + token},
      {"ilvara:#authAction=verify&authToken=" + token + "&from=letter", "#authAction=verify&authToken=" + token + "&from=letter"},
      {"Ilvara://other/path?q=1#authAction=reset", "#authAction=reset"},
      {"ilvara://localhost/", std::nullopt},
      {"ilvara://localhost/#", "#"},
      {"http://localhost:3000/#authAction=reset&authToken=" + token, std::nullopt},
      {"ilvaras://localhost/#x", std::nullopt},
      {"ilvara://localhost/#a='b';alert(1)//\\\"<x>`", "#a=%27b%27;alert(1)//%5C%22%3Cx%3E%60"},
      {"ilvara://localhost/#a b\nc\xd0\x9a", "#a%20b%0Ac%D0%9A"},
      {"ilvara://localhost/#" + std::string(8192, 'a'), "#" + std::string(8192, 'a')},
      {"ilvara://localhost/#" + std::string(8193, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(letter_link_fragment(c.uri), c.fragment) << c.uri.substr(0, 80);
  // The fragment is placed between single quotes unchanged, so it has to come from
  // letter_link_fragment, which has already escaped them.
  EXPECT_EQ(fragment_hand_off_script("#authAction=reset"), "window.location.hash = '#authAction=reset';");
}

}  // namespace
}  // namespace ilvara::host
