// The process's pool of connections to the CUPS server, told apart by server, port and encryption.
#include "backends/cups/connection.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "backends/cups/errors.h"

namespace ilvara::printer::cups {
namespace {

// Print calls run on worker threads with no terminal: a server that wants a password is refused
// (access denied) rather than prompting for one on standard input.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// The configured server, as connections to it are told apart.
std::string server_key() {
  return std::string(cupsServer()) + ":" + std::to_string(ippPort()) + ":" + std::to_string(cupsEncryption());
}

// Connections to the server between requests, for the whole process.
struct Idle {
  std::string server;
  Http http;
  std::chrono::steady_clock::time_point since;
};
std::mutex g_idle_lock;
std::vector<Idle> g_idle;
constexpr std::size_t kMaxIdle = 4;
constexpr auto kMaxIdleTime = std::chrono::seconds(10);

// A server that accepts and never answers must not hold a print call (and its worker) for long: a
// connection is made within 10 s, and each read or write of a request fails after 10 s in which
// nothing moved. A print call asks the server a few things in turn; the first one that stalls ends
// it, well within 30 s.
constexpr int kConnectMs = 10000;
constexpr double kStallSeconds = 10.0;

}  // namespace

Http take_connection() {
  cupsSetPasswordCB2(no_password, nullptr);  // per thread in libcups
  const std::string server = server_key();
  for (;;) {
    Idle idle;
    {
      std::lock_guard<std::mutex> hold(g_idle_lock);
      auto it = std::find_if(g_idle.rbegin(), g_idle.rend(), [&](const Idle& i) { return i.server == server; });
      if (it == g_idle.rend()) break;
      idle = std::move(*it);
      g_idle.erase(std::next(it).base());
    }
    // One the server has closed meanwhile reads as ready (its end); one kept long is not trusted.
    if (std::chrono::steady_clock::now() - idle.since < kMaxIdleTime && !httpWait(idle.http.get(), 0)) {
      return std::move(idle.http);
    }
  }
  Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr));
  if (!http) {
    t_last_error = win::kRpcServerUnavailable;
    return http;
  }
  // No callback: a stall ends the request at once, without asking whether to wait on.
  httpSetTimeout(http.get(), kStallSeconds, nullptr, nullptr);
  return http;
}

void give_connection(Http http) {
  if (!http || httpError(http.get()) != 0) return;
  std::lock_guard<std::mutex> hold(g_idle_lock);
  if (g_idle.size() >= kMaxIdle) g_idle.erase(g_idle.begin());
  g_idle.push_back({server_key(), std::move(http), std::chrono::steady_clock::now()});
}

}  // namespace ilvara::printer::cups
