// Orders over HTTP: import, lists, pages and search, export, and changes by role with their audit.
#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include "common/time.h"
#include "db/connection.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

// Drives the order endpoints over HTTP and compares the answers field by field, in one test byte
// by byte. Each test registers its own company and calls with tokens of that company, so exact
// totals and whole lists can be expected even though two tests import the same external numbers. A
// CSV text is imported, orders are listed or changed by the ids the server gave them, and the
// effect is read back through lists, pages, export, audit or history. The picking test also reads
// the server's database file directly. Steps inside a test build on one another, so their order
// matters.
class Orders : public SharedServerTest<Orders> {};

// The rows are generated so that each expected list can be worked out from the row number, and one
// table of queries then runs against that single import. The repeated import leaves out the demo
// member, so the request must be accepted without it.
TEST_F(Orders, ImportListsPagesAndSearches) {
  Account a = register_company(s());
  std::string csv = "externalId,article,createdAt,dueAt,title\r\n";
  // The creation day is i and the due day is 31 - i, so the newest order is also the one due
  // first: row 30 is created on 30 October and due on 1 November, row 1 is created on 1 October
  // and due on 30 November. Going past 30 would produce a due day of 0.
  for (int i = 1; i <= 30; ++i) {
    // A row takes about 82 bytes in UTF-8, well within the buffer. snprintf cuts a longer text
    // silently, which would lose the line ending and join two rows.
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
  // Row 30 was sent as 12:00 at +03:00, which is 09:00 UTC. Times come back in UTC with
  // milliseconds whatever offset they were imported with.
  EXPECT_EQ(all.json[0]["dueAt"], "2026-11-01T09:00:00.000Z");
  EXPECT_TRUE(all.json[0]["assigneeId"].is_null());

  struct Case {
    std::string query;
    int total;
    // Only the positions listed here are compared, so a page may hold more items than this. An
    // empty list is the exception and demands an empty page.
    std::vector<std::string> first;
  };
  // The totals follow from the row numbers. "ord-1" is in ORD-10 to ORD-19 but not in ORD-01, so
  // 10; "art-03" needs i % 7 == 3, so rows 3, 10, 17 and 24. "%25" decodes to a percent sign,
  // which must be searched literally: as an SQL wildcard it would match all 30. Two encoded spaces
  // filter nothing. Page 2 holds the 5 rows left after 25, and page 9 lies past the end, with no
  // items but the total still 30.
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
  // Each value must be refused with 400, not replaced by a default. Some sit just outside a range,
  // such as page 0 and a search text of 101 letters. The word "all" is accepted as a status in the
  // table above but not as a scope.
  const std::string bad[] = {"page=0", "page=x", "pageSize=101", "sort=price", "status=lost", "connectionId=abc",
                             "scope=all", "q=" + std::string(101, 'x')};
  for (const auto& q : bad) EXPECT_EQ(s().call("GET", "/orders/page?" + q, std::nullopt, a.token).status, 400) << q;
}

// Percent-encoding of a query value (UTF-8 bytes as they are).
std::string query_value(const std::string& text) {
  // The loop variable is unsigned because std::isalnum is undefined for negative values, which the
  // bytes of Cyrillic letters are where char is signed. The buffer holds the percent sign, two
  // digits and the terminator. "r-" becomes "r%2D", and "ё" becomes "%D1%91".
  std::string out;
  for (unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return out;
}

// The search folds the letter case of Cyrillic too, reads "ё" as "е" and looks at titles and store names as well.
TEST_F(Orders, SearchFoldsRussianLetters) {
  Account a = register_company(s());
  // The creation times are a minute apart, so newest first is always R-4, R-3, R-2, R-1. R-4 has
  // its Cyrillic word in the article and a Latin title, so a match on "свеча" can only come from
  // the article.
  import_orders(s(), a, "externalId,article,title,createdAt,dueAt\n"
                        "R-1,A-1,Кружка керамическая,2026-10-22T09:00:00Z,2026-10-23T09:00:00Z\n"
                        "R-2,A-2,КРУЖКА ЁЛОЧНАЯ,2026-10-22T09:01:00Z,2026-10-23T09:00:00Z\n"
                        "R-3,A-3,Ёлка,2026-10-22T09:02:00Z,2026-10-23T09:00:00Z\n"
                        "R-4,Свеча-5,Mug,2026-10-22T09:03:00Z,2026-10-23T09:00:00Z\n");
  // "ёлка" finds R-3 alone, because "ЁЛОЧНАЯ" goes on with "О" after the "Л", while the shorter
  // "ЕЛ" is in both. A lone percent sign is in none of the texts and must find nothing.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"кружка", {"R-2", "R-1"}}, {"КРУЖКА", {"R-2", "R-1"}}, {"Кружка", {"R-2", "R-1"}},
      {"елочная", {"R-2"}},       {"ёлка", {"R-3"}},          {"ЕЛ", {"R-3", "R-2"}},
      {"свеча", {"R-4"}},         {"mUG", {"R-4"}},           {"r-", {"R-4", "R-3", "R-2", "R-1"}},
      {"%", {}},
  };
  for (const auto& [q, want] : cases) {
    // Only the search text is sent, so this also relies on the default page, page size and sort;
    // the expected lists assume newest first.
    Reply p = s().call("GET", "/orders/page?q=" + query_value(q), std::nullopt, a.token);
    ASSERT_EQ(p.status, 200) << q << p.body;
    std::vector<std::string> got;
    for (const auto& o : p.json["items"]) got.push_back(o["externalId"]);
    EXPECT_EQ(got, want) << q;
  }
}

TEST_F(Orders, ListRecordsAreWrittenExactly) {
  // The list text is written by hand, not through a JSON tree: members in their order, absent or null as
  // documented, quotes and backslashes escaped, and a title long enough to leave the row buffer.
  Account a = register_company(s());
  // Each letter is two bytes in UTF-8. With the quote added at its end the title has 500
  // characters but 999 bytes. In the CSV below, the first two of the three closing quotes stand
  // for that one quote and the third ends the field.
  std::string letters;
  for (int i = 0; i < 499; ++i) letters += "ё";
  const std::string csv = "externalId,article,createdAt,dueAt,title\n"
                          "Q-1,\"A\"\"rt\\1\",2026-10-22T09:00:00Z,2026-10-22T15:00:00+03:00,\"" + letters + "\"\"\"\n"
                          "Q-2,B,2026-10-23T09:00:00.250Z,2026-10-24T09:00:00Z,\n";
  auto orders = import_orders(s(), a, csv);
  ASSERT_EQ(orders.size(), 2u);
  // Builds the exact text of one record. The id and the time of the last change differ from run to
  // run, so they are taken from the imported order, while the caller gives the fixed middle as
  // text. Comparing text instead of parsed JSON makes the order of members part of the check.
  auto record = [](const Json& o, const std::string& middle) {
    return "{\"id\":\"" + o["id"].get<std::string>() + "\",\"externalId\":\"" + o["externalId"].get<std::string>() +
           "\"," + middle + ",\"updatedAt\":\"" + o["updatedAt"].get<std::string>() + "\",\"warehouseId\":null}";
  };
  // The CSV doubles the quote and leaves the backslash alone, so the article is A"rt\1. JSON has
  // to escape both characters, and this literal escapes the result once more for C++.
  const std::string q1 = record(orders["Q-1"], "\"article\":\"A\\\"rt\\\\1\",\"title\":\"" + letters +
                                                   "\\\"\",\"source\":\"csv\",\"demo\":false,\"status\":\"new\","
                                                   "\"assigneeId\":null,\"dueAt\":\"2026-10-22T12:00:00.000Z\","
                                                   "\"createdAt\":\"2026-10-22T09:00:00.000Z\"");
  // The title of Q-2 is empty in the CSV, so no title member is expected at all, whereas the
  // assignee and the warehouse are written as null. The 250 milliseconds of the creation time must
  // survive.
  const std::string q2 = record(orders["Q-2"],
                                "\"article\":\"B\",\"source\":\"csv\",\"demo\":false,\"status\":\"new\","
                                "\"assigneeId\":null,\"dueAt\":\"2026-10-24T09:00:00.000Z\","
                                "\"createdAt\":\"2026-10-23T09:00:00.250Z\"");
  Reply list = s().call("GET", "/orders", std::nullopt, a.token);
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body, "[" + q2 + "," + q1 + "]");
  Reply page = s().call("GET", "/orders/page?page=1&pageSize=25", std::nullopt, a.token);
  // rfind with position 0 can only match at the very start, so this is a prefix test. The page has
  // further members after its items, which are left out of the comparison.
  EXPECT_EQ(page.body.rfind("{\"items\":[" + q2 + "," + q1 + "]", 0), 0u) << page.body.substr(0, 400);
}

