/*
 * Parses the text of an update manifest into a Manifest and names the platform this build runs on.
 * Checking is strict and stops at the first irregularity, returning its description instead of a
 * partly filled Manifest.
 */
#include "updater/manifest.h"

#include "json/strict_json.h"
#include "update_settings.h"
#include "updater/version.h"

namespace ilvara::host::updater {
namespace {

using json::Json;

// Only these members, each of the right type; `required` ones must be there.
bool optional_text(const Json& o, const char* name, std::string& out) {
  const auto it = o.find(name);
  // Absent and null both succeed and leave `out` as it was, so notes and pub_date stay empty.
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool members_within(const Json& o, std::initializer_list<std::string_view> names) {
  for (const auto& [key, value] : o.items()) {
    bool known = false;
    for (auto n : names) known = known || key == n;
    if (!known) return false;
  }
  return true;
}

}  // namespace

std::variant<Manifest, std::string> parse_manifest(std::string_view text) {
  const auto doc = json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::string("the manifest is not a JSON object");
  if (!members_within(*doc, {"version", "notes", "pub_date", "platforms"})) {
    return std::string("the manifest has an unknown member");
  }
  Manifest m;
  const auto version = doc->find("version");
  // The version must parse, but it is kept as the text the manifest gave.
  if (version == doc->end() || !version->is_string() || !parse_version(version->get<std::string>())) {
    return std::string("the manifest has no valid version");
  }
  m.version = version->get<std::string>();
  if (!optional_text(*doc, "notes", m.notes) || !optional_text(*doc, "pub_date", m.pub_date)) {
    return std::string("the manifest's notes or pub_date is not text");
  }
  const auto platforms = doc->find("platforms");
  if (platforms == doc->end() || !platforms->is_object()) return std::string("the manifest has no platforms");
  // Each entry is checked, not just this platform's, so one bad entry rejects the whole manifest.
  for (const auto& [name, entry] : platforms->items()) {
    // has_exactly must come first: operator[] on a const JSON object requires the key to exist.
    if (!json::has_exactly(entry, {"url", "signature"}) || !entry["url"].is_string() ||
        !entry["signature"].is_string()) {
      return "the manifest's platform " + name + " needs exactly a url and a signature";
    }
    const std::string url = entry["url"].get<std::string>();
    // The package comes over https only, like the manifest itself.
    if (!endpoint_qualifies(url)) return "the package URL for " + name + " is not an https URL";
    m.platforms[name] = {url, entry["signature"].get<std::string>()};
  }
  return m;
}

// Chosen at compile time from the target architecture; config_from stores it as the
// configuration's platform.
std::string this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

}  // namespace ilvara::host::updater
