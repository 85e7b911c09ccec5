// The marketplaces' order feeds as their documentation describes them (the stand-in answers the Wildberries order
// list without statuses and refuses periods over 30 days): only orders awaiting assembly become work, orders the
// marketplace cancels or takes over later leave the queue with what was done on them kept, a store idle for
// weeks synchronises again, every product of a posting is kept with its quantity, a first synchronisation of many
// overdue orders is one notice, and the marketplace's own sticker comes back byte for byte.
#include <sqlite3.h>

#include "common/crypto.h"
#include "common/time.h"
#include "standins.h"

namespace ilvara::server::test {
namespace {

std::string iso_ago(int64_t ms) { return common::iso_time(common::now_ms() - ms); }
// Both are milliseconds held in 64 bits. 45 days are 3,888,000,000, which a 32-bit int could not
// hold.
constexpr int64_t kHour = 3600 * 1000, kDay = 24 * kHour;

// The default statuses describe an order awaiting assembly, so a test names only what differs.
// Without a given uid each order gets its own, derived from its id; orders belong to one basket
// only when a test passes them the same uid.
Json wb_order(int64_t id, const std::string& created, const std::string& supplier = "new",
              const std::string& wb = "waiting", const std::string& uid = "") {
  return {{"id", id},
          {"rid", "r" + std::to_string(id)},
          {"orderUid", uid.empty() ? "u" + std::to_string(id) : uid},
          {"article", "ART-" + std::to_string(id)},
          {"skus", {"46" + std::to_string(id)}},
          {"createdAt", created},
          {"warehouseId", 1},
          {"supplierStatus", supplier},
          {"wbStatus", wb}};
}

class StoreFeeds : public PeersTest<StoreFeeds> {
 protected:
  // A failed creation is reported but does not stop the test, and the id comes back empty if the
  // answer has none. The checks on the synchronisation that follows are what would stop it.
  std::string add_wb(const Account& a, const std::string& token, const std::string& name = "Магазин WB") {
    Reply r = call("POST", "/integrations/wb/stores", Json{{"name", name}, {"token", token}}, a.token);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json.value("id", "");
  }
  Reply sync(const Account& a, const std::string& mp, const std::string& id) {
    return call("POST", "/integrations/" + mp + "/stores/" + id + "/sync", std::nullopt, a.token);
  }
  Json orders(const Account& a) { return call("GET", "/orders", std::nullopt, a.token).json; }
  // Searches a list already fetched, so several lookups can share one answer. A number that is not
  // there gives null, and turning a member of that into a string then throws, which fails the
  // test.
  Json find(const Json& list, const std::string& number) {
    for (const auto& o : list)
      if (o["externalId"] == number) return o;
    return nullptr;
  }
  Json detail(const Account& a, const std::string& id) {
    return call("GET", "/orders/" + id + "/detail", std::nullopt, a.token).json;
  }
  // Changes the database behind the server's back, to set up states that would otherwise take
  // weeks to arise. The busy timeout lets the statement wait up to 10 seconds for a write lock the
  // server may hold. It returns nothing, as ASSERT requires.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((s().data_dir() + "/ilvara.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // Requests of this seller to the order list, with their periods.
  std::vector<std::pair<int64_t, int64_t>> periods(const std::string& token) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& req : mp().log()) {
      const std::string path = req["path"];
      // The question mark in the prefix matters: it keeps out longer paths such as the sticker
      // request, which has no period to read.
      if (req["headers"].value("Authorization", "") != token || path.rfind("/api/v3/orders?", 0) != 0) continue;
      auto num = [&](const std::string& name) {
        auto at = path.find(name + "=");
        // Skips past the name and the equals sign. stoll stops at the first character that is not
        // a digit, so the rest of the query does no harm. The values are in seconds, unlike the
        // milliseconds used elsewhere here.
        return std::stoll(path.substr(at + name.size() + 1));
      };
      out.emplace_back(num("dateFrom"), num("dateTo"));
    }
    return out;
  }
};

