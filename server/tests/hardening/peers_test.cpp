// Outside peers that answer too much or too slowly: a marketplace's answer past the size cap ends the
// synchronisation as a malformed answer without the service holding it (resident growth under 64 MiB), and a
// fetch whose answer trickles in a byte at a time ends at its deadline (within 2 s of it), however the bytes come.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/time.h"
#include "hardening/wire.h"
#include "peers/marketplace.h"
#include "standins.h"

namespace ilvara::server::test {
namespace {

constexpr int64_t kMiB = 1024 * 1024;

class PeerAnswers : public PeersTest<PeerAnswers> {};

TEST_F(PeerAnswers, AnAnswerPastTheSizeCapEndsTheSyncWithoutBeingHeld) {
  const int64_t base = peak_resident_bytes(s().pid());
  for (const std::string mp_code : {"wb", "ozon"}) {
    SCOPED_TRACE(mp_code);
    Account a = register_company(s());
    std::string key;
    Reply added;
    if (mp_code == "wb") {
      key = secret("wb-huge-");
      mp().control("seller", {{"marketplace", "wb"}, {"token", key}, {"generate", 1}});
      added = call("POST", "/integrations/wb/stores", Json{{"name", "Магазин"}, {"token", key}}, a.token);
    } else {
      key = std::to_string(200000 + answers_.size());
      const std::string api_key = secret("ozon-huge-");
      mp().control("seller", {{"marketplace", "ozon"}, {"clientId", key}, {"apiKey", api_key}, {"generate", 1}});
      added = call("POST", "/integrations/ozon/stores", Json{{"name", "Магазин"}, {"clientId", key}, {"apiKey", api_key}},
                   a.token);
    }
    ASSERT_EQ(added.status, 201) << added.body;
    mp().fault({{"key", key}, {"fault", "huge"}});  // 1 GiB without a declared length
    Reply r = call("POST", "/integrations/" + mp_code + "/stores/" + added.json["id"].get<std::string>() + "/sync",
                   std::nullopt, a.token);
    expect_error(r, 502, "sync_failed");
    EXPECT_EQ(r.json["errorCode"], "INVALID_RESPONSE");
    mp().fault({{"key", key}, {"fault", "none"}});
  }
  EXPECT_LT(peak_resident_bytes(s().pid()) - base, 64 * kMiB);
}

// The adapters in this process against the stand-in, which sends a byte every half second: neither the stall
// check (no byte for 10 s) nor a per-read time-out ever fires, only the deadline of the run.
TEST(PeerDeadline, AFetchEndsAtItsDeadlineWhileTheAnswerStillTrickles) {
  StandIn mp("marketplaces.py");
  mp.control("seller", {{"marketplace", "wb"}, {"token", "drip-token"}, {"generate", 1}});
  mp.control("seller", {{"marketplace", "ozon"}, {"clientId", "7001"}, {"apiKey", "drip-key"}, {"generate", 1}});
  mp.fault({{"key", "drip-token"}, {"fault", "drip"}});
  mp.fault({{"key", "7001"}, {"fault", "drip"}});
  std::string why;
  const auto endpoint = peers::parse_endpoint(mp.url(), why);
  ASSERT_TRUE(endpoint) << why;
  struct Case {
    const char* what;
    std::shared_ptr<peers::Marketplace> adapter;
    peers::Credentials creds;
  };
  const Case cases[] = {
      {"wildberries", peers::wildberries(*endpoint), {"drip-token", "", ""}},
      {"ozon", peers::ozon(*endpoint), {"", "7001", "drip-key"}},
  };
  constexpr int64_t kDeadlineMs = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Run {
      std::atomic<bool> done{false};
      std::optional<peers::Failure> failure;
      int64_t ended_at = 0;
    };
    auto run = std::make_shared<Run>();
    peers::FetchLimits limits;
    const int64_t started = common::now_ms();
    limits.deadline_ms = started + kDeadlineMs;
    // In a thread of its own, so that a fetch that never ends fails the test instead of hanging it; the stand-in's
    // stop at the end of the test closes its connection.
    std::thread([run, c, limits] {
      peers::Sink sink{[](const std::vector<peers::PeerOrder>&) {}, [](const std::vector<peers::Withdrawal>&) {}};
      run->failure = c.adapter->fetch(c.creds, {}, limits, sink);
      run->ended_at = common::now_ms();
      run->done = true;
    }).detach();
    while (!run->done && common::now_ms() < started + kDeadlineMs + 10000)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(run->done) << "the fetch went on 10 s past its deadline";
    ASSERT_TRUE(run->failure);
    EXPECT_EQ(run->failure->code, "DEADLINE") << run->failure->detail;
    EXPECT_GE(run->ended_at - started, kDeadlineMs - 100);
    EXPECT_LT(run->ended_at - started, kDeadlineMs + 2000);
  }
}

}  // namespace
}  // namespace ilvara::server::test
