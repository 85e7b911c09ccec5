// The update manifest that an endpoint serves: a small JSON object, read strictly.
//
//   {
//     "version": "0.2.0",                         required, MAJOR.MINOR.PATCH[-PRE][+BUILD]
//     "notes": "what changed",                    optional text (or null)
//     "pub_date": "2026-12-01T10:00:00Z",         optional text (or null)
//     "platforms": {                              required; one member per platform
//       "linux-x86_64": {
//         "url": "https://host/path/ilvara-control-0.2.0",   the program file itself, over https
//         "signature": "untrusted comment: ...\n..."         the text of its .minisig file
//       }
//     }
//   }
//
// The signature's trusted comment must name the same version ("version:0.2.0"), otherwise the
// package is refused at install, so an older signed build cannot be served as a newer one.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace ilvara::host::updater {

struct PlatformPackage {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::map<std::string, PlatformPackage> platforms;
};

// The manifest, or why it cannot be used (in English, for the log).
std::variant<Manifest, std::string> parse_manifest(std::string_view text);

// The platform name this program looks for in "platforms", e.g. "linux-x86_64".
std::string this_platform();

}  // namespace ilvara::host::updater
