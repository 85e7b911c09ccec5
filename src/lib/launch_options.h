// Command-line options of the host.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ilvara::host {

struct LaunchOptions {
  bool automation = false;             // let WebKitWebDriver drive the window (end-to-end tests)
  std::optional<std::string> dev_url;  // load the interface from the local development server
  // The workspace's refresh period instead of its 60 seconds, for the window suites and soak that run
  // a day of refreshes in minutes; only together with --automation, and never below kMinRefreshMs.
  std::optional<unsigned> refresh_ms;
  std::optional<std::string> link;     // an ilvara: address to open (a letter link), as given
};

inline constexpr unsigned kMinRefreshMs = 50;

// Error text when the options are not understood.
std::variant<LaunchOptions, std::string> parse_launch_options(const std::vector<std::string>& args);

// The development server may only be this machine's, on port 1420, over http.
bool is_dev_server_url(const std::string& url);

}  // namespace ilvara::host
