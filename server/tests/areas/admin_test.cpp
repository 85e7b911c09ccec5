// Platform administration over HTTP: who becomes an administrator, suspension and its rules, the overview of
// the service, the pages of companies, accounts and the journal, and the support desk of all companies.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "admin_platform.h"
#include "pilot_server.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

// Sends either action to its own address: `action` is the last part of the path, "suspend" or
// "restore". The reason is Json rather than a string so that a test can send a value of the wrong
// type, and the reply comes back unchecked because many callers expect a refusal.
Reply suspend(Server& s, const Account& admin, const std::string& id, const Json& reason,
              const std::string& action = "suspend") {
  return s.call("POST", "/admin/users/" + id + "/" + action, Json{{"reason", reason}}, admin.token);
}

// Runs the server binary as a process of its own, once for each case, and expects it to end by
// itself with code 1, to name the cause, and never to report that it listens.
TEST(AdminStart, AnAdministratorWithoutAnAccountOrABrokenReleaseOptionStopsTheStart) {
  const std::string dir = ilvara::test::make_temp_dir("ilvara-admin-start");
  const std::string not_a_key = dir + "/not-a-key.pub";
  {
    // The inner block closes the file before any server is started, so the whole text is on disk
    // when the key is read.
    FILE* f = std::fopen(not_a_key.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("untrusted comment: nothing\nbm90IGEga2V5\n", f);
    std::fclose(f);
  }
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // In the third case the key is bad as well, but the output must name the directory. The fourth
  // has an existing directory, so only the key is left to complain about.
  const Case cases[] = {
      {{"--platform-admin", "nobody@example.com"}, "--platform-admin nobody@example.com: no active account"},
      {{"--release-dir", dir}, "--release-dir and --release-pubkey are given together"},
      {{"--release-dir", dir + "/missing", "--release-pubkey", not_a_key}, "not a directory"},
      {{"--release-dir", dir, "--release-pubkey", not_a_key}, "not a readable minisign public key"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--port", "0", "--data-dir", dir + "/data"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ilvara::test::PilotExit run = ilvara::test::run_pilot_to_exit(ILVARA_SERVER_BINARY, args);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("listening on"), std::string::npos) << run.output;
  }
  std::filesystem::remove_all(dir);
}

// Exactly the accounts named at a start are administrators, and a sign-in with the code opens their access.
TEST(Admin, TheAdministratorsAreThoseNamedAtTheLastStart) {
  // `p` has to outlive `again`: its first server owns the data directory that the new one runs on.
  Platform p;
  const std::string dir = p.s().data_dir();
  // Stopped first, so that two servers do not work on the same data directory at once.
  p.s().stop();
  // Only the first administrator is named this time. The second still has an account and the
  // second factor, but neither keeps the role.
  Server again({"--platform-admin", p.admin.email}, dir);
  EXPECT_EQ(again.call("GET", "/me", std::nullopt, p.second_admin.token).json["isPlatformAdmin"], false);
  // The answer is 403 and not 401: the token from the earlier run is still a valid session, and
  // only the right to administer is gone.
  expect_error(again.call("GET", "/admin/operations", std::nullopt, p.second_admin.token), 403, "forbidden");
  EXPECT_EQ(again.call("GET", "/admin/operations", std::nullopt, p.admin.token).status, 200);

  // A new sign-in: the password alone is not enough for this account, the code opens the administration.
  const Json creds = {{"email", p.admin.email}, {"password", p.admin.password}};
  expect_error(again.call("POST", "/auth/login", creds), 401, "mfa_required");
  Json with_code = creds;
  with_code["code"] = totp_now(p.admin_secret, 1);  // the enabling code's step is spent
  Reply signed_in = again.call("POST", "/auth/login", with_code);
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(again.call("GET", "/admin/operations", std::nullopt, signed_in.json["token"].get<std::string>()).status, 200);
}

// Follows one member through suspension and restoring, and looks at each stage from several sides:
// the open session, a new sign-in, the list of users and the two journals.
TEST(Admin, SuspensionTakesEffectAtOnceAndIsJournalled) {
  Platform p;
  Server& s = p.s();
  Account owner = register_company(s, "Клиент");
  Account worker = add_member(s, owner, "worker");
  const std::string reason = "Массовая рассылка с аккаунта";

  Reply r = suspend(s, p.admin, worker.user_id, reason);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json["disabledAt"].is_string());
  // The open session ended; the right password is refused with its own code, a wrong one as before.
  expect_error(s.call("GET", "/me", std::nullopt, worker.token), 401, "unauthorized");
  expect_error(s.call("POST", "/auth/login", Json{{"email", worker.email}, {"password", worker.password}}), 403,
               "account_suspended");
  expect_error(s.call("POST", "/auth/login", Json{{"email", worker.email}, {"password", "not the password"}}), 401,
               "invalid_credentials");
  // Suspending twice is a conflict and not a silent success. The journal check below relies on
  // this call leaving no entry.
  expect_error(suspend(s, p.admin, worker.user_id, reason), 409, "already_suspended");
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, owner.token).status, 200);  // the company goes on

  // Few accounts exist in this test, so the first page holds them all.
  Json users = s.call("GET", "/admin/users?page=1", std::nullopt, p.admin.token).json;
  std::map<std::string, Json> by_id;
  for (const Json& u : users) by_id[u["id"]] = u;
  // Fatal, because `by_id[...]` on an absent key would insert an empty value and the checks below
  // would fail with a misleading message.
  ASSERT_TRUE(by_id.count(worker.user_id)) << users.dump();
  EXPECT_TRUE(by_id[worker.user_id]["disabledAt"].is_string());
  // `currentUser` is relative to the asking token: it is true for the first administrator's row
  // here because that administrator requested the list.
  EXPECT_EQ(by_id[worker.user_id]["currentUser"], false);
  EXPECT_EQ(by_id[worker.user_id]["platformAdmin"], false);
  EXPECT_EQ(by_id[worker.user_id]["email"], worker.email);
  EXPECT_EQ(by_id[p.admin.user_id]["currentUser"], true);
  EXPECT_EQ(by_id[p.admin.user_id]["platformAdmin"], true);
  EXPECT_TRUE(by_id[owner.user_id]["disabledAt"].is_null());

  // The second administrator lifts what the first imposed, so restoring is not tied to whoever
  // suspended. The different actors also let the journal check tell the two entries apart.
  ASSERT_EQ(suspend(s, p.second_admin, worker.user_id, "Проверка завершена, доступ возвращён", "restore").status, 200);
  expect_error(suspend(s, p.admin, worker.user_id, reason, "restore"), 409, "not_suspended");
  expect_error(s.call("GET", "/me", std::nullopt, worker.token), 401, "unauthorized");  // ended sessions stay ended
  // The same password works again after restoring, but the member has to sign in anew to get a
  // usable token.
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, login(s, worker.email, worker.password)).status, 200);

  // Newest first, with actor, target and reason; the journal belongs to no company.
  Json journal = s.call("GET", "/admin/audit?page=1", std::nullopt, p.admin.token).json;
  // Four calls were made on the worker's account and two of them were refused with 409; only the
  // two that changed something are journalled.
  ASSERT_EQ(journal.size(), 2u) << journal.dump();
  EXPECT_EQ(journal[0]["action"], "user.restored");
  EXPECT_EQ(journal[0]["userId"], p.second_admin.user_id);
  EXPECT_EQ(journal[1]["action"], "user.suspended");
  EXPECT_EQ(journal[1]["userId"], p.admin.user_id);
  EXPECT_EQ(journal[1]["targetUserId"], worker.user_id);
  EXPECT_EQ(journal[1]["details"]["reason"], reason);
  EXPECT_EQ(journal[1]["details"]["email"], worker.email);
  EXPECT_TRUE(journal[1]["tenantId"].is_null());
  EXPECT_TRUE(journal[1]["createdAt"].is_string());
  // The company's own journal does not carry it.
  for (const Json& e : s.call("GET", "/audit", std::nullopt, owner.token).json)
    EXPECT_EQ(e["action"].get<std::string>().find("user."), std::string::npos) << e.dump();
}

