// The shift plan over HTTP: the proposal and its forecast, the minutes per order, and applying: all or nothing,
// single use, refused as stale once an order or a worker changed, one winner among concurrent applications.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/time.h"
#include "db/connection.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

// Asks for a shift plan over HTTP, applies it, and checks the outcome through the order list and
// the audit trail. A GET returns a forecast and, when there is something to assign, items with a
// plan ID; a POST sends that ID back with the queue and minutes the plan was asked for. Each test
// registers its own company, so its orders, workers and history start empty. Due times are set
// relative to the current clock, while projected times are measured from the model time in the
// forecast.
class Plan : public SharedServerTest<Plan> {};

constexpr int64_t kMin = 60000;

// One CSV line in the column order of kHeader, ending in a newline so that rows can be joined with
// +. The creation time is an hour ago; a negative due_in_ms gives an order that is already
// overdue.
std::string row(const std::string& number, int64_t due_in_ms) {
  return number + ",A," + common::iso_time(common::now_ms() - 3600000) + "," +
         common::iso_time(common::now_ms() + due_in_ms) + "\n";
}
const std::string kHeader = "externalId,article,createdAt,dueAt\n";

// The minutes parameter is left out when none is given, which lets the server choose the basis
// itself (history or assumption).
std::string query(const std::string& scope, std::optional<int> minutes = std::nullopt) {
  return "/issues/assignment-plan?scope=" + scope + (minutes ? "&minutesPerOrder=" + std::to_string(*minutes) : "");
}

// The scope and minutes must be those the plan was requested with, or the server refuses it with
// "other_input". A plan from query("work", 7) therefore needs "work" and 7 here too.
Reply apply(Server& s, const Account& who, const Json& plan, const std::string& scope = "work",
            std::optional<int> minutes = std::nullopt) {
  Json body = {{"scope", scope}, {"planId", plan.value("planId", "")}};
  if (minutes) body["minutesPerOrder"] = *minutes;
  return s.call("POST", "/issues/assignment-plan", body, who.token);
}

int64_t ms(const Json& iso_text) { return *common::parse_iso_time(iso_text.get<std::string>()); }

// Assignees of the company's orders by number (empty text for none).
std::map<std::string, std::string> assignees(Server& s, const Account& a) {
  std::map<std::string, std::string> out;
  for (const auto& o : s.call("GET", "/orders", std::nullopt, a.token).json)
    out[o["externalId"]] = o["assigneeId"].is_null() ? "" : o["assigneeId"].get<std::string>();
  return out;
}

// One entry is written per order the plan assigned, so the count equals the number of assignments.
// Entries without a planId fall back to an empty text and do not match.
int audit_entries_of_plan(Server& s, const Account& a, const std::string& plan_id) {
  int n = 0;
  for (const auto& e : s.call("GET", "/audit", std::nullopt, a.token).json)
    if (e["code"] == "order.assignee_changed" && e["data"].value("planId", "") == plan_id) ++n;
  return n;
}

