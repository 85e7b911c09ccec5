// Store synchronisation against the marketplace stand-in: orders stored once per store, pages followed, every
// fault the marketplaces show answered as a failure with its code and text (never as success), one incident
// per store closed by the next success, and a slow marketplace answered in time while the run goes on.
#include <set>

#include "common/time.h"
#include "standins.h"

namespace ilvara::server::test {
namespace {

class StoreSync : public PeersTest<StoreSync> {
 protected:
  // Expects 201 but cannot stop the test, because the ASSERT macros need a function returning
  // void. When the answer carries no id the caller gets an empty string.
  std::string add_wb(const Account& a, const std::string& name, const std::string& token) {
    Reply r = call("POST", "/integrations/wb/stores", Json{{"name", name}, {"token", token}}, a.token);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json.value("id", "");
  }
  // Same contract as add_wb, but an Ozon seller is known by two values, which the sync later sends
  // as the Client-Id and Api-Key headers.
  std::string add_ozon(const Account& a, const std::string& name, const std::string& client, const std::string& key) {
    Reply r = call("POST", "/integrations/ozon/stores", Json{{"name", name}, {"clientId", client}, {"apiKey", key}},
                   a.token);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json.value("id", "");
  }
  // Hands back the reply unchecked, since callers expect 200, 409 or 502 from it. The parameter
  // hides the fixture's mp() inside this body.
  Reply sync(const Account& a, const std::string& mp, const std::string& id) {
    return call("POST", "/integrations/" + mp + "/stores/" + id + "/sync", std::nullopt, a.token);
  }
  // Finds one store by scanning the marketplace's list, and gives a null Json when the id is not
  // there.
  Json store(const Account& a, const std::string& mp, const std::string& id) {
    // The answer needs a name of its own: looping straight over a member of the temporary reply
    // would leave the loop with a dangling reference.
    const Json all = call("GET", "/integrations/" + mp + "/stores", std::nullopt, a.token).json;
    for (const auto& st : all["stores"])
      if (st["id"] == id) return st;
    return nullptr;
  }
  // Closed incidents are listed too, so after a success the entry is still there with resolvedAt
  // filled in. Tests that count entries rely on this.
  Json incidents(const Account& a) { return call("GET", "/notifications/sync-failures", std::nullopt, a.token).json; }
  Json orders(const Account& a) { return call("GET", "/orders", std::nullopt, a.token).json; }
};

TEST_F(StoreSync, OrdersOfAStoreAreStoredOnceWithTheStoreAndADeadline) {
  Account a = register_company(s());
  Account manager = add_member(s(), a, "manager");
  const std::string token = secret("wb-");
  const std::string created = "2026-12-01T10:00:00Z";
  Json wb_orders = Json::array();
  // Gives ids 5000001 to 5000003 with articles ART-1 to ART-3, all with one creation time, so that
  // a single expected deadline fits the three of them.
  for (int i = 1; i <= 3; ++i)
    wb_orders.push_back({{"id", 5000000 + i}, {"rid", "r"}, {"orderUid", "u"}, {"article", "ART-" + std::to_string(i)},
                         {"skus", {"46000000" + std::to_string(i)}}, {"createdAt", created}, {"warehouseId", 1}});
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"orders", wb_orders}});
  const std::string id = add_wb(a, "Склад на Садовой", token);

  Reply first = sync(manager, "wb", id);  // managers synchronise too
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["added"], 3);
  Reply again = sync(a, "wb", id);
  ASSERT_EQ(again.status, 200) << again.body;
  // Nothing added while three were fetched: the repeat did reach the marketplace and the orders
  // were recognised, rather than the second sync being skipped.
  EXPECT_EQ(again.json["added"], 0);
  EXPECT_EQ(again.json["fetched"], 3);

  Json list = orders(a);
  ASSERT_EQ(list.size(), 3u);
  for (const auto& o : list) {
    EXPECT_EQ(o["source"], "wb");
    EXPECT_EQ(o["connectionId"], id);
    EXPECT_EQ(o["connectionName"], "Склад на Садовой");
    EXPECT_EQ(o["status"], "new");
    // Sent without milliseconds, returned with them: times come back in one normal form, so the
    // texts differ though the moment is the same.
    EXPECT_EQ(o["createdAt"], "2026-12-01T10:00:00.000Z");
    EXPECT_EQ(o["dueAt"], "2026-12-02T22:00:00.000Z");  // 36 hours after it was created
  }
  // Only the prefix is compared, because the three orders share a creation time and the test does
  // not rely on their order in the list.
  EXPECT_EQ(list[0]["article"].get<std::string>().rfind("ART-", 0), 0u);
  Json st = store(a, "wb", id);
  EXPECT_TRUE(st["lastSyncedAt"].is_string());
  EXPECT_TRUE(st["lastError"].is_null());
  // The next one is a quarter of an hour after the last.
  int64_t next = *common::parse_iso_time(st["nextSyncAt"].get<std::string>());
  int64_t last = *common::parse_iso_time(st["lastSyncedAt"].get<std::string>());
  // Times are in milliseconds, so a quarter of an hour is 900000. The match is exact, which means
  // both values must come from one reading of the clock.
  EXPECT_EQ(next - last, 15 * 60 * 1000);
  // What the service asked, each time with the token as it is: the new orders, the order list of the period
  // (1000 a page), the statuses of the new ones (the list brought no others).
  std::vector<std::string> paths;
  // Filters by token so that other stores' requests do not count. Cutting at 42 characters keeps
  // the list path just up to "dateFrom=" and drops the date, which changes from run to run;
  // shorter paths stay whole.
  for (const auto& req : mp().log())
    if (req["headers"].value("Authorization", "") == token) paths.push_back(req["path"].get<std::string>().substr(0, 42));
  // Two syncs with three requests each. The first three are checked below in the order they came:
  // new orders, their statuses, then the list for the period.
  ASSERT_EQ(paths.size(), 6u);
  EXPECT_EQ(paths[0], "/api/v3/orders/new");
  EXPECT_EQ(paths[1], "/api/v3/orders/status");
  EXPECT_EQ(paths[2], "/api/v3/orders?limit=1000&next=0&dateFrom=");
}

