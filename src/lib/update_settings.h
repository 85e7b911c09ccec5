// Whether this build offers signed updates: decided once at start-up from the build's update
// settings. Only settings that insist on HTTPS endpoints, a public key and signed versions, and
// switch off every relaxation, qualify.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "update_build_settings.h"

namespace ilvara::host {

struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool requireSignedVersion = false;
  bool allowDowngrades = false;
  bool dangerousInsecureTransportProtocol = false;
  bool dangerousAcceptInvalidCerts = false;
  bool dangerousAcceptInvalidHostnames = false;
  std::string installMode;  // windows.installMode; empty when not given
};

// The "updater" member of the plugin settings; nullopt when there is none or it cannot be read
// (a missing boolean counts as false).
std::optional<UpdateSettings> read_update_settings(const nlohmann::json& plugin_settings);

// An endpoint qualifies with the scheme "https", a host, no user name and no password.
bool endpoint_qualifies(std::string_view url);

bool settings_qualify(const UpdateSettings& settings);

// The flag for these plugin settings (absent or unreadable settings give false).
bool updates_enabled(const nlohmann::json& plugin_settings);

struct StartupOutcome {
  bool updater_enabled = false;
  std::optional<std::string> error;  // the start-up failed: the program must not run
};

// Registers the signed-update service; returns an error description when it cannot.
using RegisterUpdater = std::function<std::optional<std::string>(const UpdateSettings&)>;

// The start-up hook: evaluates the plugin settings (a JSON text) and registers the update
// service when they qualify.
StartupOutcome run_startup_hook(std::string_view plugin_settings_json, const RegisterUpdater& register_updater);

// kBuildPluginSettings, this build's plugin settings, comes from the build configuration
// (cmake/UpdateSettings.cmake): without endpoints updates stay off.

}  // namespace ilvara::host
