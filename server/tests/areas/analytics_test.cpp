// The analytics summary against a small company whose every count is known.
#include <gtest/gtest.h>

#include "common/time.h"
#include "db/connection.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

// Sets up one company over HTTP, adjusts the times of two orders straight in the server's database
// file, and compares the summary with counts worked out by hand. The expected figures rest on the
// whole setup, so another order, scan or print job there shifts several assertions further down.
// The last part checks that a worker is refused the summary and that a second company on the same
// server gets zeros and empty lists.
class Analytics : public SharedServerTest<Analytics> {};

constexpr int64_t kMin = 60000;

std::string at(int64_t offset_ms) { return common::iso_time(common::now_ms() + offset_ms); }

// The order counts as created a day ago, and a negative offset puts its deadline in the past: -10
// * kMin is overdue by ten minutes.
std::string row(const std::string& id, int64_t due_offset_ms) {
  return id + ",ART-" + id + "," + at(-24 * 60 * kMin) + "," + at(due_offset_ms) + "\n";
}

TEST_F(Analytics, CountsMatchAKnownCompany) {
  const std::string header = "externalId,article,createdAt,dueAt\n";
  Account owner = register_company(s());
  Account worker = add_member(s(), owner, "worker");
  Account viewer = add_member(s(), owner, "viewer");
  auto o = import_orders(s(), owner,
                         header + row("FAST", 60 * kMin) + row("LATE", 60 * kMin) + row("PICK", -10 * kMin) +
                             row("OLD", -20 * kMin) + row("MINE", 2 * 60 * kMin) + row("SOON", 30 * kMin));
  auto demo = import_orders(s(), owner, header + row("DEMO", 60 * kMin), true);
  auto id = [&](const char* name) { return o[name]["id"].get<std::string>(); };
  auto patch = [&](const std::string& order, const Json& body) {
    // A failed ASSERT inside a lambda leaves only the lambda, so the test would go on and fail
    // again at the counts; the body is printed to show which change was refused.
    ASSERT_EQ(s().call("PATCH", "/orders/" + order, body, owner.token).status, 200) << body;
  };
  // Passing through picking before packed gives these orders both ends of the span that the SQL
  // below rewrites. The demo order is packed too, so that the summary has something to leave out
  // of its processing figures.
  for (const std::string& order : {id("FAST"), id("LATE"), demo["DEMO"]["id"].get<std::string>()}) {
    patch(order, {{"status", "picking"}});
    patch(order, {{"status", "packed"}});
  }
  patch(id("PICK"), {{"status", "picking"}});
  patch(id("MINE"), {{"assigneeId", worker.user_id}});

  // Picking spans of 30 and 90 seconds; LATE packed after its deadline.
  {
    db::Conn file(s().data_dir() + "/ilvara.db");
    // The two status changes come almost together, so the real span is near zero. Counting back
    // from packed_at gives exactly 30 seconds whatever the clock did in between.
    db::Stmt fast(file.raw(), "UPDATE orders SET picking_started_at = packed_at - 30000 WHERE id = ?");
    fast.bind(1, id("FAST")).run();
    // A deadline one millisecond before packing is the smallest possible delay, so this order
    // counts as packed but not as on time.
    db::Stmt late(file.raw(), "UPDATE orders SET picking_started_at = packed_at - 90000, due_at = packed_at - 1 WHERE id = ?");
    late.bind(1, id("LATE")).run();
  }

  Reply w = s().call("POST", "/warehouses", Json{{"name", "Основной"}, {"code", "MAIN"}}, owner.token);
  ASSERT_EQ(w.status, 201) << w.body;
  Reply spare = s().call("POST", "/warehouses", Json{{"name", "Старый"}, {"code", "OLD-1"}}, owner.token);
  ASSERT_EQ(s().call("PATCH", "/warehouses/" + spare.json["id"].get<std::string>(), Json{{"active", false}}, owner.token).status, 200);
  // One open and one packed order in the same warehouse keep its total (2) apart from its open
  // count (1).
  for (const char* name : {"PICK", "FAST"})
    ASSERT_EQ(s().call("PUT", "/orders/" + id(name) + "/warehouse", Json{{"warehouseId", w.json["id"]}}, owner.token).status, 200);
  Reply code = s().call("POST", "/orders/" + id("MINE") + "/codes",
                        Json{{"kind", "internal"}, {"label", "Коробка"}, {"value", "BOX-7"}, {"originalCodeConfirmed", true}},
                        owner.token);
  ASSERT_EQ(code.status, 201) << code.body;
  // The value differs from BOX-7 in case alone, so the comparison must be exact. The refused scan
  // is still recorded and returns below as the one mismatch.
  EXPECT_EQ(s().call("POST", "/orders/" + id("MINE") + "/scan", Json{{"value", "box-7"}}, worker.token).status, 409);
  EXPECT_EQ(s().call("POST", "/orders/" + id("MINE") + "/scan", Json{{"value", "BOX-7"}}, worker.token).status, 200);
  EXPECT_EQ(s().call("POST", "/orders/" + id("MINE") + "/print-jobs", Json{{"codeId", code.json["id"]}, {"printerName", "P"}},
                     owner.token, {{"Idempotency-Key", new_uuid_text()}}).status, 201);

  Reply r = s().call("GET", "/analytics/summary", std::nullopt, viewer.token);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& sum = r.json;
  // Six orders plus the demo one make 7. New are OLD, MINE and SOON; packed are FAST, LATE and
  // DEMO. Overdue leaves out LATE because it is packed, and unassigned counts just the unpacked
  // PICK, OLD and SOON.
  EXPECT_EQ(sum["orders"], (Json{{"total", 7}, {"new", 3}, {"picking", 1}, {"packed", 3}, {"overdue", 2}, {"unassigned", 3}}));
  Reply issues = s().call("GET", "/issues", std::nullopt, owner.token);
  EXPECT_EQ(sum["openIssues"], issues.json.size());
  EXPECT_EQ(sum["openIssues"], 3);  // PICK and OLD overdue, SOON due within the hour
  // The median of 30 and 90 seconds is their mean, 60. DEMO is packed as well but not counted
  // here, hence 2 and not 3.
  EXPECT_EQ(sum["processing"], (Json{{"medianPickingSeconds", 60.0}, {"recordedCompletions", 2}, {"onTime", 1},
                                     {"packedOrders", 2}, {"timedOrders", 2}}));
  EXPECT_EQ(sum["scans"], (Json::array({{{"result", "matched"}, {"total", 1}}, {{"result", "mismatch"}, {"total", 1}}})));
  EXPECT_EQ(sum["printing"], (Json::array({{{"status", "queued"}, {"total", 1}}})));
  ASSERT_EQ(sum["byWarehouse"].size(), 2u);
  EXPECT_EQ(sum["byWarehouse"][0], (Json{{"warehouseId", w.json["id"]}, {"name", "Основной"}, {"active", true}, {"total", 2}, {"open", 1}}));
  // The deactivated warehouse stays in the list with zero orders.
  EXPECT_EQ(sum["byWarehouse"][1]["active"], false);
  EXPECT_EQ(sum["byWarehouse"][1]["total"], 0);
  int64_t history = 0;
  for (const auto& [name, order] : demo)  // the last import's answer lists all seven orders
    history += s().call("GET", "/orders/" + order["id"].get<std::string>() + "/history", std::nullopt, owner.token).json["total"].get<int64_t>();
  // Operations must equal the history entries summed over all orders, the demo one included.
  EXPECT_EQ(sum["operations"], history);
  EXPECT_GT(history, 0);
  EXPECT_LE(std::abs(common::parse_iso_time(sum["asOf"].get<std::string>()).value() - common::now_ms()), 60000);

  EXPECT_EQ(s().call("GET", "/analytics/summary", std::nullopt, worker.token).status, 403);
  // Another company sees nothing of this one.
  Account other = register_company(s(), "Другая");
  Json theirs = s().call("GET", "/analytics/summary", std::nullopt, other.token).json;
  EXPECT_EQ(theirs["orders"]["total"], 0);
  EXPECT_EQ(theirs["openIssues"], 0);
  EXPECT_EQ(theirs["operations"], 0);
  EXPECT_TRUE(theirs["scans"].empty() && theirs["printing"].empty() && theirs["byWarehouse"].empty());
  EXPECT_TRUE(theirs["processing"]["medianPickingSeconds"].is_null());
}

}  // namespace
}  // namespace ilvara::server::test
