// The HTTP engine under the attacks that once exhausted the service, each with the figure it must stay under:
// oversized and endless bodies and heads (resident memory growth under 64 MiB, refused before signing in),
// compressed bodies, slow and idle connections (a normal client answered within 2 s), ranges, pipelining,
// the cap on connections per address and the graceful stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "hardening/wire.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t kMiB = 1024 * 1024;

class Attacks : public SharedServerTest<Attacks> {};

std::string post_head(const std::string& path, const std::string& extra) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra + "\r\n";
}

// Writes `total` bytes of `unit` repeated from a thread until the server stops reading; returns what was sent.
int64_t flood(Wire& w, const std::string& unit, int64_t total) {
  int64_t sent = 0;
  while (sent < total && w.send(unit)) sent += static_cast<int64_t>(unit.size());
  return sent;
}

struct Attack {
  const char* name;
  std::string head;   // sent first
  std::string unit;   // then repeated ...
  int64_t total;      // ... up to this many bytes, unless the server ends the connection
  int status;         // the answer expected
};

TEST_F(Attacks, OversizedBodiesAndHeadsAreRefusedOnTheBytesRead) {
  const int64_t base = peak_resident_bytes(s().pid());
  std::string chunk = std::string("10000\r\n") + std::string(0x10000, 'x') + "\r\n";
  std::string header_line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  std::string many_fields;
  for (int i = 0; i < 200; ++i) many_fields += "X-F" + std::to_string(i) + ": 1\r\n";
  const Attack attacks[] = {
      {"100 MB chunked body", post_head("/auth/login", "Transfer-Encoding: chunked\r\n"), chunk, 100 * kMiB, 413},
      {"declared body over 4 MiB", post_head("/auth/login", "Content-Length: 104857600\r\n"), std::string(65536, 'x'),
       100 * kMiB, 413},
      // Without a length a request has no body: what follows is read as the next request, and refused.
      {"body without a length", post_head("/auth/login", ""), std::string(65536, 'x'), 100 * kMiB, 400},
      {"compressed body", post_head("/auth/login", "Content-Encoding: gzip\r\nContent-Length: 1048576\r\n"),
       std::string(65536, '\0'), kMiB, 415},
      {"300 MB of header lines", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", header_line, 300 * kMiB, 431},
      {"too many header fields", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + many_fields + "\r\n", "", 0, 431},
  };
  for (const auto& a : attacks) {
    SCOPED_TRACE(a.name);
    Wire w(s().port());
    ASSERT_TRUE(w.send(a.head));
    std::atomic<int64_t> sent{0};
    std::thread writer([&] { sent = a.unit.empty() ? 0 : flood(w, a.unit, a.total); });
    auto t0 = Clock::now();
    std::string answer = w.answer(30s);
    ::shutdown(w.fd(), SHUT_WR);  // stops the writer once the server has answered
    writer.join();
    EXPECT_EQ(status_of(answer), a.status) << answer.substr(0, 300);
    EXPECT_LT(Clock::now() - t0, 20s);
    if (a.total > 8 * kMiB) EXPECT_LT(sent.load(), a.total) << "the server read the whole attack";
    EXPECT_LT(peak_resident_bytes(s().pid()) - base, 64 * kMiB);
  }
  EXPECT_EQ(s().call("GET", "/health").status, 200);
}

TEST_F(Attacks, SlowAndIdleConnectionsDoNotStarveANormalClient) {
  // 60 connections that send their head a byte at a time and 60 idle keep-alive ones, from another address.
  std::vector<Wire> slow, idle;
  for (int i = 0; i < 60; ++i) {
    slow.emplace_back(s().port(), "127.0.0.2");
    ASSERT_TRUE(slow.back().send("G"));
    idle.emplace_back(s().port(), "127.0.0.2");
    ASSERT_TRUE(idle.back().send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(status_of(idle.back().answer()), 200);
  }
  auto started = Clock::now();
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    const std::string head = "ET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (size_t k = 0; !done; ++k) {
      for (auto& w : slow) w.send(std::string(1, k < head.size() ? head[k] : 'a'));
      std::this_thread::sleep_for(500ms);
    }
  });
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    Reply r = s().call("GET", "/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(Clock::now() - t0, 2s) << "a normal client waited behind slow connections";
    std::this_thread::sleep_for(300ms);
  }
  // The head has a deadline from the start of waiting: dribbling does not keep a connection open, and an idle
  // keep-alive connection ends too.
  EXPECT_TRUE(slow.front().closed_within(std::chrono::duration_cast<std::chrono::milliseconds>(
      started + 20s - Clock::now())));
  EXPECT_TRUE(idle.front().closed_within(5s));
  done = true;
  dribble.join();
}