TEST_F(Plan, ProposesTheUrgentOrdersAndForecastsTheRisk) {
  Account owner = register_company(s());
  // LATER, due in three hours, is the control: it never counts as urgent. The other five are
  // overdue or due within 25 minutes.
  std::string csv = kHeader + row("LATE", -5 * kMin) + row("D15", 15 * kMin) + row("D25", 25 * kMin) +
                    row("LATER", 3 * 3600000) + row("MINE", -20 * kMin) + row("DONE", -30 * kMin);
  auto orders = import_orders(s(), owner, csv);
  // The last argument puts this order into the demo queue. The work figures below must not include
  // it.
  import_orders(s(), owner, kHeader + row("DEMO", -kMin), true);

  // No worker yet: nothing is proposed, everything is at risk.
  Reply none = s().call("GET", query("work"), std::nullopt, owner.token);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.json["availableWorkers"], false);
  EXPECT_TRUE(none.json["items"].empty());
  EXPECT_FALSE(none.json.contains("planId"));
  // At risk are LATE, D15, D25, MINE and DONE; overdue are the three of them with a negative
  // offset: LATE, MINE and DONE.
  EXPECT_EQ(none.json["forecast"]["riskNow"], 5);
  EXPECT_EQ(none.json["forecast"]["overdueCount"], 3);

  Account worker = add_member(s(), owner, "worker");
  // Neither the manager nor the viewer may receive orders: every item below must name the worker.
  Account manager = add_member(s(), owner, "manager");
  add_member(s(), owner, "viewer");
  // A failed ASSERT leaves only this lambda, not the test.
  auto patch = [&](const char* number, const Json& body) {
    ASSERT_EQ(s().call("PATCH", "/orders/" + orders[number]["id"].get<std::string>(), body, owner.token).status, 200);
  };
  patch("MINE", {{"assigneeId", worker.user_id}});  // the worker's own open order comes first: 10 minutes
  patch("DONE", {{"status", "packed"}});

  Reply plan = s().call("GET", query("work"), std::nullopt, manager.token);
  ASSERT_EQ(plan.status, 200) << plan.body;
  const Json& f = plan.json["forecast"];
  EXPECT_EQ(plan.json["scope"], "work");
  EXPECT_EQ(plan.json["availableWorkers"], true);
  EXPECT_EQ(f["minutesPerOrder"], 10);
  EXPECT_EQ(f["durationBasis"], "assumption");
  EXPECT_EQ(f["historyCount"], 0);
  // The forecast now covers the unassigned open orders: MINE has an assignee and DONE is packed,
  // so LATE is the one overdue order left.
  EXPECT_EQ(f["overdueCount"], 1);
  EXPECT_EQ(f["riskNow"], 3);
  // A second worker starts with nothing to finish: LATE ends after 10 minutes and is late anyway,
  // D15 ends after 20 and misses its 15, D25 also ends after 20 and keeps its 25.
  EXPECT_EQ(f["riskWithExtraWorker"], 2);  // the extra worker saves D25 only
  const int64_t model = ms(f["modelAt"]);
  ASSERT_EQ(plan.json["items"].size(), 3u) << plan.body;
  const char* numbers[] = {"LATE", "D15", "D25"};
  for (size_t i = 0; i < 3; ++i) {
    const Json& item = plan.json["items"][i];
    EXPECT_EQ(item["externalId"], numbers[i]);
    EXPECT_EQ(item["orderId"], orders[numbers[i]]["id"]);
    EXPECT_EQ(item["dueAt"], orders[numbers[i]]["dueAt"]);
    EXPECT_EQ(item["source"], "csv");
    EXPECT_EQ(item["assigneeEmail"], worker.email);
    EXPECT_EQ(item["assigneeId"], worker.user_id);
    // MINE takes the first 10 minutes, then each order adds 10: LATE ends at 20, D15 at 30 and D25
    // at 40, all past their deadlines. Measuring from modelAt keeps the time spent on requests out
    // of the result.
    EXPECT_EQ(ms(item["projectedAt"]) - model, static_cast<int64_t>(20 + 10 * i) * kMin);
    EXPECT_EQ(item["atRisk"], true);
  }
  // Asking for further plans does not cancel the first: the plan fetched before this one is still
  // applied below.
  Reply manual = s().call("GET", query("work", 7), std::nullopt, owner.token);
  EXPECT_EQ(manual.json["forecast"]["minutesPerOrder"], 7);
  EXPECT_EQ(manual.json["forecast"]["durationBasis"], "manual");
  Reply demo = s().call("GET", query("demo"), std::nullopt, owner.token);
  ASSERT_EQ(demo.json["items"].size(), 1u);
  EXPECT_EQ(demo.json["items"][0]["externalId"], "DEMO");

  // The manager asked for this plan and the owner applies it, so a plan is not tied to the member
  // who requested it.
  Reply applied = apply(s(), owner, plan.json);
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(applied.json["assigned"], 3);
  auto now = assignees(s(), owner);
  for (const char* number : numbers) EXPECT_EQ(now[number], worker.user_id) << number;
  EXPECT_EQ(now["LATER"], "");
  EXPECT_EQ(audit_entries_of_plan(s(), owner, plan.json["planId"].get<std::string>()), 3);
  // The orders have changed as well by now, but the reason must be "used": a plan's own earlier
  // application takes precedence over changed orders.
  Reply again = apply(s(), manager, plan.json);
  expect_error(again, 409, "plan_stale");
  EXPECT_EQ(again.json["reason"], "used");
  // Nothing urgent is left unassigned; the manual plan covered the same orders and is stale now.
  Reply after = s().call("GET", query("work"), std::nullopt, owner.token);
  EXPECT_TRUE(after.json["items"].empty());
  EXPECT_FALSE(after.json.contains("planId"));
  // The 7 minutes are passed again so that the inputs match and the refusal comes from the orders.
  EXPECT_EQ(apply(s(), owner, manual.json, "work", 7).json["reason"], "order_changed");
}

