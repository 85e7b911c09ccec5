// What the rest of the service may ask of the administration area.
#pragma once

#include "http/context.h"

namespace ilvara::server::admin {

// The release options at start: --release-dir and --release-pubkey go together, the directory exists and the
// key file holds a minisign public key. Throws std::runtime_error with the reason otherwise.
void check_release_settings(const http::Config& cfg);

}  // namespace ilvara::server::admin
