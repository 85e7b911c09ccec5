// The base address of an outside peer (a marketplace's seller API, the messenger's bot API), as the operator
// named it on the command line, and the one way to send it a request. Without an address a peer is off: the
// service never contacts an address its operator did not name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace ilvara::server::peers {

struct Endpoint {
  std::string origin;     // "https://api.example.com:443" or "http://127.0.0.1:8081"
  std::string base_path;  // "" or "/prefix" without a trailing slash
};

// https://host[:port][/path], or http:// only for a loopback host (tests and demos on this computer).
// Returns nullopt and the reason for anything else (userinfo, query, fragment, another scheme).
std::optional<Endpoint> parse_endpoint(const std::string& url, std::string& why);

struct Timeouts {
  int connect_seconds = 5;
  int stall_seconds = 10;    // no byte moving for this long ends the request
  int request_seconds = 30;  // the whole request and its answer, however the bytes come
};

// Answers longer than this are not read further: the request fails (too_large).
inline constexpr std::uint64_t kMaxAnswerBytes = 8 * 1024 * 1024;

struct Call {
  std::string method = "GET";
  std::string path;  // after the endpoint's base path, with its query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string json_body;  // sent with Content-Type: application/json when not empty
};

// One request through the service's HTTP client (net/http_client.h): certificate and host name checks always
// on for https, no proxy, no redirects, a fresh connection each time (never reused across two requests of
// different credentials). The exchange ends at t.request_seconds or at `deadline_ms` (absolute, ms since the
// epoch; 0: none), whichever comes first, even while bytes still trickle in.
net::Answer send(const Endpoint& e, const Call& call, const Timeouts& t, int64_t deadline_ms = 0,
                 std::uint64_t max_bytes = kMaxAnswerBytes);

}  // namespace ilvara::server::peers