// All the bad files go to the same company, and one look at its list after the loop covers them
// together. Two of them begin with a perfectly good row, so an import that stored rows before it
// met the error would leave A-1 behind.
TEST_F(Orders, ImportRefusesBadFilesWholly) {
  Account a = register_company(s());
  const std::string head = "externalId,article,createdAt,dueAt\n";
  // Each file is paired with a fragment its error message must contain. Rows are counted with the
  // header as 1, so the second data row, whose creation time lacks a zone, is reported as 3. A
  // number repeated inside one file is an error, unlike a number already stored by an earlier
  // import, which is only skipped.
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
  EXPECT_TRUE(s().call("GET", "/orders", std::nullopt, a.token).json.empty());
  std::string big = head + std::string(1024 * 1024, 'x');
  EXPECT_EQ(s().call("POST", "/orders/import", Json{{"csv", big}}, a.token).status, 400);
  EXPECT_EQ(s().call("POST", "/orders/import", Json{{"csv", head}, {"demo", "yes"}}, a.token).status, 400);
}

TEST_F(Orders, DemoImportIsMarkedAndExportIsCsv) {
  Account a = register_company(s());
  // The last argument imports the file as demo data. With the doubled quotes read, the article is
  // =HYPERLINK("x"), chosen because a spreadsheet would run it as a formula.
  auto orders = import_orders(s(), a, "externalId,article,createdAt,dueAt\nD-1,\"=HYPERLINK(\"\"x\"\")\",2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n", true);
  ASSERT_EQ(orders.count("D-1"), 1u);
  EXPECT_EQ(orders["D-1"]["demo"], true);
  EXPECT_EQ(orders["D-1"]["source"], "demo");
  Reply csv = s().call("GET", "/orders/export", std::nullopt, a.token);
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.content_type.rfind("text/csv", 0), 0u);
  // A byte order mark, the fixed header, then cells for people.
  EXPECT_EQ(csv.body.rfind("\xEF\xBB\xBFid,externalId,article,sku,title,source,connectionName,demo,status,assigneeEmail,"
                           "createdAt,dueAt\r\n", 0), 0u) << csv.body;
  // In column order this is the source in words, an empty connection name, the demo flag, the
  // status and an empty assignee. The order is not assigned until further down, which is why the
  // address is still missing here.
  EXPECT_NE(csv.body.find(",Демо,,да,Новый,,2026-10-22T09:00:00.000Z,"), std::string::npos) << csv.body;
  // A cell that starts like a formula is exported as text.
  EXPECT_NE(csv.body.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << csv.body;
  // A well-formed id that belongs to no store is an empty result, not an error. The single newline
  // counted below ends the header.
  Reply filtered = s().call("GET", "/orders/export?connectionId=" + new_uuid_text(), std::nullopt, a.token);
  EXPECT_EQ(filtered.status, 200);
  EXPECT_EQ(std::count(filtered.body.begin(), filtered.body.end(), '\n'), 1);
  // The assignee by address.
  Account worker = add_member(s(), a, "worker");
  ASSERT_EQ(s().call("PATCH", "/orders/" + orders["D-1"]["id"].get<std::string>(),
                     Json{{"assigneeId", worker.user_id}}, a.token).status, 200);
  EXPECT_NE(s().call("GET", "/orders/export", std::nullopt, a.token).body.find(",Новый," + worker.email + ","),
            std::string::npos);
  // A malformed id has to be refused before any CSV is written, so the answer is a JSON error with
  // its own status and not a file with an error inside.
  Reply bad = s().call("GET", "/orders/export?connectionId=zzz", std::nullopt, a.token);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.content_type.rfind("application/json", 0), 0u);
  EXPECT_TRUE(s().call("GET", "/orders/stores", std::nullopt, a.token).json.is_array());
}

