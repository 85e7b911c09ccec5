// Warehouses, the warehouse of an order, codes and their check by scanning, who may do what, and companies kept
// apart on every route of the order card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "db/connection.h"
#include "db/statement.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

// Drives orders, warehouses, codes and scans over HTTP and reads the outcome back from the order
// card, the history and, in one test, the database file. A test registers its own companies,
// imports an order with order(), and passes the returned id to add_code(), history() and the
// routes. Refused calls are followed by a look at the stored state, so a refusal that still
// changed something is noticed. Histories are compared as whole lists, newest entry first, which
// makes the order of calls within a test part of what it expects.
class Warehouse : public SharedServerTest<Warehouse> {
 protected:
  // Imports a CSV with one data row and looks the order up by the same number, which is its
  // externalId. The number goes into the row unquoted, so it must hold no comma or line break.
  std::string order(const Account& a, const std::string& number) {
    auto orders = import_orders(s(), a, "externalId,article,createdAt,dueAt\n" + number +
                                            ",ART-1,2026-10-22T09:00:00Z,2030-10-22T12:00:00Z\n");
    return orders[number]["id"];
  }
  // Returns the reply unchecked, so callers can test refusals as well as successes. The label is
  // fixed, and the expected history texts repeat it.
  Reply add_code(const Account& a, const std::string& order_id, const std::string& value,
                 const std::string& kind = "marking_code") {
    return s().call("POST", "/orders/" + order_id + "/codes",
                    Json{{"kind", kind}, {"label", "Этикетка упаковки"}, {"value", value}, {"originalCodeConfirmed", true}},
                    a.token);
  }
  // Asks for no particular page, so it sees what the server returns by default; the longest list
  // compared here has six entries.
  std::vector<std::string> history(const Account& a, const std::string& order_id) {
    std::vector<std::string> out;
    Reply r = s().call("GET", "/orders/" + order_id + "/history", std::nullopt, a.token);
    for (const auto& e : r.json["items"]) out.push_back(e["action"]);
    return out;
  }
};

// Kept as a string of its own because a hex escape takes in every hex digit after it: "\x1d91EE06"
// in one literal would not be GS followed by 91EE06. It must stay above kMarking, which is built
// from it.
const std::string kGs(1, '\x1d');
// A GS1 marking code: GTIN, serial, then the crypto tail after GS.
const std::string kMarking = "0104600439931256" "21" "Ab5Qx.1" + kGs + "91EE06" + kGs + "92YWJjZGVmZ2hp";

