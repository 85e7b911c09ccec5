// A bounded load on loopback: keep-alive connections each sending GETs back to back for a fixed time, with
// every request's latency kept for the percentiles.
#pragma once

#include <functional>
#include <string>

#include <httplib.h>

namespace ilvara::bench {

struct LoadResult {
  long requests = 0;  // answered as expected
  long errors = 0;    // no answer, or one `good` refused
  double seconds = 0;
  double p50_ms = 0, p99_ms = 0;
  double per_second() const { return seconds > 0 ? requests / seconds : 0; }
};

// `connections` clients on 127.0.0.1:port for `seconds`; client c sends path(c, i) as its i-th request.
LoadResult run_load(int port, int connections, int seconds, const std::function<std::string(int, long)>& path,
                    const httplib::Headers& headers, const std::function<bool(const httplib::Response&)>& good);

}  // namespace ilvara::bench
