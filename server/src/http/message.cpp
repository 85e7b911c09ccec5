/*
 * Looks up and sets the fields of the service's own request and answer types, and decodes URLs for
 * them. Lookups walk the pairs in order and return a copy of the first match; header names compare
 * without case, parameter names exactly. parse_query() cuts the query into pairs and passes each
 * half through decode_url().
 */
#include "http/message.h"

#include <strings.h>

namespace ilvara::server::http {

namespace {
bool same_name(std::string_view a, std::string_view b) {
  // Equal sizes come first: string views need not end in a null, so the size bounds the
  // comparison.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return v;
  return {};
}

bool Request::has_param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (n == name) return true;
  return false;
}

std::string Request::param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (n == name) return v;
  return {};
}

void Response::set_header(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (same_name(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string decode_url(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a "/". The result is not decoded again: "%2541" becomes
        // "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i <= query.size()) {
    size_t end = query.find('&', i);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(i, end - i);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      // Split before decoding, so an encoded "&" or "=" stays inside its name or value. A part
      // without "=" gets an empty value.
      out.emplace_back(decode_url(part.substr(0, eq), true),
                       eq == std::string_view::npos ? std::string() : decode_url(part.substr(eq + 1), true));
    }
    i = end + 1;
  }
  return out;
}

}  // namespace ilvara::server::http