TEST_F(Plan, RefusesBadQueriesAndBodies) {
  Account owner = register_company(s());
  // The first query has no scope at all. The values 0 and 121 probe both ends of the range, and
  // the last one shows that an empty minutes value is refused instead of being treated as absent.
  for (const char* q : {"", "?scope=all", "?scope=work&minutesPerOrder=0", "?scope=work&minutesPerOrder=121",
                        "?scope=work&minutesPerOrder=2.5", "?scope=work&minutesPerOrder=abc",
                        "?scope=work&minutesPerOrder=-1", "?scope=work&minutesPerOrder="})
    expect_error(s().call("GET", std::string("/issues/assignment-plan") + q, std::nullopt, owner.token), 400,
                 "invalid_input");
  // A well-formed ID, so that the bodies using it fail for their other fields.
  const std::string plan = new_uuid_text();
  for (const Json& body : {Json::object(), Json{{"scope", "work"}, {"planId", "x"}},
                           Json{{"scope", "all"}, {"planId", plan}},
                           Json{{"scope", "work"}, {"planId", plan}, {"minutesPerOrder", 2.5}},
                           Json{{"scope", "work"}, {"planId", plan}, {"minutesPerOrder", 0}},
                           Json{{"scope", "work"}, {"planId", plan}, {"extra", 1}}})
    expect_error(s().call("POST", "/issues/assignment-plan", body, owner.token), 400, "invalid_input");
  // The same ID with valid fields passes validation and fails at the lookup, hence 404 and not
  // 400.
  expect_error(s().call("POST", "/issues/assignment-plan", Json{{"scope", "work"}, {"planId", plan}}, owner.token),
               404, "not_found");
}

