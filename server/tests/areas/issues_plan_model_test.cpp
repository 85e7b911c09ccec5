// The shift plan's arithmetic without a server: minutes per order, when workers are free, who takes what.
#include <gtest/gtest.h>

#include "areas/issues/plan_model.h"

namespace ilvara::server::issues {
namespace {

constexpr int64_t kMin = 60000;

TEST(PlanModel, MinutesPerOrderByBasis) {
  struct Case {
    const char* what;
    std::optional<int> given;
    std::vector<int64_t> picking_ms;
    double minutes;
    const char* basis;
    int64_t count;
  };
  const Case cases[] = {
      {"nothing measured", std::nullopt, {}, 10, "assumption", 0},
      {"four measured are too few", std::nullopt, {2 * kMin, 2 * kMin, 2 * kMin, 2 * kMin}, 10, "assumption", 4},
      {"median of five", std::nullopt, {1 * kMin, 9 * kMin, 3 * kMin, 2 * kMin, 4 * kMin}, 3, "history", 5},
      {"median of six, rounded to 0.1", std::nullopt, {kMin, kMin, 2 * kMin, 3 * kMin, 5 * kMin, 8 * kMin}, 2.5,
       "history", 6},
      {"clicks and forgotten orders are left out",
       std::nullopt,
       {1000, 29999, 4 * 3600 * kMin / 60 + 1, kMin, kMin, 90000, 90000, 90000},
       1.5,
       "history",
       5},
      {"bounds kept", std::nullopt, {30000, 30000, 30000, 4 * 3600000, 4 * 3600000}, 0.5, "history", 5},
      {"given wins", 7, {kMin, kMin, kMin, kMin, kMin}, 7, "manual", 5},
  };
  for (const auto& c : cases) {
    Duration d = minutes_per_order(c.given, c.picking_ms);
    EXPECT_DOUBLE_EQ(d.minutes, c.minutes) << c.what;
    EXPECT_EQ(d.basis, c.basis) << c.what;
    EXPECT_EQ(d.history_count, c.count) << c.what;
  }
}

TEST(PlanModel, WorkersFinishTheirOpenOrdersFirst) {
  const int64_t now = 1'000'000'000;
  EXPECT_EQ(free_at({}, 10, now), now);
  EXPECT_EQ(free_at({std::nullopt, std::nullopt}, 10, now), now + 20 * kMin);
  // Picking for 4 minutes of 10: 6 left; picking for longer than the estimate: nothing left.
  EXPECT_EQ(free_at({now - 4 * kMin}, 10, now), now + 6 * kMin);
  EXPECT_EQ(free_at({now - 25 * kMin, std::nullopt}, 10, now), now + 10 * kMin);
  EXPECT_EQ(free_at({std::nullopt}, 2.5, now), now + 150000);
}

TEST(PlanModel, OrdersGoToTheWorkerFreeFirst) {
  const int64_t now = 1'000'000'000;
  // Deadlines nearest first: one overdue, then 15 and 25 minutes ahead.
  const std::vector<int64_t> due = {now - kMin, now + 15 * kMin, now + 25 * kMin};
  auto one = place(due, {now}, 10);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].projected_at, now + 10 * kMin);
  EXPECT_EQ(one[2].projected_at, now + 30 * kMin);
  for (const auto& p : one) EXPECT_EQ(p.worker, 0);
  EXPECT_TRUE(one[0].at_risk && one[1].at_risk && one[2].at_risk);
  // With a second worker free at once only the overdue order stays at risk.
  auto two = place(due, {now, now}, 10);
  EXPECT_EQ(two[0].worker, 0);  // a tie goes to the earlier worker
  EXPECT_EQ(two[1].worker, 1);
  EXPECT_EQ(two[2].worker, 0);
  EXPECT_TRUE(two[0].at_risk);
  EXPECT_FALSE(two[1].at_risk);
  EXPECT_FALSE(two[2].at_risk);
  // A worker still busy for 20 minutes gets the order only after the free one has taken two.
  auto busy = place(due, {now + 20 * kMin, now}, 10);
  EXPECT_EQ(busy[0].worker, 1);
  EXPECT_EQ(busy[1].worker, 1);
  EXPECT_EQ(busy[2].worker, 0);
  EXPECT_EQ(busy[2].projected_at, now + 30 * kMin);
  EXPECT_TRUE(busy[2].at_risk);
  // Ready exactly at the deadline is in time.
  EXPECT_FALSE(place({now + 10 * kMin}, {now}, 10)[0].at_risk);
  // Without workers nobody takes anything and everything is at risk.
  for (const auto& p : place(due, {}, 10)) {
    EXPECT_EQ(p.worker, -1);
    EXPECT_TRUE(p.at_risk);
  }
}

}  // namespace
}  // namespace ilvara::server::issues
