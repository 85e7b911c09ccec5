// Who may call what: the table below is the expected access of every route, checked against the router's own
// list (a route missing here, one without a rule, or one whose rule differs fails) and then over HTTP against
// the running service for six callers: anonymous, viewer, worker, manager, owner, and another company's owner.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "common/time.h"
#include "http/router.h"
#include "service.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

using http::Access;
using http::Role;

// These rules are defined above kTable because its rows copy them at start-up, and namespace-scope
// objects of one source file are initialised in the order of their definition.
const Access kAnyone = Access::anonymous();
// Admits each of the four company roles, but says nothing of whose object is named: GET
// /orders/{id}/detail carries this rule and still expects 404 for the other company's owner.
const Access kMember = Access::signed_in();
const Access kOwner = Access::roles({Role::owner}, "");
const Access kManagers = Access::roles({Role::owner, Role::manager}, "");
// Passing this rule is not the whole decision. Several rows that carry it expect 403 for the
// worker, or even for the manager, because access there also depends on who is assigned to the
// order or who created the intent.
const Access kEditors = Access::roles({Role::owner, Role::manager, Role::worker}, "");
// Unlike kEditors this lets the viewer in and leaves the worker out, so its row reads "401 ok 403
// ok ok ok".
const Access kReaders = Access::roles({Role::owner, Role::manager, Role::viewer}, "");
const Access kAdmins = Access::platform_admin("");  // platform administrators signed in with the second factor

// The object a route's {id} names, made in the caller's company A.
enum class Target { none, order, issue, spare_member, intent, warehouse, print_job, ticket, wb_store, ozon_store, user };

// Rows are filled by position, so the order of the fields matters. Those after expect have
// defaults and may be left off, but a row that sets a later one must spell out the ones before it,
// as the logout row does with Target::none and nullptr to reach fresh_session.
struct Row {
  const char* method;
  // Has to be the exact text the route is registered with, since method and pattern together are
  // the key by which a row and a route find each other.
  const char* pattern;
  // Used in two ways: its description is compared with the registered route's, and its kind picks
  // the rows that the administrators' test sends again.
  Access access;
  // Expected per caller, in the order anonymous viewer worker manager owner other-company-owner:
  // 401, 403, 404, or "ok" for any answer that is none of them.
  const char* expect;
  // Any value but none requires "{id}" in the pattern, because the substitution does not check for
  // it: std::string::replace throws std::out_of_range when the search has found nothing.
  Target target = Target::none;
  // A null pointer sends the request without a body, whereas "{}" sends an empty JSON object.
  const char* body = nullptr;  // JSON; {dispatch} is replaced by the claimed intent's dispatch id
  bool fresh_session = false;  // the call ends the session it is made with
};

