// The installer offered in the release directory and its check: one installer file and its minisign
// signature "<file>.minisig", made with the key of --release-pubkey, whose signed comment names the version
// ("version:X").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/context.h"

namespace ilvara::server::admin {

struct Release {
  std::string version, filename, sha256, key_fingerprint;
  int64_t bytes = 0;
};

struct InstallerCheck {
  std::string status;   // "verified", "invalid", "missing" (no installer), "unconfigured" (no release options)
  std::string message;  // the explanation shown to the administrator
  int64_t checked_at = 0;
  std::optional<Release> release;  // set when verified
};

// Reads the installer and checks its signature, signed version and checksum over the same bytes.
InstallerCheck check_installer(const http::Config& cfg);

}  // namespace ilvara::server::admin