TEST_F(Warehouse, ManagingRolesKeepWarehousesAndPlaceOrdersInThem) {
  Account owner = register_company(s());
  Account worker = add_member(s(), owner, "worker");
  // Two of the nine rows succeed. "Ю" is one letter but two bytes in UTF-8, so that row would
  // catch a minimum of two counted in bytes. The last row has blanks around the name, which the
  // list below must not show.
  const std::pair<Json, int> creations[] = {
      {{{"name", "Основной склад"}, {"code", "MSK-01"}}, 201},
      {{{"name", "Другой"}, {"code", "msk-01"}}, 409},  // codes differ in letter case only
      {{{"name", "Ю"}, {"code", "X"}}, 400},
      {{{"name", "   "}, {"code", "X"}}, 400},
      {{{"name", "Склад"}, {"code", "MSK 02"}}, 400},
      {{{"name", "Склад"}, {"code", "СКЛАД"}}, 400},
      {{{"name", "Склад"}, {"code", std::string(31, 'A')}}, 400},
      {{{"name", "Склад"}}, 400},
      {{{"name", "  Запасной  "}, {"code", "SPB_2"}}, 201},
  };
  for (const auto& [body, status] : creations)
    EXPECT_EQ(s().call("POST", "/warehouses", body, owner.token).status, status) << body.dump();
  // Name and code are acceptable, so the 403 is about the worker's role.
  EXPECT_EQ(s().call("POST", "/warehouses", Json{{"name", "Склад"}, {"code", "W"}}, worker.token).status, 403);

  Json list = s().call("GET", "/warehouses", std::nullopt, worker.token).json;
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[1]["name"], "Запасной");
  EXPECT_EQ(list[1]["active"], true);
  // Relies on the list order: MSK-01 first, SPB_2 second.
  const std::string main = list[0]["id"], spare = list[1]["id"];

  // An archived warehouse keeps its orders and takes no new ones until it is restored.
  const std::string id = order(owner, "WH-1"), path = "/orders/" + id + "/warehouse";
  EXPECT_EQ(s().call("PUT", path, Json{{"warehouseId", main}}, owner.token).json["warehouseId"], main);
  Reply archived = s().call("PATCH", "/warehouses/" + main, Json{{"active", false}}, owner.token);
  EXPECT_EQ(archived.json["active"], false);
  // Archiving did not detach the order: its card still names the archived warehouse.
  EXPECT_EQ(s().call("GET", "/orders/" + id + "/detail", std::nullopt, owner.token).json["order"]["warehouseId"], main);
  // Moves the order away first, so that the next call really tries to place it into the archived
  // warehouse.
  s().call("PUT", path, Json{{"warehouseId", spare}}, owner.token);
  expect_error(s().call("PUT", path, Json{{"warehouseId", main}}, owner.token), 409, "warehouse_archived");
  s().call("PATCH", "/warehouses/" + main, Json{{"active", true}}, owner.token);
  EXPECT_EQ(s().call("PUT", path, Json{{"warehouseId", main}}, owner.token).status, 200);
  EXPECT_TRUE(s().call("PUT", path, Json{{"warehouseId", nullptr}}, owner.token).json["warehouseId"].is_null());
  // A well-formed id that names no warehouse is 404; a warehouse code in place of the id, as in
  // the next call, is malformed input and 400.
  expect_error(s().call("PUT", path, Json{{"warehouseId", new_uuid_text()}}, owner.token), 404, "warehouse_not_found");
  EXPECT_EQ(s().call("PUT", path, Json{{"warehouseId", "MSK-01"}}, owner.token).status, 400);
  EXPECT_EQ(s().call("PUT", path, Json{{"warehouseId", main}}, worker.token).status, 403);

  // Four entries for the four accepted moves: main, spare, main, none. The refused moves, the
  // archiving and the restoring add nothing to the order's history. A worker may read it though
  // not move the order.
  EXPECT_EQ(history(worker, id),
            (std::vector<std::string>{"Склад снят", "Склад назначен: Основной склад (MSK-01)",
                                      "Склад назначен: Запасной (SPB_2)", "Склад назначен: Основной склад (MSK-01)"}));
}

