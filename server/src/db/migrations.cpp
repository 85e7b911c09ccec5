#include "db/migrations.h"

#include <sqlite3.h>

#include "db/transaction.h"

namespace ilvara::server::db {

namespace {

// Step 1 is the schema as the service created it before the steps were numbered: files of that time have
// user_version 0 and every table already, so IF NOT EXISTS makes the step a no-op for them and they are only
// stamped with its number.
const char* kStep1 = R"SQL(
CREATE TABLE IF NOT EXISTS tenants (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id), email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL, role TEXT NOT NULL CHECK (role IN ('owner','manager','worker','viewer')),
  email_verified INTEGER NOT NULL DEFAULT 0, mfa_secret BLOB, mfa_last_step INTEGER NOT NULL DEFAULT 0,
  is_platform_admin INTEGER NOT NULL DEFAULT 0, removed_at INTEGER, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS users_tenant ON users(tenant_id);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS mail_tokens (
  token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
  purpose TEXT NOT NULL CHECK (purpose IN ('reset','verify')), created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, used_at INTEGER);
CREATE TABLE IF NOT EXISTS mfa_setups (
  user_id TEXT PRIMARY KEY REFERENCES users(id), secret BLOB NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS recovery_codes (
  user_id TEXT NOT NULL REFERENCES users(id), code_hash TEXT NOT NULL, used_at INTEGER,
  PRIMARY KEY (user_id, code_hash));
CREATE TABLE IF NOT EXISTS audit (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, user_id TEXT, action TEXT NOT NULL,
  details TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS audit_tenant ON audit(tenant_id);
CREATE TABLE IF NOT EXISTS stores (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id), name TEXT NOT NULL,
  source TEXT NOT NULL, archived INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS stores_tenant ON stores(tenant_id);
CREATE TABLE IF NOT EXISTS orders (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id),
  external_id TEXT NOT NULL, article TEXT, sku TEXT, title TEXT, source TEXT NOT NULL,
  connection_id TEXT REFERENCES stores(id), is_demo INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'new' CHECK (status IN ('new','picking','packed')),
  assignee_id TEXT REFERENCES users(id), due_at INTEGER, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, packed_at INTEGER,
  UNIQUE (tenant_id, source, external_id));
DROP INDEX IF EXISTS orders_created;
-- Covers the order lists: the latest 1,000 orders are read from the index alone, without a table lookup per row.
CREATE INDEX IF NOT EXISTS orders_list ON orders(tenant_id, created_at, id, external_id, article, sku, title, source,
  connection_id, is_demo, status, assignee_id, due_at, updated_at);
CREATE INDEX IF NOT EXISTS orders_due ON orders(tenant_id, due_at);
CREATE INDEX IF NOT EXISTS orders_due_sort ON orders(tenant_id, COALESCE(due_at, 9223372036854775807), created_at);
CREATE TABLE IF NOT EXISTS issues (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, order_id TEXT NOT NULL REFERENCES orders(id),
  kind TEXT NOT NULL, deadline_at INTEGER, created_at INTEGER NOT NULL, resolved_at INTEGER, resolved_by TEXT,
  UNIQUE (order_id, kind, deadline_at));
CREATE INDEX IF NOT EXISTS issues_tenant ON issues(tenant_id, resolved_at);
CREATE TABLE IF NOT EXISTS sync_incidents (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, connection_id TEXT, provider TEXT NOT NULL,
  connection_name TEXT NOT NULL, error_code TEXT NOT NULL, occurrences INTEGER NOT NULL,
  last_failed_at INTEGER NOT NULL, resolved_at INTEGER);
CREATE TABLE IF NOT EXISTS km_sessions (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, user_id TEXT NOT NULL, created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS km_intents (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, user_id TEXT NOT NULL,
  session_id TEXT NOT NULL, request_id TEXT NOT NULL, scan_mac TEXT NOT NULL, reprint_of TEXT,
  reason TEXT, settings TEXT NOT NULL, matrix TEXT NOT NULL, payload BLOB NOT NULL, payload_sha256 TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('ready','claimed','spooled','failed','unknown')),
  job_id INTEGER, created_at INTEGER NOT NULL, scan_verified_at INTEGER,
  UNIQUE (tenant_id, request_id));
CREATE UNIQUE INDEX IF NOT EXISTS km_intents_scan ON km_intents(tenant_id, scan_mac) WHERE reprint_of IS NULL;
CREATE INDEX IF NOT EXISTS km_intents_seq ON km_intents(tenant_id);
CREATE TABLE IF NOT EXISTS km_dispatches (
  id TEXT PRIMARY KEY, intent_id TEXT NOT NULL UNIQUE REFERENCES km_intents(id), tenant_id TEXT NOT NULL,
  user_id TEXT NOT NULL, claimed_at INTEGER NOT NULL, outcome TEXT, job_id INTEGER, reported_at INTEGER);
CREATE TABLE IF NOT EXISTS km_verifications (
  id TEXT PRIMARY KEY, intent_id TEXT NOT NULL, tenant_id TEXT NOT NULL, user_id TEXT NOT NULL,
  match INTEGER NOT NULL, created_at INTEGER NOT NULL);
)SQL";

// The start of picking (so assembly time can be measured from it to packing) and the stored shift plans: each
// plan keeps the state every order it covers had when it was computed, which applying it checks.
const char* kStep2 = R"SQL(
ALTER TABLE orders ADD COLUMN picking_started_at INTEGER;
CREATE TABLE assignment_plans (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id), user_id TEXT NOT NULL,
  scope TEXT NOT NULL CHECK (scope IN ('work','demo')), minutes_given INTEGER, created_at INTEGER NOT NULL,
  applied_at INTEGER, applied_by TEXT);
CREATE INDEX assignment_plans_age ON assignment_plans(created_at);
CREATE TABLE assignment_plan_items (
  plan_id TEXT NOT NULL REFERENCES assignment_plans(id) ON DELETE CASCADE, position INTEGER NOT NULL,
  order_id TEXT NOT NULL, external_id TEXT NOT NULL, assignee_id TEXT NOT NULL, order_status TEXT NOT NULL,
  order_due_at INTEGER NOT NULL, order_updated_at INTEGER NOT NULL,
  PRIMARY KEY (plan_id, position));
)SQL";

