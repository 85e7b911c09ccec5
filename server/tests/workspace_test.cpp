// Workspace routes over HTTP: orders, import and export, issues, members, audit, roles and company isolation.
#include <gtest/gtest.h>

#include <chrono>

#include "support.h"
#include "util.h"

namespace ilvara::server::test {
namespace {

// Passing the class itself to the base gives this suite its own server. Its tests share that
// server, so each registers a new company and counts orders, issues and members within it alone.
class Workspace : public SharedServerTest<Workspace> {
 protected:

  // Imports rows "externalId,article,createdAt,dueAt" and returns the orders by external id.
  std::map<std::string, Json> import(const Account& a, const std::string& csv, bool demo = false) {
    // The import answer carries just counts, so the orders and their ids come from a second
    // request, which returns earlier orders of the company too.
    Reply r = s().call("POST", "/orders/import", Json{{"csv", csv}, {"demo", demo}}, a.token);
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::string, Json> out;
    for (const auto& o : s().call("GET", "/orders", std::nullopt, a.token).json) out[o["externalId"]] = o;
    return out;
  }
};

// A time relative to now, for tests that depend on deadlines: iso(-60000) is one minute ago. The
// offset must be in milliseconds.
std::string iso(int64_t offset_ms) { return ilvara::server::iso_time(ilvara::server::now_ms() + offset_ms); }

TEST_F(Workspace, ImportListsPagesAndSearches) {
  Account a = register_company(s());
  std::string csv = "externalId,article,createdAt,dueAt,title\r\n";
  // Creation dates rise with i while deadlines fall: row 1 is due on 30 November and row 30 on 1
  // November. The newest order is therefore also the most urgent, which the sorting cases below
  // rely on. The title is quoted because it contains a comma.
  for (int i = 1; i <= 30; ++i) {
    char line[200];
    std::snprintf(line, sizeof line, "ORD-%02d,ART-%02d,2026-10-%02dT09:00:00Z,2026-11-%02dT12:00:00+03:00,\"Товар, №%d\"\r\n",
                  i, i % 7, i, 31 - i, i);
    csv += line;
  }
  Reply r = s().call("POST", "/orders/import", Json{{"csv", csv}, {"demo", false}}, a.token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, (Json{{"imported", 30}, {"skipped", 0}}));
  // The same file again changes nothing.
  EXPECT_EQ(s().call("POST", "/orders/import", Json{{"csv", csv}}, a.token).json, (Json{{"imported", 0}, {"skipped", 30}}));

  Reply all = s().call("GET", "/orders", std::nullopt, a.token);
  ASSERT_EQ(all.json.size(), 30u);
  EXPECT_EQ(all.json[0]["externalId"], "ORD-30");  // newest first
  EXPECT_EQ(all.json[0]["title"], "Товар, №30");
  EXPECT_EQ(all.json[0]["source"], "csv");
  EXPECT_EQ(all.json[0]["status"], "new");
  // The deadline was sent as 12:00 at +03:00 and comes back in UTC.
  EXPECT_EQ(all.json[0]["dueAt"], "2026-11-01T09:00:00.000Z");
  EXPECT_TRUE(all.json[0]["assigneeId"].is_null());

  // `total` counts all matches before paging. `first` lists just the leading items of the page,
  // except that an empty list demands an empty page.
  struct Case {
    std::string query;
    int total;
    std::vector<std::string> first;
  };
  // Page 2 holds the five orders left after 25. Searching ignores case: "ord-1" finds ORD-10 to
  // ORD-19, and "art-03" finds the rows where i % 7 is 3, that is 3, 10, 17 and 24. "%25" arrives
  // as a percent sign and must match literally, not as a wildcard, while a query of blanks filters
  // nothing. A page past the end is empty but still reports the full total.
  const Case cases[] = {
      {"scope=company&page=1&pageSize=25&sort=created_desc", 30, {"ORD-30", "ORD-29"}},
      {"scope=company&page=2&pageSize=25&sort=created_desc", 30, {"ORD-05", "ORD-04", "ORD-03", "ORD-02", "ORD-01"}},
      {"scope=company&page=1&pageSize=25&sort=due_asc", 30, {"ORD-30", "ORD-29"}},
      {"scope=company&page=1&pageSize=25&sort=created_desc&q=ord-1", 10, {"ORD-19", "ORD-18"}},
      {"scope=company&page=1&pageSize=25&sort=created_desc&q=art-03", 4, {"ORD-24", "ORD-17", "ORD-10", "ORD-03"}},
      {"scope=company&page=1&pageSize=25&sort=created_desc&q=%25", 0, {}},
      {"scope=company&page=1&pageSize=25&sort=created_desc&status=packed", 0, {}},
      {"scope=company&page=1&pageSize=25&sort=created_desc&status=all&q=%20%20", 30, {"ORD-30"}},
      {"scope=company&page=9&pageSize=25&sort=created_desc", 30, {}},
  };
  for (const auto& c : cases) {
    Reply p = s().call("GET", "/orders/page?" + c.query, std::nullopt, a.token);
    ASSERT_EQ(p.status, 200) << c.query << p.body;
    EXPECT_EQ(p.json["total"], c.total) << c.query;
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(p.json["items"][i]["externalId"], c.first[i]) << c.query;
    if (c.first.empty()) {
      EXPECT_TRUE(p.json["items"].empty()) << c.query;
    }
  }
  // Each query breaks one rule and leaves the other parameters out. Their absence is not what is
  // refused, since the company isolation test asks with `q` alone and gets a total.
  const std::string bad[] = {"page=0", "page=x", "pageSize=101", "sort=price", "status=lost", "connectionId=abc",
                             "scope=all", "q=" + std::string(101, 'x')};
  for (const auto& q : bad) EXPECT_EQ(s().call("GET", "/orders/page?" + q, std::nullopt, a.token).status, 400) << q;
}

TEST_F(Workspace, ImportRefusesBadFilesWholly) {
  Account a = register_company(s());
  const std::string head = "externalId,article,createdAt,dueAt\n";
  const std::pair<std::string, const char*> cases[] = {
      {"externalId,article,createdAt\nA,B,2026-10-22T09:00:00Z\n", "dueAt"},
      {head + "A-1,ART,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\nA-2,ART,2026-10-22T09:00:00,2026-10-22T12:00:00Z\n",
       "Строка 3"},
      {head + "A-1,ART,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\nA-1,ART,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n",
       "уже встречался"},
      {head + ",ART,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n", "externalId"},
      {head + "A-1,ART,2026-10-22T09:00:00Z\n", "число полей"},
      {head + "A-1,\"ART,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n", "кавычка"},
      {head, "нет строк"},
      {"   ", "пустой"},
  };
  for (const auto& [csv, fragment] : cases) {
    Reply r = s().call("POST", "/orders/import", Json{{"csv", csv}, {"demo", false}}, a.token);
    EXPECT_EQ(r.status, 400) << csv;
    EXPECT_NE(r.json.value("message", "").find(fragment), std::string::npos) << r.body;
  }
  // Some of the refused files had a valid first row, so an empty list shows that no row is stored
  // before the whole file has passed.
  EXPECT_TRUE(s().call("GET", "/orders", std::nullopt, a.token).json.empty());
  // The header brings the text just over 1 MiB.
  std::string big = head + std::string(1024 * 1024, 'x');
  EXPECT_EQ(s().call("POST", "/orders/import", Json{{"csv", big}}, a.token).status, 400);
  // `demo` must be a JSON boolean; the string "yes" is not converted.
  EXPECT_EQ(s().call("POST", "/orders/import", Json{{"csv", head}, {"demo", "yes"}}, a.token).status, 400);
}

TEST_F(Workspace, DemoImportIsMarkedAndExportIsCsv) {
  Account a = register_company(s());
  // Inside a quoted CSV field a doubled quote stands for one, so the stored article is
  // =HYPERLINK("x").
  auto orders = import(a, "externalId,article,createdAt,dueAt\nD-1,\"=HYPERLINK(\"\"x\"\")\",2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n", true);
  // The check has to stop the test here, because operator[] on the map would quietly insert an
  // empty entry for a missing order.
  ASSERT_EQ(orders.count("D-1"), 1u);
  EXPECT_EQ(orders["D-1"]["demo"], true);
  EXPECT_EQ(orders["D-1"]["source"], "demo");
  Reply csv = s().call("GET", "/orders/export", std::nullopt, a.token);
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.content_type.rfind("text/csv", 0), 0u);
  EXPECT_EQ(csv.body.rfind("id,externalId,article,", 0), 0u);
  // A cell that starts like a formula is exported as text.
  EXPECT_NE(csv.body.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << csv.body;
  // A well-formed id that matches no store is not an error: the export then holds the header line
  // alone, hence a single newline. A malformed id, below, is answered with 400 and JSON instead of
  // CSV.
  Reply filtered = s().call("GET", "/orders/export?connectionId=" + new_uuid_text(), std::nullopt, a.token);
  EXPECT_EQ(filtered.status, 200);
  EXPECT_EQ(std::count(filtered.body.begin(), filtered.body.end(), '\n'), 1);
  Reply bad = s().call("GET", "/orders/export?connectionId=zzz", std::nullopt, a.token);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.content_type.rfind("application/json", 0), 0u);
  EXPECT_TRUE(s().call("GET", "/orders/stores", std::nullopt, a.token).json.is_array());
}

TEST_F(Workspace, OrderChangesFollowRolesAndAreAudited) {
  Account owner = register_company(s());
  Account manager = add_member(s(), owner, "manager");
  Account worker = add_member(s(), owner, "worker");
  Account viewer = add_member(s(), owner, "viewer");
  auto orders = import(owner, "externalId,article,createdAt,dueAt\nW-1,A,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n");
  std::string id = orders["W-1"]["id"];
  const std::string path = "/orders/" + id;

  struct Case {
    const Account* who;
    Json body;
    int status;
  };
  // The cases run in order on the same order and build on each other. The worker's change to
  // "picking" is refused at first and accepted once the manager has assigned the order to them. An
  // assignee who exists but is a viewer gives 400, an unknown one 404. A body with two changes is
  // refused just like an empty one, so a request changes exactly one thing.
  const Case cases[] = {
      {&viewer, {{"status", "picking"}}, 403},
      {&worker, {{"status", "picking"}}, 403},  // not assigned to them yet
      {&worker, {{"assigneeId", worker.user_id}}, 403},
      {&manager, {{"assigneeId", viewer.user_id}}, 400},
      {&manager, {{"assigneeId", new_uuid_text()}}, 404},
      {&manager, {{"assigneeId", worker.user_id}}, 200},
      {&worker, {{"status", "picking"}}, 200},
      {&worker, {{"dueAt", "2026-10-22T15:00:00Z"}}, 403},
      {&manager, {{"dueAt", "2026-10-22T15:00:00+03:00"}}, 200},
      {&manager, {{"dueAt", "tomorrow"}}, 400},
      {&manager, {{"status", "lost"}}, 400},
      {&manager, {{"status", "packed"}, {"dueAt", "2026-10-22T15:00:00Z"}}, 400},
      {&manager, Json::object(), 400},
      {&owner, {{"status", "packed"}}, 200},
  };
  for (const auto& c : cases) {
    Reply r = s().call("PATCH", path, c.body, c.who->token);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
  }
  // The refused requests must have left no trace: the deadline is still the one the manager set,
  // 15:00 at +03:00, which is 12:00 UTC.
  Json o = s().call("GET", "/orders", std::nullopt, owner.token).json[0];
  EXPECT_EQ(o["status"], "packed");
  EXPECT_EQ(o["assigneeId"], worker.user_id);
  EXPECT_EQ(o["dueAt"], "2026-10-22T12:00:00.000Z");
  EXPECT_EQ(s().call("PATCH", "/orders/" + new_uuid_text(), Json{{"status", "new"}}, owner.token).status, 404);

  Reply audit = s().call("GET", "/audit", std::nullopt, manager.token);
  ASSERT_EQ(audit.status, 200);
  std::vector<std::string> actions;
  for (const auto& e : audit.json) actions.push_back(e["action"]);
  // The newest entry comes first. These are the four accepted changes of the table in reverse,
  // then the import; an entry written for a refused request would break the sequence.
  const std::vector<std::string> expected = {"order.status_changed", "order.due_changed", "order.status_changed",
                                             "order.assignee_changed", "orders.imported"};
  // Older entries may follow, so the size is a lower bound; it also keeps `begin() + 5` within the
  // vector.
  ASSERT_GE(actions.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(actions.begin(), actions.begin() + 5), expected);
  EXPECT_EQ(audit.json[0]["details"]["to"], "packed");
  EXPECT_EQ(audit.json[0]["userId"], owner.user_id);
  EXPECT_EQ(s().call("GET", "/audit", std::nullopt, worker.token).status, 403);

  Reply load = s().call("GET", "/members/workload", std::nullopt, manager.token);
  // `mine` stays null if the worker is not listed, and the comparison then fails.
  Json mine;
  for (const auto& item : load.json["items"])
    if (item["id"] == worker.user_id) mine = item;
  // The order counts as completed for the worker it is assigned to, although the owner was the one
  // who packed it.
  EXPECT_EQ(mine, (Json{{"id", worker.user_id}, {"open", 0}, {"completed", 1}}));
}

TEST_F(Workspace, IssuesComeFromDeadlinesAndCanBeResolved) {
  Account owner = register_company(s());
  Account worker = add_member(s(), owner, "worker");
  std::string csv = "externalId,article,createdAt,dueAt\n";
  // The three deadlines are one minute past, 30 minutes ahead and three hours ahead. The first two
  // must raise an issue and the third must not yet, so two issues are expected.
  csv += "LATE,A," + iso(-7200000) + "," + iso(-60000) + "\n";
  csv += "SOON,A," + iso(-7200000) + "," + iso(30 * 60000) + "\n";
  csv += "LATER,A," + iso(-7200000) + "," + iso(3 * 3600000) + "\n";
  auto orders = import(owner, csv);
  Reply issues = s().call("GET", "/issues", std::nullopt, worker.token);
  ASSERT_EQ(issues.status, 200);
  ASSERT_EQ(issues.json.size(), 2u) << issues.body;
  // Issues are looked up by order number, so the test does not depend on the order in which the
  // server lists them.
  std::map<std::string, Json> by_order;
  for (const auto& i : issues.json) by_order[i["externalId"]] = i;
  EXPECT_EQ(by_order["LATE"]["kind"], "overdue");
  EXPECT_EQ(by_order["SOON"]["kind"], "due_soon");
  EXPECT_EQ(by_order["SOON"]["orderId"], orders["SOON"]["id"]);
  EXPECT_EQ(by_order["SOON"]["deadlineAt"], orders["SOON"]["dueAt"]);
  EXPECT_FALSE(by_order["SOON"]["message"].get<std::string>().empty());

  std::string late = by_order["LATE"]["id"];
  // A worker may read the issues, as above, but not resolve them; the owner then resolves the very
  // same one.
  EXPECT_EQ(s().call("POST", "/issues/" + late + "/resolve", std::nullopt, worker.token).status, 403);
  EXPECT_EQ(s().call("POST", "/issues/" + late + "/resolve", std::nullopt, owner.token).status, 200);
  // Packing an order closes its issue as well; a resolved issue does not come back.
  ASSERT_EQ(s().call("PATCH", "/orders/" + orders["SOON"]["id"].get<std::string>(), Json{{"status", "packed"}},
                     owner.token).status, 200);
  EXPECT_TRUE(s().call("GET", "/issues", std::nullopt, owner.token).json.empty());
  // A deadline moved into the next hour opens a new issue.
  ASSERT_EQ(s().call("PATCH", "/orders/" + orders["LATER"]["id"].get<std::string>(), Json{{"dueAt", iso(10 * 60000)}},
                     owner.token).status, 200);
  // One entry shows both things at once: the new deadline raised an issue for LATER, and those of
  // LATE and SOON stayed closed.
  Reply again = s().call("GET", "/issues", std::nullopt, owner.token);
  ASSERT_EQ(again.json.size(), 1u);
  EXPECT_EQ(again.json[0]["externalId"], "LATER");
  EXPECT_EQ(s().call("POST", "/issues/" + new_uuid_text() + "/resolve", std::nullopt, owner.token).status, 404);
}

TEST_F(Workspace, OnlyTheOwnerManagesMembers) {
  Account owner = register_company(s());
  Account manager = add_member(s(), owner, "manager");
  Account worker = add_member(s(), owner, "worker");
  Json member = {{"email", unique_email("new")}, {"password", "initial password"}, {"role", "worker"}};
  EXPECT_EQ(s().call("POST", "/members", member, manager.token).status, 403);
  // The role "owner" cannot be given to a new member, and an address that already has an account
  // is a conflict, 409, not a malformed request.
  const std::pair<Json, int> bad[] = {
      {{{"email", "x"}, {"password", "initial password"}, {"role", "worker"}}, 400},
      {{{"email", unique_email("n")}, {"password", "short"}, {"role", "worker"}}, 400},
      {{{"email", unique_email("n")}, {"password", "initial password"}, {"role", "owner"}}, 400},
      {{{"email", worker.email}, {"password", "initial password"}, {"role", "viewer"}}, 409},
  };
  for (const auto& [body, status] : bad) EXPECT_EQ(s().call("POST", "/members", body, owner.token).status, status) << body;

  Reply list = s().call("GET", "/members", std::nullopt, manager.token);
  ASSERT_EQ(list.status, 200);
  // The list holds the owner, the manager and the worker; the refused attempts above must not have
  // added anyone.
  ASSERT_EQ(list.json.size(), 3u);
  EXPECT_EQ(list.json[0]["role"], "owner");
  EXPECT_EQ(s().call("GET", "/members", std::nullopt, worker.token).status, 403);
  EXPECT_EQ(s().call("GET", "/members/removed", std::nullopt, manager.token).status, 403);

  EXPECT_EQ(s().call("DELETE", "/members/" + worker.user_id, std::nullopt, manager.token).status, 403);
  // Even the owner cannot remove the owner's own account.
  EXPECT_EQ(s().call("DELETE", "/members/" + owner.user_id, std::nullopt, owner.token).status, 403);
  ASSERT_EQ(s().call("DELETE", "/members/" + worker.user_id, std::nullopt, owner.token).status, 200);
  // Removal also ends sessions that are already open: the worker's token was valid until now.
  EXPECT_EQ(s().call("GET", "/me", std::nullopt, worker.token).status, 401);
  Reply blocked = s().call("POST", "/auth/login", Json{{"email", worker.email}, {"password", worker.password}});
  // The password is still right, so the answer names the disabled account instead of reporting a
  // failed sign-in.
  EXPECT_EQ(blocked.status, 403);
  EXPECT_EQ(blocked.error(), "account_disabled");
  Reply removed = s().call("GET", "/members/removed", std::nullopt, owner.token);
  ASSERT_EQ(removed.json.size(), 1u);
  EXPECT_EQ(removed.json[0]["id"], worker.user_id);
  EXPECT_EQ(s().call("GET", "/members", std::nullopt, owner.token).json.size(), 2u);

  ASSERT_EQ(s().call("POST", "/members/" + worker.user_id + "/restore", std::nullopt, owner.token).status, 200);
  // The second restore finds no removed member with this id, hence 404.
  EXPECT_EQ(s().call("POST", "/members/" + worker.user_id + "/restore", std::nullopt, owner.token).status, 404);
  // Restoring keeps the old password and role. A new sign-in is made here, and its token serves
  // the checks that follow.
  std::string back = login(s(), worker.email, worker.password);
  EXPECT_EQ(s().call("GET", "/me", std::nullopt, back).json["role"], "worker");
  EXPECT_EQ(s().call("GET", "/notifications/sync-failures", std::nullopt, manager.token).json, Json::array());
  EXPECT_EQ(s().call("GET", "/notifications/sync-failures", std::nullopt, back).status, 403);
}

TEST_F(Workspace, ACompanyNeverReachesAnotherCompanysData) {
  Account a = register_company(s(), "Компания А");
  Account a_worker = add_member(s(), a, "worker");
  Account b = register_company(s(), "Компания Б");
  // The deadline is a minute past so that company A has an open issue as well as an order for B to
  // reach for.
  std::string csv = "externalId,article,createdAt,dueAt\nA-1,A," + iso(-3600000) + "," + iso(-60000) + "\n";
  auto orders = import(a, csv);
  std::string order = orders["A-1"]["id"];
  Reply issues = s().call("GET", "/issues", std::nullopt, a.token);
  ASSERT_EQ(issues.json.size(), 1u);
  std::string issue = issues.json[0]["id"];

  EXPECT_TRUE(s().call("GET", "/orders", std::nullopt, b.token).json.empty());
  EXPECT_EQ(s().call("GET", "/orders/page?q=A-1", std::nullopt, b.token).json["total"], 0);
  EXPECT_TRUE(s().call("GET", "/issues", std::nullopt, b.token).json.empty());
  // Company B sees its own owner and nobody from A.
  EXPECT_EQ(s().call("GET", "/members", std::nullopt, b.token).json.size(), 1u);
  for (const auto& e : s().call("GET", "/audit", std::nullopt, b.token).json)
    EXPECT_EQ(e["details"].dump().find("A-1"), std::string::npos);
  // B's token belongs to an owner, so a missing role cannot explain a refusal. The answer is 404,
  // the same as for an id that does not exist, and so does not reveal that A has such an order.
  EXPECT_EQ(s().call("PATCH", "/orders/" + order, Json{{"status", "packed"}}, b.token).status, 404);
  EXPECT_EQ(s().call("POST", "/issues/" + issue + "/resolve", std::nullopt, b.token).status, 404);
  EXPECT_EQ(s().call("DELETE", "/members/" + a_worker.user_id, std::nullopt, b.token).status, 404);
  EXPECT_EQ(s().call("POST", "/members/" + a_worker.user_id + "/restore", std::nullopt, b.token).status, 404);
  // Nor can it hand A's order to one of its own members or assign A's member to its order.
  auto b_orders = import(b, "externalId,article,createdAt,dueAt\nB-1,B,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n");
  // Here the order is B's own and the assignee is the foreign part; a member of another company
  // counts as unknown.
  EXPECT_EQ(s().call("PATCH", "/orders/" + b_orders["B-1"]["id"].get<std::string>(), Json{{"assigneeId", a_worker.user_id}},
                     b.token).status, 404);
  // Read back through A's own session, the order and the issue must be as they were before B's
  // attempts.
  Json a_order = s().call("GET", "/orders", std::nullopt, a.token).json[0];
  EXPECT_EQ(a_order["status"], "new");
  EXPECT_EQ(s().call("GET", "/issues", std::nullopt, a.token).json.size(), 1u);
}

}  // namespace
}  // namespace ilvara::server::test
