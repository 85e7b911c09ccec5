#include <gtest/gtest.h>

#include <string>

#include "app_identity.h"

namespace ilvara::host {
namespace {

// The version appears in the build's project too; the two must not drift apart.
TEST(identity, version_agrees_with_its_parts_and_the_build) {
  EXPECT_EQ(std::string(identity::kVersion), std::to_string(identity::kVersionMajor) + "." +
                                                 std::to_string(identity::kVersionMinor) + "." +
                                                 std::to_string(identity::kVersionMicro));
  EXPECT_STREQ(identity::kVersion, ILVARA_PROJECT_VERSION);
}

}  // namespace
}  // namespace ilvara::host
