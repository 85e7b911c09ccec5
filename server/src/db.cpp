/*
 * Runs SQL on one SQLite file through pooled connections and creates its schema. A caller leases a
 * connection from Db, opens a Tx on it when several statements belong together, and uses Stmt to
 * bind, step and read columns. Compiled statements stay in the connection's cache between uses,
 * lent to one Stmt at a time. Stmt and Tx objects must end before their Lease, since the
 * connection then goes to the next holder as it is.
 */
#include "db.h"

#include <sqlite3.h>

namespace ilvara::server {

namespace {
// sqlite3_errmsg describes the latest call on the connection, so this has to run before another
// call on db replaces the text.
[[noreturn]] void fail(sqlite3* db, int rc) {
  throw DbError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}
}  // namespace

// Here cache_ stays null, so the destructor finalizes the handle. Only the first statement in sql
// is compiled.
Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc);
}
Stmt::Stmt(Conn& c, std::string_view sql) : db_(c.raw()), cache_(&c), sql_(sql) { st_ = c.take(sql_); }

Stmt::~Stmt() {
  if (cache_) {
    // A statement left in mid-read would keep its read transaction open while it sits in the
    // cache, and its old bindings would reach the next user of the same SQL.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    cache_->give(sql_, st_);
  } else {
    sqlite3_finalize(st_);
  }
}

// Taking removes the entry, so two live Stmts with the same text do not share a cursor: the second
// finds nothing and compiles its own. Both handles are given back later, which is why the cache is
// a multimap.
sqlite3_stmt* Conn::take(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    sqlite3_stmt* st = it->second;
    cache_.erase(it);
    return st;
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
  return st;
}

void Conn::give(const std::string& sql, sqlite3_stmt* st) { cache_.emplace(sql, st); }

// Parameters count from 1, the columns read below from 0. SQLITE_TRANSIENT makes SQLite copy the
// bytes during the call, so v need not outlive it.
Stmt& Stmt::bind(int i, std::string_view v) {
  int rc = sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}
Stmt& Stmt::bind(int i, int64_t v) {
  int rc = sqlite3_bind_int64(st_, i, v);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  int rc = sqlite3_bind_double(st_, i, v);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}
Stmt& Stmt::bind_null(int i) {
  int rc = sqlite3_bind_null(st_, i);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}
Stmt& Stmt::bind_blob(int i, std::string_view v) {
  int rc = sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

// Whatever is neither a row nor the end throws, such as a broken constraint or a lock still held
// when the busy timeout runs out.
bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}
// Prepares the statement for another run. Its parameters turn to NULL, so each value has to be
// bound again.
void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
std::string Stmt::text(int col) const { return std::string(view(col)); }
// The bytes belong to SQLite and last only until the next step, reset or end of the statement;
// text() copies them. NULL and a zero-length value both give an empty view, and is_null tells them
// apart.
std::string_view Stmt::view(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  // Asked after the blob call, which may convert the value (an integer to its digits) and so
  // settle the length.
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}
std::optional<std::string> Stmt::opt_text(int col) const {
  // Tested before the read, because SQLite leaves a column's type undefined once its value has
  // been converted.
  if (is_null(col)) return std::nullopt;
  return text(col);
}
// NULL reads as 0 here; opt_int64 keeps the two apart.
int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
std::optional<int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
double Stmt::real(int col) const { return sqlite3_column_double(st_, col); }

Conn::Conn(const std::string& path) {
  // NOMUTEX drops SQLite's own lock on the connection, so two threads must not use it at once; the
  // pool lends it to one holder at a time.
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle. It is closed here because ~Conn does not run when
    // the constructor throws, and the message is copied first because it lives in the handle.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    sqlite3_close(db_);
    throw DbError(rc, msg);
  }
  sqlite3_busy_timeout(db_, 10000);
  // WAL: readers never block the writer; synchronous=FULL: a commit that was answered is on the disk.
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
}
Conn::~Conn() {
  // With a statement still unfinalized, sqlite3_close_v2 would only mark the connection and keep
  // it open.
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  sqlite3_close_v2(db_);
}

// Runs the statements of the text in turn and stops at the first failure; outside a transaction
// the earlier ones stay in effect. The copy adds the terminating zero that a string_view may lack.
void Conn::exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(rc, msg);
  }
}
int64_t Conn::changes() const { return sqlite3_changes(db_); }

// A plain BEGIN fixes its snapshot at the first read, not here. SQLite does not nest BEGIN, so a
// connection carries one Tx at a time.
Tx::Tx(Conn& c, bool write) : c_(c) { c_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
Tx::~Tx() {
  if (!done_) {
    // ROLLBACK fails if SQLite has already ended the transaction after an error, and a destructor
    // must not throw.
    try {
      c_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}
void Tx::commit() {
  c_.exec("COMMIT");
  // Reached only when COMMIT succeeded; if it throws, the destructor still rolls back.
  done_ = true;
}

Db::Db(std::string path) : path_(std::move(path)) {}

// Reuses the connection returned last, or opens one when none is idle. There is no upper limit:
// five leases held at once mean five connections, which then stay in the pool. The lock is dropped
// before opening, so a slow open does not hold up other threads.
Db::Lease Db::acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(c));
    }
  }
  return Lease(*this, std::make_unique<Conn>(path_));
}

void Db::release(std::unique_ptr<Conn> c) {
  if (!c) return;
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(std::move(c));
}

void Db::migrate() {
  auto c = acquire();
  // Each statement commits by itself, and IF NOT EXISTS lets the whole text run again on an
  // existing file, though it does not alter a table already there. In orders_due_sort the largest
  // 64-bit integer stands in for a missing due_at, so such orders sort last.
  c->exec(R"SQL(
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
)SQL");
}

}  // namespace ilvara::server