TEST_F(StoreFeeds, AFirstSyncQueuesOnlyTheOrdersAwaitingAssembly) {
  Account a = register_company(s());
  const std::string token = secret("wb-feed-");
  Json list = Json::array();
  int64_t id = 8100000;
  // Ids are raised before use, so these twenty are 8100001 to 8100020, and the check on the queue
  // below uses that upper bound to tell them from the rest. Their ages run from one hour to four
  // days and one hour.
  for (int i = 0; i < 20; ++i) list.push_back(wb_order(++id, iso_ago((i % 5) * kDay + kHour)));
  for (int i = 0; i < 30; ++i) list.push_back(wb_order(++id, iso_ago((i % 9) * kDay + kHour), "complete", "sold"));
  // Half are cancelled on the seller's side and half by the client. The second kind still has the
  // supplier status "new", so looking at that status alone would let five cancelled orders into
  // the queue.
  for (int i = 0; i < 10; ++i)
    list.push_back(i % 2 ? wb_order(++id, iso_ago(2 * kDay), "cancel", "waiting")
                         : wb_order(++id, iso_ago(3 * kDay), "new", "canceled_by_client"));
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"orders", list}});
  const std::string store = add_wb(a, token);
  Reply r = sync(a, "wb", store);
  ASSERT_EQ(r.status, 200) << r.body;
  // The answer counts orders taken into work, not orders received: 20 of the 60 in the feed.
  EXPECT_EQ(r.json["added"], 20);
  Json queue = orders(a);
  ASSERT_EQ(queue.size(), 20u);
  for (const auto& o : queue) {
    EXPECT_EQ(o["status"], "new");
    EXPECT_LE(std::stoll(o["externalId"].get<std::string>()), 8100020);
  }
  EXPECT_EQ(call("GET", "/orders/page?pageSize=1", std::nullopt, a.token).json["total"], 20);
  // Each request of the order list stays within the 30 days the marketplace allows.
  for (auto [from, to] : periods(token)) EXPECT_LE(to - from, 30 * 24 * 3600);
}

TEST_F(StoreFeeds, AnOrderCancelledAfterImportLeavesTheQueueWithItsWorkKept) {
  Account a = register_company(s());
  const std::string token = secret("wb-cancel-");
  // Made 40 hours ago: due 4 hours ago, so overdue, an open issue.
  mp().control("seller", {{"marketplace", "wb"},
                          {"token", token},
                          {"orders", {wb_order(8200001, iso_ago(40 * kHour)), wb_order(8200002, iso_ago(kHour))}}});
  const std::string store = add_wb(a, token);
  ASSERT_EQ(sync(a, "wb", store).status, 200);
  // The id is taken now because the order disappears from the list once it is cancelled, and the
  // card and history are then reachable only by id.
  const std::string order = find(orders(a), "8200001")["id"];
  auto issues_of = [&] {
    int n = 0;
    for (const auto& i : call("GET", "/issues", std::nullopt, a.token).json)
      if (i.value("orderId", "") == order) ++n;
    return n;
  };
  EXPECT_EQ(issues_of(), 1);
  // Work on it: a code, a scan that verifies it, a print job.
  Reply code = call("POST", "/orders/" + order + "/codes",
                    Json{{"kind", "internal"}, {"label", "Коробка"}, {"value", "BOX-8200001"}, {"originalCodeConfirmed", true}},
                    a.token);
  ASSERT_EQ(code.status, 201) << code.body;
  ASSERT_EQ(call("POST", "/orders/" + order + "/scan", Json{{"value", "BOX-8200001"}}, a.token).status, 200);
  // This goes to the server object directly because the request needs an extra header, an
  // idempotency key made fresh for this job.
  Reply job = s().call("POST", "/orders/" + order + "/print-jobs", Json{{"codeId", code.json["id"]}, {"printerName", "P"}},
                       a.token, {{"Idempotency-Key", new_uuid_text()}});
  ASSERT_EQ(job.status, 201) << job.body;
  ASSERT_EQ(call("PATCH", "/orders/" + order, Json{{"status", "picking"}}, a.token).status, 200);

  // Only the marketplace's own status changes. The supplier status stays "new", and the history
  // text expected below quotes both.
  mp().control("status", {{"key", token}, {"id", 8200001}, {"wbStatus", "canceled_by_client"}});
  Reply again = sync(a, "wb", store);
  ASSERT_EQ(again.status, 200) << again.body;
  Json queue = orders(a);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0]["externalId"], "8200002");
  EXPECT_EQ(issues_of(), 0);
  Json card = detail(a, order);
  // The card still opens by id and gives the reason for the withdrawal. The code with its
  // verification and the print job must be there too, since leaving the queue must not delete
  // work.
  EXPECT_EQ(card["withdrawal"]["reason"], "cancelled");
  EXPECT_EQ(card["codes"].size(), 1u);
  EXPECT_TRUE(card["codes"][0]["verifiedAt"].is_string());
  EXPECT_EQ(card["printJobs"].size(), 1u);
  Json history = call("GET", "/orders/" + order + "/history", std::nullopt, a.token).json;
  EXPECT_EQ(history["items"][0]["action"], "Заказ снят с работы: отменён на маркетплейсе (supplierStatus=new, "
                                           "wbStatus=canceled_by_client)");
  EXPECT_GE(history["total"], 4);
  // Told once: a third synchronisation writes nothing more.
  ASSERT_EQ(sync(a, "wb", store).status, 200);
  // An equal total shows that the withdrawal is recorded when it happens and not again at each run
  // that sees the cancelled order.
  EXPECT_EQ(call("GET", "/orders/" + order + "/history", std::nullopt, a.token).json["total"], history["total"]);
  // The withdrawn order is out of the totals as well, which leaves only 8200002.
  EXPECT_EQ(call("GET", "/analytics/summary", std::nullopt, a.token).json["orders"]["total"], 1);
}