// Checks the limits of a reason from both sides, with the account's state in between, and then the
// targets that cannot be suspended whatever the reason.
TEST(Admin, ReasonsSelfSuspensionAndUnknownAccountsAreRefused) {
  Platform p;
  Server& s = p.s();
  Account owner = register_company(s, "Клиент");
  // `reason` is Json because the last case sends a number instead of a text.
  struct Case {
    const char* what;
    Json reason;
  };
  // The length is counted without the surrounding spaces: the second case has 15 characters as
  // sent, but 9 remain, one short of the minimum of 10. The tab is refused although a line break
  // is accepted further down.
  const Case refused[] = {
      {"nine characters", "123456789"},
      {"nine characters within spaces", "   123456789   "},
      {"501 characters", std::string(501, 'x')},
      {"a control character", "Причина\x01 блокировки"},
      {"a tab", "Причина\tблокировки"},
      {"not a text", 1234567890},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    expect_error(suspend(s, p.admin, owner.user_id, c.reason), 400, "invalid_input");
  }
  // An absent reason is refused in the same way as a bad one.
  expect_error(s.call("POST", "/admin/users/" + owner.user_id + "/suspend", Json::object(), p.admin.token), 400,
               "invalid_input");
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, owner.token).status, 200) << "a refused reason suspended the account";

  // The reason is long enough here and in the next call, so the refusal can only come from the
  // target.
  expect_error(suspend(s, p.admin, p.admin.user_id, "Проверка самоблокировки"), 409, "self_suspension");
  // A freshly made id has the right form but belongs to no account, so the answer is 404 and not a
  // complaint about the input.
  expect_error(suspend(s, p.admin, new_uuid_text(), "Неизвестный пользователь"), 404, "not_found");
  // Ten characters with surrounding spaces and a line break inside are a valid reason, five hundred too.
  ASSERT_EQ(suspend(s, p.admin, owner.user_id, "  Причина\nдве  ").status, 200);
  // 500 is the last accepted length, as 501 was refused above. Restoring needs a reason too, and
  // works here because the line before has just suspended the account.
  ASSERT_EQ(suspend(s, p.admin, owner.user_id, std::string(500, 'y'), "restore").status, 200);
}

