// Every outgoing HTTP request of the program and of the service, through libcurl, with the same rules in one
// place: certificates and host names always checked against the trusted authorities, a connect time-out, a
// limit on the whole exchange (a peer that drips bytes is cut off when it is reached, not only a peer that
// goes silent), stall detection, a cap on the size of the answer counted on the bytes received, no reuse of a
// connection across two requests, and no redirect unless asked for (then https only).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ilvara::net {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when the method is not GET
};

struct Limits {
  long connect_timeout_ms = 5000;
  long total_ms = 15000;  // the whole exchange, connect included; always set (a value <= 0 counts as 1 ms)
  long stall_bytes_per_second = 1;  // slower than this ...
  long stall_seconds = 0;           // ... for this long counts as a stall; 0: no stall check
  long idle_seconds = 0;            // no byte sent or received for this long ends it; 0: no such check
  std::uint64_t max_bytes = 1024 * 1024;  // of the answer's body; more fails with too_large
  bool allow_http = false;          // plain http too (the caller checked that the address is loopback)
  bool follow_redirects = false;    // at most 5, https only
  bool use_proxy = false;           // the environment's proxy settings (the desktop's updater); else none
  bool body_only_on_2xx = false;    // another status is an error and its body is not delivered
  std::string ca_file;              // replaces the system's authorities (tests); checks are never switched off
  std::string user_agent = "ilvara-control";
};

enum class Error {
  none,
  not_connected,  // no connection was made (name, connect, TLS or certificate): the request was not sent
  send,           // the request could not be written whole
  timeout,        // the time of the exchange ran out (or it stalled, or idled) after the request went out
  too_large,      // the answer is longer than max_bytes
  sink_refused,   // the receiver of the bytes said stop
  status,         // body_only_on_2xx and the answer is not 2xx
  other,          // any other failure after the request went out
};

struct Outcome {
  Error error = Error::none;
  std::string detail;  // why, for a log: never a header or a body of the request
  int status = 0;      // of the last answer; 0 when none came
  std::vector<std::pair<std::string, std::string>> headers;  // of the last answer, names in lower case
  // The first value of a header (name in lower case), empty when absent.
  std::string header(std::string_view lower_name) const;
};

// Bytes of the answer's body as they arrive; returning false aborts the transfer.
using Sink = std::function<bool(std::string_view bytes)>;
// Bytes received so far and the announced total (0 when the server did not say).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

Outcome perform(const Request& request, const Limits& limits, const Sink& sink, const Progress& progress = {});

// The whole answer's body kept in memory, at most limits.max_bytes of it.
struct Answer : Outcome {
  std::string body;
};
Answer fetch(const Request& request, const Limits& limits);

}  // namespace ilvara::net
