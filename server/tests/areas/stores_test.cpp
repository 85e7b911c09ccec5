// Store connections: the list, keys refused before use, add / change / disconnect / connect again, the limit,
// another company's stores, keys bound to their store, and the service without marketplace addresses.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "standins.h"

namespace ilvara::server::test {
namespace {

class Stores : public PeersTest<Stores> {
 protected:
  std::string base(const std::string& mp) { return "/integrations/" + mp + "/stores"; }
  Json list(const Account& a, const std::string& mp = "wb") { return call("GET", base(mp), std::nullopt, a.token).json; }
  // Gives a null Json when the marketplace's list has no such id. The marketplace comes last here
  // so that it can default to Wildberries.
  Json store(const Account& a, const std::string& id, const std::string& mp = "wb") {
    const Json all = list(a, mp);
    for (const auto& st : all["stores"])
      if (st["id"] == id) return st;
    return nullptr;
  }
};

// Sends each bad body to the add route and expects 400, then checks that neither marketplace's
// list gained a store.
TEST_F(Stores, CredentialsWithControlCharactersOrOfUnreasonableLengthAreRefused) {
  Account a = register_company(s());
  struct Case {
    const char* what;
    const char* mp;
    Json body;
  };
  // The token travels in a request header, where a line break would end the header. Outer spaces
  // are trimmed, as the next test shows, but a trailing carriage return is refused. The NUL case
  // needs the explicit length of 5, since a plain literal would stop at the NUL and send the
  // acceptable "ab".
  const Case cases[] = {
      {"line feed in the token", "wb", {{"name", "М"}, {"token", "abc\ndef"}}},
      {"carriage return at the end", "wb", {{"name", "М"}, {"token", "abcdef\r"}}},
      {"NUL in the token", "wb", {{"name", "М"}, {"token", std::string("ab\0cd", 5)}}},
      {"a space inside the token", "wb", {{"name", "М"}, {"token", "ab cd"}}},
      {"token of 4097 characters", "wb", {{"name", "М"}, {"token", std::string(4097, 'a')}}},
      {"empty token", "wb", {{"name", "М"}, {"token", "   "}}},
      {"name of spaces", "wb", {{"name", "   "}, {"token", "abc"}}},
      {"name of 121 characters", "wb", {{"name", std::string(121, 'x')}, {"token", "abc"}}},
      {"a member of the other marketplace", "wb", {{"name", "М"}, {"token", "abc"}, {"apiKey", "k"}}},
      {"Client-Id with letters", "ozon", {{"name", "М"}, {"clientId", "12a"}, {"apiKey", "k"}}},
      {"Api-Key with a tab", "ozon", {{"name", "М"}, {"clientId", "12"}, {"apiKey", "k\tk"}}},
      {"Api-Key of 201 characters", "ozon", {{"name", "М"}, {"clientId", "12"}, {"apiKey", std::string(201, 'k')}}},
      {"no Api-Key", "ozon", {{"name", "М"}, {"clientId", "12"}}},
  };
  for (const Case& c : cases) {
    Reply r = call("POST", base(c.mp), c.body, a.token);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
  }
  EXPECT_TRUE(list(a)["stores"].empty());
  EXPECT_TRUE(list(a, "ozon")["stores"].empty());
}

// Follows one store through its states. The id stays the same throughout, which is what keeps the
// orders and the sync history attached to it.
TEST_F(Stores, AStoreIsAddedChangedDisconnectedAndConnectedAgainWithoutLosingItsOrders) {
  Account a = register_company(s());
  const std::string token = secret("wb-token-");
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"generate", 2}});
  Json empty = list(a);
  EXPECT_EQ(empty["limit"], 5);
  EXPECT_EQ(empty["enabled"], true);
  EXPECT_TRUE(empty["stores"].empty());

  // Name and token are sent with spaces around them; the name is checked in the list and the token
  // in the header of the sync that follows.
  Reply added = call("POST", base("wb"), Json{{"name", "  Основной  "}, {"token", " " + token + " "}}, a.token);
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string id = added.json["id"];
  Json st = store(a, id);
  EXPECT_EQ(st["name"], "Основной");
  EXPECT_EQ(st["connected"], true);
  EXPECT_TRUE(st["lastSyncedAt"].is_null());
  EXPECT_TRUE(st["nextSyncAt"].is_string());
  EXPECT_TRUE(st["lastError"].is_null());
  EXPECT_EQ(st["syncing"], false);
  // The seven are id, name, connected, lastSyncedAt, nextSyncAt, lastError and syncing. Adding a
  // member to the answer means changing this count on purpose.
  EXPECT_EQ(st.size(), 7u) << st.dump();  // no key, in any form

  Reply synced = call("POST", base("wb") + "/" + id + "/sync", std::nullopt, a.token);
  ASSERT_EQ(synced.status, 200) << synced.body;
  // The trimmed token reached the marketplace exactly.
  EXPECT_EQ(mp().log().back()["headers"]["Authorization"], token);

  const std::string token2 = secret("wb-token-");
  // The second seller has no orders, so the count of 2 further down can come only from the first
  // sync.
  mp().control("seller", {{"marketplace", "wb"}, {"token", token2}, {"orders", Json::array()}});
  Reply changed = call("PUT", base("wb") + "/" + id, Json{{"name", "Переименован"}, {"token", token2}}, a.token);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(store(a, id)["name"], "Переименован");
  ASSERT_EQ(call("POST", base("wb") + "/" + id + "/sync", std::nullopt, a.token).status, 200);
  // The new key must be used by the very next sync.
  EXPECT_EQ(mp().log().back()["headers"]["Authorization"], token2);

  // Disconnecting keeps the row: the store is still listed, but has no next sync time and refuses
  // to be synchronised.
  ASSERT_EQ(call("DELETE", base("wb") + "/" + id, std::nullopt, a.token).status, 200);
  st = store(a, id);
  EXPECT_EQ(st["connected"], false);
  EXPECT_TRUE(st["nextSyncAt"].is_null());
  EXPECT_TRUE(st["lastSyncedAt"].is_string());  // the history stays
  EXPECT_EQ(call("GET", "/orders", std::nullopt, a.token).json.size(), 2u);
  expect_error(call("POST", base("wb") + "/" + id + "/sync", std::nullopt, a.token), 409, "store_disconnected");

  // The same PUT that changes a connected store connects a disconnected one again. It is audited
  // differently: store.changed in the first case, store.reconnected in this one.
  ASSERT_EQ(call("PUT", base("wb") + "/" + id, Json{{"name", "Снова"}, {"token", token}}, a.token).status, 200);
  EXPECT_EQ(store(a, id)["connected"], true);
  // Still one entry, so connecting again reused the store instead of creating another.
  EXPECT_EQ(list(a)["stores"].size(), 1u);
  // The audit names the store, never the key.
  Json audit = call("GET", "/audit", std::nullopt, a.token).json;
  std::set<std::string> actions;
  for (const auto& e : audit) actions.insert(e["code"].get<std::string>());
  for (const char* want : {"store.connected", "store.changed", "store.disconnected", "store.reconnected"})
    EXPECT_TRUE(actions.count(want)) << want;
}

