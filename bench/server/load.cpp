#include "load.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ilvara::bench {

Reply Client::send(const std::string& method, const std::string& path, const std::string& body, const Headers& headers) {
  net::Request req{method, "http://127.0.0.1:" + std::to_string(port_) + path, headers, body};
  if (method != "GET") req.headers.emplace_back("Content-Type", "application/json");
  net::Limits limits;
  limits.allow_http = true;
  limits.connect_timeout_ms = 10000;
  limits.total_ms = 30000;
  limits.max_bytes = 256 * 1024 * 1024;
  net::Answer a = keep_ ? kept_.fetch(req, limits) : net::fetch(req, limits);
  if (a.error != net::Error::none) return {};
  return {a.status, std::move(a.body)};
}

LoadResult run_load(int port, int connections, int seconds, const std::function<std::string(int, long)>& path,
                    const Headers& headers, const std::function<bool(const Reply&)>& good) {
  using Clock = std::chrono::steady_clock;
  std::atomic<long> done{0}, errors{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  std::vector<std::vector<double>> lat(static_cast<size_t>(connections));
  for (int c = 0; c < connections; ++c)
    load.emplace_back([&, c] {
      Client lc(port);
      for (long i = 0; !stop; ++i) {
        std::string p = path(c, i);
        auto start = Clock::now();
        Reply r = lc.get(p, headers);
        lat[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (r.status == 0 || !good(r)) ++errors;
        else ++done;
      }
    });
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : load) t.join();
  LoadResult out;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.requests = done.load();
  out.errors = errors.load();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    out.p50_ms = all[all.size() / 2];
    out.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return out;
}

}  // namespace ilvara::bench
