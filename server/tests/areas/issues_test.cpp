// Issues over HTTP: derived from deadlines, closed by packing and moved deadlines, resolved by managers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/time.h"
#include "db/connection.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

class Issues : public SharedServerTest<Issues> {};

std::string iso(int64_t offset_ms) { return common::iso_time(common::now_ms() + offset_ms); }
constexpr int64_t kHour = 3600000;

std::map<std::string, Json> by_number(const Reply& issues) {
  std::map<std::string, Json> out;
  for (const auto& i : issues.json) out[i["externalId"]] = i;
  return out;
}

TEST_F(Issues, IssuesComeFromDeadlinesAndCanBeResolved) {
  Account owner = register_company(s());
  Account worker = add_member(s(), owner, "worker");
  std::string csv = "externalId,article,createdAt,dueAt\n";
  csv += "LATE,A," + iso(-7200000) + "," + iso(-60000) + "\n";
  csv += "SOON,A," + iso(-7200000) + "," + iso(30 * 60000) + "\n";
  csv += "LATER,A," + iso(-7200000) + "," + iso(3 * 3600000) + "\n";
  auto orders = import_orders(s(), owner, csv);
  Reply issues = s().call("GET", "/issues", std::nullopt, worker.token);
  ASSERT_EQ(issues.status, 200);
  ASSERT_EQ(issues.json.size(), 2u) << issues.body;
  std::map<std::string, Json> by_order;
  for (const auto& i : issues.json) by_order[i["externalId"]] = i;
  EXPECT_EQ(by_order["LATE"]["kind"], "overdue");
  EXPECT_EQ(by_order["SOON"]["kind"], "due_soon");
  EXPECT_EQ(by_order["SOON"]["orderId"], orders["SOON"]["id"]);
  EXPECT_EQ(by_order["SOON"]["deadlineAt"], orders["SOON"]["dueAt"]);
  EXPECT_FALSE(by_order["SOON"]["message"].get<std::string>().empty());

  std::string late = by_order["LATE"]["id"];
  EXPECT_EQ(s().call("POST", "/issues/" + late + "/resolve", std::nullopt, worker.token).status, 403);
  EXPECT_EQ(s().call("POST", "/issues/" + late + "/resolve", std::nullopt, owner.token).status, 200);
  // Packing an order closes its issue as well; a resolved issue does not come back.
  ASSERT_EQ(s().call("PATCH", "/orders/" + orders["SOON"]["id"].get<std::string>(), Json{{"status", "packed"}},
                     owner.token).status, 200);
  EXPECT_TRUE(s().call("GET", "/issues", std::nullopt, owner.token).json.empty());
  // A deadline moved into the next hour opens a new issue.
  ASSERT_EQ(s().call("PATCH", "/orders/" + orders["LATER"]["id"].get<std::string>(), Json{{"dueAt", iso(10 * 60000)}},
                     owner.token).status, 200);
  Reply again = s().call("GET", "/issues", std::nullopt, owner.token);
  ASSERT_EQ(again.json.size(), 1u);
  EXPECT_EQ(again.json[0]["externalId"], "LATER");
  EXPECT_EQ(s().call("POST", "/issues/" + new_uuid_text() + "/resolve", std::nullopt, owner.token).status, 404);
}