// Fills the limit of five, then tries each way past it: a new store, a new key for a connected
// store, and a disconnected store coming back.
TEST_F(Stores, TheLimitCountsStoresHoldingAKeyPerMarketplace) {
  Account a = register_company(s());
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    Reply r = call("POST", base("wb"), Json{{"name", "WB " + std::to_string(i)}, {"token", secret("t")}}, a.token);
    ASSERT_EQ(r.status, 201) << r.body;
    ids.push_back(r.json["id"]);
  }
  expect_error(call("POST", base("wb"), Json{{"name", "Шестой"}, {"token", secret("t")}}, a.token), 409, "store_limit");
  // The other marketplace has its own limit; a connected store's key can still be changed at the limit.
  EXPECT_EQ(call("POST", base("ozon"), Json{{"name", "O"}, {"clientId", "1"}, {"apiKey", secret("k")}}, a.token).status,
            201);
  // Replacing a key leaves the number of connected stores at five, so it is allowed where an add
  // is refused.
  EXPECT_EQ(call("PUT", base("wb") + "/" + ids[0], Json{{"name", "WB 0"}, {"token", secret("t")}}, a.token).status, 200);
  // A disconnected store comes back only below the limit.
  ASSERT_EQ(call("DELETE", base("wb") + "/" + ids[1], std::nullopt, a.token).status, 200);
  // Takes the place just freed, which brings the count back to five and leaves no room for the
  // disconnected store below.
  ASSERT_EQ(call("POST", base("wb"), Json{{"name", "Пятый снова"}, {"token", secret("t")}}, a.token).status, 201);
  expect_error(call("PUT", base("wb") + "/" + ids[1], Json{{"name", "WB 1"}, {"token", secret("t")}}, a.token), 409,
               "store_limit");
  // Five original stores plus the one added later. The disconnected one is listed but does not
  // count towards the limit.
  EXPECT_EQ(list(a)["stores"].size(), 6u);
}