// Warehouses and the assembly of an order: its warehouse, its codes (kept as a keyed hash and a masked form, never
// in the clear), its print jobs (created once per idempotency key) and its history as the card shows it. The
// covering index of the order lists is rebuilt with the warehouse, so the lists still read the index alone.
const char* kStep3 = R"SQL(
CREATE TABLE warehouses (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id), name TEXT NOT NULL,
  code TEXT NOT NULL COLLATE NOCASE, active INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL,
  UNIQUE (tenant_id, code));
ALTER TABLE orders ADD COLUMN warehouse_id TEXT REFERENCES warehouses(id);
DROP INDEX orders_list;
CREATE INDEX orders_list ON orders(tenant_id, created_at, id, external_id, article, sku, title, source,
  connection_id, is_demo, status, assignee_id, due_at, updated_at, warehouse_id);
CREATE TABLE order_codes (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id), order_id TEXT NOT NULL REFERENCES orders(id),
  kind TEXT NOT NULL CHECK (kind IN ('internal','marketplace_label','marking_code')), label TEXT NOT NULL,
  value_mac TEXT NOT NULL, masked_value TEXT NOT NULL, verified_at INTEGER, created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL, UNIQUE (order_id, value_mac));
CREATE TABLE print_jobs (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id), order_id TEXT NOT NULL REFERENCES orders(id),
  code_id TEXT NOT NULL REFERENCES order_codes(id), printer_name TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('queued','submitted','confirmed_by_scan','failed')),
  reprint_reason TEXT, failure_reason TEXT, idempotency_key TEXT NOT NULL, request_sha256 TEXT NOT NULL,
  created_by TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  UNIQUE (tenant_id, idempotency_key));
CREATE INDEX print_jobs_order ON print_jobs(order_id, created_at);
CREATE INDEX print_jobs_code ON print_jobs(code_id, status);
CREATE TABLE order_events (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id), order_id TEXT NOT NULL REFERENCES orders(id),
  user_id TEXT, action TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX order_events_order ON order_events(order_id, created_at);
)SQL";

// Support tickets and their conversation; `seq` keeps the messages in the order they were written.
const char* kStep4 = R"SQL(
CREATE TABLE support_tickets (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id), created_by TEXT NOT NULL,
  subject TEXT NOT NULL, status TEXT NOT NULL CHECK (status IN ('open','closed')), created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE INDEX support_tickets_tenant ON support_tickets(tenant_id, updated_at);
