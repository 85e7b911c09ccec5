/*
 * Runs a fixed list of hostile or heavy loads against a server and records for each what came
 * back, whether the rule of that row held and how far peak memory rose. run_attacks pairs a row
 * name with a function taking a port and returning an Outcome; the flood rows differ just in head,
 * filler and expected status. A second thread plays a normal client beside each load and writes
 * into the same row, so it is joined before the row is completed and stored.
 */
#include "attacks.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <httplib.h>

#include "hardening/wire.h"
#include "pilot_server.h"

namespace ilvara::bench::engines {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using server::test::header_of;
using server::test::peak_resident_bytes;
using server::test::status_of;
using server::test::Wire;

constexpr int64_t kMiB = 1024 * 1024;

struct Outcome {
  std::string text;
  bool held;
};

// Divides by 1024 * 1024, so 1572864 bytes print as "1.5 MB".
std::string mb(int64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / kMiB);
  return buf;
}

// Sends `head`, then `unit` repeatedly up to `total` bytes while waiting for `answers` answers; the attack holds
// when the last answer is `expected` (a single digit: its class, 4 for any 4xx) and came before the whole flood
// was taken.
Outcome flood(int port, const std::string& head, const std::string& unit, int64_t total, int expected,
              int answers = 1) {
  // Declared before the writer thread, which uses it by reference until the join below.
  Wire w(port);
  if (!w.send(head)) return {"connection refused", false};
  std::atomic<int64_t> sent{0};
  // Sending runs on its own thread because a server that stops reading would block it, while the
  // answer has to be read at the same time. Only units sent whole are counted.
  std::thread writer([&] {
    int64_t n = 0;
    while (n < total && w.send(unit)) n += static_cast<int64_t>(unit.size()), sent = n;
  });
  std::string text;
  int status = 0;
  for (int i = 0; i < answers; ++i) {
    auto t0 = Clock::now();
    status = status_of(w.answer(30s));
    // A status of 0 means no answer came. Having used nearly all of the 30 s tells a silent server
    // from one that closed the connection early.
    bool waited = Clock::now() - t0 >= 29s;
    text += status ? std::to_string(status) : std::string(waited ? "no answer in 30 s" : "closed, no answer");
    if (i + 1 < answers) text += ", ";
  }
  ::shutdown(w.fd(), SHUT_WR);  // ends the writer whatever the server does
  writer.join();
  // Only the status of the last answer counts: with expected 4, a final 413 gives 413 / 100 == 4
  // and passes, while the earlier answers appear in the text alone.
  bool as_expected = expected < 10 ? status / 100 == expected : status == expected;
  return {text + " after " + mb(sent) + " sent", as_expected && sent < total};
}

// `extra` holds whole header lines, each with its own CRLF, since the CRLF added after it is the
// blank line that ends the head. An empty `extra` gives a POST with neither a length nor chunking.
std::string post_head(const std::string& extra) {
  return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra + "\r\n";
}

Outcome slow_and_idle(int port) {
  // 60 connections sending their head a byte every 0.5 s and 60 idle keep-alive ones, from another address.
  std::vector<Wire> slow, idle;
  for (int i = 0; i < 60; ++i) {
    slow.emplace_back(port, "127.0.0.2");
    slow.back().send("G");
    idle.emplace_back(port, "127.0.0.2");
    idle.back().send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    // Reading the answer completes the request, so the connection then sits idle between requests.
    idle.back().answer(5s);
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    const std::string head = "ET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (size_t k = 0; !done; ++k) {
      // Continues the "G" already sent, then adds 'a' to the X-Slow value without end, so the head
      // never completes. A byte every 0.5 s also keeps an idle timeout of several seconds from
      // firing.
      for (auto& w : slow) w.send(std::string(1, k < head.size() ? head[k] : 'a'));
      std::this_thread::sleep_for(500ms);
    }
  });
  // The service needs a deadline on the whole head: a connection that keeps dribbling is cut.
  auto t0 = Clock::now();
  // The first slow connection stands for all 60. The dribble thread keeps feeding it during this
  // wait, so a close here is not due to silence.
  bool cut = slow.front().closed_within(25s);
  double after = std::chrono::duration<double>(Clock::now() - t0).count();
  done = true;
  dribble.join();
  char buf[96];
  if (cut) std::snprintf(buf, sizeof buf, "dribbling head cut after %.0f s", after);
  else std::snprintf(buf, sizeof buf, "dribbling head still open after 25 s");
  return {buf, cut};
}

Outcome slow_handlers(int port) {
  // 64 clients at once on a handler that takes 300 ms: handlers that block must not hold up the others.
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  auto t0 = Clock::now();
  for (int i = 0; i < 64; ++i)
    clients.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      // Answered one at a time, 64 requests of 300 ms would take about 19 s, so 60 s lets even a
      // serial server finish and show its time.
      c.set_read_timeout(60);
      auto r = c.Get("/slow");
      if (r && r->status == 200) ++answered;
    });
  for (auto& t : clients) t.join();
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d/64 answered, the last after %.1f s", answered.load(),
                std::chrono::duration<double>(Clock::now() - t0).count());
  return {buf, answered == 64};
}