// A plan is applied whole or not at all: every case changes the second order of the plan (or its worker), after
// the first would already have been assigned, and the refusal leaves the first unassigned too.
TEST_F(Plan, AStalePlanChangesNothing) {
  // The text in what selects the change made in the loop and names the case in failure output;
  // reason is the refusal expected for it.
  struct Case {
    const char* what;
    const char* reason;
  };
  const Case cases[] = {{"status changed", "order_changed"},   {"assigned by hand", "order_changed"},
                        {"deadline moved", "order_changed"},   {"worker removed", "worker_unavailable"},
                        {"other queue", "other_input"},        {"other minutes", "other_input"},
                        {"other plan applied first", "order_changed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new company per case keeps the changes of one case from affecting the next.
    Account owner = register_company(s());
    Account first = add_member(s(), owner, "worker");
    Account second = add_member(s(), owner, "worker");
    auto orders = import_orders(s(), owner, kHeader + row("A", -10 * kMin) + row("B", -5 * kMin));
    const std::string b = "/orders/" + orders["B"]["id"].get<std::string>();
    Json plan = s().call("GET", query("work"), std::nullopt, owner.token).json;
    ASSERT_EQ(plan["items"].size(), 2u);
    // A goes to the first worker and B to the second. The "worker removed" case relies on this, as
    // it deletes the second worker to invalidate B.
    ASSERT_EQ(plan["items"][1]["assigneeId"], second.user_id);
    std::string scope = "work";
    std::optional<int> minutes;
    std::string what = c.what;
    // Stays 200 for the cases that send no change here, so the shared check below passes for them.
    int changed = 200;
    if (what == "status changed") changed = s().call("PATCH", b, Json{{"status", "picking"}}, owner.token).status;
    if (what == "assigned by hand")
      changed = s().call("PATCH", b, Json{{"assigneeId", first.user_id}}, owner.token).status;
    // B moves from five minutes overdue to due now and stays urgent, so the refusal comes from the
    // changed deadline itself.
    if (what == "deadline moved")
      changed = s().call("PATCH", b, Json{{"dueAt", common::iso_time(common::now_ms())}}, owner.token).status;
    if (what == "worker removed")
      changed = s().call("DELETE", "/members/" + second.user_id, std::nullopt, owner.token).status;
    ASSERT_EQ(changed, 200);
    if (what == "other queue") scope = "demo";
    if (what == "other minutes") minutes = 5;
    std::string winner;
    if (what == "other plan applied first") {
      // A plan with 12 minutes covers the same two orders under another ID. Applying it first
      // leaves the original plan unused but its orders changed.
      Json other = s().call("GET", query("work", 12), std::nullopt, owner.token).json;
      ASSERT_EQ(apply(s(), owner, other, "work", 12).status, 200);
      winner = other["planId"].get<std::string>();
    }
    Reply r = apply(s(), owner, plan, scope, minutes);
    expect_error(r, 409, "plan_stale");
    EXPECT_EQ(r.json["reason"], c.reason);
    EXPECT_EQ(audit_entries_of_plan(s(), owner, plan["planId"].get<std::string>()), 0);
    auto now = assignees(s(), owner);
    // Without a winner A must be untouched. With one, A belongs to the first worker through the
    // other plan, which accounts for both audit entries.
    if (winner.empty()) {
      EXPECT_EQ(now["A"], "");
    } else {
      EXPECT_EQ(now["A"], first.user_id);
      EXPECT_EQ(audit_entries_of_plan(s(), owner, winner), 2);
    }
    // A refusal for the wrong input does not use the plan up.
    if (std::string(c.reason) == "other_input") {
      EXPECT_EQ(apply(s(), owner, plan).json["assigned"], 2);
    }
  }
}

// Concurrent applications: of one plan exactly one wins; of two plans over the same orders exactly one wins;
// no order is assigned twice.
TEST_F(Plan, ConcurrentApplicationsHaveOneWinner) {
  Account owner = register_company(s());
  Account manager = add_member(s(), owner, "manager");
  add_member(s(), owner, "worker");
  add_member(s(), owner, "worker");
  std::string csv = kHeader;
  // C0 is due now and C5 five minutes ago, so all six are urgent and belong to the plan.
  for (int i = 0; i < 6; ++i) csv += row("C" + std::to_string(i), -i * kMin);
  import_orders(s(), owner, csv);
  Json plan = s().call("GET", query("work"), std::nullopt, owner.token).json;
  ASSERT_EQ(plan["items"].size(), 6u);

  auto race = [&](const std::vector<Json>& plans) {
    // Sized before the threads start: each thread writes its own element, so no lock is needed and
    // the vector never reallocates under them.
    std::vector<Reply> replies(plans.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < plans.size(); ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        replies[i] = apply(s(), i % 2 ? manager : owner, plans[i]);
      });
    // Released once every thread exists, so that the requests overlap instead of running in order
    // of thread creation.
    go = true;
    for (auto& t : threads) t.join();
    return replies;
  };
  int won = 0;
  // Eight copies of one plan, sent in turn as owner and manager. The seven losers must hear
  // "used", even though the orders have changed too.
  for (const Reply& r : race(std::vector<Json>(8, plan))) {
    if (r.status == 200) {
      ++won;
      EXPECT_EQ(r.json["assigned"], 6);
    } else {
      expect_error(r, 409, "plan_stale");
      EXPECT_EQ(r.json["reason"], "used");
    }
  }
  EXPECT_EQ(won, 1);
  // Six entries for eight requests: the losers left no assignment behind.
  EXPECT_EQ(audit_entries_of_plan(s(), owner, plan["planId"].get<std::string>()), 6);

  csv = kHeader;
  // The six earlier orders already have assignees, so both new plans hold just these four.
  for (int i = 0; i < 4; ++i) csv += row("N" + std::to_string(i), -i * kMin);
  import_orders(s(), owner, csv);
  Json p = s().call("GET", query("work"), std::nullopt, owner.token).json;
  Json q = s().call("GET", query("work"), std::nullopt, manager.token).json;
  ASSERT_EQ(p["items"].size(), 4u);
  ASSERT_NE(p["planId"], q["planId"]);
  auto replies = race({p, q});
  EXPECT_EQ((replies[0].status == 200) + (replies[1].status == 200), 1) << replies[0].body << replies[1].body;
  for (const Reply& r : replies) {
    if (r.status != 200) {
      // The losing plan was never applied itself, so its reason is the changed orders and not
      // "used".
      EXPECT_EQ(r.json["reason"], "order_changed");
    }
  }
  // The sum is checked because either plan may win; 4 means that each order was assigned once.
  EXPECT_EQ(audit_entries_of_plan(s(), owner, p["planId"].get<std::string>()) +
                audit_entries_of_plan(s(), owner, q["planId"].get<std::string>()), 4);
  for (const auto& [number, assignee] : assignees(s(), owner)) EXPECT_NE(assignee, "") << number;
}