TEST_F(StoreFeeds, AStoreIdleForWeeksSyncsAgainAndANewKeyStartsAfresh) {
  Account a = register_company(s());
  const std::string token = secret("wb-idle-");
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"orders", {wb_order(8300001, iso_ago(kHour))}}});
  const std::string store = add_wb(a, token);
  ASSERT_EQ(sync(a, "wb", store).status, 200);
  // Its last successful run 45 days ago.
  sql("UPDATE stores SET synced_from = " + std::to_string(common::now_ms() - 45 * kDay) + ", last_synced_at = " +
      std::to_string(common::now_ms() - 45 * kDay) + " WHERE id = '" + store + "'");
  // The first order is sent again beside a new one, so the expected count of 1 also shows that a
  // known order is not added twice.
  mp().control("seller", {{"marketplace", "wb"},
                          {"token", token},
                          {"orders", {wb_order(8300001, iso_ago(kHour)), wb_order(8300002, iso_ago(2 * kDay))}}});
  Reply r = sync(a, "wb", store);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["added"], 1);
  // The stored start now lies 45 days back, so asking from there to now in a single request would
  // exceed the 30 days allowed and be refused.
  for (auto [from, to] : periods(token)) EXPECT_LE(to - from, 30 * 24 * 3600);
  // A new key: the look-back starts from the allowed window again, not from the old key's last run.
  const std::string fresh = secret("wb-idle-new-");
  // Accepted for assembly 20 days ago. Had the look-back continued from the run a moment earlier,
  // this order would lie outside the period and be missed.
  mp().control("seller", {{"marketplace", "wb"}, {"token", fresh}, {"orders", {wb_order(8300003, iso_ago(20 * kDay), "confirm")}}});
  ASSERT_EQ(call("PUT", "/integrations/wb/stores/" + store, Json{{"name", "Магазин WB"}, {"token", fresh}}, a.token).status,
            200);
  Reply after = sync(a, "wb", store);
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.json["added"], 1);  // in assembly for 20 days: found by the period list, not by the new ones
  ASSERT_EQ(periods(fresh).size(), 1u);
  // Milliseconds are divided down to the seconds of the request. A period starting more than 28
  // days ago can only come from a fresh look-back, as the last run with the old key was moments
  // ago.
  EXPECT_LT(periods(fresh)[0].first, (common::now_ms() - 28 * kDay) / 1000);
}