// Eight adds at once for five places. If counting the stores and inserting the new one were
// separate steps, several requests could see a free place and go past the limit.
TEST_F(Stores, TheLimitHoldsUnderConcurrentAdds) {
  Account a = register_company(s());
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  std::vector<std::string> tokens;
  // Made before any thread starts, so the threads only read the vector.
  for (int i = 0; i < 8; ++i) tokens.push_back(secret("t"));
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // All eight use the same client id, so a repeated id must not be a reason for refusal; only
      // the limit may turn an add away.
      Reply r = s().call("POST", base("ozon"), Json{{"name", "O"}, {"clientId", "7"}, {"apiKey", tokens[i]}}, a.token);
      if (r.status == 201) ++created;
    });
  // The threads use local variables by reference, and the counts are final only once all have
  // ended.
  for (auto& t : threads) t.join();
  // Exactly five: more would mean the limit was passed, fewer that an add was refused while there
  // was still room.
  EXPECT_EQ(created.load(), 5);
  EXPECT_EQ(list(a, "ozon")["stores"].size(), 5u);
}

// The answer is 404 for sync, change and disconnect alike, so it does not reveal that the id
// exists in another company.
TEST_F(Stores, AnotherCompanysStoresAreNotFound) {
  Account a = register_company(s(), "Компания А");
  Account b = register_company(s(), "Компания Б");
  const std::string token = secret("wb-a-");
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"generate", 1}});
  const std::string id = call("POST", base("wb"), Json{{"name", "А"}, {"token", token}}, a.token).json["id"];
  EXPECT_TRUE(list(b)["stores"].empty());
  EXPECT_EQ(call("POST", base("wb") + "/" + id + "/sync", std::nullopt, b.token).status, 404);
  EXPECT_EQ(call("PUT", base("wb") + "/" + id, Json{{"name", "Б"}, {"token", secret("t")}}, b.token).status, 404);
  EXPECT_EQ(call("DELETE", base("wb") + "/" + id, std::nullopt, b.token).status, 404);
  // The same store under the other marketplace's path is not found either.
  EXPECT_EQ(call("POST", base("ozon") + "/" + id + "/sync", std::nullopt, a.token).status, 404);
  // Read as the owner after the foreign attempts: a 404 must also mean that nothing was changed.
  EXPECT_EQ(store(a, id)["connected"], true);
  EXPECT_EQ(store(a, id)["name"], "А");
}