CREATE INDEX support_tickets_updated ON support_tickets(updated_at);
CREATE TABLE support_messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
  ticket_id TEXT NOT NULL REFERENCES support_tickets(id), tenant_id TEXT NOT NULL, author_id TEXT,
  body TEXT NOT NULL, automated INTEGER NOT NULL DEFAULT 0, from_admin INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE INDEX support_messages_ticket ON support_messages(ticket_id, seq);
)SQL";

// Store connections and notices: the sealed key of a store and its synchronisation schedule; one open incident
// per store; the company's messenger settings (the bot token sealed) and the notices sent to its chat.
const char* kStep5 = R"SQL(
ALTER TABLE stores ADD COLUMN secret BLOB;
ALTER TABLE stores ADD COLUMN last_synced_at INTEGER;
ALTER TABLE stores ADD COLUMN next_sync_at INTEGER;
ALTER TABLE stores ADD COLUMN last_error TEXT;
ALTER TABLE stores ADD COLUMN failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE stores ADD COLUMN synced_from INTEGER;
CREATE INDEX stores_due ON stores(next_sync_at) WHERE secret IS NOT NULL;
CREATE UNIQUE INDEX sync_incidents_open ON sync_incidents(connection_id) WHERE resolved_at IS NULL;
CREATE INDEX sync_incidents_tenant ON sync_incidents(tenant_id, last_failed_at);
CREATE TABLE telegram_settings (
  tenant_id TEXT PRIMARY KEY REFERENCES tenants(id), secret BLOB, chat_id TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 0, sync_failures INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL);
CREATE TABLE notice_deliveries (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id), sync_incident_id TEXT,
  notice_key TEXT NOT NULL, text TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending','dispatching','sent','skipped','failed','uncertain')),
  attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT, created_at INTEGER NOT NULL, next_attempt_at INTEGER NOT NULL,
  UNIQUE (tenant_id, notice_key));
CREATE INDEX notice_deliveries_due ON notice_deliveries(status, next_attempt_at);
CREATE INDEX notice_deliveries_tenant ON notice_deliveries(tenant_id, created_at);
CREATE TABLE notice_seen (
  tenant_id TEXT NOT NULL, notice_key TEXT NOT NULL, PRIMARY KEY (tenant_id, notice_key)) WITHOUT ROWID;
)SQL";

// Platform administration: whether a session was opened with the second factor, the suspension of an account
// by a platform administrator, the administrators' journal (it belongs to no company) and the registry of
// release installers an administrator checked, one entry per version; the background worker's sign of life.
const char* kStep6 = R"SQL(
ALTER TABLE sessions ADD COLUMN second_factor INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN disabled_at INTEGER;
CREATE TABLE admin_audit (
  id TEXT PRIMARY KEY, actor_id TEXT NOT NULL REFERENCES users(id), target_id TEXT, action TEXT NOT NULL,
  details TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX admin_audit_created ON admin_audit(created_at);
CREATE TABLE releases (
  version TEXT PRIMARY KEY, filename TEXT NOT NULL, bytes INTEGER NOT NULL, sha256 TEXT NOT NULL,
  public_key_fingerprint TEXT NOT NULL, first_verified_at INTEGER NOT NULL, last_verified_at INTEGER NOT NULL);
CREATE TABLE worker_heartbeat (
  name TEXT PRIMARY KEY, status TEXT NOT NULL, started_at INTEGER NOT NULL, finished_at INTEGER,
  beat_at INTEGER NOT NULL);
)SQL";

// An order is one per company, marketplace, store and number: the same number in two stores of a marketplace is
// two orders. Orders without a store (imported from a file) keep their old key, company, source and number. SQLite
// cannot drop a table's UNIQUE clause, so the table is rebuilt with every row and id as it was, and its indexes
// made again.
const char* kStep7 = R"SQL(
CREATE TABLE orders_rebuilt (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id),
  external_id TEXT NOT NULL, article TEXT, sku TEXT, title TEXT, source TEXT NOT NULL,
  connection_id TEXT REFERENCES stores(id), is_demo INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'new' CHECK (status IN ('new','picking','packed')),
  assignee_id TEXT REFERENCES users(id), due_at INTEGER, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, packed_at INTEGER, picking_started_at INTEGER,
  warehouse_id TEXT REFERENCES warehouses(id));
