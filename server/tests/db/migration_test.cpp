// Schema steps: a database written by the service before the steps were numbered (fixtures/v0, made through
// its HTTP API) opens with this build, keeps every record and is stamped with the current step; a file from a
// newer build is refused at start and left byte for byte as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "db/migrations.h"
#include "db/statement.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

namespace fs = std::filesystem;

// ILVARA_SERVER_FIXTURES is joined to a literal, so it has to expand to a string. The tests read
// from this directory and work only on copies of it.
const std::string kFixture = std::string(ILVARA_SERVER_FIXTURES) + "/v0";
// Kept as a separate string because a hex escape takes every hex digit after it: written inside
// the literal, \x1d followed by 91EE06 would be read as one oversized character.
const std::string kGs(1, '\x1d');
// The first three literals are joined by the compiler before any +, so each + has a std::string on
// one side. kGs has to be defined above this line, since globals of one file are initialised in
// the order they are written.
const std::string kFixtureScan =
    "0104600439931256" "21" "FIX0001" + kGs + "91EE06" + kGs + "92YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXoxMjM0NTY3ODk=";

// A copy of the fixture's data directory, removed at the end.
struct FixtureCopy {
  // This initialiser runs before the constructor body, so the directory is there when the files
  // are copied into it.
  std::string dir = ilvara::test::make_temp_dir("ilvara-migration-test");
  FixtureCopy() {
    for (const char* f : {"ilvara.db", "secret.key"}) fs::copy_file(kFixture + "/" + f, dir + "/" + f);
    // Replaces the whole mode instead of adding bits, so group and others lose whatever access the
    // copied file came with.
    fs::permissions(dir + "/secret.key", fs::perms::owner_read | fs::perms::owner_write);  // git keeps no 0600
  }
  ~FixtureCopy() {
    // The overload with an error code does not report a failed removal by throwing; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string db() const { return dir + "/ilvara.db"; }
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so a caller that compares two reads must first check that the content is
// not empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The old records are checked first and new writes follow, because the audit list and the order
// count are compared exactly. The file itself is opened only after the block that holds the server
// has ended.
TEST(Migrations, TodaysFileIsUpgradedInPlaceWithNothingLost) {
  FixtureCopy copy;
  // Guards the premise: 0 is what SQLite reports for a file whose user_version was never set. A
  // fixture saved again by a newer build would fail here instead of passing without any upgrade.
  ASSERT_EQ(db::stored_version(copy.db()), 0);
  {
    Server s({}, copy.dir);
    std::string owner = login(s, "owner@fixture.example", "fixture owner password");
    Reply me = s.call("GET", "/me", std::nullopt, owner);
    EXPECT_EQ(me.json["role"], "owner");
    EXPECT_EQ(me.json["tenant"]["name"], "ООО Фикстура");
    EXPECT_EQ(me.json["user"]["emailVerified"], false);

    std::map<std::string, std::string> roles;
    // The loop binds to a member of the returned Reply, which keeps that temporary alive until the
    // loop ends.
    for (const auto& m : s.call("GET", "/members", std::nullopt, owner).json) roles[m["email"]] = m["role"];
    // Comparing whole maps also catches an extra address, so the removed member must be missing
    // from this list.
    EXPECT_EQ(roles, (std::map<std::string, std::string>{{"owner@fixture.example", "owner"},
                                                         {"manager@fixture.example", "manager"},
                                                         {"worker@fixture.example", "worker"},
                                                         {"viewer@fixture.example", "viewer"}}));
    Reply removed = s.call("GET", "/members/removed", std::nullopt, owner);
    ASSERT_EQ(removed.json.size(), 1u);
    EXPECT_EQ(removed.json[0]["email"], "removed@fixture.example");
    // The password is the one the worker signs in with just below, and the answer expected is
    // still 403 with account_disabled.
    expect_error(s.call("POST", "/auth/login", Json{{"email", "removed@fixture.example"},
                                                    {"password", "fixture member password"}}),
                 403, "account_disabled");
    std::string worker = login(s, "worker@fixture.example", "fixture member password");
    std::string worker_id = s.call("GET", "/me", std::nullopt, worker).json["user"]["id"];

    // Taken before the writes below, which reuse its ids to build their paths; its statuses are
    // therefore the old ones, even after FX-1 is moved to picking.
    std::map<std::string, Json> orders;
    for (const auto& o : s.call("GET", "/orders", std::nullopt, owner).json) orders[o["externalId"]] = o;
    ASSERT_EQ(orders.size(), 4u);
    EXPECT_EQ(orders["FX-1"]["title"], "Товар, первый");
    EXPECT_EQ(orders["FX-1"]["sku"], "SKU-1");
    EXPECT_EQ(orders["FX-2"]["status"], "picking");
    EXPECT_EQ(orders["FX-2"]["assigneeId"], worker_id);
    EXPECT_EQ(orders["FX-2"]["dueAt"], "2030-10-21T09:00:00.000Z");
    EXPECT_EQ(orders["FX-3"]["status"], "packed");
    EXPECT_EQ(orders["DEMO-1"]["demo"], true);
    EXPECT_EQ(orders["DEMO-1"]["source"], "demo");
    EXPECT_TRUE(s.call("GET", "/issues", std::nullopt, owner).json.empty());  // the resolved one stays resolved
    Json load;
    Reply workload = s.call("GET", "/members/workload", std::nullopt, owner);
    for (const auto& item : workload.json["items"])
      if (item["id"] == worker_id) load = item;
    // If the worker is not in the list, load stays null and the comparison fails. The one open
    // order agrees with FX-2, which is in picking and assigned to this worker.
    EXPECT_EQ(load, (Json{{"id", worker_id}, {"open", 1}, {"completed", 0}}));

    std::vector<std::string> actions;
    for (const auto& e : s.call("GET", "/audit", std::nullopt, owner).json) actions.push_back(e["code"]);
    // Newest first, ending with the registration of the company. Order and repeats both count, so
    // this must run before the import further down, which adds another orders.imported. The
    // sign-ins above leave no entry.
    const std::vector<std::string> expected = {
        "km.control_scan",       "km.dispatch_result",   "km.intent_claimed",   "km.intent_created",
        "km.session_opened",     "issue.resolved",       "order.status_changed", "order.status_changed",
        "order.assignee_changed", "orders.imported",     "orders.imported",      "member.removed",
        "member.created",        "member.created",       "member.created",       "member.created",
        "company.registered"};
    EXPECT_EQ(actions, expected);

    // The intent, and the service key that hashed its scan: the same code still matches.
    Json intents = s.call("GET", "/km/print-intents", std::nullopt, owner).json;
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0]["state"], "spooled");
    EXPECT_EQ(intents[0]["jobId"], 17);
    EXPECT_TRUE(intents[0].contains("scanVerifiedAt"));
    std::string intent = intents[0]["id"];
    EXPECT_EQ(s.call("POST", "/km/print-intents/" + intent + "/verify", Json{{"scan", kFixtureScan}}, owner)
                  .json["match"],
              true);
    // And it takes new writes.
    EXPECT_EQ(s.call("POST", "/orders/import",
                     Json{{"csv", "externalId,article,createdAt,dueAt\nFX-4,A,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n"}},
                     owner)
                  .json["imported"],
              1);
    // The steps after the first: the start of picking and the shift plans work on the upgraded file.
    ASSERT_EQ(s.call("PATCH", "/orders/" + orders["FX-1"]["id"].get<std::string>(), Json{{"status", "picking"}}, owner)
                  .status,
              200);
    Reply plan = s.call("GET", "/issues/assignment-plan?scope=work", std::nullopt, owner);
    EXPECT_EQ(plan.status, 200) << plan.body;
    EXPECT_EQ(plan.json["availableWorkers"], true);
    // Warehouses and the order card: the orders of the file have none, take one, and have a history from now on.
    EXPECT_TRUE(orders["FX-3"]["warehouseId"].is_null());
    Reply wh = s.call("POST", "/warehouses", Json{{"name", "Основной склад"}, {"code", "FX"}}, owner);
    ASSERT_EQ(wh.status, 201) << wh.body;
    const std::string fx3 = "/orders/" + orders["FX-3"]["id"].get<std::string>();
    EXPECT_EQ(s.call("PUT", fx3 + "/warehouse", Json{{"warehouseId", wh.json["id"]}}, owner).json["warehouseId"],
              wh.json["id"]);
    Reply card = s.call("GET", fx3 + "/detail", std::nullopt, owner);
    EXPECT_EQ(card.json["order"]["status"], "packed") << card.body;
    // FX-3 was packed before the upgrade, but the steps invent no past events: the only entry is
    // the warehouse set just above.
    EXPECT_EQ(s.call("GET", fx3 + "/history", std::nullopt, owner).json["total"], 1);
  }
  EXPECT_EQ(db::stored_version(copy.db()), db::schema_version());
  db::Conn c(copy.db());
  {
    // Five rows are expected: the four orders of the fixture and FX-4, imported above. FX-3 stays
    // false although it is packed, since its start was never recorded.
    std::map<std::string, bool> started;
    db::Stmt q(c.raw(), "SELECT external_id, picking_started_at IS NOT NULL FROM orders");
    while (q.step()) started[q.text(0)] = q.int64(1) != 0;
    // FX-2 went to picking before the start was recorded; FX-1 after the upgrade.
    EXPECT_EQ(started, (std::map<std::string, bool>{{"FX-1", true}, {"FX-2", false}, {"FX-3", false},
                                                    {"FX-4", false}, {"DEMO-1", false}}));
  }
  // SQLite answers with the single row "ok" when it finds no damage, and with descriptions of the
  // problems otherwise.
  db::Stmt q(c.raw(), "PRAGMA integrity_check");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.text(0), "ok");
}

