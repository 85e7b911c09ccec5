// What both measured servers answer, whatever engine carries it: a prepared static body, one JSON document built
// per request, a body-reading POST under the 4 MiB limit, and a small health answer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ilvara::bench::engines {

constexpr size_t kBodyLimit = 4u * 1024u * 1024u;
constexpr size_t kHeadBytes = 32 * 1024;
constexpr size_t kHeadFields = 100;
constexpr size_t kPerAddress = 128;
constexpr size_t kConnections = 4096;

struct Out {
  int status = 200;
  std::shared_ptr<const std::string> body;  // shared: the static body goes out without a copy
};

// GET /static: the prepared body (about 300 KB of JSON, the size of a list of 1,000 orders).
// GET /items: 200 records serialised for each request.
// GET /health: {"ok":true}.
// GET /slow: {"ok":true} after 300 ms, as a handler that waits for the database or hashes a password.
// POST /echo: the number of body bytes received.
// Anything else: 404.
Out route(const std::string& method, const std::string& path, size_t body_bytes);

// The JSON error answer the engines send for what they refuse themselves (413, 415, 431, 400, 503).
Out refusal(int status, const char* code);

}  // namespace ilvara::bench::engines