TEST_F(StoreFeeds, APostingKeepsEveryProductWithItsQuantityAndACancelledOneLeaves) {
  Account a = register_company(s());
  const std::string client = "77001", key = secret("ozon-items-");
  // Builds a posting that came into process an hour ago and ships in a day, so it is not overdue.
  // The status defaults to one that counts as work.
  auto posting = [](const std::string& number, Json products, const std::string& status = "awaiting_packaging") {
    return Json{{"posting_number", number}, {"order_id", 1}, {"status", status},
                {"in_process_at", iso_ago(kHour)}, {"shipment_date", common::iso_time(common::now_ms() + kDay)},
                {"products", std::move(products)}};
  };
  Json three = Json::array({{{"sku", 1001}, {"offer_id", "MUG-RED"}, {"name", "Кружка красная"}, {"quantity", 2}},
                            {{"sku", 1002}, {"offer_id", "PLATE-22"}, {"name", "Тарелка"}, {"quantity", 1}},
                            {{"sku", 1003}, {"offer_id", "SPOON-S"}, {"name", "Ложка"}, {"quantity", 6}}});
  Json one = Json::array({{{"sku", 2001}, {"offer_id", "BOWL"}, {"name", "Миска"}, {"quantity", 1}}});
  // The third posting is cancelled from the start and must never be taken in, which is why two are
  // added out of three.
  mp().control("seller", {{"marketplace", "ozon"}, {"clientId", client}, {"apiKey", key},
                          {"postings", {posting("0500-1", three), posting("0500-2", one), posting("0500-3", one, "cancelled")}}});
  Reply added = call("POST", "/integrations/ozon/stores", Json{{"name", "Озон"}, {"clientId", client}, {"apiKey", key}},
                     a.token);
  const std::string store = added.json.value("id", "");
  Reply r = sync(a, "ozon", store);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["added"], 2);
  Json list = orders(a);
  ASSERT_EQ(list.size(), 2u);
  Json mugs = find(list, "0500-1");
  EXPECT_EQ(mugs["article"], "MUG-RED");
  // Counts the products beyond the one shown in the row: three products give 2. A posting with a
  // single product has no such member at all, not a zero.
  EXPECT_EQ(mugs["moreItems"], 2);
  EXPECT_FALSE(find(list, "0500-2").contains("moreItems"));
  Json card = detail(a, mugs["id"]);
  // The whole array is compared, so the order of the products, their quantities and the absence of
  // further members all count. The marketplace sends sku as a number and the card gives it as
  // text.
  EXPECT_EQ(card["items"], (Json::array({{{"article", "MUG-RED"}, {"sku", "1001"}, {"title", "Кружка красная"}, {"quantity", 2}},
                                         {{"article", "PLATE-22"}, {"sku", "1002"}, {"title", "Тарелка"}, {"quantity", 1}},
                                         {{"article", "SPOON-S"}, {"sku", "1003"}, {"title", "Ложка"}, {"quantity", 6}}})));
  // The search finds a posting by any of its products.
  Json found = call("GET", "/orders/page?q=SPOON", std::nullopt, a.token).json;
  ASSERT_EQ(found["total"], 1);
  EXPECT_EQ(found["items"][0]["externalId"], "0500-1");
  // Cancelled between two synchronisations: out of the queue.
  mp().control("status", {{"key", client}, {"id", "0500-2"}, {"status", "cancelled"}});
  ASSERT_EQ(sync(a, "ozon", store).status, 200);
  Json after = orders(a);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["externalId"], "0500-1");
}