// Order number 7001 is used by both stores and by an imported file, so the number alone must not
// decide whether an order is already known.
TEST_F(StoreSync, TheSameNumberInTwoStoresIsTwoOrders) {
  Account a = register_company(s());
  const std::string north = secret("wb-north-"), south = secret("wb-south-");
  // Apart from the number and the article the orders are identical, which leaves the article as
  // the mark that tells them apart at the end.
  auto order = [](int id, const std::string& article) {
    return Json{{"id", id}, {"rid", "r"}, {"orderUid", "u"}, {"article", article}, {"skus", {"460000001"}},
                {"createdAt", "2026-12-01T10:00:00Z"}, {"warehouseId", 1}};
  };
  mp().control("seller",
               {{"marketplace", "wb"}, {"token", north}, {"orders", Json::array({order(7001, "N-1"), order(7002, "N-2")})}});
  mp().control("seller", {{"marketplace", "wb"}, {"token", south}, {"orders", Json::array({order(7001, "S-1")})}});
  const std::string n = add_wb(a, "Север", north), so = add_wb(a, "Юг", south);
  // Twice each: the second round adds nothing.
  for (int round = 0; round < 2; ++round) {
    Reply rn = sync(a, "wb", n), rs = sync(a, "wb", so);
    ASSERT_EQ(rn.status, 200) << rn.body;
    ASSERT_EQ(rs.status, 200) << rs.body;
    // The first round adds 2 orders for one store and 1 for the other, so the shared 7001 is
    // stored for both. In the second round both counts are 0.
    EXPECT_EQ(rn.json["added"], round == 0 ? 2 : 0);
    EXPECT_EQ(rs.json["added"], round == 0 ? 1 : 0);
  }
  // A file with the same number is a third order, and importing it again adds nothing.
  const Json csv = {{"csv", "externalId,article,createdAt,dueAt\n7001,F-1,2026-12-01T10:00:00Z,2026-12-02T10:00:00Z\n"}};
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(call("POST", "/orders/import", csv, a.token).json, (Json{{"imported", 1}, {"skipped", 0}}));
  EXPECT_EQ(call("POST", "/orders/import", csv, a.token).json, (Json{{"imported", 0}, {"skipped", 1}}));

  std::set<std::pair<std::string, std::string>> seen;  // store and article (the file's order has no store)
  // The default applies when the member is absent; a null connectionId would throw here. An order
  // from a file therefore has to come without that member.
  for (const auto& o : orders(a)) seen.emplace(o.value("connectionId", ""), o["article"].get<std::string>());
  EXPECT_EQ(seen.size(), 4u);
  // Checks which store each article landed in. A set drops repeats, so it is the added and
  // imported counts above that show nothing was stored twice.
  EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{{"", "F-1"}, {n, "N-1"}, {n, "N-2"}, {so, "S-1"}}));
}