// Two administrators suspending each other at the same moment: one wins, and an active administrator remains.
TEST(Admin, TheLastActiveAdministratorIsNeverSuspended) {
  Platform p;
  Server& s = p.s();
  // `std::launch::async` forces a thread for each request. With the default policy the calls could
  // be deferred until `get` and run one after the other, and nothing would be tested.
  auto a = std::async(std::launch::async, [&] { return suspend(s, p.admin, p.second_admin.user_id, "Взаимная блокировка"); });
  auto b = std::async(std::launch::async, [&] { return suspend(s, p.second_admin, p.admin.user_id, "Взаимная блокировка"); });
  // Both replies are awaited before anything is judged, so no request is still running during the
  // checks below.
  Reply ra = a.get(), rb = b.get();
  const bool a_won = ra.status == 200;
  // Exactly one may succeed. Two successes would leave no active administrator, and two refusals
  // would mean that neither suspension went through.
  ASSERT_NE(a_won, rb.status == 200) << ra.body << " / " << rb.body;
  const Reply& lost = a_won ? rb : ra;
  // The loser's session may already have ended; otherwise the winner is the last active administrator.
  if (lost.status != 401) expect_error(lost, 409, "last_admin");
  const Account& winner = a_won ? p.admin : p.second_admin;
  const Account& loser = a_won ? p.second_admin : p.admin;
  EXPECT_EQ(s.call("GET", "/admin/operations", std::nullopt, winner.token).status, 200);
  // Whichever way the race went, the loser's account is suspended and the session has ended with
  // it.
  expect_error(s.call("GET", "/me", std::nullopt, loser.token), 401, "unauthorized");
}