Outcome pipelined(int port) {
  Wire w(port);
  // All five go out in one send, before any answer is read. The 404 in second place shows a change
  // of order, and a POST body left unread would spoil the request after it.
  w.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
         "GET /no/such HTTP/1.1\r\nHost: x\r\n\r\n"
         "GET /items HTTP/1.1\r\nHost: x\r\n\r\n"
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"
         "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  const int expected[] = {200, 404, 200, 200, 200};
  std::string got;
  int in_order = 0;
  for (int status : expected) {
    int s = status_of(w.answer(5s));
    got += (got.empty() ? "" : " ") + (s ? std::to_string(s) : std::string("-"));
    if (s == status) ++in_order;
  }
  return {got + " (" + std::to_string(in_order) + "/5 as expected)", in_order == 5};
}

}  // namespace

// Rows run one after another, and the lambdas borrow the strings built here, which outlive them.
std::vector<AttackRow> run_attacks(const std::string& serve_binary, const std::string& engine) {
  // The size line is hexadecimal: 10000 is the 65536 bytes that follow. Each unit is thus a
  // complete chunk of 65545 bytes with its framing, and no final zero chunk is ever sent.
  const std::string chunk = std::string("10000\r\n") + std::string(0x10000, 'x') + "\r\n";
  // A line is 1012 bytes, so 33 of them pass the 32 KiB of kHeadBytes, long before the 100 fields
  // of kHeadFields.
  const std::string header_line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  std::string many_fields;
  // With Host this makes 201 fields in roughly 2 KB, so the field count is exceeded while the head
  // stays small.
  for (int i = 0; i < 200; ++i) many_fields += "X-F" + std::to_string(i) + ": 1\r\n";
  const std::string get_health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::pair<const char*, std::function<Outcome(int)>> rows[] = {
      {"100 MB chunked body", [&](int p) { return flood(p, post_head("Transfer-Encoding: chunked\r\n"), chunk, 100 * kMiB, 413); }},
      {"body without length (100 MB)",
       // No length means no body: the flood is read as the next request, which must be refused, not stored.
       [&](int p) { return flood(p, post_head(""), std::string(65536, 'x'), 100 * kMiB, 4, 2); }},
      {"gzip body, 1 MiB declared",
       [&](int p) {
         return flood(p, post_head("Content-Encoding: gzip\r\nContent-Length: 1048576\r\n"), std::string(65536, '\0'),
                      16 * kMiB, 415);
       }},
      {"300 MB of header lines", [&](int p) { return flood(p, get_health, header_line, 300 * kMiB, 431); }},
      {"200 header fields",
       [&](int p) {
         // The flood is a single byte, which may be taken before the answer arrives and would fail
         // the "sent < total" test. The verdict is therefore taken from the text starting with
         // 431.
         Outcome o = flood(p, get_health + many_fields + "\r\n", "x", 1, 431);
         o.held = o.text.rfind("431", 0) == 0;
         return o;
       }},
      {"60 slow-header + 60 idle conns", slow_and_idle},
      {"5 pipelined requests", pipelined},
      {"64 requests on a 300 ms handler", slow_handlers},
  };
  std::vector<AttackRow> out;
  for (const auto& [name, attack] : rows) {
    ilvara::test::PilotServer s(serve_binary, {"--engine", engine});
    {
      httplib::Client warm("127.0.0.1", s.port());
      // Warming builds the static body and other first-use memory before the base is read, so they
      // are not charged to the attack.
      for (const char* path : {"/health", "/static", "/items"}) warm.Get(path);
    }
    const int64_t base = peak_resident_bytes(s.pid());
    AttackRow row;
    row.name = name;
    // A normal client on a new connection every 200 ms for as long as the attack runs.
    std::atomic<bool> done{false};
    std::thread normal([&] {
      while (!done) {
        httplib::Client c("127.0.0.1", s.port());
        c.set_connection_timeout(5);
        c.set_read_timeout(5);
        auto t0 = Clock::now();
        auto r = c.Get("/health");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // The time is recorded before the status is checked, so a request that fails or times out
        // also raises the maximum.
        row.normal_max_ms = std::max(row.normal_max_ms, ms);
        if (!r || r->status != 200) ++row.normal_failed;
        std::this_thread::sleep_for(200ms);
      }
    });
    Outcome o = attack(s.port());
    done = true;
    // The client thread writes to `row` without a lock; after this join the row belongs to this
    // thread alone.
    normal.join();
    row.outcome = o.text;
    row.held = o.held;
    // A difference of two peaks: an attack that stays below the earlier peak shows 0.
    row.growth = peak_resident_bytes(s.pid()) - base;
    out.push_back(row);
  }
  return out;
}

}  // namespace ilvara::bench::engines
