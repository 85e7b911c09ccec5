// Release versions as MAJOR.MINOR.PATCH[-PRE][+BUILD] and their order, so that only a newer
// build is ever offered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ilvara::host::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// nullopt for anything that is not a well-formed version (leading zeros, empty parts, signs).
std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0 by precedence: build metadata is ignored, a pre-release sorts before its release.
int compare(const Version& a, const Version& b);

// True only when both read and `candidate` is strictly newer than `current`.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace ilvara::host::updater