// Fills the service past one page and checks the counters against the values from before, then the
// borders of the pages.
TEST(Admin, OverviewCountsAndPagesOfFifty) {
  Platform p;
  Server& s = p.s();
  // Taken first because Platform has already registered two accounts; the later check compares
  // against this count instead of a fixed total.
  Json before = s.call("GET", "/admin/operations", std::nullopt, p.admin.token).json;
  EXPECT_TRUE(before["worker"].is_null()) << before.dump();  // no marketplace set: the worker never ran
  EXPECT_EQ(before["failures"], (Json{{"wb", 0}, {"ozon", 0}, {"notifications", 0}}));
  EXPECT_EQ(before["openTickets"], 0);

  std::set<std::string> made;
  for (int i = 0; i < 50; ++i) made.insert(register_company(s, "Компания " + std::to_string(i)).tenant_id);
  // Registered after the fifty others, so with the oldest first it is the very last row of the
  // list.
  Account owner = register_company(s, "С обращением");
  ASSERT_EQ(s.call("POST", "/support/tickets", Json{{"subject", "Вопрос"}, {"body", "Текст вопроса"}}, owner.token).status,
            201);
  Json after = s.call("GET", "/admin/operations", std::nullopt, p.admin.token).json;
  // 50 companies from the loop and the one with the ticket, each registered with one new account.
  EXPECT_EQ(after["users"], before["users"].get<int64_t>() + 51);
  EXPECT_EQ(after["openTickets"], 1);

  // 53 companies: 50 on the first page, 3 on the second, none twice; users likewise.
  for (const char* list : {"companies", "users"}) {
    SCOPED_TRACE(list);
    Json one = s.call("GET", std::string("/admin/") + list + "?page=1", std::nullopt, p.admin.token).json;
    Json two = s.call("GET", std::string("/admin/") + list + "?page=2", std::nullopt, p.admin.token).json;
    ASSERT_EQ(one.size(), 50u);
    ASSERT_EQ(two.size(), 3u);
    std::set<std::string> ids;
    for (const Json* page : {&one, &two})
      for (const Json& row : *page) ids.insert(row["id"].get<std::string>());
    // A set drops repeated ids, so 50 + 3 rows give 53 only when no row stands on both pages.
    EXPECT_EQ(ids.size(), 53u);
    // A page past the end is an empty list, not an error.
    EXPECT_TRUE(s.call("GET", std::string("/admin/") + list + "?page=3", std::nullopt, p.admin.token).json.empty());
  }
  Json companies = s.call("GET", "/admin/companies?page=2", std::nullopt, p.admin.token).json;
  // Index 2 on the second page is row 53 of 53, the company registered last.
  EXPECT_EQ(companies[2]["name"], "С обращением");  // oldest first
  EXPECT_EQ(companies[2]["id"], owner.tenant_id);
  Json last_user = s.call("GET", "/admin/users?page=2", std::nullopt, p.admin.token).json[2];
  EXPECT_EQ(last_user["memberships"], 1);
  EXPECT_TRUE(last_user["createdAt"].is_string());
  // A page must be a whole number from 1 upwards; zero, negative numbers, words and fractions are
  // refused, not rounded or replaced by the first page.
  for (const char* page : {"0", "-1", "abc", "1.5"})
    expect_error(s.call("GET", std::string("/admin/users?page=") + page, std::nullopt, p.admin.token), 400, "invalid_input");
}

