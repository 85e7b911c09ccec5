/*
 * Computes the CSP hash source of a script and inserts such sources into a policy string.
 * with_script_sources edits the text instead of rebuilding it, so the other directives keep their
 * exact bytes.
 */
#include "csp.h"

#include <glib.h>

#include <array>
#include <stdexcept>

namespace ilvara::host {

std::string script_hash_source(std::string_view script) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  // length goes in as the buffer's capacity, 32, and comes out as the number of bytes written.
  g_checksum_get_digest(sum, digest.data(), &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest.data(), length);
  std::string source = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return source;
}

std::string with_script_sources(std::string_view policy, std::span<const std::string> sources) {
  constexpr std::string_view directive = "script-src";
  std::size_t start = 0;
  // Directives are separated by ';'; find the one whose name is exactly script-src.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::size_t name = policy.find_first_not_of(' ', start);
    // The name must be followed by a space or the directive's end, otherwise script-src-elem would
    // pass for script-src.
    if (name != std::string_view::npos && name < end && policy.substr(name, directive.size()) == directive &&
        (name + directive.size() == end || policy[name + directive.size()] == ' ')) {
      // The sources go in just before the ';': "script-src 'self'; img-src *" with source X
      // becomes "script-src 'self' X; img-src *".
      std::string out(policy.substr(0, end));
      for (const auto& s : sources) out += " " + s;
      out += policy.substr(end);
      return out;
    }
    start = end + 1;
  }
  throw std::invalid_argument("the policy has no script-src directive");
}

}  // namespace ilvara::host