// Every order as one line, columns and ids included, to compare a file before and after a step.
std::vector<std::string> order_rows(db::Conn& c) {
  // quote() writes NULL as a word and text in quote marks, so a missing value differs from an
  // empty one; without it a single NULL would turn the whole joined line into NULL. The columns
  // are named and the rows sorted by id, so a rebuilt table with another column or row order still
  // compares equal.
  std::vector<std::string> rows;
  db::Stmt q(c.raw(),
             "SELECT quote(id)||','||quote(tenant_id)||','||quote(external_id)||','||quote(article)||','||quote(sku)||','"
             "||quote(title)||','||quote(source)||','||quote(connection_id)||','||quote(is_demo)||','||quote(status)||','"
             "||quote(assignee_id)||','||quote(due_at)||','||quote(created_at)||','||quote(updated_at)||','"
             "||quote(packed_at)||','||quote(picking_started_at)||','||quote(warehouse_id) FROM orders ORDER BY id");
  while (q.step()) rows.push_back(q.text(0));
  return rows;
}

// Any database error counts as a refusal, not just a repeated key, so the other values in the
// statement must be valid for a false to mean anything. An accepted row stays in the file and is
// seen by later calls.
bool inserts(db::Conn& c, const std::string& sql) {
  try {
    c.exec(sql);
    return true;
  } catch (const db::DbError&) {
    return false;
  }
}