// Bodies are shaped so that an allowed caller gets past the parts that come before the company lookup.
const Row kTable[] = {
    {"GET", "/health", kAnyone, "ok ok ok ok ok ok"},
    {"POST", "/auth/register", kAnyone, "ok ok ok ok ok ok", Target::none, "{}"},
    {"POST", "/auth/login", kAnyone, "ok ok ok ok ok ok", Target::none, "{}"},
    {"POST", "/auth/logout", kMember, "401 ok ok ok ok ok", Target::none, nullptr, true},
    {"POST", "/auth/password/forgot", kAnyone, "ok ok ok ok ok ok", Target::none, "{}"},
    {"POST", "/auth/password/reset", kAnyone, "ok ok ok ok ok ok", Target::none, "{}"},
    {"POST", "/auth/verification/request", kMember, "401 ok ok ok ok ok", Target::none, "{}"},
    {"POST", "/auth/verification/confirm", kAnyone, "ok ok ok ok ok ok", Target::none, "{}"},
    {"POST", "/auth/password/change", kMember, "401 ok ok ok ok ok", Target::none, "{}"},
    {"GET", "/auth/security", kMember, "401 ok ok ok ok ok"},
    {"POST", "/auth/mfa/setup", kMember, "401 ok ok ok ok ok", Target::none, "{}"},
    {"POST", "/auth/mfa/enable", kMember, "401 ok ok ok ok ok", Target::none, "{}"},
    {"POST", "/auth/mfa/disable", kMember, "401 ok ok ok ok ok", Target::none, "{}"},
    {"GET", "/me", kMember, "401 ok ok ok ok ok"},
    {"GET", "/orders", kMember, "401 ok ok ok ok ok"},
    {"GET", "/orders/page", kMember, "401 ok ok ok ok ok"},
    {"GET", "/orders/stores", kMember, "401 ok ok ok ok ok"},
    {"GET", "/orders/export", kMember, "401 ok ok ok ok ok"},
    {"POST", "/orders/import", kManagers, "401 403 403 ok ok ok", Target::none, "{}"},
    // A worker changes the status of orders assigned to them only (this one is not).
    {"PATCH", "/orders/{id}", kEditors, "401 403 403 ok ok 404", Target::order, R"({"status":"new"})"},
    {"GET", "/issues", kMember, "401 ok ok ok ok ok"},
    {"POST", "/issues/{id}/resolve", kManagers, "401 403 403 ok ok 404", Target::issue},
    {"GET", "/issues/assignment-plan", kManagers, "401 403 403 ok ok ok"},
    {"POST", "/issues/assignment-plan", kManagers, "401 403 403 ok ok ok", Target::none, "{}"},
    {"GET", "/members", kManagers, "401 403 403 ok ok ok"},
    {"GET", "/members/removed", kOwner, "401 403 403 403 ok ok"},
    {"GET", "/members/workload", kManagers, "401 403 403 ok ok ok"},
    {"POST", "/members", kOwner, "401 403 403 403 ok ok", Target::none, "{}"},
    {"DELETE", "/members/{id}", kOwner, "401 403 403 403 ok 404", Target::spare_member},
    {"POST", "/members/{id}/restore", kOwner, "401 403 403 403 ok 404", Target::spare_member},
    {"GET", "/audit", kManagers, "401 403 403 ok ok ok"},
    {"GET", "/notifications/sync-failures", kManagers, "401 403 403 ok ok ok"},
    {"GET", "/notifications/telegram", kManagers, "401 403 403 ok ok ok"},
    {"PUT", "/notifications/telegram", kOwner, "401 403 403 403 ok ok", Target::none, "{}"},
    {"DELETE", "/notifications/telegram", kOwner, "401 403 403 403 ok ok"},
    {"GET", "/notifications/deliveries", kManagers, "401 403 403 ok ok ok"},
    {"GET", "/integrations/wb/stores", kManagers, "401 403 403 ok ok ok"},
    {"POST", "/integrations/wb/stores", kOwner, "401 403 403 403 ok ok", Target::none, "{}"},
    {"PUT", "/integrations/wb/stores/{id}", kOwner, "401 403 403 403 ok 404", Target::wb_store,
     R"({"name":"Магазин","token":"wb-token-again"})"},
    {"POST", "/integrations/wb/stores/{id}/sync", kManagers, "401 403 403 ok ok 404", Target::wb_store},
    {"DELETE", "/integrations/wb/stores/{id}", kOwner, "401 403 403 403 ok 404", Target::wb_store},
    {"GET", "/integrations/ozon/stores", kManagers, "401 403 403 ok ok ok"},
    {"POST", "/integrations/ozon/stores", kOwner, "401 403 403 403 ok ok", Target::none, "{}"},
    {"PUT", "/integrations/ozon/stores/{id}", kOwner, "401 403 403 403 ok 404", Target::ozon_store,
     R"({"name":"Магазин","clientId":"12345","apiKey":"ozon-key-again"})"},
    {"POST", "/integrations/ozon/stores/{id}/sync", kManagers, "401 403 403 ok ok 404", Target::ozon_store},
    {"DELETE", "/integrations/ozon/stores/{id}", kOwner, "401 403 403 403 ok 404", Target::ozon_store},
    {"GET", "/km/access", kMember, "401 ok ok ok ok ok"},
    {"GET", "/km/print-intents", kMember, "401 ok ok ok ok ok"},
    {"POST", "/km/preview", kEditors, "401 403 ok ok ok ok", Target::none, "{}"},
    {"POST", "/km/sessions", kEditors, "401 403 ok ok ok ok", Target::none, "{}"},
    {"POST", "/km/print-intents", kEditors, "401 403 ok ok ok ok", Target::none, "{}"},
    // Claims and outcomes belong to the intent's creator and the dispatch's claimer (the owner here).
    {"POST", "/km/print-intents/{id}/claim", kEditors, "401 403 403 403 ok 404", Target::intent, "{}"},
    {"POST", "/km/print-intents/{id}/result", kEditors, "401 403 403 403 ok 404", Target::intent,
     R"({"dispatchId":"{dispatch}","outcome":"failed"})"},
    {"POST", "/km/print-intents/{id}/reprint", kEditors, "401 403 ok ok ok 404", Target::intent,
     R"({"sessionId":"6f1d1c0e-8a1b-4c3d-9e2f-0a1b2c3d4e5f","requestId":"{request}","reason":"Этикетка замялась в принтере",
         "settings":{"printerName":"P","paperWidthMm":58,"paperHeightMm":40,"marginMm":2,"offsetXmm":0,"offsetYmm":0}})"},
    {"POST", "/km/print-intents/{id}/verify", kEditors, "401 403 ok ok ok 404", Target::intent, R"({"scan":"x"})"},
    {"GET", "/warehouses", kMember, "401 ok ok ok ok ok"},
    {"POST", "/warehouses", kManagers, "401 403 403 ok ok ok", Target::none, "{}"},
    {"PATCH", "/warehouses/{id}", kManagers, "401 403 403 ok ok 404", Target::warehouse, R"({"active":true})"},
    {"GET", "/orders/{id}/detail", kMember, "401 ok ok ok ok 404", Target::order},
    {"GET", "/orders/{id}/history", kMember, "401 ok ok ok ok 404", Target::order},
    {"POST", "/orders/{id}/marketplace-label", kEditors, "401 403 403 ok ok 404", Target::order, R"({"format":"zplv"})"},
    {"PUT", "/orders/{id}/warehouse", kManagers, "401 403 403 ok ok 404", Target::order, R"({"warehouseId":null})"},
    {"POST", "/orders/{id}/codes", kManagers, "401 403 403 ok ok 404", Target::order,
     R"({"kind":"internal","label":"Коробка","value":"{request}","originalCodeConfirmed":true})"},
    // Scans and print jobs of an order are its assignee's (and the managing roles'): the worker is not it.
    {"POST", "/orders/{id}/scan", kEditors, "401 403 403 ok ok 404", Target::order, R"({"value":"x"})"},
    {"POST", "/orders/{id}/print-jobs", kEditors, "401 403 403 ok ok 404", Target::order,
     R"({"codeId":"{request}","printerName":"P"})"},
    {"POST", "/print-jobs/{id}/submitted", kEditors, "401 403 403 ok ok 404", Target::print_job,
     R"({"manualDispatchConfirmed":true})"},
    {"POST", "/print-jobs/{id}/failed", kEditors, "401 403 403 ok ok 404", Target::print_job,
     R"({"reason":"Замялась лента"})"},
    {"GET", "/analytics/summary", kReaders, "401 ok 403 ok ok ok"},
    {"GET", "/support/tickets", kManagers, "401 403 403 ok ok ok"},
    {"POST", "/support/tickets", kManagers, "401 403 403 ok ok ok", Target::none, "{}"},
    {"GET", "/support/tickets/{id}", kManagers, "401 403 403 ok ok 404", Target::ticket},
    {"POST", "/support/tickets/{id}/messages", kManagers, "401 403 403 ok ok 404", Target::ticket, R"({"body":"x"})"},
    {"POST", "/support/tickets/{id}/close", kManagers, "401 403 403 ok ok 404", Target::ticket, "{}"},
    // Platform administration: company owners are refused like everyone else (AdminRoutes below for the
    // administrators themselves).
    {"GET", "/admin/support/tickets", kAdmins, "401 403 403 403 403 403"},
    {"GET", "/admin/support/tickets/{id}", kAdmins, "401 403 403 403 403 403", Target::ticket},
    {"POST", "/admin/support/tickets/{id}/messages", kAdmins, "401 403 403 403 403 403", Target::ticket, R"({"body":"x"})"},
    {"POST", "/admin/support/tickets/{id}/close", kAdmins, "401 403 403 403 403 403", Target::ticket, "{}"},
    {"GET", "/admin/operations", kAdmins, "401 403 403 403 403 403"},
    {"GET", "/admin/companies", kAdmins, "401 403 403 403 403 403"},
    {"GET", "/admin/users", kAdmins, "401 403 403 403 403 403"},
    {"GET", "/admin/audit", kAdmins, "401 403 403 403 403 403"},
    {"POST", "/admin/users/{id}/suspend", kAdmins, "401 403 403 403 403 403", Target::user, R"({"reason":"x"})"},
    {"POST", "/admin/users/{id}/restore", kAdmins, "401 403 403 403 403 403", Target::user, R"({"reason":"x"})"},
    {"GET", "/admin/releases", kAdmins, "401 403 403 403 403 403"},
    {"POST", "/admin/releases/verify", kAdmins, "401 403 403 403 403 403", Target::none, "{}"},
};

