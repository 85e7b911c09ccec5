// The order's JSON that SQLite keeps in generated columns of orders: every member written as the lists document
// it, every instant as the service writes it, and the columns following any write to the row, one made by another
// SQLite client included.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>

#include "areas/orders/handlers.h"
#include "common/time.h"
#include "db/connection.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

namespace fs = std::filesystem;
using orders::kOrderJson;
using orders::kOrderJsonNoJoin;

struct OrderFile {
  std::string dir = ilvara::test::make_temp_dir("ilvara-order-json");
  db::Db db{dir + "/ilvara.db"};
  OrderFile() {
    auto c = db.acquire();
    c->exec(R"SQL(
      INSERT INTO tenants VALUES ('t1', 'Компания', 1);
      INSERT INTO users (id, tenant_id, email, password_hash, role, created_at) VALUES ('u1', 't1', 'w@x', 'h', 'worker', 1);
      INSERT INTO stores (id, tenant_id, name, source, created_at) VALUES ('sA', 't1', 'Лавка "А" \', 'wb', 1),
        ('sB', 't1', 'Другая', 'ozon', 1);
      INSERT INTO warehouses (id, tenant_id, name, code, created_at) VALUES ('w1', 't1', 'Склад', 'M', 1);
    )SQL");
  }
  ~OrderFile() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The order as GET /orders writes it (store names from the map) and as a page writes it (joined); both must agree.
std::string rendered(db::Conn& c, const std::string& id) {
  std::string joined, mapped;
  {
    db::Stmt q(c, std::string("SELECT ") + kOrderJson + "WHERE o.id = ?");
    q.bind(1, id);
    EXPECT_TRUE(q.step()) << id;
    orders::write_order(joined, q);
  }
  const orders::StoreNames names = orders::store_names(c, "t1");
  db::Stmt q(c, std::string("SELECT ") + kOrderJsonNoJoin + "WHERE o.id = ?");
  q.bind(1, id);
  EXPECT_TRUE(q.step()) << id;
  orders::write_order(mapped, q, &names);
  EXPECT_EQ(mapped, joined) << id;
  return mapped;
}

void insert(db::Conn& c, const std::string& id, const std::string& values) {
  c.exec("INSERT INTO orders (id, tenant_id, external_id, article, sku, title, source, connection_id, is_demo, "
         "status, assignee_id, due_at, created_at, updated_at, warehouse_id) VALUES ('" + id + "', 't1', " + values +
         ")");
}

TEST(OrderJson, EveryMemberIsWrittenAsTheListsDocumentIt) {
  OrderFile f;
  auto c = f.db.acquire();
  const std::string tricky = "a\"b\\c\b\f\n\r\t\x01\x1f\x7f ё 😀 </script>";
  db::Stmt add(*c, "INSERT INTO orders (id, tenant_id, external_id, article, sku, title, source, connection_id, "
                   "is_demo, status, assignee_id, due_at, created_at, updated_at, warehouse_id) "
                   "VALUES (?, 't1', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  add.bind(1, "full").bind(2, tricky).bind(3, "ART").bind(4, "").bind(5, tricky).bind(6, "wb").bind(7, "sA");
  add.bind(8, 1).bind(9, "picking").bind(10, "u1").bind(11, int64_t{1793000000250}).bind(12, int64_t{1792000000000});
  add.bind(13, int64_t{1792000000999}).bind(14, "w1").run();
  insert(*c, "bare", "'B-1', NULL, NULL, NULL, 'csv', NULL, 0, 'new', NULL, NULL, 0, 999, NULL");
  insert(*c, "ozon", "'G-1', NULL, NULL, NULL, 'ozon', 'sB', 0, 'packed', NULL, NULL, 1000, 86399999, NULL");

  EXPECT_EQ(rendered(*c, "bare"),
            R"({"id":"bare","externalId":"B-1","source":"csv","demo":false,"status":"new","assigneeId":null,)"
            R"("createdAt":"1970-01-01T00:00:00.000Z","updatedAt":"1970-01-01T00:00:00.999Z","warehouseId":null})");
  EXPECT_EQ(rendered(*c, "ozon"),
            R"({"id":"ozon","externalId":"G-1","source":"ozon","connectionId":"sB","connectionName":"Другая",)"
            R"("demo":false,"status":"packed",)"
            R"("assigneeId":null,"createdAt":"1970-01-01T00:00:01.000Z","updatedAt":"1970-01-01T23:59:59.999Z",)"
            R"("warehouseId":null})");
  // Escapes may take either JSON form; what matters is that every text reads back as it was, members in order.
  const std::string full = rendered(*c, "full");
  const auto parsed = nlohmann::ordered_json::parse(full);
  const nlohmann::ordered_json expected = {
      {"id", "full"},           {"externalId", tricky},   {"article", "ART"},     {"sku", ""},
      {"title", tricky},        {"source", "wb"},         {"connectionId", "sA"}, {"connectionName", "Лавка \"А\" \\"},
      {"demo", true},           {"status", "picking"},    {"assigneeId", "u1"},   {"dueAt", "2026-10-26T07:33:20.250Z"},
      {"createdAt", "2026-10-14T17:46:40.000Z"},          {"updatedAt", "2026-10-14T17:46:40.999Z"},
      {"warehouseId", "w1"}};
  EXPECT_EQ(parsed, expected) << full;

  // Changes to the row, made by a plain SQLite client, show at once in both halves.
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2((f.dir + "/ilvara.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    const int rc = sqlite3_exec(other, "UPDATE orders SET title = NULL, status = 'packed', assignee_id = NULL, "
                                       "due_at = NULL, connection_id = NULL, is_demo = 0 WHERE id = 'full'",
                                nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_EQ(rc, SQLITE_OK);
  }
  const auto changed = nlohmann::ordered_json::parse(rendered(*c, "full"));
  EXPECT_FALSE(changed.contains("title"));
  EXPECT_FALSE(changed.contains("dueAt"));
  EXPECT_FALSE(changed.contains("connectionId"));
  EXPECT_FALSE(changed.contains("connectionName"));
  EXPECT_EQ(changed["status"], "packed");
  EXPECT_EQ(changed["demo"], false);
  EXPECT_TRUE(changed["assigneeId"].is_null());
}

TEST(OrderJson, InstantsAreWrittenAsTheServiceWritesThem) {
  // Whole days, the ends of seconds, leap days, the last instant a text can hold, before 1970 and random instants
  // over the whole range; values beyond the range are clamped to its ends.
  std::vector<int64_t> instants = {0,           1,           999,           1000,          86399999,
                                   86400000,    -1,          -86400001,     951782400000,  951868799999,
                                   4107542400000, 4107628799999, 1798761599999, 253402300799999, 253402300799000,
                                   -62167219200000, -62135596800000};
  std::mt19937_64 rng(20261214);
  std::uniform_int_distribution<int64_t> any(-62167219200000, 253402300799999);
  for (int i = 0; i < 3000; ++i) instants.push_back(any(rng));
  const std::pair<int64_t, const char*> clamped[] = {{253402300800000, "9999-12-31T23:59:59.999Z"},
                                                     {INT64_MAX, "9999-12-31T23:59:59.999Z"},
                                                     {-62167219200001, "0000-01-01T00:00:00.000Z"},
                                                     {INT64_MIN, "0000-01-01T00:00:00.000Z"}};

  OrderFile f;
  auto c = f.db.acquire();
  c->exec("BEGIN");
  db::Stmt add(*c, "INSERT INTO orders (id, tenant_id, external_id, source, due_at, created_at, updated_at) "
                   "VALUES (?, 't1', ?, 'csv', ?, ?, ?)");
  auto put = [&](size_t i, int64_t ms) {
    add.reset();
    const std::string n = std::to_string(i);
    add.bind(1, "o" + n).bind(2, n).bind(3, ms).bind(4, ms).bind(5, ms).run();
  };
  for (size_t i = 0; i < instants.size(); ++i) put(i, instants[i]);
  for (size_t i = 0; i < std::size(clamped); ++i) put(instants.size() + i, clamped[i].first);
  c->exec("COMMIT");

  db::Stmt q(*c, "SELECT CAST(substr(id, 2) AS INTEGER), json_tail FROM orders WHERE tenant_id = 't1'");
  size_t seen = 0, wrong = 0;
  while (q.step()) {
    const size_t i = static_cast<size_t>(q.int64(0));
    const auto tail = nlohmann::json::parse("{\"x\":0" + q.text(1));
    const std::string want = i < instants.size() ? common::iso_time(instants[i]) : clamped[i - instants.size()].second;
    for (const char* member : {"dueAt", "createdAt", "updatedAt"})
      if (tail[member] != want && ++wrong <= 5)
        ADD_FAILURE() << member << " of " << (i < instants.size() ? instants[i] : clamped[i - instants.size()].first)
                      << ": " << tail[member] << ", not " << want;
    ++seen;
  }
  EXPECT_EQ(seen, instants.size() + std::size(clamped));
  EXPECT_EQ(wrong, 0u);
}

// GET /orders reads the list index alone. SQLite takes a query reading a generated column as reading every column
// of the table, so this holds only while the index has them all: a column added to orders without it fails here.
TEST(OrderJson, LatestOrdersAreReadFromTheListIndexAlone) {
  OrderFile f;
  auto c = f.db.acquire();
  db::Stmt plan(*c, "EXPLAIN QUERY PLAN " + orders::kLatestOrders);
  plan.bind(1, std::string("t1"));
  std::string steps;
  while (plan.step()) steps += plan.text(3) + "\n";
  EXPECT_EQ(steps, "SEARCH o USING COVERING INDEX orders_list (tenant_id=?)\n");
}

}  // namespace
}  // namespace ilvara::server::test