TEST_F(Orders, OrderChangesFollowRolesAndAreAudited) {
  Account owner = register_company(s());
  Account manager = add_member(s(), owner, "manager");
  Account worker = add_member(s(), owner, "worker");
  Account viewer = add_member(s(), owner, "viewer");
  auto orders = import_orders(s(), owner, "externalId,article,createdAt,dueAt\nW-1,A,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n");
  std::string id = orders["W-1"]["id"];
  const std::string path = "/orders/" + id;

  struct Case {
    const Account* who;
    Json body;
    int status;
  };
  // The rows run in this order against one order, so each depends on the state left by those
  // before it. The worker may not move it to picking at first, but may once the manager has
  // assigned it to them. Taking it themselves is refused, a viewer cannot be an assignee, and an
  // unknown member is 404. A request must carry one change: both status and due time, or neither,
  // is 400. Four of the rows succeed.
  const Case cases[] = {
      {&viewer, {{"status", "picking"}}, 403},
      {&worker, {{"status", "picking"}}, 403},  // not assigned to them yet
      {&worker, {{"assigneeId", worker.user_id}}, 403},
      {&manager, {{"assigneeId", viewer.user_id}}, 400},
      {&manager, {{"assigneeId", new_uuid_text()}}, 404},
      {&manager, {{"assigneeId", worker.user_id}}, 200},
      {&worker, {{"status", "picking"}}, 200},
      {&worker, {{"dueAt", "2026-10-22T15:00:00Z"}}, 403},
      {&manager, {{"dueAt", "2026-10-22T16:00:00+03:00"}}, 200},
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
  Json o = s().call("GET", "/orders", std::nullopt, owner.token).json[0];
  EXPECT_EQ(o["status"], "packed");
  EXPECT_EQ(o["assigneeId"], worker.user_id);
  // The accepted change was 16:00 at +03:00, so 13:00 UTC. The two refused requests that carried
  // 15:00 UTC must have left no trace.
  EXPECT_EQ(o["dueAt"], "2026-10-22T13:00:00.000Z");
  EXPECT_EQ(s().call("PATCH", "/orders/" + new_uuid_text(), Json{{"status", "new"}}, owner.token).status, 404);

  Reply audit = s().call("GET", "/audit", std::nullopt, manager.token);
  ASSERT_EQ(audit.status, 200);
  std::vector<std::string> actions;
  for (const auto& e : audit.json) actions.push_back(e["code"]);
  // The newest entry comes first: packed by the owner, the due time, picking by the worker, the
  // assignment, then the import. A refused request that was recorded would break this run. More
  // entries are allowed after these five, since the company and its members were set up earlier.
  const std::vector<std::string> expected = {"order.status_changed", "order.due_changed", "order.status_changed",
                                             "order.assignee_changed", "orders.imported"};
  ASSERT_GE(actions.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(actions.begin(), actions.begin() + 5), expected);
  EXPECT_EQ(audit.json[0]["data"]["to"], "packed");
  EXPECT_EQ(audit.json[0]["userId"], owner.user_id);
  // The journal in words for people: the order by its number, members by address.
  EXPECT_EQ(audit.json[0]["action"], "Статус заказа изменён");
  EXPECT_EQ(audit.json[0]["details"], "Заказ W-1: «В сборке» → «Собран»");
  EXPECT_EQ(audit.json[0]["userEmail"], owner.email);
  EXPECT_EQ(audit.json[1]["details"], "Заказ W-1: до 22.10.2026 13:00 UTC");
  EXPECT_EQ(audit.json[3]["action"], "Назначен исполнитель");
  EXPECT_EQ(audit.json[3]["details"], "Заказ W-1: " + worker.email);
  EXPECT_EQ(audit.json[4]["details"], "Загружено: 1, пропущено: 0");
  // People should see neither the internal id of the order nor a code such as
  // "order.status_changed". The dot gives away a code that was passed through without a wording of
  // its own.
  for (const auto& e : audit.json) {
    EXPECT_EQ(e["details"].get<std::string>().find(id), std::string::npos) << e.dump();
    EXPECT_EQ(e["action"].get<std::string>().find('.'), std::string::npos) << e.dump();
  }
  // A value set to what the order already has is answered unchanged and recorded nowhere.
  for (const Json& same : {Json{{"status", "packed"}}, Json{{"assigneeId", worker.user_id}},
                           Json{{"dueAt", "2026-10-22T13:00:00Z"}}}) {
    Reply r = s().call("PATCH", path, same, owner.token);
    EXPECT_EQ(r.status, 200) << same.dump();
    EXPECT_EQ(r.json["status"], "packed");
  }
  EXPECT_EQ(s().call("GET", "/audit", std::nullopt, manager.token).json.size(), audit.json.size());
  // The total is the four successful changes. The import appears in the audit but is not counted
  // in the order's own history.
  EXPECT_EQ(s().call("GET", path + "/history", std::nullopt, owner.token).json["total"], 4);
  EXPECT_EQ(s().call("GET", "/audit", std::nullopt, worker.token).status, 403);
  // The order's history, as the card shows it to every member.
  Reply history = s().call("GET", path + "/history", std::nullopt, viewer.token);
  std::vector<std::string> entries;
  for (const auto& e : history.json["items"]) entries.push_back(e["action"]);
  EXPECT_EQ(entries, (std::vector<std::string>{"Статус: «В сборке» → «Собран»", "Контрольный срок: 22.10.2026 13:00 UTC",
                                               "Статус: «Новый» → «В сборке»", "Назначен исполнитель: " + worker.email}));
  EXPECT_EQ(history.json["items"][2]["userId"], worker.user_id);
  EXPECT_EQ(history.json["items"][2]["userEmail"], worker.email);  // by address, for a viewer too

  Reply load = s().call("GET", "/members/workload", std::nullopt, manager.token);
  // Stays null if the worker is missing from the answer, so the comparison below fails instead of
  // passing unnoticed. Their one order is packed, which counts as completed and no longer as open.
  Json mine;
  for (const auto& item : load.json["items"])
    if (item["id"] == worker.user_id) mine = item;
  EXPECT_EQ(mine, (Json{{"id", worker.user_id}, {"open", 0}, {"completed", 1}}));
}

// The queue: a worker's "only my tasks" and the warehouse filter, with the warehouse in every row.
TEST_F(Orders, QueuePageFiltersByAssigneeAndWarehouse) {
  Account owner = register_company(s());
  Account worker = add_member(s(), owner, "worker");
  auto orders = import_orders(s(), owner,
                              "externalId,article,createdAt,dueAt\n"
                              "Q-1,A,2026-10-22T09:00:00Z,2030-10-22T12:00:00Z\n"
                              "Q-2,A,2026-10-22T10:00:00Z,2030-10-22T12:00:00Z\n"
                              "Q-3,A,2026-10-22T11:00:00Z,2030-10-22T12:00:00Z\n");
  std::string wh = s().call("POST", "/warehouses", Json{{"name", "Основной склад"}, {"code", "Q"}}, owner.token).json["id"];
  // Q-1 and Q-2 go to the worker, Q-2 and Q-3 to the warehouse. Only Q-2 is in both sets, so a
  // combined query that ignored either filter would return two orders.
  for (const char* n : {"Q-1", "Q-2"})
    s().call("PATCH", "/orders/" + orders[n]["id"].get<std::string>(), Json{{"assigneeId", worker.user_id}}, owner.token);
  for (const char* n : {"Q-2", "Q-3"})
    s().call("PUT", "/orders/" + orders[n]["id"].get<std::string>() + "/warehouse", Json{{"warehouseId", wh}}, owner.token);

  // A false flag means no filter, not "orders of others", so all three come back. An unknown but
  // well-formed warehouse id gives an empty page with status 200.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"assignedToMe=false", {"Q-3", "Q-2", "Q-1"}},
      {"assignedToMe=true", {"Q-2", "Q-1"}},
      {"warehouseId=" + wh, {"Q-3", "Q-2"}},
      {"assignedToMe=true&warehouseId=" + wh, {"Q-2"}},
      {"assignedToMe=true&warehouseId=" + new_uuid_text(), {}},
  };
  for (const auto& [query, expected] : cases) {
    // Sent with the worker's token, because "me" is whoever makes the call.
    Reply page = s().call("GET", "/orders/page?page=1&pageSize=25&sort=created_desc&" + query, std::nullopt, worker.token);
    ASSERT_EQ(page.status, 200) << query << page.body;
    std::vector<std::string> got;
    for (const auto& o : page.json["items"]) got.push_back(o["externalId"]);
    EXPECT_EQ(got, expected) << query;
    EXPECT_EQ(page.json["total"], expected.size()) << query;
  }
  Json row = s().call("GET", "/orders/page?q=Q-3", std::nullopt, owner.token).json["items"][0];
  EXPECT_EQ(row["warehouseId"], wh);
  EXPECT_TRUE(s().call("GET", "/orders/page?q=Q-1", std::nullopt, owner.token).json["items"][0]["warehouseId"].is_null());
  // The owner has no orders of their own, though the worker has just been answered the same page (kept answers
  // are each member's own for it).
  EXPECT_EQ(s().call("GET", "/orders/page?assignedToMe=true", std::nullopt, owner.token).json["total"], 0);
  for (const char* bad : {"assignedToMe=yes", "assignedToMe=", "warehouseId=MSK-01"})
    EXPECT_EQ(s().call("GET", std::string("/orders/page?") + bad, std::nullopt, owner.token).status, 400) << bad;
}