// The method is part of the key because one pattern can carry several rules: GET /members is open
// to owners and managers, POST /members to owners alone.
std::string key(const std::string& method, const std::string& pattern) { return method + " " + pattern; }

// Compares the two lists in both directions without starting a server: each route must have a row
// with the same rule, and each row must have a route. A new route therefore needs a row in kTable
// before this test passes.
TEST(AccessTable, EveryRouteHasTheRuleOfTheTable) {
  http::Router router;
  register_routes(router);
  std::map<std::string, Access> table;
  // emplace reports false for a key already present, so a duplicated row stops the test here
  // instead of being dropped silently in favour of the first.
  for (const Row& r : kTable) ASSERT_TRUE(table.emplace(key(r.method, r.pattern), r.access).second) << r.pattern;
  std::set<std::string> seen;
  for (const auto& route : router.routes()) {
    const std::string k = key(route.method, route.pattern);
    seen.insert(k);
    EXPECT_NE(route.access.kind(), Access::Kind::unset) << k;
    auto it = table.find(k);
    // Recorded as a failure without ending the loop, so one run names each route that lacks a row.
    // The continue also keeps the comparison below from dereferencing the end iterator.
    if (it == table.end()) {
      ADD_FAILURE() << "route without a row in the access table: " << k;
      continue;
    }
    // Rules are compared by their descriptions, which also gives a readable message when they
    // differ.
    EXPECT_EQ(route.access.describe(), it->second.describe()) << k;
  }
  // The reverse direction: a row left behind after its route was removed or renamed is reported
  // here.
  for (const auto& [k, access] : table) EXPECT_TRUE(seen.count(k)) << "row of no route: " << k;
}