// The deadline must come from the posting's shipment date. Counting 36 hours from in_process_at,
// as for a Wildberries order, would give 20:00 on 11 December instead of the expected 12:00.
TEST_F(StoreSync, OzonPostingsBecomeOrdersWithTheirShipmentDate) {
  Account a = register_company(s());
  const std::string client = "90210", key = secret("ozon-key-");
  Json posting = {{"posting_number", "0123-4567-1"}, {"order_id", 1}, {"status", "awaiting_packaging"},
                  {"in_process_at", "2026-12-10T08:00:00Z"}, {"shipment_date", "2026-12-11T12:00:00Z"},
                  {"products", {{{"sku", 987654}, {"offer_id", "OFF-1"}, {"name", "Кружка"}, {"quantity", 2}}}}};
  mp().control("seller", {{"marketplace", "ozon"}, {"clientId", client}, {"apiKey", key}, {"postings", {posting}}});
  const std::string id = add_ozon(a, "Озон-магазин", client, key);
  ASSERT_EQ(sync(a, "ozon", id).status, 200);
  Json list = orders(a);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["externalId"], "0123-4567-1");
  EXPECT_EQ(list[0]["article"], "OFF-1");
  EXPECT_EQ(list[0]["sku"], "987654");
  EXPECT_EQ(list[0]["title"], "Кружка");
  EXPECT_EQ(list[0]["source"], "ozon");
  EXPECT_EQ(list[0]["dueAt"], "2026-12-11T12:00:00.000Z");
  // One posting fits on the first page, so the last logged request is the one with offset 0.
  Json req = mp().log().back();
  EXPECT_EQ(req["headers"]["Client-Id"], client);
  EXPECT_EQ(req["headers"]["Api-Key"], key);
  // The log keeps the request body as text, so it has to be parsed again before its members can be
  // compared.
  Json body = Json::parse(req["body"].get<std::string>());
  EXPECT_EQ(body["limit"], 1000);
  EXPECT_EQ(body["offset"], 0);
  EXPECT_EQ(body["dir"], "ASC");
}

// With 1000 entries a page, 2300 orders take three pages and 1200 postings take two. A sync that
// stopped after the first page would report 1000 for either.
TEST_F(StoreSync, EveryPageIsFollowedToTheEnd) {
  Account a = register_company(s());
  const std::string token = secret("wb-pages-");
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"generate", 2300}});
  const std::string client = "4242", key = secret("ozon-pages-");
  mp().control("seller", {{"marketplace", "ozon"}, {"clientId", client}, {"apiKey", key}, {"generate", 1200}});
  Reply wb = sync(a, "wb", add_wb(a, "WB", token));
  ASSERT_EQ(wb.status, 200) << wb.body;
  EXPECT_EQ(wb.json["added"], 2300);
  Reply oz = sync(a, "ozon", add_ozon(a, "Ozon", client, key));
  ASSERT_EQ(oz.status, 200) << oz.body;
  EXPECT_EQ(oz.json["added"], 1200);
  // One order a page is enough, since total counts all the company's orders: 2300 + 1200 = 3500.
  EXPECT_EQ(call("GET", "/orders/page?pageSize=1", std::nullopt, a.token).json["total"], 3500);
}

