// The request and the answer as the router and the handlers see them: small types of the service's own, filled
// from Beast's messages by the engine (session.cpp) and turned back into one there, so that no HTTP library's
// types reach the handlers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ilvara::server::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;       // as sent ("GET", "POST", ...)
  std::string target;       // as sent, with the query
  std::string path;         // the target without the query, percent-decoded
  std::vector<std::pair<std::string, std::string>> params;  // the query, decoded ("+" is a space), in order
  Headers headers;          // as sent
  std::string body;
  std::string remote_addr;  // the client's address

  // The first value of a header (name compared without case); empty when absent.
  std::string header(std::string_view name) const;
  bool has_param(std::string_view name) const;
  std::string param(std::string_view name) const;  // the first value; empty when absent
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  void set_header(std::string name, std::string value);  // replaces a header of that name
};

// Percent-decoding of a path (`plus_is_space` false) or of a query part (true). A "%" not followed by two
// hexadecimal digits is kept as it is.
std::string decode_url(std::string_view text, bool plus_is_space);
// "a=1&b=x%20y" into its pairs, decoded.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

}  // namespace ilvara::server::http
