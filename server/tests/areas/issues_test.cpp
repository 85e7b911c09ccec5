// Issues over HTTP: derived from deadlines, closed by packing and moved deadlines, resolved by managers.
#include <gtest/gtest.h>

#include <chrono>

#include "common/time.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

class Issues : public SharedServerTest<Issues> {};

std::string iso(int64_t offset_ms) { return common::iso_time(common::now_ms() + offset_ms); }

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

}  // namespace
}  // namespace ilvara::server::test
