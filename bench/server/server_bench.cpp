// Measures the pilot service on loopback against a baseline measured in the same run:
//  1. GET /orders (1,000 orders) and GET /orders/page, each as the ratio of its median latency to that of the
//     same server answering a prepared static body of the same bytes (target: at most 3);
//     held over --repeats runs of the measurement (each run must meet it); then, for information, GET /orders
//     right after a change to an order, when the list is read afresh instead of answered from what was kept;
//  2. a bounded load of 64 keep-alive connections on /orders/page for a fixed time (target: no error; p99 shown);
//  3. with --soak SECONDS only: a mixed load (lists, pages, status changes, issues, sign-ins) for that long,
//     with the server's resident memory sampled every 10 s (target: flat, see soak.h).
// Usage: ilvara-server-bench [--seconds N] [--samples N] [--repeats N] [--soak SECONDS]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "load.h"
#include "pilot_server.h"
#include "soak.h"

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using ilvara::bench::Client;
using ilvara::bench::Headers;
using ilvara::bench::Reply;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median latency in microseconds of `samples` sequential GETs over one keep-alive connection. `before`, when
// given, runs untimed before each GET (a change to the data, for instance).
double measure(int port, const std::string& path, const std::string& token, int samples, size_t& bytes,
               const std::function<void(Client&, const Headers&)>& before = nullptr) {
  Client cli(port);
  Headers h;
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  std::vector<double> t;
  for (int i = 0; i < samples + 5; ++i) {
    if (before) before(cli, h);
    auto start = Clock::now();
    Reply r = cli.get(path, h);
    auto us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (r.status != 200) throw std::runtime_error("GET " + path + " failed");
    bytes = r.body.size();
    if (i >= 5) t.push_back(us);  // the first requests warm both sides up
  }
  return median(t);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20, samples = 200, repeats = 3, soak_seconds = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--samples") samples = std::max(10, std::atoi(argv[i + 1]));
    else if (a == "--repeats") repeats = std::max(0, std::atoi(argv[i + 1]));  // 0: no ratios (the soak)
    else if (a == "--soak") soak_seconds = std::max(60, std::atoi(argv[i + 1]));
  }
  signal(SIGPIPE, SIG_IGN);
  ilvara::test::PilotServer server(ILVARA_SERVER_BINARY, {"--bench-static"});
  Client cli(server.port());
  Reply reg = cli.send("POST", "/auth/register",
                       R"({"email":"bench@example.com","password":"bench password 12","companyName":"Бенчмарк"})");
  if (reg.status != 201) throw std::runtime_error("register failed");
  std::string token = Json::parse(reg.body)["token"];
  std::string csv = "externalId,article,createdAt,dueAt,title\n";
  for (int i = 0; i < 1000; ++i)
    csv += "BENCH-" + std::to_string(100000 + i) + ",ART-" + std::to_string(i % 97) + ",2026-10-" +
           std::to_string(10 + i % 18) + "T09:00:00Z,2026-11-" + std::to_string(10 + i % 18) + "T12:00:00+03:00,Товар " +
           std::to_string(i) + "\n";
  Headers auth{{"Authorization", "Bearer " + token}};
  Reply imp = cli.send("POST", "/orders/import", Json{{"csv", csv}}.dump(), auth);
  if (imp.status != 200) throw std::runtime_error("import failed");

  const std::string page_path = "/orders/page?scope=company&page=3&pageSize=25&sort=due_asc";
  Reply orders_body = cli.get("/orders", auth);
  Reply page_body = cli.get(page_path, auth);
  if (orders_body.status != 200 || Json::parse(orders_body.body).size() != 1000)
    throw std::runtime_error("GET /orders is not 1000");

  // Baseline: the same server answering the same bytes as a prepared static body (--bench-static).
  const std::pair<const char*, std::string> statics[] = {{"orders", orders_body.body}, {"page", page_body.body}};
  for (const auto& [name, body] : statics) {
    Reply put = cli.send("PUT", std::string("/bench/static/") + name, body);
    if (put.status != 200) throw std::runtime_error("the server does not answer /bench/static");
  }
  const int base_port = server.port();

  bool ok = true;
  struct Pair {
    const char* name;
    std::string path, static_path;
  };
  const Pair pairs[] = {{"GET /orders (1000 orders)", "/orders", "/bench/static/orders"},
                        {"GET /orders/page", page_path, "/bench/static/page"}};
  // One untimed pass of both sides first: the first requests of a fresh server fill SQLite's page cache and the
  // allocator's pools, which no later run pays.
  for (const auto& p : pairs) {
    size_t ignored = 0;
    measure(server.port(), p.path, token, samples / 4, ignored);
    measure(base_port, p.static_path, "", samples / 4, ignored);
  }
  for (int run = 1; run <= repeats; ++run)
  for (const auto& p : pairs) {
    // Interleaved rounds, so that both sides see the same machine conditions; the ratio is the median of the
    // per-round ratios, which a busy moment of the machine shifts for both sides alike.
    std::vector<double> ours, base, ratios;
    size_t bytes = 0, base_bytes = 0;
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
      ours.push_back(measure(server.port(), p.path, token, std::max(10, samples / rounds), bytes));
      base.push_back(measure(base_port, p.static_path, "", std::max(10, samples / rounds), base_bytes));
      ratios.push_back(ours.back() / base.back());
    }
    if (bytes != base_bytes) throw std::runtime_error("the static body differs in size");
    double m = median(ours), b = median(base), ratio = median(ratios);
    std::printf("run %d/%d %-28s %8zu bytes  service %9.1f us  static %9.1f us  ratio %5.2f  (target <= 3) %s\n", run,
                repeats, p.name, bytes, m, b, ratio, ratio <= 3 ? "ok" : "MISSED");
    if (ratio > 3) ok = false;
  }

  // For information, no target: the list read afresh, as the first request after each change to the company's
  // orders gets it (the others get the answer kept since, which the ratios above measure).
  if (repeats > 0) {
    const std::string id = Json::parse(orders_body.body)[0]["id"];
    int minute = 0;
    auto change = [&](Client& c, const Headers& h) {
      char due[40];
      std::snprintf(due, sizeof due, "2026-12-01T10:%02d:00Z", minute++ % 60);
      Reply r = c.send("PATCH", "/orders/" + id, Json{{"dueAt", due}}.dump(), h);
      if (r.status != 200) throw std::runtime_error("PATCH /orders/{id} failed");
    };
    std::vector<double> ratios;
    size_t bytes = 0, base_bytes = 0;
    for (int round = 0; round < 10; ++round) {
      const double fresh = measure(server.port(), "/orders", token, std::max(10, samples / 10), bytes, change);
      ratios.push_back(fresh / measure(base_port, "/bench/static/orders", "", std::max(10, samples / 10), base_bytes));
    }
    std::printf("GET /orders after each change (read afresh)      ratio %5.2f  (for information, no target)\n",
                median(ratios));
  }

  // Load: 64 keep-alive connections for a bounded time, every answer must be a 200 with a page.
  const int connections = 64;
  auto page_of = [](int c, long i) {
    return "/orders/page?scope=company&page=" + std::to_string(1 + (c + i) % 40) + "&pageSize=25&sort=created_desc";
  };
  ilvara::bench::LoadResult load = ilvara::bench::run_load(
      server.port(), connections, seconds, page_of, auth,
      [](const Reply& r) { return r.status == 200 && r.body.find("\"items\"") != std::string::npos; });
  std::printf("load /orders/page: %d connections, %.1f s, %ld requests (%.0f/s), p99 %.1f ms, %ld errors %s\n",
              connections, load.seconds, load.requests, load.per_second(), load.p99_ms, load.errors,
              load.errors == 0 ? "ok" : "MISSED");
  if (load.errors != 0) ok = false;

  if (soak_seconds > 0 && !soak(server, token, soak_seconds)) ok = false;
  return ok ? 0 : 1;
}