// The worker's sign of life and the failing stores: a Wildberries address where nothing listens.
TEST(Admin, WorkerHeartbeatAndFailingConnections) {
  // Setting a marketplace address is what makes the worker run; without one its state stays null,
  // as the overview test shows.
  Platform p({"--wb-api-url", "http://127.0.0.1:9"});
  Server& s = p.s();
  Account owner = register_company(s, "Магазин");
  // Connecting succeeds although nothing listens at the address, so the failure can only show up
  // in a later synchronisation.
  Reply store = s.call("POST", "/integrations/wb/stores", Json{{"name", "WB"}, {"token", "wb-token"}}, owner.token);
  ASSERT_EQ(store.status, 201) << store.body;
  // Synchronised now rather than a minute after connecting; it fails, nothing listens there.
  s.call("POST", "/integrations/wb/stores/" + store.json["id"].get<std::string>() + "/sync", std::nullopt, owner.token);
  Json state;
  // The worker runs on its own time, so the state is polled for up to 100 × 200 ms, about 20
  // seconds plus the requests. Both signs must appear in the same reply, and `is_object` is asked
  // before `status` because the worker is null until it has run.
  for (int i = 0; i < 100; ++i) {
    state = s.call("GET", "/admin/operations", std::nullopt, p.admin.token).json;
    if (state["failures"]["wb"] == 1 && state["worker"].is_object() && state["worker"]["status"] == "degraded") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Checked again after the loop, which also ends when the time is up; `state` then holds the last
  // reply for the message.
  EXPECT_EQ(state["failures"]["wb"], 1) << state.dump();
  EXPECT_EQ(state["failures"]["ozon"], 0) << state.dump();
  ASSERT_TRUE(state["worker"].is_object()) << state.dump();
  EXPECT_EQ(state["worker"]["status"], "degraded");
  // Failing and silent are separate things: the worker is degraded because a store fails, yet not
  // stale, since it still reports its runs.
  EXPECT_EQ(state["worker"]["stale"], false);
  EXPECT_TRUE(state["worker"]["finishedAt"].is_string());
}

TEST(Admin, TheSupportDeskAnswersEveryCompany) {
  Platform p;
  Server& s = p.s();
  Account a = register_company(s, "Компания А");
  Account b = register_company(s, "Компания Б");
  std::string ticket_a, ticket_b;
  // The pairs hold pointers, so each new id is written into `ticket_a` or `ticket_b` outside the
  // loop and not into a copy.
  for (auto [who, id] : {std::pair{&a, &ticket_a}, std::pair{&b, &ticket_b}}) {
    Reply r = s.call("POST", "/support/tickets", Json{{"subject", "Вопрос"}, {"body", "Текст"}}, who->token);
    ASSERT_EQ(r.status, 201) << r.body;
    *id = r.json["id"];
  }
  Json list = s.call("GET", "/admin/support/tickets", std::nullopt, p.admin.token).json;
  std::set<std::string> tenants;
  for (const Json& t : list) tenants.insert(t["tenantId"].get<std::string>());
  // Compared as a whole set, so a missing company and an unexpected one both fail the test.
  EXPECT_EQ(tenants, (std::set<std::string>{a.tenant_id, b.tenant_id}));
  ASSERT_EQ(s.call("POST", "/admin/support/tickets/" + ticket_a + "/messages", Json{{"body", "Ответ поддержки"}},
                   p.admin.token).status, 200);
  // Read with the company's own token, to show that the answer reaches the customer. The ticket's
  // opening text counts as message 0, so the answer is message 1.
  Json detail = s.call("GET", "/support/tickets/" + ticket_a, std::nullopt, a.token).json;
  ASSERT_EQ(detail["messages"].size(), 2u) << detail.dump();
  EXPECT_EQ(detail["messages"][1]["fromAdmin"], true);
  // Ticket B never got an answer, so closing does not depend on one.
  EXPECT_EQ(s.call("POST", "/admin/support/tickets/" + ticket_b + "/close", Json::object(), p.admin.token).status, 200);
  EXPECT_EQ(s.call("GET", "/support/tickets/" + ticket_b, std::nullopt, b.token).json["ticket"]["status"], "closed");
  // The desk answers but never opens a ticket.
  EXPECT_EQ(s.call("POST", "/admin/support/tickets", Json{{"subject", "x"}, {"body", "y"}}, p.admin.token).status, 404);
}

}  // namespace
}  // namespace ilvara::server::test
