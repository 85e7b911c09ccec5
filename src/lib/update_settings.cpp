/*
 * Reads the updater's record out of the plugin settings JSON and decides whether the update
 * service gets registered at start-up. Reading and judging are separate steps:
 * read_update_settings settles whether the record is well formed, settings_qualify whether its
 * values are strict enough, so a readable record can still leave updates off. Both steps take
 * endpoint URLs apart with split_uri. run_startup_hook chains the two and calls the registration
 * callback only after both pass; updates_enabled gives the same verdict without registering.
 */
#include "update_settings.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "json/strict_json.h"

namespace ilvara::host {
namespace {

using Json = nlohmann::json;

// A boolean member: absent or null counts as false; any other type makes the record unreadable.
bool read_flag(const Json& record, const char* name, bool& out) {
  const auto it = record.find(name);
  if (it == record.end() || it->is_null()) {
    out = false;
    return true;
  }
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// Parts of a URL, still percent-encoded; a part the URL lacks is an empty string.
struct SplitUri {
  std::string scheme, user, password, host;
};

std::optional<SplitUri> split_uri(std::string_view url) {
  const std::string text(url);
  gchar *scheme = nullptr, *user = nullptr, *password = nullptr, *host = nullptr;
  // HAS_PASSWORD makes GLib split "user:pw" at the colon; without it the password would stay
  // inside the user part.
  const gboolean ok = g_uri_split_with_user(text.c_str(), GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED), &scheme,
                                            &user, &password, nullptr, &host, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
  std::optional<SplitUri> out;
  // GLib also splits relative references such as "/a/b" successfully, so the scheme test is what
  // rejects them.
  if (ok && scheme != nullptr) {
    out = SplitUri{scheme, user ? user : "", password ? password : "", host ? host : ""};
    // Scheme names are case-insensitive; "exactly https" means not http, wss or anything else.
    std::transform(out->scheme.begin(), out->scheme.end(), out->scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // A password marker without a password ("user:@") still carries a password field.
    if (password != nullptr && out->password.empty()) out->password = std::string(1, '\0');
  }
  g_free(scheme);
  g_free(user);
  g_free(password);
  g_free(host);
  return out;
}

}  // namespace

// All or nothing: one member of a wrong type discards the whole record. Absent or null endpoints
// still read, as an empty list that settings_qualify turns down, but a missing or null pubkey does
// not.
std::optional<UpdateSettings> read_update_settings(const Json& plugin_settings) {
  if (!plugin_settings.is_object()) return std::nullopt;
  const auto it = plugin_settings.find("updater");
  if (it == plugin_settings.end()) return std::nullopt;
  const Json& r = *it;
  if (!r.is_object()) return std::nullopt;

  UpdateSettings s;
  if (const auto e = r.find("endpoints"); e != r.end() && !e->is_null()) {
    if (!e->is_array()) return std::nullopt;
    for (const auto& url : *e) {
      // Every endpoint must at least be a URL for the settings to be readable at all.
      if (!url.is_string() || !split_uri(url.get<std::string>())) return std::nullopt;
      s.endpoints.push_back(url.get<std::string>());
    }
  }
  const auto key = r.find("pubkey");
  if (key == r.end() || !key->is_string()) return std::nullopt;
  s.pubkey = key->get<std::string>();
  if (!read_flag(r, "requireSignedVersion", s.requireSignedVersion) ||
      !read_flag(r, "allowDowngrades", s.allowDowngrades) ||
      !read_flag(r, "dangerousInsecureTransportProtocol", s.dangerousInsecureTransportProtocol) ||
      !read_flag(r, "dangerousAcceptInvalidCerts", s.dangerousAcceptInvalidCerts) ||
      !read_flag(r, "dangerousAcceptInvalidHostnames", s.dangerousAcceptInvalidHostnames)) {
    return std::nullopt;
  }
  if (const auto w = r.find("windows"); w != r.end() && !w->is_null()) {
    if (!w->is_object()) return std::nullopt;
    if (const auto m = w->find("installMode"); m != w->end() && !m->is_null()) {
      if (!m->is_string()) return std::nullopt;
      s.installMode = m->get<std::string>();
      // Absent or null leaves the mode empty; any other text than these three makes the record
      // unreadable and so keeps updates off.
      if (s.installMode != "passive" && s.installMode != "basicUi" && s.installMode != "quiet") return std::nullopt;
    }
  }
  return s;
}

bool endpoint_qualifies(std::string_view url) {
  const auto u = split_uri(url);
  return u && u->scheme == "https" && !u->host.empty() && u->user.empty() && u->password.empty();
}

bool settings_qualify(const UpdateSettings& s) {
  // all_of is true for an empty range, so an empty key counts as blank. For the same reason the
  // endpoint list needs its own empty() test below, or no endpoints would qualify.
  auto trimmed_empty = std::all_of(s.pubkey.begin(), s.pubkey.end(), [](unsigned char c) { return std::isspace(c); });
  if (trimmed_empty || !s.requireSignedVersion || s.dangerousInsecureTransportProtocol ||
      s.dangerousAcceptInvalidCerts || s.dangerousAcceptInvalidHostnames || s.allowDowngrades ||
      s.endpoints.empty()) {
    return false;
  }
  return std::all_of(s.endpoints.begin(), s.endpoints.end(), [](const std::string& e) { return endpoint_qualifies(e); });
}

bool updates_enabled(const Json& plugin_settings) {
  const auto s = read_update_settings(plugin_settings);
  return s && settings_qualify(*s);
}

StartupOutcome run_startup_hook(std::string_view plugin_settings_json, const RegisterUpdater& register_updater) {
  const auto plugins = ilvara::json::parse_strict(plugin_settings_json);
  if (!plugins) return {false, "the build's plugin settings are not valid JSON"};
  const auto settings = read_update_settings(*plugins);
  // Settings that are absent, unreadable or too lax are a normal start without updates: "{}" gives
  // no error, while "{" fails above as invalid JSON.
  if (!settings || !settings_qualify(*settings)) return {false, std::nullopt};
  if (auto error = register_updater(*settings)) return {false, "cannot register the update service: " + *error};
  return {true, std::nullopt};
}

}  // namespace ilvara::host
