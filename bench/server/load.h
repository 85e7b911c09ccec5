// A bounded load on loopback: keep-alive connections each sending GETs back to back for a fixed time, with
// every request's latency kept for the percentiles; and the client the benchmark talks to the service with (the
// program's own, net/http_client.h).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace ilvara::bench {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 0;  // 0: no answer
  std::string body;
};

// Requests to the service on 127.0.0.1:port, over one kept connection (or a new one each time).
class Client {
 public:
  explicit Client(int port, bool keep_alive = true) : port_(port), keep_(keep_alive) {}
  Reply get(const std::string& path, const Headers& headers = {}) { return send("GET", path, "", headers); }
  // A JSON body for every method but GET.
  Reply send(const std::string& method, const std::string& path, const std::string& body, const Headers& headers = {});

 private:
  int port_;
  bool keep_;
  net::KeptConnection kept_;
};

struct LoadResult {
  long requests = 0;  // answered as expected
  long errors = 0;    // no answer, or one `good` refused
  double seconds = 0;
  double p50_ms = 0, p99_ms = 0;
  double per_second() const { return seconds > 0 ? requests / seconds : 0; }
};

// `connections` clients on 127.0.0.1:port for `seconds`; client c sends path(c, i) as its i-th request.
LoadResult run_load(int port, int connections, int seconds, const std::function<std::string(int, long)>& path,
                    const Headers& headers, const std::function<bool(const Reply&)>& good);

}  // namespace ilvara::bench
