// The company's lists answered from what was kept: the same answer while nothing is written, and every kind of
// write to the company's orders or its stores' names shown by the next request, whichever client wrote.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "support.h"

namespace ilvara::server::test {
namespace {

class KeptLists : public SharedServerTest<KeptLists> {
 protected:
  // A write made by another SQLite client, as an operator's tool would make it (no foreign keys enforced).
  void other_client(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((s().data_dir() + "/ilvara.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
  }
  std::string list(const Account& a) {
    Reply r = s().call("GET", "/orders", std::nullopt, a.token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
  std::string page(const Account& a, const std::string& query = "") {
    Reply r = s().call("GET", "/orders/page?scope=company&page=1&pageSize=25&sort=created_desc" + query, std::nullopt,
                       a.token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
  }
};

TEST_F(KeptLists, EveryWriteShowsInTheNextAnswer) {
  Account a = register_company(s());
  Account other = register_company(s(), "Другая компания");
  import_orders(s(), a,
                "externalId,article,createdAt,dueAt,title\n"
                "K-1,A1,2026-10-01T09:00:00Z,2026-11-01T09:00:00Z,Первый\n"
                "K-2,A2,2026-10-02T09:00:00Z,2026-11-02T09:00:00Z,Второй\n");
  import_orders(s(), other, "externalId,article,createdAt,dueAt\nX-1,B,2026-10-01T09:00:00Z,2026-11-01T09:00:00Z\n");
  const std::string store = new_uuid_text();
  other_client("INSERT INTO stores (id, tenant_id, name, source, created_at) VALUES ('" + store + "', '" +
               a.tenant_id + "', 'Лавка', 'wb', 1)");
  other_client("UPDATE orders SET connection_id = '" + store + "' WHERE external_id = 'K-2'");
  const std::string id1 = Json::parse(list(a))[1]["id"];

  struct Change {
    const char* what;
    std::function<void()> write;
    std::function<bool(const Json& list)> shows;  // on the list of GET /orders
  };
  const std::string in_a = "tenant_id = '" + a.tenant_id + "'";
  const Change changes[] = {
      {"a status changed through the service",
       [&] { ASSERT_EQ(s().call("PATCH", "/orders/" + id1, Json{{"status", "picking"}}, a.token).status, 200); },
       [](const Json& l) { return l[1]["status"] == "picking"; }},
      {"a title changed by another client",
       [&] { other_client("UPDATE orders SET title = 'Новое' WHERE external_id = 'K-1' AND " + in_a); },
       [](const Json& l) { return l[1]["title"] == "Новое"; }},
      {"the store renamed by another client",
       [&] { other_client("UPDATE stores SET name = 'Лавка 2' WHERE id = '" + store + "'"); },
       [](const Json& l) { return l[0]["connectionName"] == "Лавка 2"; }},
      {"an order added by another client",
       [&] {
         other_client("INSERT INTO orders (id, tenant_id, external_id, source, created_at, updated_at) VALUES ('" +
                      new_uuid_text() + "', '" + a.tenant_id + "', 'K-3', 'csv', 1893456000000, 1)");
       },
       [](const Json& l) { return l.size() == 3 && l[0]["externalId"] == "K-3"; }},
      {"an order removed by another client",
       [&] { other_client("DELETE FROM orders WHERE external_id = 'K-3' AND " + in_a); },
       [](const Json& l) { return l.size() == 2 && l[0]["externalId"] == "K-2"; }},
      {"the store removed by another client",
       [&] { other_client("DELETE FROM stores WHERE id = '" + store + "'"); },
       [](const Json& l) { return !l[0].contains("connectionName"); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    const std::string before = list(a), before_page = page(a), other_before = list(other);
    EXPECT_EQ(list(a), before);  // nothing written: the kept answer, the same bytes
    c.write();
    const std::string after = list(a);
    EXPECT_TRUE(c.shows(Json::parse(after))) << after;
    // A page shows the same orders as the list (the newest 25 of two or three).
    EXPECT_EQ(Json::parse(page(a))["items"], Json::parse(after));
    EXPECT_NE(page(a), before_page);
    EXPECT_EQ(list(other), other_before);
  }
}

TEST_F(KeptLists, PagesDifferingOnlyInTheirSearchAreEachTheirOwn) {
  Account a = register_company(s());
  import_orders(s(), a,
                "externalId,article,createdAt,dueAt\n"
                "M-1,A,2026-10-01T09:00:00Z,2026-11-01T09:00:00Z\nM-2,A,2026-10-02T09:00:00Z,2026-11-02T09:00:00Z\n");
  // One text ends with what looks like another key's part.
  const std::pair<std::string, int> searches[] = {
      {"&q=M-1", 1}, {"&q=M-1%7Cassignee%3D" + a.user_id, 0}, {"&q=M", 2}, {"&q=M-1", 1}};
  for (const auto& [query, total] : searches) EXPECT_EQ(Json::parse(page(a, query))["total"], total) << query;
}

}  // namespace
}  // namespace ilvara::server::test
