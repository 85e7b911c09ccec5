// The server killed with SIGKILL in the middle of a burst of writes keeps every change it acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "db/connection.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

using db::Conn;
using db::Stmt;

size_t acknowledged_before(std::mutex& mu, const std::map<std::string, std::string>& acknowledged) {
  std::lock_guard<std::mutex> lock(mu);
  return acknowledged.size();
}

TEST(Durability, SigkillDuringWritesLosesNoAcknowledgedChange) {
  Server s;
  Account owner = register_company(s);
  std::map<std::string, std::string> acknowledged;  // externalId -> status the server confirmed
  std::mutex mu;
  int imports_acknowledged = 0;

  for (int cycle = 0; cycle < 3; ++cycle) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w) {
      writers.emplace_back([&, w] {
        std::string last_id;
        std::string last_external;
        for (int n = 0; !stop; ++n) {
          try {
            std::string external = "C" + std::to_string(cycle) + "-W" + std::to_string(w) + "-" + std::to_string(n);
            Reply r = s.call("POST", "/orders/import",
                             Json{{"csv", "externalId,article,createdAt,dueAt\n" + external +
                                              ",ART,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n"}},
                             owner.token);
            if (r.status != 200 || r.json["imported"] != 1) continue;
            {
              std::lock_guard<std::mutex> lock(mu);
              acknowledged[external] = "new";
              ++imports_acknowledged;
            }
            if (!last_external.empty()) {
              // Change the previous order as well, so that updates are in flight too.
              Reply page = s.call("GET", "/orders/page?q=" + last_external, std::nullopt, owner.token);
              if (page.status != 200 || page.json["items"].empty()) continue;
              std::string id = page.json["items"][0]["id"];
              Reply p = s.call("PATCH", "/orders/" + id, Json{{"status", "packed"}}, owner.token);
              if (p.status == 200) {
                std::lock_guard<std::mutex> lock(mu);
                acknowledged[last_external] = "packed";
              }
            }
            last_external = external;
          } catch (const std::exception&) {
            return;  // the server is gone
          }
        }
      });
    }
    // Kill it mid-burst: once a fair number of writes were answered (however slow the machine is).
    auto started = std::chrono::steady_clock::now();
    const size_t target = acknowledged_before(mu, acknowledged) + 60;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500) &&
          acknowledged_before(mu, acknowledged) >= target)
        break;
    }
    s.kill9();
    stop = true;
    for (auto& t : writers) t.join();

    s.start();
    Reply all = s.call("GET", "/orders", std::nullopt, owner.token);  // sessions survive too
    ASSERT_EQ(all.status, 200) << all.body;
    // Read from the file itself: the list answer is capped at 1,000 orders, which a fast burst can pass.
    Conn c(s.data_dir() + "/ilvara.db");
    std::map<std::string, std::string> stored;
    {
      Stmt rows(c.raw(), "SELECT external_id, status FROM orders");
      while (rows.step()) stored[rows.text(0)] = rows.text(1);
    }
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_FALSE(acknowledged.empty());
    for (const auto& [external, status] : acknowledged) {
      auto it = stored.find(external);
      ASSERT_NE(it, stored.end()) << "lost order " << external << " after cycle " << cycle;
      if (status == "packed") {
        EXPECT_EQ(it->second, "packed") << external;
      }
    }
    // Every stored change came with its audit entry in the same transaction: nothing half-written.
    Stmt q(c.raw(),
           "SELECT (SELECT COUNT(*) FROM orders), (SELECT SUM(json_extract(details, '$.imported')) FROM audit WHERE "
           "action = 'orders.imported'), (SELECT COUNT(*) FROM orders WHERE status = 'packed'), (SELECT COUNT(*) FROM "
           "audit WHERE action = 'order.status_changed')");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.int64(0), q.int64(1));
    EXPECT_EQ(q.int64(2), q.int64(3));
    EXPECT_GE(static_cast<int>(stored.size()), imports_acknowledged);
  }

  s.stop();
  Conn c(s.data_dir() + "/ilvara.db");
  Stmt q(c.raw(), "PRAGMA integrity_check");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.text(0), "ok");
}

}  // namespace
}  // namespace ilvara::server::test