// The start of picking is recorded at the move to picking, kept by later moves to picking and by packing, and
// cleared when the order goes back to new.
TEST_F(Orders, PickingStartIsRecordedOnce) {
  Account owner = register_company(s());
  auto orders = import_orders(s(), owner, "externalId,article,createdAt,dueAt\nP-1,A,2026-10-22T09:00:00Z,2030-10-22T12:00:00Z\n");
  const std::string id = orders["P-1"]["id"];
  // A second connection to the database file the server is using. The column is read there because
  // the records of the order list do not carry it.
  db::Conn file(s().data_dir() + "/ilvara.db");
  auto started = [&]() {
    // A new statement is prepared at each call, so each reads the row as it stands after the
    // latest change. The step is checked with EXPECT because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    db::Stmt q(file.raw(), "SELECT picking_started_at FROM orders WHERE id = ?");
    q.bind(1, id);
    EXPECT_TRUE(q.step());
    return q.opt_int64(0);
  };
  enum class Start { none, recorded, kept };
  // The fourth step goes from new straight to packed, so there is no start to keep. The move back
  // to picking after it therefore records one, while the last step, also from packed to picking,
  // finds a start and must leave it alone.
  const std::pair<const char*, Start> steps[] = {{"picking", Start::recorded}, {"picking", Start::kept},
                                                 {"new", Start::none},         {"packed", Start::none},
                                                 {"picking", Start::recorded}, {"packed", Start::kept},
                                                 {"picking", Start::kept}};
  std::optional<int64_t> previous;
  for (const auto& [status, expect] : steps) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // each move at a later millisecond
    // The clock is read on both sides of the request, so a start recorded by this move has to lie
    // between the two readings, ends included.
    const int64_t before = common::now_ms();
    ASSERT_EQ(s().call("PATCH", "/orders/" + id, Json{{"status", status}}, owner.token).status, 200);
    const int64_t after = common::now_ms();
    std::optional<int64_t> now = started();
    switch (expect) {
      case Start::none: EXPECT_FALSE(now) << status; break;
      // Each step of this kind follows one that ended with a start, so two empty values are never
      // compared here. The pause above matters: a start rewritten within the same millisecond
      // would look kept.
      case Start::kept: EXPECT_EQ(now, previous) << status; break;
      case Start::recorded:
        ASSERT_TRUE(now) << status;
        EXPECT_GE(*now, before);
        EXPECT_LE(*now, after);
        break;
    }
    previous = now;
  }
}

}  // namespace
}  // namespace ilvara::server::test
