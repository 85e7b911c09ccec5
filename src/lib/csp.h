// The two content security policies of the user interface.
#pragma once

#include <span>
#include <string>
#include <string_view>

// kProductionPolicy (in force for the embedded user interface) and kDevelopmentPolicy (only while the
// interface comes from the local development server: inline scripts and live reload), generated from
// ui/content-policy.json, which the UI build reads too.
#include "content_policy.h"

namespace ilvara::host {

// CSP source expression of a script: 'sha256-<base64 of the SHA-256 of its UTF-8 text>'.
std::string script_hash_source(std::string_view script);

// `policy` with the given sources appended to its script-src directive.
std::string with_script_sources(std::string_view policy, std::span<const std::string> sources);

}  // namespace ilvara::host
