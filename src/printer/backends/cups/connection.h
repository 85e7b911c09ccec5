// Connections to the configured CUPS server. The process keeps the ones that requests leave behind
// and lends each to one call at a time, so that one print after another goes on the same connection.
#pragma once

#include <cups/cups.h>

#include <memory>

namespace ilvara::printer::cups {

struct HttpClose {
  void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

// A connection to the configured server: a kept one that is still good, else a new one (none, with
// the last error set, when the server cannot be reached).
Http take_connection();

// Keeps a connection for the next request; one that failed is closed instead.
void give_connection(Http http);

// A connection borrowed for the length of one call.
class Lease {
 public:
  Lease() : http_(take_connection()) {}
  ~Lease() { give_connection(std::move(http_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  explicit operator bool() const { return static_cast<bool>(http_); }
  http_t* get() const { return http_.get(); }

 private:
  Http http_;
};

}  // namespace ilvara::printer::cups
