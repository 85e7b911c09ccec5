#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bridge.h"
#include "csp.h"

namespace ilvara::host {
namespace {

// Written out here independently of the source, character for character.
constexpr char kProductionText[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:* http://[::1]:*; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
constexpr char kDevelopmentText[] =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "blob:; connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:* "
    "ws://localhost:* ws://127.0.0.1:*; object-src 'none'; frame-src 'none'; base-uri 'none'";

TEST(policies, are_the_fixed_texts) {
  EXPECT_EQ(kProductionPolicy, kProductionText);
  EXPECT_EQ(kProductionPolicy.size(), 279u);
  EXPECT_EQ(kDevelopmentPolicy, kDevelopmentText);
  EXPECT_EQ(kDevelopmentPolicy.size(), 294u);
}

TEST(policies, script_hash_sources_are_sha256_base64) {
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

TEST(policies, hashes_go_into_script_src_only) {
  const std::vector<std::string> one{"'sha256-AAA='"};
  const std::vector<std::string> two{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(with_script_sources(kProductionPolicy, one),
            "default-src 'self'; script-src 'self' 'sha256-AAA='; style-src 'self' 'unsafe-inline'; img-src 'self' "
            "data: blob:; connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:* "
            "http://[::1]:*; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(with_script_sources("script-src 'self'", two), "script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
  // A directive whose name only starts with script-src is not script-src.
  EXPECT_EQ(with_script_sources("script-src-elem 'none'; script-src 'self'", one),
            "script-src-elem 'none'; script-src 'self' 'sha256-AAA='");
  EXPECT_EQ(with_script_sources(kProductionPolicy, {}), kProductionText);
  EXPECT_THROW(with_script_sources("default-src 'self'", one), std::invalid_argument);
}

TEST(policies, entry_page_policy_carries_the_shim_hash) {
  const std::string shim_hash = script_hash_source(kBridgeShim);
  const std::string policy = with_script_sources(kProductionPolicy, std::vector<std::string>{shim_hash});
  EXPECT_NE(policy.find("script-src 'self' " + shim_hash + ";"), std::string::npos);
  EXPECT_EQ(policy.size(), 279u + 1 + shim_hash.size());
}

}  // namespace
}  // namespace ilvara::host