INSERT INTO orders_rebuilt (id, tenant_id, external_id, article, sku, title, source, connection_id, is_demo, status,
  assignee_id, due_at, created_at, updated_at, packed_at, picking_started_at, warehouse_id)
SELECT id, tenant_id, external_id, article, sku, title, source, connection_id, is_demo, status,
  assignee_id, due_at, created_at, updated_at, packed_at, picking_started_at, warehouse_id FROM orders;
DROP TABLE orders;
ALTER TABLE orders_rebuilt RENAME TO orders;
CREATE UNIQUE INDEX orders_number ON orders(tenant_id, source, ifnull(connection_id, ''), external_id);
CREATE INDEX orders_list ON orders(tenant_id, created_at, id, external_id, article, sku, title, source,
  connection_id, is_demo, status, assignee_id, due_at, updated_at, warehouse_id);
CREATE INDEX orders_due ON orders(tenant_id, due_at);
CREATE INDEX orders_due_sort ON orders(tenant_id, COALESCE(due_at, 9223372036854775807), created_at);
)SQL";

// Each order's JSON as the lists send it, kept by SQLite itself in two stored generated columns: json_head runs
// from "id" to "connectionId", json_tail from "demo" to the closing brace, and the store's name, which a rename
// changes, goes between them when a list is written. They follow every write to an order, from this service or
// any other SQLite client, since they use built-in functions only. The list index holds them right after its key,
// so GET /orders reads three values of each entry instead of fifteen; a page sorted by deadline reads them from
// the row. Instants are ISO texts in UTC with milliseconds, clamped to the years 0000-9999 that such a text can
// hold. A stored column cannot be added to a table, so the table is rebuilt as in step 7, every row and id kept.
// The table is written out again in full rather than shared with step 7: a released step must stay the text it
// was released with, so no two steps share a piece.
const char* kStep8 = R"SQL(
CREATE TABLE orders_rebuilt (
  id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id),
  external_id TEXT NOT NULL, article TEXT, sku TEXT, title TEXT, source TEXT NOT NULL,
  connection_id TEXT REFERENCES stores(id), is_demo INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'new' CHECK (status IN ('new','picking','packed')),
  assignee_id TEXT REFERENCES users(id), due_at INTEGER, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, packed_at INTEGER, picking_started_at INTEGER,
  warehouse_id TEXT REFERENCES warehouses(id),
  json_head TEXT GENERATED ALWAYS AS (
    '{"id":' || json_quote(id) || ',"externalId":' || json_quote(external_id)
    || CASE WHEN article IS NULL THEN '' ELSE ',"article":' || json_quote(article) END
    || CASE WHEN sku IS NULL THEN '' ELSE ',"sku":' || json_quote(sku) END
    || CASE WHEN title IS NULL THEN '' ELSE ',"title":' || json_quote(title) END
    || ',"source":' || json_quote(source)
    || CASE WHEN connection_id IS NULL THEN '' ELSE ',"connectionId":' || json_quote(connection_id) END) STORED,
  json_tail TEXT GENERATED ALWAYS AS (
    CASE WHEN is_demo THEN ',"demo":true' ELSE ',"demo":false' END
    || ',"status":' || json_quote(status) || ',"assigneeId":' || json_quote(assignee_id)
    || CASE WHEN due_at IS NULL THEN '' ELSE ',"dueAt":"' || strftime('%Y-%m-%dT%H:%M:%fZ',
         max(min(due_at, 253402300799999), -62167219200000) / 1000.0, 'unixepoch') || '"' END
    || ',"createdAt":"' || strftime('%Y-%m-%dT%H:%M:%fZ',
         max(min(created_at, 253402300799999), -62167219200000) / 1000.0, 'unixepoch')
    || '","updatedAt":"' || strftime('%Y-%m-%dT%H:%M:%fZ',
         max(min(updated_at, 253402300799999), -62167219200000) / 1000.0, 'unixepoch')
    || '","warehouseId":' || json_quote(warehouse_id) || '}') STORED);
INSERT INTO orders_rebuilt (id, tenant_id, external_id, article, sku, title, source, connection_id, is_demo, status,
  assignee_id, due_at, created_at, updated_at, packed_at, picking_started_at, warehouse_id)
SELECT id, tenant_id, external_id, article, sku, title, source, connection_id, is_demo, status,
  assignee_id, due_at, created_at, updated_at, packed_at, picking_started_at, warehouse_id FROM orders;
