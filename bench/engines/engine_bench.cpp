// Measures the service's Beast engine beside libmicrohttpd, both carrying the same routes (routes.h) in their own
// process (ilvara-engine-serve):
//  1. a load of 64 keep-alive connections for --seconds on the static body and on the JSON route: requests per
//     second, p50, p99 and errors;
//  2. the attack rows (attacks.h), each on a fresh server: what the attacker got, the peak resident memory
//     growth (target under 64 MiB) and the slowest answer to a normal client meanwhile (target within 2 s).
// Prints two tables. Exits 1 when the Beast engine misses a target: that is the engine the service runs.
// Usage: ilvara-engine-bench [--seconds N]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "attacks.h"
#include "load.h"
#include "pilot_server.h"

int main(int argc, char** argv) {
  using namespace ilvara::bench;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
  signal(SIGPIPE, SIG_IGN);
  const char* engines[] = {"beast", "mhd"};
  bool ok = true;

  std::printf("Load: 64 keep-alive connections, %d s per route\n", seconds);
  std::printf("%-6s %-8s %10s %9s %9s %8s\n", "engine", "route", "req/s", "p50 ms", "p99 ms", "errors");
  for (const char* engine : engines) {
    ilvara::test::PilotServer s(ILVARA_ENGINE_SERVE, {"--engine", engine});
    for (const char* route : {"/static", "/items"}) {
      LoadResult r = run_load(s.port(), 64, seconds, [route](int, long) { return std::string(route); }, {},
                              [](const httplib::Response& res) { return res.status == 200 && !res.body.empty(); });
      std::printf("%-6s %-8s %10.0f %9.2f %9.2f %8ld\n", engine, route, r.per_second(), r.p50_ms, r.p99_ms, r.errors);
      std::fflush(stdout);
      if (r.errors && std::string(engine) == "beast") ok = false;
    }
  }

  std::printf("\nAttacks: each on a fresh server; memory is the peak resident growth (target < 64 MiB), the normal\n"
              "client asks GET /health on a new connection every 200 ms meanwhile (target: every answer within 2 s)\n");
  std::printf("%-6s %-31s %-46s %-5s %8s %11s %6s\n", "engine", "attack", "outcome", "held", "rss MiB",
              "normal max", "failed");
  for (const char* engine : engines) {
    for (const auto& row : ilvara::bench::engines::run_attacks(ILVARA_ENGINE_SERVE, engine)) {
      bool targets = row.held && row.growth < 64 * 1024 * 1024 && row.normal_max_ms < 2000 && row.normal_failed == 0;
      std::printf("%-6s %-31s %-46s %-5s %8.1f %8.1f ms %6d %s\n", engine, row.name.c_str(), row.outcome.c_str(),
                  row.held ? "yes" : "NO", static_cast<double>(row.growth) / (1024 * 1024), row.normal_max_ms,
                  row.normal_failed, targets ? "ok" : "MISSED");
      std::fflush(stdout);
      if (!targets && std::string(engine) == "beast") ok = false;
    }
  }
  return ok ? 0 : 1;
}