TEST_F(StoreFeeds, AFirstSyncOfFiftyOverdueOrdersIsOneNotice) {
  Account a = register_company(s());
  const std::string bot = secret("700100:AAH"), chat = "-1007001000001";
  // The bot and its chat are set up, and the notices switched on, before the store is
  // synchronised, so the first run already has somewhere to report to.
  tg().control("bot", {{"token", bot}, {"chats", {chat}}});
  ASSERT_EQ(call("PUT", "/notifications/telegram", Json{{"token", bot}, {"chatId", chat}, {"enabled", true}}, a.token)
                .status, 200);
  const std::string token = secret("wb-flood-");
  Json list = Json::array();
  // All fifty are three days old. An order made 40 hours ago is 4 hours overdue, so the time
  // allowed is 36 hours and these are 36 hours late when they arrive.
  for (int i = 0; i < 50; ++i) list.push_back(wb_order(8400001 + i, iso_ago(3 * kDay)));
  mp().control("seller", {{"marketplace", "wb"}, {"token", token}, {"orders", list}});
  const std::string store = add_wb(a, token);
  ASSERT_EQ(sync(a, "wb", store).json["added"], 50);
  auto to_chat = [&] {
    Json out = Json::array();
    for (const auto& m : tg().get("messages"))
      if (m["chat_id"] == chat) out.push_back(m);
    return out;
  };
  // Delivery is not part of the synchronisation answer, so the test waits for the first message.
  // The count is then taken again after the pause, since a flood would show only as later
  // messages.
  ASSERT_TRUE(eventually([&] { return to_chat().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::seconds(7));  // more than one look of the notices at the deadlines
  Json sent = to_chat();
  ASSERT_EQ(sent.size(), 1u) << sent.dump();
  const std::string text = sent[0]["text"];
  EXPECT_NE(text.find("заказы не собраны: 50"), std::string::npos) << text;
  EXPECT_NE(text.find("8400001"), std::string::npos) << text;
  // Five orders are named and the rest counted: 50 - 5 = 45.
  EXPECT_NE(text.find("и ещё 45"), std::string::npos) << text;
  // The delivery list must agree with the chat. One entry means the other orders were not queued
  // as separate notices either.
  EXPECT_EQ(call("GET", "/notifications/deliveries", std::nullopt, a.token).json.size(), 1u);
}

TEST_F(StoreFeeds, TheMarketplaceStickerComesBackByteForByte) {
  Account a = register_company(s());
  Account worker = add_member(s(), a, "worker");
  const std::string token = secret("wb-sticker-");
  // The two orders share a basket but differ in supplier status: the first is in assembly, the
  // second still new. Both are taken into the queue, yet only the first can have a sticker.
  mp().control("seller", {{"marketplace", "wb"},
                          {"token", token},
                          {"orders", {wb_order(8500001, iso_ago(kHour), "confirm", "waiting", "basket-1"),
                                      wb_order(8500002, iso_ago(kHour), "new", "waiting", "basket-1")}}});
  const std::string store = add_wb(a, token);
  ASSERT_EQ(sync(a, "wb", store).status, 200);
  Json list = orders(a);
  const std::string confirmed = find(list, "8500001")["id"], fresh = find(list, "8500002")["id"];
  // One basket: each card names the other.
  Json group = detail(a, confirmed)["groupOrders"];
  ASSERT_EQ(group.size(), 1u);
  EXPECT_EQ(group[0]["externalId"], "8500002");

  Reply label = call("POST", "/orders/" + confirmed + "/marketplace-label", Json{{"format", "zplv"}}, a.token);
  ASSERT_EQ(label.status, 200) << label.body;
  EXPECT_EQ(label.json["language"], "zpl");
  const std::string text = label.json["text"];
  EXPECT_EQ(text.rfind("^XA", 0), 0u);
  // Exactly what the marketplace sent, decoded from its base64.
  EXPECT_EQ(text, "^XA^CI28^PW464^LL320^FWR^FO20,20^BCN,120,N,N^FD8500001^FS^FO20,160^A0N,40,40^FD850 0001^FS"
                  "^FO20,220^A0N,30,30^FDART-8500001^FS^XZ\n");
  bool asked = false;
  // The body is parsed only when the path matches, as && stops early, so requests without a JSON
  // body cause no error. The 58 by 40 mm asked for agree with the 464 by 320 dots in the sticker
  // at 8 dots per millimetre.
  for (const auto& req : mp().log())
    asked |= req["path"] == "/api/v3/orders/stickers?type=zplv&width=58&height=40" &&
             Json::parse(req["body"].get<std::string>()) == Json{{"orders", {8500001}}};
  EXPECT_TRUE(asked);
  // Not in assembly on the marketplace: no sticker; a worker not assigned: refused; a bad format: 400.
  expect_error(call("POST", "/orders/" + fresh + "/marketplace-label", Json{{"format", "zplv"}}, a.token), 409,
               "label_unavailable");
  expect_error(call("POST", "/orders/" + confirmed + "/marketplace-label", Json{{"format", "zplv"}}, worker.token), 403,
               "forbidden");
  EXPECT_EQ(call("POST", "/orders/" + confirmed + "/marketplace-label", Json{{"format", "png"}}, a.token).status, 400);
  mp().fault({{"key", token}, {"fault", "auth"}});
  Reply refused = call("POST", "/orders/" + confirmed + "/marketplace-label", Json{{"format", "zplh"}}, a.token);
  // The fault is lifted before the answer is checked, so a failed check cannot leave this seller
  // refusing requests.
  mp().fault({{"key", token}, {"fault", "none"}});
  expect_error(refused, 502, "label_failed");
  // The marketplace's refusal of its key reaches the user as 502 with this code. A 401 would
  // wrongly suggest that their own session had ended.
  EXPECT_EQ(refused.json["errorCode"], "AUTH");
}

}  // namespace
}  // namespace ilvara::server::test