DROP TABLE orders;
ALTER TABLE orders_rebuilt RENAME TO orders;
CREATE UNIQUE INDEX orders_number ON orders(tenant_id, source, ifnull(connection_id, ''), external_id);
CREATE INDEX orders_list ON orders(tenant_id, created_at, id, connection_id, json_head, json_tail, external_id,
  article, sku, title, source, is_demo, status, assignee_id, due_at, updated_at, warehouse_id);
CREATE INDEX orders_due ON orders(tenant_id, due_at);
CREATE INDEX orders_due_sort ON orders(tenant_id, COALESCE(due_at, 9223372036854775807), created_at);
)SQL";

// SQLite counts a query that reads a generated column as reading every column of the table, so an index covers
// such a query only when it holds them all: the list index gains the two instants the lists never send, and
// GET /orders reads the index alone instead of seeking each order's row in the table as well. A later step that
// adds a column to orders must add it to this index too (a test checks that the list is still read this way).
const char* kStep9 = R"SQL(
DROP INDEX orders_list;
CREATE INDEX orders_list ON orders(tenant_id, created_at, id, connection_id, json_head, json_tail, external_id,
  article, sku, title, source, is_demo, status, assignee_id, due_at, updated_at, warehouse_id, packed_at,
  picking_started_at);
)SQL";

// A version of each company's orders as the lists show them, raised by SQLite itself in the transaction of every
// write to the company's orders, and to its stores' names (a list shows the name of an order's store): a list
// answer kept with the version it was read at (http/answer_cache.h) is still the answer while the version is the
// same, whichever client wrote. A company without a row is at version 0. A later step that rebuilds orders or
// stores drops their triggers with the old table and must make them again (a test writes through another client
// and checks that the lists follow).
const char* kStep10 = R"SQL(
CREATE TABLE order_versions (tenant_id TEXT PRIMARY KEY, version INTEGER NOT NULL) WITHOUT ROWID;
-- Inserting a company's id into this view raises its version by one (to 1 from none): the one place that does.
CREATE VIEW order_version_raises AS SELECT tenant_id FROM order_versions;
CREATE TRIGGER order_version_raise INSTEAD OF INSERT ON order_version_raises BEGIN
  INSERT INTO order_versions VALUES (NEW.tenant_id, 1) ON CONFLICT (tenant_id) DO UPDATE SET version = version + 1;
END;
-- A row moved to another company raises both (UNION: once when it stays).
CREATE TRIGGER orders_added AFTER INSERT ON orders BEGIN INSERT INTO order_version_raises VALUES (NEW.tenant_id); END;
CREATE TRIGGER orders_changed AFTER UPDATE ON orders BEGIN
  INSERT INTO order_version_raises SELECT NEW.tenant_id UNION SELECT OLD.tenant_id;
END;
CREATE TRIGGER orders_removed AFTER DELETE ON orders BEGIN INSERT INTO order_version_raises VALUES (OLD.tenant_id); END;
CREATE TRIGGER stores_added AFTER INSERT ON stores BEGIN INSERT INTO order_version_raises VALUES (NEW.tenant_id); END;
CREATE TRIGGER stores_renamed AFTER UPDATE OF id, tenant_id, name ON stores BEGIN
  INSERT INTO order_version_raises SELECT NEW.tenant_id UNION SELECT OLD.tenant_id;
END;
CREATE TRIGGER stores_removed AFTER DELETE ON stores BEGIN INSERT INTO order_version_raises VALUES (OLD.tenant_id); END;
)SQL";

// The products of an order with their quantities (a marketplace posting holds one or more), how many lines beyond
// the first an order has (the lists show "+N" after its article), the group of assembly orders bought together
// (Wildberries orderUid), and the marketplace's withdrawal of an order (cancelled, or handed over elsewhere):
// such an order leaves the queue and the deadlines, and keeps what was done on it. The new columns join the list
// index, as step 9 requires.
const char* kStep11 = R"SQL(
CREATE TABLE order_items (
  order_id TEXT NOT NULL REFERENCES orders(id), position INTEGER NOT NULL, article TEXT NOT NULL, sku TEXT,
  title TEXT, quantity INTEGER NOT NULL CHECK (quantity >= 1), PRIMARY KEY (order_id, position)) WITHOUT ROWID;
