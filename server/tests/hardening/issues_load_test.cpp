// The issue list, resolves and shift plans of a company with many overdue orders: bounded, and never in the way
// of other companies' writes while they run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/time.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string overdue_orders(int n) {
  const std::string created = common::iso_time(common::now_ms() - 48 * 3600000LL);
  std::string csv = "externalId,article,createdAt,dueAt\n";
  for (int i = 0; i < n; ++i)
    csv += "L-" + std::to_string(i) + ",A," + created + "," + common::iso_time(common::now_ms() - (i + 1) * 1000LL) + "\n";
  return csv;
}

TEST(IssuesUnderLoad, ALongListIsBoundedAndStallsNoOtherCompany) {
  Server s;
  Account big = register_company(s, "Большая");
  Account other = register_company(s, "Другая");
  for (int part = 0; part < 2; ++part) {
    Reply r = s.call("POST", "/orders/import", Json{{"csv", overdue_orders(12000)}, {"demo", part == 1}}, big.token);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto mine = import_orders(s, other, "externalId,article,createdAt,dueAt\nO-1,A,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n");
  const std::string path = "/orders/" + mine["O-1"]["id"].get<std::string>();

  Reply first = s.call("GET", "/issues", std::nullopt, big.token);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.json.size(), 10000u);  // 24,000 overdue orders, the answer bounded

  std::atomic<bool> done{false};
  std::atomic<int> lists{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        if (s.call("GET", "/issues", std::nullopt, big.token).status == 200) ++lists;
      }
    });
  }
  // Another company's writes while the lists are read: each answered, none waiting for them.
  const char* statuses[] = {"picking", "new"};
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    Reply r = s.call("PATCH", path, Json{{"status", statuses[i % 2]}}, other.token);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(lists.load(), 0);
}

}  // namespace
}  // namespace ilvara::server::test

namespace ilvara::server::test {
namespace {

// Resolving unknown issue ids and computing shift plans for a company with many orders, in a loop from six
// clients: another company's write is answered within 1 s all along (no request holds the write lock while it
// reads a whole company's orders).
TEST(IssuesUnderLoad, ResolvesAndPlansOfABigCompanyHoldNoOneElsesWrite) {
  Server s;
  Account big = register_company(s, "Большая");
  Account other = register_company(s, "Другая");
  for (int part = 0; part < 5; ++part) {
    Reply r = s.call("POST", "/orders/import", Json{{"csv", overdue_orders(12000)}}, big.token);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto mine = import_orders(s, other, "externalId,article,createdAt,dueAt\nO-1,A,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n");
  const std::string path = "/orders/" + mine["O-1"]["id"].get<std::string>();

  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> load;
  for (int t = 0; t < 6; ++t) {
    load.emplace_back([&, t] {
      while (!done) {
        Reply r = t % 2 ? s.call("GET", "/issues/assignment-plan?scope=work", std::nullopt, big.token)
                        : s.call("POST", "/issues/" + new_uuid_text() + "/resolve", std::nullopt, big.token);
        if (r.status == 200 || r.status == 404) ++calls;
      }
    });
  }
  const char* statuses[] = {"picking", "new"};
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    Reply r = s.call("PATCH", path, Json{{"status", statuses[i % 2]}}, other.token);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << "another company's write waited";
  }
  done = true;
  for (auto& t : load) t.join();
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
}  // namespace ilvara::server::test