// A code is kept as a keyed hash and a masked form only: its value is in no answer, history, audit or table.
TEST_F(Warehouse, CodeValuesNeverLeaveTheRequest) {
  Account owner = register_company(s());
  const std::string id = order(owner, "C-1");
  Reply code = add_code(owner, id, kMarking);
  ASSERT_EQ(code.status, 201) << code.body;
  EXPECT_EQ(code.json["maskedValue"], "010460043993125•••");  // a third of the 47 characters
  EXPECT_TRUE(code.json["verifiedAt"].is_null());
  expect_error(add_code(owner, id, kMarking), 409, "code_exists");
  // A third of two characters rounds down to zero, so nothing of a very short value is shown.
  EXPECT_EQ(add_code(owner, id, "ab").json["maskedValue"], "•••");
  // GS counts as a character and is shown as a visible sign: 17 characters, 17 / 3 = 5, hence the
  // sign and 0104.
  EXPECT_EQ(add_code(owner, id, kGs + "0104600439931256").json["maskedValue"], "␝0104•••");

  // Both pieces lie beyond the 15 characters the mask shows, so finding either means a leak. The
  // start of the code would not do, as the masked form rightly contains it.
  const std::string serial = "Ab5Qx.1";
  const std::string tail = "YWJjZGVmZ2hp";
  // The explicit std::string gives all three elements one type; with a bare literal the list's
  // type could not be deduced.
  for (const auto& path : {"/orders/" + id + "/detail", "/orders/" + id + "/history", std::string("/audit")}) {
    Reply r = s().call("GET", path, std::nullopt, owner.token);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body.find(serial), std::string::npos) << path;
    EXPECT_EQ(r.body.find(tail), std::string::npos) << path;
  }
  // Looks beneath the API: a value could be absent from every answer and still be stored.
  db::Conn file(s().data_dir() + "/ilvara.db");
  // The loop below reads column 0 only, so columns to be searched together are joined with ||.
  for (const char* sql : {"SELECT label || value_mac || masked_value FROM order_codes", "SELECT action FROM order_events",
                          "SELECT details FROM audit", "SELECT printer_name || request_sha256 FROM print_jobs"}) {
    db::Stmt q(file.raw(), sql);
    while (q.step()) EXPECT_EQ(q.text(0).find(serial), std::string::npos) << sql;
  }

  // Each row spoils one field of an otherwise acceptable body. A line break is refused although
  // GS, also a control character, was accepted above.
  const std::pair<Json, const char*> bad[] = {
      {{{"kind", "sticker"}, {"label", "L"}, {"value", "1"}, {"originalCodeConfirmed", true}}, "kind"},
      {{{"kind", "internal"}, {"label", " "}, {"value", "1"}, {"originalCodeConfirmed", true}}, "blank label"},
      {{{"kind", "internal"}, {"label", "L"}, {"value", "  "}, {"originalCodeConfirmed", true}}, "blank value"},
      {{{"kind", "internal"}, {"label", "L"}, {"value", "A\r\nB"}, {"originalCodeConfirmed", true}}, "line break"},
      {{{"kind", "internal"}, {"label", "L"}, {"value", std::string(2049, '7')}, {"originalCodeConfirmed", true}}, "long"},
      {{{"kind", "internal"}, {"label", "L"}, {"value", "1"}, {"originalCodeConfirmed", false}}, "not confirmed"},
      {{{"kind", "internal"}, {"label", "L"}, {"value", "1"}}, "confirmation missing"},
  };
  for (const auto& [body, what] : bad)
    EXPECT_EQ(s().call("POST", "/orders/" + id + "/codes", body, owner.token).status, 400) << what;
  // The limit includes 2048, one less than the refused length above. Success also shows that the
  // order still took codes, so the refusals were about the bodies.
  EXPECT_EQ(add_code(owner, id, std::string(2048, '7')).status, 201);

  const std::string packed = order(owner, "C-2");
  // An order with no codes and no print jobs has nothing to wait for and can be packed at once.
  ASSERT_EQ(s().call("PATCH", "/orders/" + packed, Json{{"status", "packed"}}, owner.token).status, 200);
  expect_error(add_code(owner, packed, "BOX-1", "internal"), 409, "order_packed");
}

