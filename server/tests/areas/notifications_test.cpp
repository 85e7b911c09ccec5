// Notices to the messenger stand-in: the settings (token sealed, never returned; checked before it can reach a
// URL), one notice per new incident and none without consent, plain text, uncertain sends never repeated,
// certain non-deliveries retried, and each company's notices in its own chat only.
#include <sqlite3.h>

#include "common/time.h"
#include "standins.h"

namespace ilvara::server::test {
namespace {

class Notices : public PeersTest<Notices> {
 protected:
  // The part before the colon is a number that moves with the count of answers: with 7 of them it
  // begins 100007:AAH.
  std::string bot_token() { return secret(std::to_string(100000 + answers_.size()) + ":AAH") ; }
  // A company with a bot in a chat of the stand-in, its settings saved, and a Wildberries store.
  struct Company {
    Account owner;
    // bot is the token of the bot and chat the one chat it is registered for. wb_token is the
    // seller's key at the marketplace and also the key by which a fault is aimed at this company.
    std::string bot, chat, wb_token, store;
  };
  // The order matters: the bot and its chat must exist before the settings name them, and the
  // seller before the store is connected with its token.
  Company company(const std::string& name, bool enabled = true, bool sync_failures = true) {
    Company c;
    c.owner = register_company(s(), name);
    c.bot = bot_token();
    // With 7 answers so far this is -1001000000007. Two companies get different chats as long as
    // answers were added in between, which the filtering by chat relies on.
    c.chat = "-100" + std::to_string(1000000000 + answers_.size());
    tg().control("bot", {{"token", c.bot}, {"chats", {c.chat}}});
    Reply r = call("PUT", "/notifications/telegram",
                   Json{{"token", c.bot}, {"chatId", c.chat}, {"enabled", enabled}, {"syncFailures", sync_failures}},
                   c.owner.token);
    EXPECT_EQ(r.status, 200) << r.body;
    c.wb_token = secret("wb-");
    mp().control("seller", {{"marketplace", "wb"}, {"token", c.wb_token}, {"generate", 1}});
    // The markup signs in the store name are there on purpose: a notice sent as formatted text
    // would change or lose them.
    c.store = call("POST", "/integrations/wb/stores", Json{{"name", name + " <b>*_магазин_*</b>"}, {"token", c.wb_token}},
                   c.owner.token).json.value("id", "");
    return c;
  }
  // Sets the fault, runs one sync and lifts the fault again, so that later calls to the
  // marketplace work. The fault is keyed by the token and leaves other companies alone.
  Reply fail_sync(const Company& c, const char* fault = "auth") {
    mp().fault({{"key", c.wb_token}, {"fault", fault}});
    Reply r = call("POST", "/integrations/wb/stores/" + c.store + "/sync", std::nullopt, c.owner.token);
    mp().fault({{"key", c.wb_token}, {"fault", "none"}});
    return r;
  }
  Json messages_to(const std::string& chat) {
    Json out = Json::array();
    for (const auto& m : tg().get("messages"))
      if (m["chat_id"] == chat) out.push_back(m);
    return out;
  }
  Json deliveries(const Account& a) { return call("GET", "/notifications/deliveries", std::nullopt, a.token).json; }
  // True for exactly one delivery in the given status; a second one makes it false, so a duplicate
  // notice fails the polling tests too.
  bool settled(const Account& a, const std::string& status) {
    Json d = deliveries(a);
    return d.size() == 1 && d[0]["status"] == status;
  }
};

TEST_F(Notices, SettingsAreCheckedAndTheTokenIsNeverReturned) {
  Account a = register_company(s());
  Account manager = add_member(s(), a, "manager");
  Json fresh = call("GET", "/notifications/telegram", std::nullopt, a.token).json;
  EXPECT_EQ(fresh, (Json{{"configured", false}, {"chatId", ""}, {"enabled", false}, {"syncFailures", false},
                         {"serverEnabled", true}}));
  const std::string token = bot_token();
  struct Case {
    const char* what;
    Json body;
  };
  const Case bad[] = {
      {"token with a line feed", {{"token", token + "\n"}, {"chatId", "-1001"}, {"enabled", false}}},
      {"token with a slash", {{"token", "123:AAH/../../getMe/aaaaaaaaaaaaa"}, {"chatId", "-1001"}, {"enabled", false}}},
      {"token without a colon", {{"token", "123AAHaaaaaaaaaaaaaaaaaaaaaaaaa"}, {"chatId", "-1001"}, {"enabled", false}}},
      {"chat id with letters", {{"chatId", "-100abc"}, {"enabled", false}}},
      {"chat id empty", {{"chatId", ""}, {"enabled", false}}},
      // 19 digits pass a count of digits but not a signed 64-bit integer, which is what the bot API takes.
      {"chat id above 64 bits", {{"chatId", "9999999999999999999"}, {"enabled", false}}},
      {"chat id below 64 bits", {{"chatId", "-9223372036854775809"}, {"enabled", false}}},
      {"consent without a token", {{"chatId", "-1001"}, {"enabled", true}}},
      {"syncFailures not a boolean", {{"chatId", "-1001"}, {"enabled", false}, {"syncFailures", "yes"}}},
  };
  for (const Case& c : bad) EXPECT_EQ(call("PUT", "/notifications/telegram", c.body, a.token).status, 400) << c.what;

  ASSERT_EQ(call("PUT", "/notifications/telegram",
                 Json{{"token", token}, {"chatId", "-1002003004005"}, {"enabled", true}, {"syncFailures", true}},
                 a.token).status, 200);
  // Saved again without a token: the stored one stays.
  ASSERT_EQ(call("PUT", "/notifications/telegram", Json{{"chatId", "-1002003004005"}, {"enabled", true}}, a.token).status,
            200);
  Json saved = call("GET", "/notifications/telegram", std::nullopt, manager.token).json;
  EXPECT_EQ(saved["configured"], true);
  EXPECT_EQ(saved["chatId"], "-1002003004005");
  EXPECT_EQ(saved["enabled"], true);
  EXPECT_EQ(saved["syncFailures"], true);
  EXPECT_EQ(call("PUT", "/notifications/telegram", Json{{"chatId", "-1"}, {"enabled", false}}, manager.token).status, 403);
  // The smallest signed 64-bit integer is a chat id still.
  EXPECT_EQ(call("PUT", "/notifications/telegram", Json{{"chatId", "-9223372036854775808"}, {"enabled", true}}, a.token)
                .status, 200);
  ASSERT_EQ(call("DELETE", "/notifications/telegram", std::nullopt, a.token).status, 200);
  Json off = call("GET", "/notifications/telegram", std::nullopt, a.token).json;
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["configured"], true);
}

// A chat id saved before ids were checked against 64 bits cannot be sent: the notice ends failed at once, with
// its reason, instead of staying "dispatching" until a restart.
TEST_F(Notices, ANoticeThatCanNeverBeSentEndsFailed) {
  Company c = company("Дельта");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((s().data_dir() + "/ilvara.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  const std::string sql = "UPDATE telegram_settings SET chat_id = '9999999999999999999' WHERE chat_id = '" + c.chat + "'";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  expect_error(fail_sync(c), 502, "sync_failed");
  ASSERT_TRUE(eventually([&] { return settled(c.owner, "failed"); })) << deliveries(c.owner).dump();
  EXPECT_EQ(deliveries(c.owner)[0]["lastError"], "Токен бота или ID чата сохранены в неверном формате.");
  EXPECT_TRUE(messages_to("9999999999999999999").empty());
}

TEST_F(Notices, ANewIncidentIsOneNoticeInPlainText) {
  Company c = company("Альфа");
  expect_error(fail_sync(c), 502, "sync_failed");
  ASSERT_TRUE(eventually([&] { return messages_to(c.chat).size() == 1; })) << tg().get("messages").dump();
  // The same incident failing again, and the lists being read, send nothing more.
  EXPECT_EQ(fail_sync(c, "server_error").status, 502);
  // Reading the list of failures must not count as news.
  for (int i = 0; i < 3; ++i) call("GET", "/notifications/sync-failures", std::nullopt, c.owner.token);
  // That nothing more arrives cannot be polled for, so the test gives a second notice time to show
  // up.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Json msgs = messages_to(c.chat);
  ASSERT_EQ(msgs.size(), 1u);
  const std::string text = msgs[0]["text"];
  EXPECT_NE(text.find("Альфа <b>*_магазин_*</b>"), std::string::npos) << text;  // the name as it is, not markup
  EXPECT_NE(text.find("Wildberries"), std::string::npos);
  // The code of the first failure; the later server error belongs to the same incident and does
  // not rewrite the notice.
  EXPECT_NE(text.find("AUTH"), std::string::npos);
  // Telegram formats a text only when parse_mode asks for it, so its absence is what keeps the
  // store name literal.
  EXPECT_FALSE(msgs[0]["body"].contains("parse_mode"));
  EXPECT_EQ(msgs[0]["token"], c.bot);
  Json d = deliveries(c.owner);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["status"], "sent");
  EXPECT_EQ(d[0]["attempts"], 1);
  EXPECT_TRUE(d[0]["lastError"].is_null());
  EXPECT_EQ(d[0]["syncIncidentId"], call("GET", "/notifications/sync-failures", std::nullopt, c.owner.token).json[0]["id"]);
}

TEST_F(Notices, NothingIsSentWithoutConsentOrWithoutTheOption) {
  // One has the option but no consent, the other consent but no option: both switches are needed.
  Company no_consent = company("Без согласия", false, true);
  Company no_option = company("Без опции", true, false);
  EXPECT_EQ(fail_sync(no_consent).status, 502);
  EXPECT_EQ(fail_sync(no_option).status, 502);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(messages_to(no_consent.chat).empty());
  EXPECT_TRUE(messages_to(no_option.chat).empty());
  // Not even a delivery is recorded, so the notice was not queued and dropped later, it was not
  // made at all.
  EXPECT_TRUE(deliveries(no_consent.owner).empty());
  EXPECT_TRUE(deliveries(no_option.owner).empty());
}

// The messenger read the request and closed without a word: it may have posted the message, so it is never
// sent again.
TEST_F(Notices, ARequestThatMayHaveArrivedIsUncertainAndNeverRepeated) {
  Company c = company("Бета");
  tg().fault({{"key", c.bot}, {"fault", "close"}});
  EXPECT_EQ(fail_sync(c).status, 502);
  ASSERT_TRUE(eventually([&] { return settled(c.owner, "uncertain"); })) << deliveries(c.owner).dump();
  // Lifted before the wait: a repeated attempt would now succeed and be seen, instead of failing
  // unnoticed.
  tg().fault({{"key", c.bot}, {"fault", "none"}});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Json d = deliveries(c.owner);
  EXPECT_EQ(d[0]["status"], "uncertain");
  EXPECT_EQ(d[0]["attempts"], 1);
  EXPECT_TRUE(d[0]["lastError"].is_string());
  // Counts requests, not messages. The bot token is part of the request path, which tells this
  // company's requests from the rest.
  int requests = 0;
  for (const auto& r : tg().log())
    if (r["path"].get<std::string>().find(c.bot) != std::string::npos) ++requests;
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(messages_to(c.chat).empty());
}

TEST_F(Notices, OnlyACertainNonDeliveryIsRetried) {
  struct Case {
    const char* what;
    // Without its key, because the bot it belongs to is created inside the loop.
    Json fault;
    const char* status;
    int attempts;
    size_t delivered;
  };
  // The first fault applies once: attempt 1 is told to wait a second, attempt 2 goes through,
  // hence 2 attempts and 1 message. The other faults stay on, yet the count remains 1, since a
  // refusal is final and the last two leave the outcome open.
  const Case cases[] = {
      {"told to wait, then accepted", {{"fault", "rate_limit"}, {"retryAfter", 1}, {"times", 1}}, "sent", 2, 1},
      {"bot blocked: refused for good", {{"fault", "blocked"}}, "failed", 1, 0},
      {"server error: may have arrived", {{"fault", "server_error"}}, "uncertain", 1, 0},
      {"connection reset after the request", {{"fault", "reset"}}, "uncertain", 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new company for each case, so that settled() again finds a single delivery.
    Company c = company(k.what);
    Json fault = k.fault;
    fault["key"] = c.bot;
    tg().fault(fault);
    EXPECT_EQ(fail_sync(c).status, 502);
    EXPECT_TRUE(eventually([&] { return settled(c.owner, k.status); }, 30)) << deliveries(c.owner).dump();
    tg().fault({{"key", c.bot}, {"fault", "none"}});
    Json d = deliveries(c.owner);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["attempts"], k.attempts);
    EXPECT_EQ(messages_to(c.chat).size(), k.delivered);
  }
}

TEST_F(Notices, ACompanysNoticesReachOnlyItsOwnChat) {
  Company a = company("Компания А");
  Company b = company("Компания Б");
  EXPECT_EQ(fail_sync(b).status, 502);
  ASSERT_TRUE(eventually([&] { return messages_to(b.chat).size() == 1; }));
  // Checked once the notice for B has arrived, so that one sent astray by the same failure has had
  // its chance to show.
  EXPECT_TRUE(messages_to(a.chat).empty());
  EXPECT_TRUE(deliveries(a.owner).empty());
  EXPECT_TRUE(call("GET", "/notifications/sync-failures", std::nullopt, a.owner.token).json.empty());
  for (const auto& m : tg().get("messages"))
    if (m["chat_id"] == b.chat) EXPECT_EQ(m["token"], b.bot);
}

TEST_F(Notices, SwitchingSendingOffCancelsWhatIsQueued) {
  Company c = company("Гамма");
  // A pause of 30 seconds keeps the notice pending long enough for the settings to be switched off
  // in between.
  tg().fault({{"key", c.bot}, {"fault", "rate_limit"}, {"retryAfter", 30}});
  EXPECT_EQ(fail_sync(c).status, 502);
  // One reading for both members: two readings could see "pending" before the first attempt and "attempts 1"
  // while it is still in flight.
  ASSERT_TRUE(eventually([&] {
    Json d = deliveries(c.owner);
    return d.size() == 1 && d[0]["status"] == "pending" && d[0]["attempts"] == 1;
  })) << deliveries(c.owner).dump();
  ASSERT_EQ(call("DELETE", "/notifications/telegram", std::nullopt, c.owner.token).status, 200);
  // Read once, without polling: the queued notice must already be cancelled when DELETE answers.
  EXPECT_TRUE(settled(c.owner, "skipped"));
  tg().fault({{"key", c.bot}, {"fault", "none"}});
}

// An order problem that begins while consent is on is one notice; problems already there when consent was given
// are not news.
TEST_F(Notices, ANewOrderProblemIsOneNoticeAndOldOnesAreNotSent) {
  // Set up by hand instead of with company(), because the first order has to be there before
  // consent is given.
  Account a = register_company(s(), "Дельта");
  const std::string bot = bot_token(), chat = "-1009876543210";
  tg().control("bot", {{"token", bot}, {"chats", {chat}}});
  // One hour ago, used as creation time and as deadline, so OLD-1 is already overdue when it is
  // imported.
  const std::string past = common::iso_time(common::now_ms() - 3600 * 1000);
  import_orders(s(), a, "externalId,article,createdAt,dueAt\nOLD-1,A," + past + "," + past + "\n");
  ASSERT_EQ(call("PUT", "/notifications/telegram", Json{{"token", bot}, {"chatId", chat}, {"enabled", true}}, a.token)
                .status, 200);
  // Thirty minutes ahead: not overdue, but inside the last hour that the notice text speaks of.
  const std::string soon = common::iso_time(common::now_ms() + 30 * 60 * 1000);
  import_orders(s(), a, "externalId,article,createdAt,dueAt\nNEW-7,A," + past + "," + soon + "\n");
  ASSERT_TRUE(eventually([&] { return messages_to(chat).size() == 1; }, 30)) << tg().get("messages").dump();
  std::this_thread::sleep_for(std::chrono::seconds(7));  // a later look at the deadlines finds nothing new
  Json msgs = messages_to(chat);
  // One message in all, and it names NEW-7, so OLD-1 was not reported late either.
  ASSERT_EQ(msgs.size(), 1u);
  const std::string text = msgs[0]["text"];
  EXPECT_NE(text.find("NEW-7"), std::string::npos) << text;
  EXPECT_NE(text.find("До контрольного срока сборки меньше часа"), std::string::npos) << text;
  Json d = deliveries(a);
  ASSERT_EQ(d.size(), 1u);
  // The delivery carries this member only when a failed sync caused it, which tells the two kinds
  // of notice apart.
  EXPECT_FALSE(d[0].contains("syncIncidentId"));
  EXPECT_EQ(d[0]["status"], "sent");
}

}  // namespace
}  // namespace ilvara::server::test