// Step 7 changes the key of an order to include its store: a file at step 6 keeps every order with its id and
// everything that refers to it, and afterwards takes the same number from a second store but still no twin.
TEST(Migrations, OrdersKeepEverythingWhenTheirKeyTakesTheStore) {
  const std::string dir = ilvara::test::make_temp_dir("ilvara-migration-order-key");
  const std::string path = dir + "/ilvara.db";
  std::vector<std::string> before;
  {
    db::Conn c(path);
    for (const db::Migration& m : db::migrations())
      if (m.version <= 6) c.exec(m.sql);
    // The steps were run by hand, so the stamp is set by hand too; it marks the file as being at
    // step 6, leaving step 7 and later to be applied when it is opened.
    c.exec("PRAGMA user_version = 6");
    // Parents are inserted before the rows that refer to them. The times in o1 all differ (due 50,
    // created 10, updated 20, picking 30), so a step that mixed up two columns would change its
    // line; o2 and o3 cover the NULLs.
    c.exec(R"SQL(
      INSERT INTO tenants VALUES ('t1', 'Компания', 1);
      INSERT INTO users (id, tenant_id, email, password_hash, role, created_at) VALUES ('u1', 't1', 'w@x', 'h', 'worker', 1);
      INSERT INTO stores (id, tenant_id, name, source, created_at) VALUES ('sA', 't1', 'A', 'wb', 1), ('sB', 't1', 'B', 'wb', 1);
      INSERT INTO warehouses (id, tenant_id, name, code, created_at) VALUES ('w1', 't1', 'Склад', 'M', 1);
      INSERT INTO orders (id, tenant_id, external_id, article, sku, title, source, connection_id, status, assignee_id,
        due_at, created_at, updated_at, picking_started_at, warehouse_id)
      VALUES ('o1', 't1', '7001', 'ART', 'SKU', 'Товар', 'wb', 'sA', 'picking', 'u1', 50, 10, 20, 30, 'w1'),
             ('o2', 't1', 'F-1', 'ART2', NULL, NULL, 'csv', NULL, 'new', NULL, 60, 11, 21, NULL, NULL),
             ('o3', 't1', 'D-1', 'ART3', NULL, NULL, 'demo', NULL, 'packed', NULL, NULL, 12, 22, NULL, NULL);
      UPDATE orders SET is_demo = 1, packed_at = 40 WHERE id = 'o3';
      INSERT INTO issues (id, tenant_id, order_id, kind, created_at) VALUES ('i1', 't1', 'o1', 'overdue', 1);
      INSERT INTO order_events (id, tenant_id, order_id, user_id, action, created_at) VALUES ('e1', 't1', 'o1', 'u1', 'x', 1);
    )SQL");
    before = order_rows(c);
  }
  // Without this, two empty lists would compare equal below and prove nothing.
  ASSERT_EQ(before.size(), 3u);
  {
    db::Db upgraded(path);
    auto c = upgraded.acquire();
    // Enforcement of foreign keys is a setting of each SQLite connection, not of the file, so it
    // is asked of a connection handed out by Db.
    db::Stmt fk(c->raw(), "PRAGMA foreign_keys");
    ASSERT_TRUE(fk.step());
    EXPECT_EQ(fk.int64(0), 1) << "references are enforced again after the steps";
  }
  EXPECT_EQ(db::stored_version(path), db::schema_version());
  db::Conn c(path);
  EXPECT_EQ(order_rows(c), before);
  {
    // Each table holds one row, so the subqueries need no condition. A row lost along with the old
    // orders table would give NULL here instead of o1.
    db::Stmt q(c.raw(), "SELECT (SELECT order_id FROM issues), (SELECT order_id FROM order_events)");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text(0), "o1");
    EXPECT_EQ(q.text(1), "o1");
  }
  const std::string add = "INSERT INTO orders (id, tenant_id, external_id, article, source, connection_id, created_at, "
                          "updated_at) VALUES ";
  EXPECT_TRUE(inserts(c, add + "('o4', 't1', '7001', 'B', 'wb', 'sB', 1, 1)")) << "same number, other store";
  EXPECT_FALSE(inserts(c, add + "('o5', 't1', '7001', 'A', 'wb', 'sA', 1, 1)")) << "same number, same store";
  // The store is NULL here, and SQLite treats NULLs in a unique key as different from one another,
  // so a plain key over the store column would let this twin of o2 in.
  EXPECT_FALSE(inserts(c, add + "('o6', 't1', 'F-1', 'F', 'csv', NULL, 1, 1)")) << "same number from a file";
  EXPECT_TRUE(inserts(c, add + "('o7', 't1', 'F-1', 'F', 'demo', NULL, 1, 1)")) << "other source";
  EXPECT_FALSE(inserts(c, "INSERT INTO issues (id, tenant_id, order_id, kind, created_at) VALUES ('i2','t1','nope','x',1)"))
      << "references to orders are still checked";
  {
    db::Stmt q(c.raw(), "PRAGMA integrity_check");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text(0), "ok");
  }
  {
    db::Stmt q(c.raw(), "PRAGMA foreign_key_check");
    EXPECT_FALSE(q.step()) << "a broken reference in " << q.text(0);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(Migrations, AFileOfANewerVersionIsRefusedAndLeftUnchanged) {
  FixtureCopy copy;
  // Counted from the current step, so the test keeps its meaning as steps are added.
  const int newer = db::schema_version() + 1;
  {
    db::Conn c(copy.db());
    c.exec("PRAGMA user_version = " + std::to_string(newer));
  }
  // Read after the block above has closed its connection, so the new stamp is part of the bytes
  // compared later.
  const std::string before = read_file(copy.db());
  ASSERT_FALSE(before.empty());
  ilvara::test::PilotExit run =
      ilvara::test::run_pilot_to_exit(ILVARA_SERVER_BINARY, {"--port", "0", "--data-dir", copy.dir});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("schema version " + std::to_string(newer)), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("newer than this build"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("listening on"), std::string::npos) << run.output;
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
  // database files. It comes before stored_version, which has to look into the file again.
  EXPECT_TRUE(read_file(copy.db()) == before) << "the refused file was changed";
  EXPECT_EQ(db::stored_version(copy.db()), newer);
}

}  // namespace
}  // namespace ilvara::server::test
