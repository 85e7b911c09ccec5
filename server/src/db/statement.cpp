/*
 * Wraps one SQLite prepared statement from preparation to release. Parameters are bound by
 * position, step() moves to a row, and the column readers look at the row step() stopped on. A
 * statement is either owned, and finalized at the end, or borrowed from a connection's cache and
 * handed back under its SQL text. Failures of the prepare, bind and step calls made here become
 * DbError through fail().
 */
#include "db/statement.h"

#include <sqlite3.h>

#include "db/connection.h"

namespace ilvara::server::db {

namespace {
// The connection's message describes its latest failed call, so this has to run before anything
// else uses the connection. Without a connection only the general text for rc is left.
[[noreturn]] void fail(sqlite3* db, int rc) {
  throw DbError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}
}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc);
}
Stmt::Stmt(Conn& c, std::string_view sql) : db_(c.raw()), cache_(&c), sql_(sql) { st_ = c.take(sql_); }

Stmt::~Stmt() {
  if (cache_) {
    // Bindings survive a reset, so they are cleared separately; otherwise the next borrower could
    // run with this one's values.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    cache_->give(sql_, st_);
  } else {
    sqlite3_finalize(st_);
  }
}

Stmt& Stmt::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may be gone before
  // step().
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

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  // Also the normal end of a statement that yields no rows, which is why run() can ignore the
  // result.
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}
void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
std::string Stmt::text(int col) const { return std::string(view(col)); }
std::string_view Stmt::view(int col) const {
  // The pointer is asked for before the length, so that the length belongs to the form just
  // fetched. SQLite gives a null pointer for NULL and for an empty blob alike; both become an
  // empty view, and is_null() tells them apart.
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}
std::optional<std::string_view> Stmt::opt_view(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);  // NULL only for NULL ("" for an empty text)
  if (!p) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
std::optional<int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
double Stmt::real(int col) const { return sqlite3_column_double(st_, col); }

}  // namespace ilvara::server::db