// Each fault of the marketplaces, on Wildberries and Ozon: a non-2xx answer with the code and its text, the
// store's lastError, and one open incident for the store.
TEST_F(StoreSync, EachFaultIsAFailureWithItsCodeAndOneIncidentPerStore) {
  struct Case {
    const char* what;
    Json fault;
    const char* code;
    const char* text;
  };
  // Different faults may share a code: a reset connection and a stall both end as NETWORK with the
  // same text.
  const Case cases[] = {
      {"key refused", {{"fault", "auth"}}, "AUTH", "Маркетплейс отклонил ключ или ограничил права доступа"},
      {"rate limit", {{"fault", "rate_limit"}, {"retryAfter", 600}}, "RATE_LIMIT", "Маркетплейс ограничил частоту запросов"},
      {"payment required", {{"fault", "payment"}}, "PAYMENT_REQUIRED", "Маркетплейс запросил оплату доступа к API"},
      {"server error", {{"fault", "server_error"}}, "HTTP", "API маркетплейса вернул ошибку"},
      {"connection reset", {{"fault", "reset"}}, "NETWORK", "Не удалось связаться с маркетплейсом"},
      {"malformed answer", {{"fault", "malformed"}}, "INVALID_RESPONSE", "Маркетплейс вернул некорректные данные"},
      {"endless paging", {{"fault", "endless"}}, "PAGINATION_LIMIT", "Достигнут лимит страниц ответа"},
      {"a stall past the read timeout", {{"fault", "stall"}, {"seconds", 14}}, "NETWORK",
       "Не удалось связаться с маркетплейсом"},
  };
  for (const char* mp_code : {"wb", "ozon"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mp_code) + ": " + c.what);
      // A new company for each of the 16 rounds; otherwise incidents of earlier rounds would spoil
      // the checks for one entry and one occurrence.
      Account a = register_company(s());
      std::string id, key;
      if (std::string(mp_code) == "wb") {
        key = secret("wb-fault-");
        mp().control("seller", {{"marketplace", "wb"}, {"token", key}, {"generate", 1}});
        id = add_wb(a, "Магазин", key);
      } else {
        // A client id may hold digits only, so it is made from a number and not with secret().
        key = std::to_string(100000 + answers_.size());
        const std::string api_key = secret("ozon-fault-");
        mp().control("seller", {{"marketplace", "ozon"}, {"clientId", key}, {"apiKey", api_key}, {"generate", 1}});
        id = add_ozon(a, "Магазин", key, api_key);
      }
      Json fault = c.fault;
      // The key picks the seller that misbehaves: the token for Wildberries, the client id for
      // Ozon. The table entry is const, hence the copy.
      fault["key"] = key;
      mp().fault(fault);
      // Read before the call, so that the retry time below has a lower bound that does not depend
      // on how long the sync took.
      const int64_t before = common::now_ms();
      Reply r = sync(a, mp_code, id);
      expect_error(r, 502, "sync_failed");
      EXPECT_EQ(r.json["errorCode"], c.code);
      EXPECT_EQ(r.json["message"], c.text);
      // The stall is set to 14 seconds, and the failure still has to be answered within 16.
      EXPECT_LT(common::now_ms() - before, 16000);
      Json st = store(a, mp_code, id);
      EXPECT_EQ(st["lastError"], c.text);
      if (std::string(c.code) == "RATE_LIMIT")  // not before the marketplace's own retry time
        EXPECT_GE(*common::parse_iso_time(st["nextSyncAt"].get<std::string>()), before + 600 * 1000);
      Json open = incidents(a);
      // An ASSERT, because the lines below index the first entry and must not run on an empty
      // list.
      ASSERT_EQ(open.size(), 1u) << open.dump();
      EXPECT_EQ(open[0]["provider"], mp_code);
      EXPECT_EQ(open[0]["connectionName"], "Магазин");
      EXPECT_EQ(open[0]["errorCode"], c.code);
      EXPECT_EQ(open[0]["occurrences"], 1);
      // An open incident has no resolvedAt member at all, rather than a null one.
      EXPECT_FALSE(open[0].contains("resolvedAt"));
      mp().fault({{"key", key}, {"fault", "none"}});
    }
  }
}

TEST_F(StoreSync, FailuresInARowCountOnOneIncidentThatTheNextSuccessCloses) {
  Account a = register_company(s());
  const std::string token = secret("wb-incident-");
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"generate", 2}});
  const std::string id = add_wb(a, "Магазин", token);
  mp().fault({{"key", token}, {"fault", "auth"}});
  EXPECT_EQ(sync(a, "wb", id).status, 502);
  const int64_t next1 = *common::parse_iso_time(store(a, "wb", id)["nextSyncAt"].get<std::string>());
  EXPECT_EQ(sync(a, "wb", id).status, 502);
  const int64_t next2 = *common::parse_iso_time(store(a, "wb", id)["nextSyncAt"].get<std::string>());
  // With pauses of 60 and 120 seconds the two times lie at least 60 seconds apart, and 50 leaves
  // some slack. With a fixed pause the gap would be just the short time between the two calls.
  EXPECT_GT(next2 - next1, 50 * 1000);  // the pause grows: one minute, then two
  Json open = incidents(a);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["occurrences"], 2);
  mp().fault({{"key", token}, {"fault", "none"}});
  Reply ok = sync(a, "wb", id);
  ASSERT_EQ(ok.status, 200) << ok.body;
  Json after = incidents(a);
  ASSERT_EQ(after.size(), 1u);
  // The same id shows that the success closed the existing incident instead of adding an entry.
  EXPECT_EQ(after[0]["id"], open[0]["id"]);
  EXPECT_TRUE(after[0]["resolvedAt"].is_string());
  EXPECT_TRUE(store(a, "wb", id)["lastError"].is_null());
  // A new failure is a new incident; the closed one stays closed.
  mp().fault({{"key", token}, {"fault", "server_error"}});
  EXPECT_EQ(sync(a, "wb", id).status, 502);
  Json again = incidents(a);
  ASSERT_EQ(again.size(), 2u);
  // The newest incident comes first, so the new HTTP failure is at index 0 although the closed
  // AUTH one is still listed.
  EXPECT_NE(again[0]["id"], open[0]["id"]);
  EXPECT_EQ(again[0]["errorCode"], "HTTP");
  mp().fault({{"key", token}, {"fault", "none"}});
}

