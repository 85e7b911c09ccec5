/*
 * Turns an operator's URL text into an origin and a base path, and sends requests built on that
 * pair. parse_endpoint cuts the text into scheme, host, port and path, and at the first part that
 * does not fit it sets why and returns nullopt. send joins origin, base path and call path as they
 * are and reads the scheme back from the origin, so it relies on the form parse_endpoint produces.
 * No state is kept between calls.
 */
#include "peers/endpoint.h"

#include <algorithm>

#include "common/time.h"

namespace ilvara::server::peers {

namespace {

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string::npos) j = host.size();
    std::string p = host.substr(i, j - i);
    // The length and digit tests come first, so std::stoi sees one to three digits and cannot
    // throw.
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
  // A colon with "]" after it belongs to the IPv6 literal: "[::1]" has no port, while "[::1]:8081"
  // splits into "[::1]" and "8081".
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

net::Answer send(const Endpoint& e, const Call& call, const Timeouts& t, int64_t deadline_ms, std::uint64_t max_bytes) {
  net::Request r{call.method, e.origin + e.base_path + call.path, call.headers, call.json_body};
  if (!call.json_body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  net::Limits l;
  l.connect_timeout_ms = t.connect_seconds * 1000L;
  l.total_ms = t.request_seconds * 1000L;
  // The deadline can only shorten the request: with 30 s allowed and 12 s left, the total is 12000
  // ms.
  if (deadline_ms > 0) l.total_ms = std::min<int64_t>(l.total_ms, deadline_ms - common::now_ms());
  l.idle_seconds = t.stall_seconds;
  l.max_bytes = max_bytes;
  l.allow_http = e.origin.rfind("http://", 0) == 0;  // parse_endpoint let it through for loopback only
  l.user_agent = "ilvara-server";
  return net::fetch(r, l);
}

}  // namespace ilvara::server::peers
