/*
 * Checks the built-in content security policies against the JSON policy file and against rules
 * that must hold whatever the file says, then the functions that hash a script and add the hash to
 * script-src. parse() splits a policy into directives and sources() reads one of them, so the
 * rules are checked on words and not on raw text. grown() builds an expected policy by plain text
 * replacement, independent of the with_script_sources it is compared with.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bridge.h"
#include "csp.h"

namespace ilvara::host {
namespace {

// Directive name -> its sources, in order.
using Directives = std::map<std::string, std::vector<std::string>>;

// Each round handles the text up to the next semicolon. In "default-src 'self'; object-src 'none'"
// the first ends at 18 and gives default-src with the one source 'self'; the next starts at 19 and
// skips the space.
Directives parse(std::string_view policy) {
  Directives out;
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::vector<std::string> words;
    std::size_t at = start;
    while (at < end) {
      std::size_t from = policy.find_first_not_of(' ', at);
      // The next word may lie beyond the semicolon; it then belongs to the following directive and
      // is left for the next round.
      if (from == std::string_view::npos || from >= end) break;
      // The smaller of the two ends the word: the next space can lie after the semicolon, and the
      // last word has none after it, where find gives npos.
      std::size_t to = std::min(policy.find(' ', from), end);
      words.emplace_back(policy.substr(from, to - from));
      at = to;
    }
    // A trailing semicolon or a blank piece leaves no words and makes no entry.
    if (!words.empty()) {
      const std::string name = words.front();
      // Browsers ignore a repeated directive, so the second one would have no effect although it
      // stands in the policy.
      EXPECT_FALSE(out.contains(name)) << "directive written twice: " << name;
      out[name] = std::vector<std::string>(words.begin() + 1, words.end());
    }
    start = end + 1;
  }
  return out;
}

// The marker for an absent directive is not a valid source, so it fails the comparisons with an
// expected list as well as the loops that check each source.
std::vector<std::string> sources(const Directives& d, const std::string& name) {
  const auto it = d.find(name);
  return it == d.end() ? std::vector<std::string>{"<missing>"} : it->second;
}

using Sources = std::vector<std::string>;

TEST(policies, are_those_of_the_policy_file) {
  std::ifstream in(ILVARA_CONTENT_POLICY_FILE);
  // Stops here if the file cannot be opened, before the parser throws on an empty stream.
  ASSERT_TRUE(in) << ILVARA_CONTENT_POLICY_FILE;
  const auto file = nlohmann::json::parse(in);
  EXPECT_EQ(kProductionPolicy, file.at("production").get<std::string>());
  EXPECT_EQ(kDevelopmentPolicy, file.at("development").get<std::string>());
}

// What the policies are for, whatever else an edit of the file changes.
TEST(policies, lock_down_what_they_must) {
  const std::set<std::string> loopback_http{"http://localhost:*", "http://127.0.0.1:*", "http://[::1]:*"};
  for (const auto& [name, text] : {std::pair{"production", kProductionPolicy}, {"development", kDevelopmentPolicy}}) {
    SCOPED_TRACE(name);
    const Directives d = parse(text);
    EXPECT_EQ(sources(d, "default-src"), Sources{"'self'"});
    EXPECT_EQ(sources(d, "object-src"), Sources{"'none'"});
    EXPECT_EQ(sources(d, "frame-src"), Sources{"'none'"});
    EXPECT_EQ(sources(d, "base-uri"), Sources{"'none'"});
    // Browsers prefer these two directives to script-src for script elements and inline handlers,
    // so with either present the checks on script-src below would prove little.
    EXPECT_FALSE(d.contains("script-src-elem") || d.contains("script-src-attr"));
    for (const auto& s : sources(d, "script-src")) {
      EXPECT_TRUE(s == "'self'" || s == "'unsafe-inline'") << s;  // no eval, no other origin
    }
    // Plain http and web sockets only to this machine; https anywhere (the service's address is a setting).
    for (const auto& s : sources(d, "connect-src")) {
      const bool loopback = loopback_http.contains(s) || s == "ws://localhost:*" || s == "ws://127.0.0.1:*";
      EXPECT_TRUE(loopback || s == "'self'" || s == "ipc:" || s == "http://ipc.localhost" || s == "https:") << s;
    }
  }
  const Directives production = parse(kProductionPolicy);
  EXPECT_EQ(sources(production, "script-src"), Sources{"'self'"});
  EXPECT_EQ(sources(production, "form-action"), Sources{"'none'"});
  // Web sockets to this machine pass the shared loop above but are meant for development, so
  // production is checked once more.
  for (const auto& s : sources(production, "connect-src")) EXPECT_FALSE(s.starts_with("ws:")) << s;
  // Inline scripts are what the development server's page needs.
  EXPECT_EQ(sources(parse(kDevelopmentPolicy), "script-src"), (Sources{"'self'", "'unsafe-inline'"}));
}

// The single quotes are part of the source. A digest of 32 bytes takes 44 characters in base64,
// the last of them the padding sign.
TEST(policies, script_hash_sources_are_sha256_base64) {
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

// `policy` with its "script-src 'self';" grown by `added` (the production policy has exactly that).
std::string grown(std::string_view policy, const std::string& added) {
  std::string out(policy);
  const std::string directive = "script-src 'self';";
  const std::size_t at = out.find(directive);
  EXPECT_NE(at, std::string::npos);
  // Replacing at npos would throw, so a missing directive is reported by the check above and the
  // text returned unchanged.
  if (at != std::string::npos) out.replace(at, directive.size(), "script-src 'self' " + added + ";");
  return out;
}

// New sources go after the existing ones in the order given, with or without a semicolon at the
// end. An empty list leaves the policy as it was, while a policy without script-src throws: there
// would be no place for the hash, and the script would stay blocked.
TEST(policies, hashes_go_into_script_src_only) {
  const std::vector<std::string> one{"'sha256-AAA='"};
  const std::vector<std::string> two{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(with_script_sources(kProductionPolicy, one), grown(kProductionPolicy, "'sha256-AAA='"));
  EXPECT_EQ(with_script_sources("default-src 'self'; script-src 'self'; style-src 'self'", one),
            "default-src 'self'; script-src 'self' 'sha256-AAA='; style-src 'self'");
  EXPECT_EQ(with_script_sources("script-src 'self'", two), "script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
  // A directive whose name only starts with script-src is not script-src.
  EXPECT_EQ(with_script_sources("script-src-elem 'none'; script-src 'self'", one),
            "script-src-elem 'none'; script-src 'self' 'sha256-AAA='");
  EXPECT_EQ(with_script_sources(kProductionPolicy, {}), kProductionPolicy);
  EXPECT_THROW(with_script_sources("default-src 'self'", one), std::invalid_argument);
}

// Production allows no inline scripts, so a browser runs the shim inside the page only if its hash
// is listed. The hash covers the exact text of kBridgeShim, so it is computed here and not written
// out.
TEST(policies, entry_page_policy_carries_the_shim_hash) {
  const std::string shim_hash = script_hash_source(kBridgeShim);
  const std::string policy = with_script_sources(kProductionPolicy, std::vector<std::string>{shim_hash});
  EXPECT_EQ(policy, grown(kProductionPolicy, shim_hash));
  EXPECT_EQ(sources(parse(policy), "script-src"), (Sources{"'self'", shim_hash}));
}

}  // namespace
}  // namespace ilvara::host
