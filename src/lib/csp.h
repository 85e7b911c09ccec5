// The two content security policies of the user interface.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ilvara::host {

// In force for the embedded user interface.
inline constexpr std::string_view kProductionPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:* http://[::1]:*; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

// Only while the interface comes from the local development server (inline scripts and live reload).
inline constexpr std::string_view kDevelopmentPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:* ws://localhost:* "
    "ws://127.0.0.1:*; object-src 'none'; frame-src 'none'; base-uri 'none'";

// CSP source expression of a script: 'sha256-<base64 of the SHA-256 of its UTF-8 text>'.
std::string script_hash_source(std::string_view script);

// `policy` with the given sources appended to its script-src directive.
std::string with_script_sources(std::string_view policy, std::span<const std::string> sources);

}  // namespace ilvara::host