// A default-constructed Access stands for a rule nobody chose. The router must refuse it at
// registration, so that a forgotten rule shows up when the routes are set up and not on the first
// request.
TEST(AccessTable, ARouteWithoutARuleIsRefused) {
  http::Router router;
  EXPECT_THROW(router.add("GET", "/x", Access(), [](http::Ctx&) { return http::ok(nullptr); }), std::logic_error);
}

// The anonymous caller has empty strings throughout, and an empty email is what tells the loop
// that there is no account to sign in with again.
struct Caller {
  const char* name;
  std::string email, password, token;
};

// Reduces a status to the words used in Row::expect. A 200, 201, 400 or 409 all become "ok", which
// is why a row may send "{}" to a route that wants more: the table is about who gets past the
// access check, not about whether the request succeeds.
std::string outcome(int status) {
  if (status == 401 || status == 403 || status == 404) return std::to_string(status);
  return "ok";
}

// Sends each row once per caller to one running server, with objects of company A made beforehand.
// The set-up uses ASSERT for the replies it builds on, because a missing id would make many later
// rows fail for an unrelated reason.
TEST(AccessTable, EachCallerGetsWhatTheTableSays) {
  Server s;
  Account owner = register_company(s, "Компания А");
  Account manager = add_member(s, owner, "manager");
  Account worker = add_member(s, owner, "worker");
  Account viewer = add_member(s, owner, "viewer");
  // A second worker who never makes a call. The member rows remove and restore this account, and
  // doing that to the calling worker would disturb the answers in the worker's column.
  Account spare = add_member(s, owner, "worker");
  Account other = register_company(s, "Компания Б");

  // The objects of company A that the {id} routes name.
  std::string due = common::iso_time(common::now_ms() - 60000);
  // The order is due 60,000 ms in the past, and the set-up relies on this giving exactly one
  // issue, whose id then serves Target::issue. No assignee is set, so the rows about an order
  // expect 403 for the worker.
  auto orders = import_orders(s, owner, "externalId,article,createdAt,dueAt\nACC-1,A," + due + "," + due + "\n");
  Reply issues = s.call("GET", "/issues", std::nullopt, owner.token);
  ASSERT_EQ(issues.json.size(), 1u) << issues.body;
  std::string sid = s.call("POST", "/km/sessions", Json::object(), owner.token).json["id"];
  // The separator is a string of its own because a hexadecimal escape takes in all hexadecimal
  // digits that follow it: written in one literal, \x1d followed by 91EE06 would be read as a
  // single, far too long escape.
  const std::string gs(1, '\x1d');
  // The owner creates this intent, and that decides the claim and result rows: the manager holds a
  // permitted role but is not the creator, so 403 is expected there. The reprint and verify rows
  // do not depend on the creator and expect "ok" for the worker and the manager too.
  Reply intent = s.call("POST", "/km/print-intents",
                        Json{{"sessionId", sid}, {"requestId", new_uuid_text()},
                             {"scan", "0104600439931256" "21" "ACC0001" + gs + "91EE06" + gs + "92YWJjZGVmZ2hp"},
                             {"settings", {{"printerName", "P"}, {"paperWidthMm", 58}, {"paperHeightMm", 40},
                                           {"marginMm", 2}, {"offsetXmm", 0}, {"offsetYmm", 0}}}},
                        owner.token);
  ASSERT_EQ(intent.status, 201) << intent.body;
  // Claimed before the table runs because the result row needs a real dispatch id, which is taken
  // from this reply and put in place of {dispatch}.
  Reply claim = s.call("POST", "/km/print-intents/" + intent.json["id"].get<std::string>() + "/claim",
                       Json::object(), owner.token);
  ASSERT_EQ(claim.status, 200) << claim.body;
  Reply wb = s.call("POST", "/integrations/wb/stores", Json{{"name", "WB"}, {"token", "wb-token"}}, owner.token);
  Reply oz = s.call("POST", "/integrations/ozon/stores",
                    Json{{"name", "Ozon"}, {"clientId", "12345"}, {"apiKey", "ozon-key"}}, owner.token);
  ASSERT_EQ(wb.status, 201) << wb.body;
  ASSERT_EQ(oz.status, 201) << oz.body;
  std::string order = orders["ACC-1"]["id"];
  Reply warehouse = s.call("POST", "/warehouses", Json{{"name", "Основной склад"}, {"code", "ACC-01"}}, owner.token);
  ASSERT_EQ(warehouse.status, 201) << warehouse.body;
  // The print job below has to name an existing code of this order, so the code is made first.
  Reply code = s.call("POST", "/orders/" + order + "/codes",
                      Json{{"kind", "internal"}, {"label", "Коробка"}, {"value", "BOX-1"}, {"originalCodeConfirmed", true}},
                      owner.token);
  ASSERT_EQ(code.status, 201) << code.body;
  // Made here because the table's own print-jobs row sends a random codeId and so cannot be relied
  // on to leave a job behind for the submitted and failed rows.
  Reply job = s.call("POST", "/orders/" + order + "/print-jobs", Json{{"codeId", code.json["id"]}, {"printerName", "P"}},
                     owner.token, {{"Idempotency-Key", new_uuid_text()}});
  ASSERT_EQ(job.status, 201) << job.body;
  Reply ticket = s.call("POST", "/support/tickets", Json{{"subject", "Доступ"}, {"body", "Проверка доступа"}}, owner.token);
  ASSERT_EQ(ticket.status, 201) << ticket.body;
  // A new Target value needs an entry here, since the loop looks ids up with at(), which throws
  // for a missing key. The spare member stands for both spare_member and user.
  const std::map<Target, std::string> ids = {{Target::order, order},
                                             {Target::wb_store, wb.json["id"]},
                                             {Target::ozon_store, oz.json["id"]},
                                             {Target::ticket, ticket.json["id"]},
                                             {Target::issue, issues.json[0]["id"]},
                                             {Target::spare_member, spare.user_id},
                                             {Target::user, spare.user_id},
                                             {Target::intent, intent.json["id"]},
                                             {Target::warehouse, warehouse.json["id"]},
                                             {Target::print_job, job.json["id"]}};

  // The order must match the columns of Row::expect, because callers and expected words are paired
  // by position alone.
  std::vector<Caller> callers = {{"anonymous", "", "", ""},
                                 {"viewer", viewer.email, viewer.password, viewer.token},
                                 {"worker", worker.email, worker.password, worker.token},
                                 {"manager", manager.email, manager.password, manager.token},
                                 {"owner", owner.email, owner.password, owner.token},
                                 {"other company's owner", other.email, other.password, other.token}};
  // Rows run in table order against the same objects, so the order of the table matters. The rows
  // that update and synchronise a store stand before the one that deletes it, and a member is
  // deleted before being restored.
  for (const Row& row : kTable) {
    std::string path = row.pattern;
    // The 4 is the length of "{id}". For Target::order, "/orders/{id}/detail" becomes "/orders/",
    // the order's id and "/detail".
    if (row.target != Target::none) path.replace(path.find("{id}"), 4, ids.at(row.target));
    // Yields one word per caller: "401 403 403 ok ok 404" gives 401 to the anonymous caller and
    // 404 to the other company's owner.
    std::istringstream expected(row.expect);
    for (Caller& who : callers) {
      // Declared inside the loop so that it starts empty. If a row has too few words it stays
      // empty, which no outcome equals, so the check fails instead of reusing the previous
      // caller's word.
      std::string want;
      expected >> want;
      std::string body = row.body ? row.body : "";
      // Works on this caller's own copy of the body, so the placeholders are still there for the
      // next caller. {request} becomes a new UUID on each call, which keeps the manager's and the
      // owner's POST to /orders/{id}/codes from sending the same value.
      for (auto [name, value] : {std::pair<std::string, std::string>{"{dispatch}", claim.json["dispatchId"]},
                                 {"{request}", new_uuid_text()}})
        if (auto at = body.find(name); at != std::string::npos) body.replace(at, name.size(), value);
      std::string token = who.token;
      // A row that ends its session gets a session opened just for it. Signing out with the shared
      // token would turn that caller's later rows into 401.
      if (row.fresh_session && !who.email.empty()) token = login(s, who.email, who.password);
      // A row's body is already JSON text, so it is sent as it stands through raw().
      Reply r = body.empty() ? s.call(row.method, path, std::nullopt, token)
                             : s.raw(row.method, path, body, "application/json", token);
      EXPECT_EQ(outcome(r.status), want) << row.method << " " << row.pattern << " as " << who.name << ": "
                                         << r.status << " " << r.body.substr(0, 200);
    }
  }
}