// A scan matches a code exactly; the first match verifies it, a second one with nothing left to confirm is a
// repeat, anything else a mismatch. Both refusals are 409 with `result` and stay in the history.
TEST_F(Warehouse, ScanMatchesExactly) {
  Account owner = register_company(s());
  const std::string id = order(owner, "S-1");
  ASSERT_EQ(add_code(owner, id, kMarking).status, 201);
  std::string lower = kMarking;
  // The cast matters: std::tolower is undefined for a negative char. Digits and GS stay as they
  // are, so only the letter case differs.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string no_gs = kMarking;
  no_gs.erase(std::remove(no_gs.begin(), no_gs.end(), '\x1d'), no_gs.end());
  struct Case {
    std::string value, what;
    int status;
    std::string result;
  };
  // The order of rows matters: the near misses run while the code is still unverified, and "again"
  // is a repeat only because "exact" came just before it.
  const Case cases[] = {
      {lower, "other letter case", 409, "mismatch"},
      {no_gs, "GS lost by the scanner", 409, "mismatch"},
      {kMarking + " ", "trailing blank", 409, "mismatch"},
      {kMarking, "exact", 200, "verified"},
      {kMarking, "again", 409, "repeat"},
  };
  for (const auto& c : cases) {
    Reply r = s().call("POST", "/orders/" + id + "/scan", Json{{"value", c.value}}, owner.token);
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.body;
    EXPECT_EQ(r.json["result"], c.result) << c.what;
    // The default turns a missing message into an empty one, so both fail the check.
    EXPECT_FALSE(r.json.value("message", "").empty()) << c.what;
  }
  Json codes = s().call("GET", "/orders/" + id + "/detail", std::nullopt, owner.token).json["codes"];
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_TRUE(codes[0]["verifiedAt"].is_string());
  // One registration and five scans make six entries. The three mismatches read alike because the
  // history does not repeat what was scanned.
  EXPECT_EQ(history(owner, id), (std::vector<std::string>{
                                    "Повторный скан кода «Этикетка упаковки»",
                                    "Скан совпал: код «Этикетка упаковки»",
                                    "Скан не совпал ни с одним кодом заказа",
                                    "Скан не совпал ни с одним кодом заказа",
                                    "Скан не совпал ни с одним кодом заказа",
                                    "Зарегистрирован код «Этикетка упаковки» (Оригинальный код маркировки)",
                                }));
  // An empty value is bad input, not a mismatch, so it gets 400 and not 409.
  EXPECT_EQ(s().call("POST", "/orders/" + id + "/scan", Json{{"value", ""}}, owner.token).status, 400);
}

// Every member reads any card; a worker writes only on the orders assigned to them, a viewer on none.
TEST_F(Warehouse, WorkersActOnlyOnTheirOwnOrders) {
  Account owner = register_company(s());
  Account worker = add_member(s(), owner, "worker");
  Account other_worker = add_member(s(), owner, "worker");
  Account viewer = add_member(s(), owner, "viewer");
  const std::string id = order(owner, "A-1");
  const std::string code = add_code(owner, id, "BOX-7", "internal").json["id"];
  // The assignment is what later sets this worker apart from the other one, who has the same role.
  s().call("PATCH", "/orders/" + id, Json{{"assigneeId", worker.user_id}}, owner.token);
  const std::string job = s().call("POST", "/orders/" + id + "/print-jobs", Json{{"codeId", code}, {"printerName", "Zebra"}},
                                   owner.token, {{"Idempotency-Key", new_uuid_text()}}).json["id"];
  // Tries the four writes in a fixed order and returns their statuses. For the assignee the order
  // counts: the scan leaves the queued job alone, the second job lacks a reprint reason, and the
  // mark must precede the failure because a failed job takes no mark. Fresh keys keep a creation
  // from being answered as a repeat of an earlier one.
  auto writes = [&](const Account& who) {
    std::vector<int> out;
    out.push_back(s().call("POST", "/orders/" + id + "/scan", Json{{"value", "BOX-7"}}, who.token).status);
    out.push_back(s().call("POST", "/orders/" + id + "/print-jobs", Json{{"codeId", code}, {"printerName", "Zebra"}},
                           who.token, {{"Idempotency-Key", new_uuid_text()}}).status);
    out.push_back(s().call("POST", "/print-jobs/" + job + "/submitted", Json{{"manualDispatchConfirmed", true}},
                           who.token).status);
    out.push_back(s().call("POST", "/print-jobs/" + job + "/failed", Json{{"reason", "Лента"}}, who.token).status);
    return out;
  };
  // These two go before the assignee, while the code is unverified and the job queued, so any
  // effect of their refused writes would show below.
  for (const Account* who : {&viewer, &other_worker}) {
    EXPECT_EQ(s().call("GET", "/orders/" + id + "/detail", std::nullopt, who->token).status, 200);
    EXPECT_EQ(s().call("GET", "/orders/" + id + "/history", std::nullopt, who->token).status, 200);
    EXPECT_EQ(writes(*who), (std::vector<int>{403, 403, 403, 403})) << who->email;
  }
  Json detail = s().call("GET", "/orders/" + id + "/detail", std::nullopt, owner.token).json;
  EXPECT_TRUE(detail["codes"][0]["verifiedAt"].is_null());
  EXPECT_EQ(detail["printJobs"].size(), 1u);
  EXPECT_EQ(detail["printJobs"][0]["status"], "queued");
  // The assignee: scan verifies, a second job without a reason is refused, the mark and the failure are taken.
  EXPECT_EQ(writes(worker), (std::vector<int>{200, 409, 200, 200}));
}

