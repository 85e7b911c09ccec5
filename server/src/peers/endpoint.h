// The base address of an outside peer (a marketplace's seller API, the messenger's bot API), as the operator
// named it on the command line, and the HTTP client to reach it. Without an address a peer is off: the
// service never contacts an address its operator did not name.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Client;
}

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
  int read_seconds = 10;
  int write_seconds = 10;
};

// A client for one request: certificate and host name checks always on for https, no proxy, no redirects,
// no keep-alive (a connection is never reused across two requests of different credentials).
std::unique_ptr<httplib::Client> make_client(const Endpoint& e, const Timeouts& t);

}  // namespace ilvara::server::peers