// The administrators' routes open to a platform administrator whose session was opened with the second factor,
// and to nobody else: not to an administrator signed in with the password alone, not to a company owner who
// signed in with the second factor.
TEST(AccessTable, AdminRoutesNeedAPlatformAdministratorWithTheSecondFactor) {
  // Two servers run in turn on the same data. The accounts are registered on the first, because
  // the second is started with the administrators' emails, which are known only after
  // registration.
  Server first;
  Account admin = register_company(first, "Платформа");
  enable_mfa(first, admin);
  Account password_only_admin = register_company(first, "Администратор без второго фактора");
  Account owner = register_company(first, "Компания");
  // The owner gets the second factor as well, so the refusals below cannot be put down to a
  // missing one: what this account lacks is the administrator's standing.
  enable_mfa(first, owner);
  Reply ticket = first.call("POST", "/support/tickets", Json{{"subject", "Доступ"}, {"body", "Проверка доступа"}}, owner.token);
  ASSERT_EQ(ticket.status, 201) << ticket.body;
  // Stopped before the second server opens the same data directory. The accounts, their sessions
  // and the ticket must outlast the restart, as the tokens obtained here are used again below.
  first.stop();
  Server s({"--platform-admin", admin.email, "--platform-admin", password_only_admin.email}, first.data_dir());

  EXPECT_EQ(s.call("GET", "/me", std::nullopt, admin.token).json["isPlatformAdmin"], true);
  // The flag describes the account and not the session: it is true even for the administrator who
  // signed in with the password alone and whom the admin routes refuse.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, password_only_admin.token).json["isPlatformAdmin"], true);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, owner.token).json["isPlatformAdmin"], false);
  int admin_rows = 0;
  for (const Row& row : kTable) {
    // Selects by the rule and not by the "/admin" prefix, so an administrators' row added to
    // kTable is covered here without further work.
    if (row.access.kind() != Access::Kind::platform_admin) continue;
    ++admin_rows;
    std::string path = row.pattern;
    // These two targets are the ones the administrators' rows use. A row with another target would
    // keep a literal "{id}" in its path and needs a line of its own here.
    if (row.target == Target::ticket) path.replace(path.find("{id}"), 4, ticket.json["id"].get<std::string>());
    if (row.target == Target::user) path.replace(path.find("{id}"), 4, owner.user_id);
    auto send = [&](const std::string& token) {
      return row.body ? s.raw(row.method, path, row.body, "application/json", token)
                      : s.call(row.method, path, std::nullopt, token);
    };
    const std::string what = std::string(row.method) + " " + row.pattern;
    // Names the route in failures reported from inside expect_error, which does not know which row
    // is being sent.
    SCOPED_TRACE(what);
    // Both refusals are 403, so the error code tells them apart: "forbidden" for an account that
    // is no administrator, "admin_mfa_required" for an administrator whose session lacks the
    // second factor.
    expect_error(send(owner.token), 403, "forbidden");
    expect_error(send(password_only_admin.token), 403, "admin_mfa_required");
    // Sent after the two refused calls, so a change made by the allowed call cannot influence
    // them. The ticket's messages row also comes before its close row in kTable.
    Reply allowed = send(admin.token);
    EXPECT_EQ(outcome(allowed.status), "ok") << what << ": " << allowed.status << " " << allowed.body.substr(0, 200);
  }
  // Without this check the test would pass with nothing tested if no row matched the filter.
  EXPECT_GT(admin_rows, 0);
  // Nothing of the above changed the owner's account: the suspension was refused for its reason.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, owner.token).status, 200);
}

