// The updater of this program from the build's update settings: key, endpoints, limits.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "update_settings.h"
#include "updater/updater.h"

namespace ilvara::host::updater {

// Largest package accepted; a program file is a few tens of megabytes.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxManifestBytes = 256 * 1024;

// The settings' pubkey is base64 of a minisign public key file; nullopt when it is not one.
std::optional<signing::PublicKey> decode_pubkey(const std::string& base64);

// The updater's configuration for this program, or why the settings cannot make one.
std::variant<Config, std::string> config_from(const UpdateSettings& settings, std::string current_version);

}  // namespace ilvara::host::updater