TEST_F(StoreSync, TheSameNumberInTwoCompaniesIsTwoOrdersAndIncidentsStayInTheirCompany) {
  Account a = register_company(s(), "Компания А");
  Account b = register_company(s(), "Компания Б");
  // The order leaves out members such as rid and warehouseId and has no skus, and the sync must
  // still accept it.
  Json order = {{"id", 7770001}, {"article", "A"}, {"skus", Json::array()}, {"createdAt", "2026-12-01T10:00:00Z"}};
  const std::string ta = secret("wb-a-"), tb = secret("wb-b-");
  mp().control("seller", {{"marketplace", "wb"}, {"token", ta}, {"orders", {order}}});
  mp().control("seller", {{"marketplace", "wb"}, {"token", tb}, {"orders", {order}}});
  ASSERT_EQ(sync(a, "wb", add_wb(a, "А", ta)).status, 200);
  const std::string idb = add_wb(b, "Б", tb);
  ASSERT_EQ(sync(b, "wb", idb).status, 200);
  EXPECT_EQ(orders(a).size(), 1u);
  EXPECT_EQ(orders(b).size(), 1u);
  // The fault is tied to the second company's token, so the first company's list must stay empty.
  mp().fault({{"key", tb}, {"fault", "auth"}});
  EXPECT_EQ(sync(b, "wb", idb).status, 502);
  EXPECT_TRUE(incidents(a).empty());
  EXPECT_EQ(incidents(b).size(), 1u);
  mp().fault({{"key", tb}, {"fault", "none"}});
}

// A marketplace slower than the client's patience: the call answers within about 15 s with a clear refusal
// (not a success), what came is kept, and the run finishes in the background.
TEST_F(StoreSync, ASlowMarketplaceIsAnsweredInTimeAndTheRunGoesOn) {
  Account a = register_company(s());
  const std::string token = secret("wb-slow-");
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"generate", 2500}});
  const std::string id = add_wb(a, "Медленный", token);
  mp().fault({{"key", token}, {"fault", "slow"}, {"seconds", 6}});
  const int64_t before = common::now_ms();
  Reply r = sync(a, "wb", id);
  expect_error(r, 409, "sync_running");
  EXPECT_LT(common::now_ms() - before, 17000);
  // At least one full page must be readable while the run is still going, so pages have to be
  // stored as they arrive and not all at the end.
  EXPECT_GE(call("GET", "/orders/page?pageSize=1", std::nullopt, a.token).json["total"], 1000);
  // A second request joins the run in progress instead of starting another.
  Reply joined = sync(a, "wb", id);
  EXPECT_EQ(joined.status, 200) << joined.body;
  EXPECT_TRUE(eventually([&] { return store(a, "wb", id)["lastSyncedAt"].is_string(); }, 30));
  EXPECT_EQ(call("GET", "/orders/page?pageSize=1", std::nullopt, a.token).json["total"], 2500);
  // Counts list pages alone; the question mark in the prefix leaves out the paths for new orders
  // and statuses. 2500 orders make three pages, and a second run would have pushed the count
  // higher.
  int pages = 0;
  for (const auto& req : mp().log())
    if (req["headers"].value("Authorization", "") == token &&
        req["path"].get<std::string>().rfind("/api/v3/orders?", 0) == 0)
      ++pages;
  EXPECT_EQ(pages, 3);
  mp().fault({{"key", token}, {"fault", "none"}});
}

// Nobody presses "sync": the scheduler synchronises a new store at its nextSyncAt (a minute after the key was
// saved) by itself.
TEST_F(StoreSync, TheSchedulerSynchronisesAStoreAtItsNextSyncAt) {
  Account a = register_company(s());
  const std::string token = secret("wb-scheduled-");
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"generate", 2}});
  const std::string id = add_wb(a, "По расписанию", token);
  // Must be read before the scheduler gets to the store, because a successful sync moves
  // nextSyncAt on to a quarter of an hour later.
  const int64_t due = *common::parse_iso_time(store(a, "wb", id)["nextSyncAt"].get<std::string>());
  // The limit of 90 leaves room beyond the minute that passes before the store is due.
  ASSERT_TRUE(eventually([&] { return store(a, "wb", id)["lastSyncedAt"].is_string(); }, 90));
  EXPECT_GE(common::now_ms(), due);
  EXPECT_EQ(orders(a).size(), 2u);
}

}  // namespace
}  // namespace ilvara::server::test