TEST_F(Attacks, RangesAreIgnoredAndPipelinedRequestsAnsweredInOrder) {
  Account a = register_company(s());
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 1000; ++i) ranges += "," + std::to_string(i) + "-" + std::to_string(i);
  for (const std::string& range : {std::string("bytes=0-10"), ranges}) {
    Reply r = s().call("GET", "/me", std::nullopt, a.token, {{"Range", range}});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.json.is_object());  // the whole answer, not a slice
    EXPECT_EQ(r.headers.find("Content-Range"), r.headers.end());
  }

  Wire w(s().port());
  const std::string auth = "Authorization: Bearer " + a.token + "\r\n";
  ASSERT_TRUE(w.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
                     "GET /no/such HTTP/1.1\r\nHost: x\r\n\r\n"
                     "GET /me HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n"
                     "POST /auth/logout HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n" + auth + "\r\n"
                     "GET /me HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n"));
  const int expected[] = {200, 404, 200, 200, 401};
  for (int status : expected) {
    std::string answer = w.answer();
    EXPECT_EQ(status_of(answer), status) << answer.substr(0, 200);
  }
}

TEST_F(Attacks, OneAddressGetsALimitedNumberOfConnections) {
  std::vector<std::unique_ptr<Wire>> held;
  int refused = 0;
  for (int i = 0; i < 140; ++i) {
    held.push_back(std::make_unique<Wire>(s().port(), "127.0.0.3"));
  }
  for (auto& w : held) {
    // A refused connection gets 503 and is closed; an admitted one answers its request.
    if (!w->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) {
      ++refused;
      continue;
    }
    int status = status_of(w->answer(5s));
    if (status != 200) ++refused;
  }
  EXPECT_EQ(refused, 140 - 128);
  // Other addresses are not affected, and the address gets its connections back once they close.
  EXPECT_EQ(s().call("GET", "/health").status, 200);
  held.clear();
  std::this_thread::sleep_for(200ms);
  Wire again(s().port(), "127.0.0.3");
  ASSERT_TRUE(again.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(status_of(again.answer()), 200);
}

TEST(Stop, AnswersInProgressAreFinishedAndIdleConnectionsClosed) {
  Server s;
  Account a = register_company(s);
  std::string csv = "externalId,article,createdAt,dueAt\n";
  for (int i = 0; i < 20000; ++i) csv += "S-" + std::to_string(i) + ",A,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n";
  std::string body = Json{{"csv", csv}, {"demo", false}}.dump();
  Wire idle(s.port());
  Wire busy(s.port());
  ASSERT_TRUE(busy.send("POST /orders/import HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                        "Authorization: Bearer " + a.token + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body));
  std::this_thread::sleep_for(400ms);  // the import is running (or done, on a fast machine)
  ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
  EXPECT_TRUE(idle.closed_within(5s));
  std::string answer = busy.answer(30s);
  EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 300);
  // The process ends by itself (a zombie until the launcher reaps it).
  bool ended = false;
  for (auto t0 = Clock::now(); !ended && Clock::now() - t0 < 20s; std::this_thread::sleep_for(20ms)) {
    std::ifstream stat("/proc/" + std::to_string(s.pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    ended = state == "Z" || state.empty();
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace ilvara::server::test
