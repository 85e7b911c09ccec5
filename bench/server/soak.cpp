/*
 * Loads a running server from 16 threads while the calling thread samples the memory of the server
 * process. The order ids are fetched once before the threads start and are only read afterwards,
 * so they need no lock; the stop flag and the two counters are atomics. The threads hold
 * references to locals of the function, so they are joined before the verdict is worked out.
 */
#include "soak.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "load.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the VmRSS line of the Linux status file; stoll skips the padding and stops at the unit.
// Gives -1 when the file or the line is absent.
long long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

}  // namespace

bool soak(ilvara::test::PilotServer& server, const std::string& token, int seconds) {
  const int port = server.port();
  using ilvara::bench::Client;
  using ilvara::bench::Reply;
  ilvara::bench::Headers auth{{"Authorization", "Bearer " + token}};
  std::atomic<bool> stop{false};
  std::atomic<long> done{0}, errors{0};
  Client setup(port);
  Reply list = setup.get("/orders", auth);
  if (list.status != 200) return false;
  std::vector<std::string> ids;
  for (const auto& o : nlohmann::json::parse(list.body)) ids.push_back(o["id"]);

  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      Client cli(port, c % 4 != 0);  // some clients open a connection per request
      // Steps of 16 keep i % 8 fixed, so each client repeats one kind of request: client 3 always
      // sets "picking" and client 11 always "new". Client 1 has i = 1, 17, 33, 49, 65 and so asks
      // for pages 2, 18, 34, 10 and 26 in turn.
      for (long i = c; !stop; i += 16) {
        Reply r;
        int want = 200;
        switch (i % 8) {
          case 0: r = cli.get("/orders", auth); break;
          case 1: case 2:
            r = cli.get("/orders/page?scope=company&page=" + std::to_string(1 + i % 40) + "&pageSize=25", auth);
            break;
          case 3: {
            const std::string& id = ids[static_cast<size_t>(i) % ids.size()];
            r = cli.send("PATCH", "/orders/" + id, i % 16 < 8 ? R"({"status":"picking"})" : R"({"status":"new"})",
                         auth);
            break;
          }
          case 4: r = cli.get("/issues", auth); break;
          case 5: r = cli.get("/me", auth); break;
          case 6:
            r = cli.send("POST", "/auth/login", R"({"email":"bench@example.com","password":"bench password 12"})");
            break;
          default:
            // A body over the limit: refused, and its memory must not stay.
            r = cli.send("POST", "/orders/import", std::string(5 * 1024 * 1024, ' '), auth);
            want = 413;
        }
        if (r.status != want) ++errors;
        else ++done;
      }
    });
  }
  std::vector<long long> samples;
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    samples.push_back(resident_kib(server.pid()));
    std::printf("soak: %4.0f s  resident %lld KiB  requests %ld  errors %ld\n",
                std::chrono::duration<double>(Clock::now() - start).count(), samples.back(), done.load(),
                errors.load());
    std::fflush(stdout);
  }
  stop = true;
  for (auto& t : clients) t.join();
  // With fewer than five samples a fifth would be 0 and mean would divide by zero. A run of 40 s
  // or less ends here.
  if (samples.size() < 5) return false;
  // Flat: the mean of the last fifth against the mean of the second fifth (the first is the warm-up). Means,
  // not single samples: the resident size swings by tens of MiB with the answers in flight at that moment.
  auto mean = [&](size_t from, size_t to) {
    long long sum = 0;
    for (size_t i = from; i < to; ++i) sum += samples[i];
    return sum / static_cast<long long>(to - from);
  };
  // With 62 samples a fifth is 12: samples 12 to 23 are compared with 50 to 61.
  const size_t fifth = samples.size() / 5;
  long long warm = mean(fifth, 2 * fifth), late = mean(samples.size() - fifth, samples.size());
  long long growth = late - warm;
  bool flat = growth < 32 * 1024;
  std::printf("soak: %d s, %ld requests, %ld errors, resident after warm-up %lld KiB, at the end %lld KiB, growth %lld KiB (target < 32768) %s\n",
              seconds, done.load(), errors.load(), warm, late, growth, flat && errors == 0 ? "ok" : "MISSED");
  return flat && errors == 0;
}
