// HTTPS downloads for the updater, through the shared client (net/http_client.h). Certificates and host names are always
// checked, only https is spoken (a redirect to anything else is refused), and every transfer has
// a size cap, a connect time-out and stall detection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ilvara::host::updater {

struct FetchLimits {
  long timeout_ms = 15000;                   // whole transfer; 0 = no total limit
  long connect_timeout_ms = 15000;
  std::uint64_t max_bytes = 64 * 1024;       // larger answers are cut off and fail
  long stall_bytes_per_second = 1024;        // slower than this ...
  long stall_seconds = 15;                   // ... for this long counts as a stall
};

// Which certificate authorities to trust. Empty: the system's. A file replaces the system's list
// (tests use it to trust their own loopback CA); checks are never switched off.
struct Trust {
  std::string ca_file;
};

// Bytes as they arrive; returning false aborts the transfer.
using Sink = std::function<bool(std::string_view bytes)>;
// Bytes received so far and the announced total (0 when the server did not say).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// GETs `url`; nullopt on success (a 2xx answer whose body went to `sink`), else why not.
std::optional<std::string> https_get(const std::string& url, const FetchLimits& limits, const Trust& trust,
                                     const Sink& sink, const Progress& progress = {});

// The effect the updater uses to fetch; https_get with a fixed trust in the program.
using Fetch = std::function<std::optional<std::string>(const std::string& url, const FetchLimits& limits,
                                                       const Sink& sink, const Progress& progress)>;

}  // namespace ilvara::host::updater