// Every identifier of another company answers 404, like one that does not exist, and changes nothing.
std::string iso(int64_t offset_ms) { return common::iso_time(common::now_ms() + offset_ms); }

// Company B first reads the lists, then tries to change A's objects by their real ids, and at the
// end A's own view shows that nothing moved. The 404 matters as much as the refusal, since a 403
// would reveal that the id exists.
TEST(AccessTable, ACompanyNeverReachesAnotherCompanysData) {
  Server server;
  auto s = [&server]() -> Server& { return server; };
  Account a = register_company(s(), "Компания А");
  Account a_worker = add_member(s(), a, "worker");
  Account b = register_company(s(), "Компания Б");
  // Created an hour ago and due a minute ago, so the order is already overdue. That gives A an
  // issue and a work plan for B to aim at.
  std::string csv = "externalId,article,createdAt,dueAt\nA-1,A," + iso(-3600000) + "," + iso(-60000) + "\n";
  auto orders = import_orders(s(), a, csv);
  std::string order = orders["A-1"]["id"];
  Reply issues = s().call("GET", "/issues", std::nullopt, a.token);
  ASSERT_EQ(issues.json.size(), 1u);
  std::string issue = issues.json[0]["id"];

  EXPECT_TRUE(s().call("GET", "/orders", std::nullopt, b.token).json.empty());
  // Searches for A's exact order number, so a search that ignored the company would return a total
  // of 1.
  EXPECT_EQ(s().call("GET", "/orders/page?q=A-1", std::nullopt, b.token).json["total"], 0);
  EXPECT_TRUE(s().call("GET", "/issues", std::nullopt, b.token).json.empty());
  // A's shift plan covers A's order only; B neither sees it nor can apply A's plan.
  Json a_plan = s().call("GET", "/issues/assignment-plan?scope=work", std::nullopt, a.token).json;
  // Checked first so that the empty plan expected for B means something: there is work to plan,
  // and it belongs to A.
  ASSERT_EQ(a_plan["items"].size(), 1u) << a_plan.dump();
  Json b_plan = s().call("GET", "/issues/assignment-plan?scope=work", std::nullopt, b.token).json;
  EXPECT_TRUE(b_plan["items"].empty());
  EXPECT_EQ(b_plan["forecast"]["overdueCount"], 0);
  // Uses A's real planId, so the 404 comes from the plan belonging to another company and not from
  // a made-up id.
  EXPECT_EQ(s().call("POST", "/issues/assignment-plan", Json{{"scope", "work"}, {"planId", a_plan["planId"]}},
                     b.token).status, 404);
  // B has registered and added nobody, so its owner is the single member. A's list would hold two.
  EXPECT_EQ(s().call("GET", "/members", std::nullopt, b.token).json.size(), 1u);
  // Searches the whole text of each entry, so a leak in any field is caught. The search is
  // case-sensitive, so lower-case UUIDs cannot match "A-1" by chance.
  for (const auto& e : s().call("GET", "/audit", std::nullopt, b.token).json)
    EXPECT_EQ(e.dump().find("A-1"), std::string::npos);
  EXPECT_EQ(s().call("PATCH", "/orders/" + order, Json{{"status", "packed"}}, b.token).status, 404);
  EXPECT_EQ(s().call("POST", "/issues/" + issue + "/resolve", std::nullopt, b.token).status, 404);
  EXPECT_EQ(s().call("DELETE", "/members/" + a_worker.user_id, std::nullopt, b.token).status, 404);
  EXPECT_EQ(s().call("POST", "/members/" + a_worker.user_id + "/restore", std::nullopt, b.token).status, 404);
  // Nor can it hand A's order to one of its own members or assign A's member to its order.
  auto b_orders = import_orders(s(), b, "externalId,article,createdAt,dueAt\nB-1,B,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n");
  // Here the order in the path is B's own and the foreign id is in the body, so ids inside a body
  // must be checked against the company too.
  EXPECT_EQ(s().call("PATCH", "/orders/" + b_orders["B-1"]["id"].get<std::string>(), Json{{"assigneeId", a_worker.user_id}},
                     b.token).status, 404);
  // Read back as A, because a 404 alone would not prove that nothing was written. The refused
  // PATCH would have left "packed" here, and the refused resolve could have emptied the issue
  // list.
  Json a_order = s().call("GET", "/orders", std::nullopt, a.token).json[0];
  EXPECT_EQ(a_order["status"], "new");
  EXPECT_EQ(s().call("GET", "/issues", std::nullopt, a.token).json.size(), 1u);
  EXPECT_TRUE(a_order["assigneeId"].is_null());
  // B's attempt did not use A's plan up.
  EXPECT_EQ(s().call("POST", "/issues/assignment-plan", Json{{"scope", "work"}, {"planId", a_plan["planId"]}},
                     a.token).json["assigned"], 1);
}

}  // namespace
}  // namespace ilvara::server::test
