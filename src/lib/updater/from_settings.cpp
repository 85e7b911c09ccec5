/*
 * Turns the build's update settings into the updater's configuration, or into an error text when
 * the key cannot be decoded.
 */
#include "updater/from_settings.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace ilvara::host::updater {

std::optional<signing::PublicKey> decode_pubkey(const std::string& base64) {
  std::string trimmed;
  // Drops all whitespace, inner line breaks included, so wrapped base64 is accepted.
  std::copy_if(base64.begin(), base64.end(), std::back_inserter(trimmed),
               [](unsigned char c) { return !std::isspace(c); });
  // g_base64_decode skips characters outside its alphabet instead of failing, so they must be
  // caught here.
  if (trimmed.empty() || trimmed.find_first_not_of(
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos) {
    return std::nullopt;
  }
  gsize size = 0;
  guchar* bytes = g_base64_decode(trimmed.c_str(), &size);
  // Copies by size, since the decoded bytes carry no terminator to rely on, and before they are
  // freed.
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return signing::read_public_key(text);
}

std::variant<Config, std::string> config_from(const UpdateSettings& settings, std::string current_version) {
  const auto key = decode_pubkey(settings.pubkey);
  if (!key) return std::string("the update key is not a minisign public key");
  Config c;
  c.endpoints = settings.endpoints;
  c.key = *key;
  c.current_version = std::move(current_version);
  c.platform = this_platform();
  c.manifest_limits.max_bytes = kMaxManifestBytes;
  c.package_limits.max_bytes = kMaxPackageBytes;
  c.package_limits.timeout_ms = 0;  // large packages on slow lines: only a stall ends them
  return c;
}

}  // namespace ilvara::host::updater
