/*
 * Turns the command line into LaunchOptions, or into an error text at the first argument it cannot
 * accept. Arguments are read left to right, and the rule that ties two options together is checked
 * after the last one.
 */
#include "launch_options.h"

#include <glib.h>

#include <charconv>
#include <memory>

#include "letter_link.h"

namespace ilvara::host {

bool is_dev_server_url(const std::string& url) {
  std::unique_ptr<GUri, decltype(&g_uri_unref)> u(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr),
                                                  &g_uri_unref);
  if (!u || g_strcmp0(g_uri_get_scheme(u.get()), "http") != 0 || g_uri_get_userinfo(u.get()) != nullptr) return false;
  const std::string host = g_uri_get_host(u.get()) ? g_uri_get_host(u.get()) : "";
  return (host == "127.0.0.1" || host == "localhost" || host == "::1") && g_uri_get_port(u.get()) == 1420;
}

std::variant<LaunchOptions, std::string> parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--automation") {
      o.automation = true;
    } else if (a == "--dev-url" || a.starts_with("--dev-url=")) {
      std::string url;
      if (a == "--dev-url") {
        if (i + 1 == args.size()) return std::string("--dev-url needs a URL");
        // Takes the following argument as the value and skips it in the loop.
        url = args[++i];
      } else {
        url = a.substr(10);
      }
      if (!is_dev_server_url(url)) {
        return "--dev-url must name the local development server, http://127.0.0.1:1420/ (got " + url + ")";
      }
      o.dev_url = url;
    } else if (a.starts_with("--refresh-ms=")) {
      const std::string text = a.substr(13);
      unsigned ms = 0;
      // from_chars stops at the first non-digit, so the end check is what refuses "100x". Overflow
      // and a minus sign come back as errors; "49" parses but is below the minimum of 50.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (error != std::errc() || end != text.data() + text.size() || text.empty() || ms < kMinRefreshMs) {
        return "--refresh-ms needs a whole number of milliseconds, at least " + std::to_string(kMinRefreshMs) +
               " (got " + text + ")";
      }
      // A repeated option overwrites the earlier value, whereas a second link falls through to the
      // unknown-option error.
      o.refresh_ms = ms;
    } else if (is_program_link(a) && !o.link) {
      o.link = a;
    } else {
      return "unknown option " + a;
    }
  }
  // Checked after the loop so that the two options may come in either order.
  if (o.refresh_ms && !o.automation) return std::string("--refresh-ms is for automated runs only (with --automation)");
  return o;
}

}  // namespace ilvara::host