// Another company's order, warehouse or print job answers 404 on every route and changes nothing.
TEST_F(Warehouse, ACompanyNeverReachesAnotherCompanysCard) {
  Account a = register_company(s(), "Компания А");
  Account b = register_company(s(), "Компания Б");
  const std::string id = order(a, "ISO-1");
  const std::string code = add_code(a, id, "BOX-1", "internal").json["id"];
  const std::string wh = s().call("POST", "/warehouses", Json{{"name", "Склад А"}, {"code", "A"}}, a.token).json["id"];
  const std::string job = s().call("POST", "/orders/" + id + "/print-jobs", Json{{"codeId", code}, {"printerName", "P"}},
                                   a.token, {{"Idempotency-Key", new_uuid_text()}}).json["id"];
  // B needs an order of its own to test mixed requests, where the order is B's but the warehouse
  // or the code is A's.
  const std::string b_order = order(b, "ISO-B");
  const std::string o = "/orders/" + id;
  struct Call {
    const char* method;
    std::string path;
    std::optional<Json> body;
  };
  // The bodies are well formed, so a 404 comes from the ownership check and not from bad input.
  // The table also covers changes that would succeed for A, such as clearing the warehouse or
  // archiving it.
  const Call calls[] = {
      {"GET", o + "/detail", std::nullopt},
      {"GET", o + "/history", std::nullopt},
      {"PUT", o + "/warehouse", Json{{"warehouseId", nullptr}}},
      {"PUT", "/orders/" + b_order + "/warehouse", Json{{"warehouseId", wh}}},
      {"PATCH", "/warehouses/" + wh, Json{{"active", false}}},
      {"POST", o + "/codes", Json{{"kind", "internal"}, {"label", "L"}, {"value", "B-1"}, {"originalCodeConfirmed", true}}},
      {"POST", o + "/scan", Json{{"value", "BOX-1"}}},
      {"POST", o + "/print-jobs", Json{{"codeId", code}, {"printerName", "P"}}},
      {"POST", "/orders/" + b_order + "/print-jobs", Json{{"codeId", code}, {"printerName", "P"}}},
      {"POST", "/print-jobs/" + job + "/submitted", Json{{"manualDispatchConfirmed", true}}},
      {"POST", "/print-jobs/" + job + "/failed", Json{{"reason", "Чужая ошибка"}}},
  };
  for (const auto& c : calls) {
    // The key goes with every call for simplicity. Creating a print job needs it: without one the
    // answer would be 400 and would hide the 404 expected here.
    Reply r = s().call(c.method, c.path, c.body, b.token, {{"Idempotency-Key", new_uuid_text()}});
    EXPECT_EQ(r.status, 404) << c.method << " " << c.path << " " << r.body;
  }
  EXPECT_TRUE(s().call("GET", "/warehouses", std::nullopt, b.token).json.empty());
  // Reads the card back as A: B's scan of the right value verified nothing, B's job was not added,
  // and A's job was neither marked nor failed.
  Json detail = s().call("GET", o + "/detail", std::nullopt, a.token).json;
  EXPECT_EQ(detail["codes"].size(), 1u);
  EXPECT_TRUE(detail["codes"][0]["verifiedAt"].is_null());
  EXPECT_EQ(detail["printJobs"].size(), 1u);
  EXPECT_EQ(detail["printJobs"][0]["status"], "queued");
  EXPECT_EQ(s().call("GET", "/warehouses", std::nullopt, a.token).json[0]["active"], true);
  EXPECT_EQ(history(a, id).size(), 2u);  // the code and the job, nothing of B's
}

}  // namespace
}  // namespace ilvara::server::test