// The minutes per order come from the queue's own history of assembly times once there are enough of them.
TEST_F(Plan, MinutesComeFromTheQueuesHistory) {
  Account owner = register_company(s());
  add_member(s(), owner, "worker");
  std::string csv = kHeader + row("NOW", -kMin);
  // The history orders are due in a day, so they do not compete with NOW for a place in the plan.
  for (int i = 2; i <= 6; ++i) csv += row("H" + std::to_string(i), 24 * 3600000);
  auto orders = import_orders(s(), owner, csv);
  // A second connection to the server's database file, used to set assembly times without waiting
  // for real minutes to pass.
  db::Conn file(s().data_dir() + "/ilvara.db");
  for (int i = 2; i <= 6; ++i) {
    const std::string id = orders["H" + std::to_string(i)]["id"];
    // Both steps are needed: packing sets the packed_at from which the update below counts back.
    for (const char* status : {"picking", "packed"})
      ASSERT_EQ(s().call("PATCH", "/orders/" + id, Json{{"status", status}}, owner.token).status, 200);
    // i minutes from the start of picking to packing
    db::Stmt u(file.raw(), "UPDATE orders SET picking_started_at = packed_at - ? WHERE id = ?");
    u.bind(1, int64_t{i} * kMin).bind(2, id).run();
  }
  Json plan = s().call("GET", query("work"), std::nullopt, owner.token).json;
  EXPECT_EQ(plan["forecast"]["durationBasis"], "history");
  // The times are 2, 3, 4, 5 and 6 minutes; their mean and their median are both 4.
  EXPECT_EQ(plan["forecast"]["minutesPerOrder"], 4);
  EXPECT_EQ(plan["forecast"]["historyCount"], 5);
  ASSERT_EQ(plan["items"].size(), 1u);
  // The worker has no other open order, so NOW ends one order's length after the model time.
  EXPECT_EQ(ms(plan["items"][0]["projectedAt"]) - ms(plan["forecast"]["modelAt"]), 4 * kMin);
  // The history belongs to the work queue; the demo queue has none and falls back to the
  // assumption.
  Json demo = s().call("GET", query("demo"), std::nullopt, owner.token).json;
  EXPECT_EQ(demo["forecast"]["durationBasis"], "assumption");
  EXPECT_EQ(demo["forecast"]["historyCount"], 0);
}

}  // namespace
}  // namespace ilvara::server::test
