/*
 * Turns the text of a peer's URL into an origin and a path prefix, and builds HTTP clients from
 * the result. parse_endpoint splits off scheme, host, port and path, then puts the host through
 * two private checks: its characters, and, for plain http, whether it is loopback. The origin it
 * returns always names a port and the path never ends in a slash, so callers can append their own
 * path to it. Nothing is kept between calls.
 */
#include "peers/endpoint.h"

#include <httplib.h>

namespace ilvara::server::peers {

namespace {

// Judges the text alone, without resolving names, and is case-sensitive: "LOCALHOST" does not
// pass.
bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t i = 0;
  // The <= gives a trailing dot an empty last part, so "127.0.0.1." is refused; "127.1" fails on
  // the count of parts. stoi is reached only with one to three digits and cannot throw.
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string::npos) j = host.size();
    std::string p = host.substr(i, j - i);
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos || std::stoi(p) > 255)
      return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

bool host_chars_ok(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  if (host == "[::1]") return true;
  for (unsigned char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  return true;
}

}  // namespace

std::optional<Endpoint> parse_endpoint(const std::string& url, std::string& why) {
  std::string rest;
  bool https;
  if (url.rfind("https://", 0) == 0) https = true, rest = url.substr(8);
  else if (url.rfind("http://", 0) == 0) https = false, rest = url.substr(7);
  else {
    why = "must start with https:// (or http:// for a loopback address)";
    return std::nullopt;
  }
  // Looks at the path as well as the host. The later checks cover host and port only, so a query
  // or line break in the path would otherwise end up in base_path.
  if (rest.find_first_of("?#@ \t\r\n\\") != std::string::npos) {
    why = "must be a plain address without user, query or fragment";
    return std::nullopt;
  }
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string host = authority, port;
  size_t colon = authority.rfind(':');
  // A colon with "]" after it belongs to the IPv6 address: "[::1]" has no port, while "[::1]:8081"
  // gives 8081.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) < 1 || std::stoi(port) > 65535) {
      why = "has a bad port";
      return std::nullopt;
    }
  }
  if (!host_chars_ok(host)) {
    why = "has a bad host name";
    return std::nullopt;
  }
  if (!https && !is_loopback(host)) {
    why = "plain http is accepted only for a loopback address; use https";
    return std::nullopt;
  }
  if (port.empty()) port = https ? "443" : "80";
  return Endpoint{(https ? "https://" : "http://") + host + ":" + port, path};
}

std::unique_ptr<httplib::Client> make_client(const Endpoint& e, const Timeouts& t) {
  auto cli = std::make_unique<httplib::Client>(e.origin);
  cli->set_connection_timeout(t.connect_seconds, 0);
  cli->set_read_timeout(t.read_seconds, 0);
  cli->set_write_timeout(t.write_seconds, 0);
  cli->set_keep_alive(false);
  // A redirect comes back as a plain 3xx answer, so the credentials in the request are not sent on
  // to another address.
  cli->set_follow_location(false);
  cli->enable_server_certificate_verification(true);
  return cli;
}

}  // namespace ilvara::server::peers