// The clock alone opens issues (no write happens when a deadline comes near or passes), and reading the list
// writes nothing: the database's data_version, seen from another connection, stays the same.
TEST_F(Issues, TheClockAloneOpensIssuesAndReadingWritesNothing) {
  Account owner = register_company(s());
  Account other = register_company(s(), "Другая компания");
  std::string csv = "externalId,article,createdAt,dueAt\n";
  csv += "EDGE,A," + iso(-kHour) + "," + iso(kHour + 3000) + "\n";  // within the hour 3 s from now
  csv += "NEAR,A," + iso(-kHour) + "," + iso(3000) + "\n";          // overdue 3 s from now
  auto orders = import_orders(s(), owner, csv);
  db::Conn file(s().data_dir() + "/ilvara.db");
  auto data_version = [&file] {
    db::Stmt q(file.raw(), "PRAGMA data_version");
    q.step();
    return q.int64(0);
  };
  const int64_t before = data_version();
  auto first = by_number(s().call("GET", "/issues", std::nullopt, owner.token));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first["NEAR"]["kind"], "due_soon");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  auto later = by_number(s().call("GET", "/issues", std::nullopt, owner.token));
  EXPECT_EQ(data_version(), before) << "GET /issues wrote to the database";
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later["EDGE"]["kind"], "due_soon");
  EXPECT_EQ(later["NEAR"]["kind"], "overdue");
  EXPECT_NE(later["NEAR"]["id"], first["NEAR"]["id"]);
  // Begun by the clock: at an hour before the deadline, and at the deadline.
  int64_t edge_due = *common::parse_iso_time(later["EDGE"]["deadlineAt"].get<std::string>());
  EXPECT_EQ(later["EDGE"]["createdAt"], common::iso_time(edge_due - kHour));
  EXPECT_EQ(later["NEAR"]["createdAt"], later["NEAR"]["deadlineAt"]);
  // The same identifiers on every read, and they can be resolved although no row was written for them.
  auto again = by_number(s().call("GET", "/issues", std::nullopt, owner.token));
  EXPECT_EQ(again["EDGE"]["id"], later["EDGE"]["id"]);
  EXPECT_EQ(again["NEAR"]["id"], later["NEAR"]["id"]);
  std::string edge = later["EDGE"]["id"];
  EXPECT_EQ(s().call("POST", "/issues/" + edge + "/resolve", std::nullopt, other.token).status, 404);
  EXPECT_EQ(s().call("POST", "/issues/" + edge + "/resolve", std::nullopt, owner.token).status, 200);
  EXPECT_EQ(s().call("POST", "/issues/" + edge + "/resolve", std::nullopt, owner.token).json["id"], edge);
  auto after = by_number(s().call("GET", "/issues", std::nullopt, owner.token));
  EXPECT_EQ(after.size(), 1u);
  EXPECT_EQ(after.count("EDGE"), 0u);
  int resolutions = 0;
  for (const auto& e : s().call("GET", "/audit", std::nullopt, owner.token).json)
    if (e["code"] == "issue.resolved") ++resolutions;
  EXPECT_EQ(resolutions, 1);
  EXPECT_TRUE(s().call("GET", "/issues", std::nullopt, other.token).json.empty());
}

// An issue that holds at a change of its order begins at that change; packing ends it and taking the order back
// from packed begins it again, unless it was resolved.
TEST_F(Issues, ChangesOfOrdersBeginIssuesAtTheirTime) {
  Account owner = register_company(s());
  std::string csv = "externalId,article,createdAt,dueAt\n";
  csv += "LATE,A," + iso(-3 * kHour) + "," + iso(-2 * kHour) + "\n";
  csv += "DONE,A," + iso(-3 * kHour) + "," + iso(-2 * kHour) + "\n";
  const int64_t t0 = common::now_ms();
  auto orders = import_orders(s(), owner, csv);
  const int64_t t1 = common::now_ms();
  auto list = by_number(s().call("GET", "/issues", std::nullopt, owner.token));
  ASSERT_EQ(list.size(), 2u);
  int64_t detected = *common::parse_iso_time(list["LATE"]["createdAt"].get<std::string>());
  EXPECT_GE(detected, t0);  // the import, not the deadline two hours ago
  EXPECT_LE(detected, t1);
  ASSERT_EQ(s().call("POST", "/issues/" + list["DONE"]["id"].get<std::string>() + "/resolve", std::nullopt,
                     owner.token).status, 200);
  for (const char* number : {"LATE", "DONE"}) {
    std::string path = "/orders/" + orders[number]["id"].get<std::string>();
    ASSERT_EQ(s().call("PATCH", path, Json{{"status", "packed"}}, owner.token).status, 200);
  }
  EXPECT_TRUE(s().call("GET", "/issues", std::nullopt, owner.token).json.empty());
  const int64_t t2 = common::now_ms();
  for (const char* number : {"LATE", "DONE"}) {
    std::string path = "/orders/" + orders[number]["id"].get<std::string>();
    ASSERT_EQ(s().call("PATCH", path, Json{{"status", "picking"}}, owner.token).status, 200);
  }
  auto back = by_number(s().call("GET", "/issues", std::nullopt, owner.token));
  ASSERT_EQ(back.size(), 1u) << "the resolved issue came back";
  EXPECT_EQ(back["LATE"]["id"], list["LATE"]["id"]);
  EXPECT_GE(*common::parse_iso_time(back["LATE"]["createdAt"].get<std::string>()), t2);
}

}  // namespace
}  // namespace ilvara::server::test