// A sealed key opens only for the company and store it was sealed for: copied into another company's row (as
// a fault or an attack on the database might do) it is useless.
TEST_F(Stores, ASealedKeyCopiedToAnotherStoreDoesNotOpen) {
  Account a = register_company(s(), "Компания А");
  Account b = register_company(s(), "Компания Б");
  const std::string token = secret("wb-bound-");
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"generate", 1}});
  const std::string ida = call("POST", base("wb"), Json{{"name", "А"}, {"token", token}}, a.token).json["id"];
  const std::string idb = call("POST", base("wb"), Json{{"name", "Б"}, {"token", secret("other")}}, b.token).json["id"];
  // Opens the running server's database as a second connection, because no route would allow this
  // change.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((s().data_dir() + "/ilvara.db").c_str(), &db), SQLITE_OK);
  // The server may hold a lock on the file. Without a timeout the update would fail at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  std::string sql = "UPDATE stores SET secret = (SELECT secret FROM stores WHERE id = '" + ida + "') WHERE id = '" +
                    idb + "'";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Nor is the key stored in the clear.
  sqlite3_stmt* q = nullptr;
  // Searches the stored secrets for the token's bytes. If preparing fails the statement stays
  // null, and the step below then returns an error rather than a row, which fails the test.
  sqlite3_prepare_v2(db, "SELECT count(*) FROM stores WHERE instr(secret, ?) > 0", -1, &q, nullptr);
  sqlite3_bind_blob(q, 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 0);
  // Finalized before closing, because sqlite3_close refuses while a statement is still open.
  sqlite3_finalize(q);
  sqlite3_close(db);
  mp().control("log", Json::object());
  Reply r = call("POST", base("wb") + "/" + idb + "/sync", std::nullopt, b.token);
  expect_error(r, 502, "sync_failed");
  // A key that cannot be opened is reported with the same code as one the marketplace refuses.
  EXPECT_EQ(r.json["errorCode"], "AUTH");
  // The error alone is not enough: the first company's token must not have been sent on behalf of
  // the second.
  for (const auto& req : mp().log()) EXPECT_NE(req["headers"].value("Authorization", ""), token);
  EXPECT_TRUE(call("GET", "/orders", std::nullopt, b.token).json.empty());
}

// Starts a server without marketplace addresses. Stores can still be added there, but the list
// says enabled is false and a sync is refused with its own code.
TEST(StoresWithoutPeers, SynchronisationIsOffWithoutTheMarketplacesAddress) {
  Server s;
  Account a = register_company(s);
  Json l = s.call("GET", "/integrations/wb/stores", std::nullopt, a.token).json;
  EXPECT_EQ(l["enabled"], false);
  Reply added = s.call("POST", "/integrations/wb/stores", Json{{"name", "М"}, {"token", "t"}}, a.token);
  ASSERT_EQ(added.status, 201);
  expect_error(s.call("POST", "/integrations/wb/stores/" + added.json["id"].get<std::string>() + "/sync",
                      std::nullopt, a.token),
               409, "sync_disabled");
  EXPECT_EQ(s.call("GET", "/notifications/telegram", std::nullopt, a.token).json["serverEnabled"], false);
}

// Each address breaks the rule in its own way, and the program must stop at the start instead of
// running with it.
TEST(StoresWithoutPeers, APeersAddressMustBeHttpsOrLoopback) {
  const std::string dir = ilvara::test::make_temp_dir("ilvara-peer-url");
  struct Case {
    const char* option;
    const char* url;
  };
  // Plain http to a public host; loopback with a scheme other than http; https with a user name in
  // it; and a host name that merely begins with the loopback digits, which a check of the prefix
  // would let through.
  for (const Case& c : {Case{"--wb-api-url", "http://example.com"}, Case{"--ozon-api-url", "ftp://127.0.0.1"},
                        Case{"--telegram-api-url", "https://user@api.example.com"},
                        Case{"--wb-api-url", "http://127.0.0.1.example.com:80"}}) {
    // Waits for the program to end by itself. Port 0 lets the system choose a free port, so a busy
    // one cannot be the cause of the exit.
    auto run = ilvara::test::run_pilot_to_exit(ILVARA_SERVER_BINARY, {"--port", "0", "--data-dir", dir, c.option, c.url});
    EXPECT_EQ(run.exit_code, 2) << c.url << ": " << run.output;
    // The message has to name the option at fault, so that whoever starts the server knows which
    // address to correct.
    EXPECT_NE(run.output.find(c.option), std::string::npos) << run.output;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ilvara::server::test