CREATE INDEX order_items_article ON order_items(article);
ALTER TABLE orders ADD COLUMN more_items INTEGER NOT NULL DEFAULT 0;
ALTER TABLE orders ADD COLUMN order_group TEXT;
ALTER TABLE orders ADD COLUMN withdrawn_at INTEGER;
ALTER TABLE orders ADD COLUMN withdrawn_reason TEXT;
DROP INDEX orders_list;
CREATE INDEX orders_list ON orders(tenant_id, created_at, id, connection_id, json_head, json_tail, external_id,
  article, sku, title, source, is_demo, status, assignee_id, due_at, updated_at, warehouse_id, packed_at,
  picking_started_at, more_items, order_group, withdrawn_at, withdrawn_reason);
CREATE INDEX orders_group ON orders(connection_id, order_group) WHERE order_group IS NOT NULL;
)SQL";

// Append new steps at the end; never edit a released one.
const Migration kMigrations[] = {
    {1, "tenants, accounts, sessions, letters, two-factor, audit, stores, orders, issues, KM intents", kStep1},
    {2, "start of picking of an order; stored shift plans", kStep2},
    {3, "warehouses; codes, print jobs and history of an order", kStep3},
    {4, "support tickets and messages", kStep4},
    {5, "store keys and synchronisation schedule; one open incident per store; messenger settings, notices", kStep5},
    {6, "sessions opened with the second factor; suspended accounts; administrators' journal; releases", kStep6},
    {7, "the same order number in two stores of a marketplace is two orders", kStep7},
    {8, "each order's JSON kept in the row and the list index", kStep8},
    {9, "the list index holds every column of an order", kStep9},
    {10, "a version of each company's orders, raised on every write to them", kStep10},
    {11, "products and quantities of an order; its group; withdrawal by the marketplace", kStep11},
};

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

int schema_version() { return kMigrations[std::size(kMigrations) - 1].version; }

int stored_version(const std::string& path) {
  // Opened without the connection's pragmas and without creating the file: a file this build refuses stays
  // as it was, byte for byte.
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_CANTOPEN) {
    sqlite3_close(raw);
    return 0;  // no file yet
  }
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    throw DbError(rc, "cannot open the database " + path + ": " + msg);
  }
  sqlite3_busy_timeout(raw, 10000);
  int version = 0;
  {
    Stmt q(raw, "PRAGMA user_version");
    if (q.step()) version = static_cast<int>(q.int64(0));
  }
  sqlite3_close(raw);
  return version;
}

void refuse_newer(const std::string& path) {
  int version = stored_version(path);
  if (version > schema_version())
    throw NewerSchemaError("the database " + path + " has schema version " + std::to_string(version) +
                           ", newer than this build of ilvara-server knows (" + std::to_string(schema_version()) +
                           "); it was left unchanged. Run the newer ilvara-server on it, or start this one on "
                           "another --data-dir.");
}

void migrate(Conn& c) {
  // A step may rebuild a table that others refer to, which is how SQLite changes a constraint: references are not
  // enforced while the steps run (the pragma has no effect inside a transaction), and each step checks them all
  // before it commits, so no step can leave a broken one behind.
  c.exec("PRAGMA foreign_keys=OFF");
  struct Enforce {
    Conn& c;
    ~Enforce() {
      try {
        c.exec("PRAGMA foreign_keys=ON");
      } catch (...) {
      }
    }
  } enforce{c};
  for (const Migration& m : kMigrations) {
    WriteTx tx(c);
    int64_t current = 0;
    {  // finished before the step runs: a statement still open would lock out DROP INDEX/TABLE (SQLITE_LOCKED)
      Stmt q(c.raw(), "PRAGMA user_version");
      q.step();
      current = q.int64(0);
    }
    if (current > schema_version())
      throw NewerSchemaError("the database schema version " + std::to_string(current) + " is newer than this build");
    if (current >= m.version) continue;  // the transaction ends without a change
    c.exec(m.sql);
    {
      Stmt broken(c.raw(), "PRAGMA foreign_key_check");
      if (broken.step())
        throw DbError(SQLITE_CONSTRAINT, "schema step " + std::to_string(m.version) +
                                             " would leave a broken reference in the table " + broken.text(0));
    }
    c.exec("PRAGMA user_version = " + std::to_string(m.version));
    tx.commit();
  }
}

}  // namespace ilvara::server::db
