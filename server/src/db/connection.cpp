#include "db/connection.h"

#include <sqlite3.h>

#include "common/text.h"
#include "db/migrations.h"

namespace ilvara::server::db {

namespace {

// fold(text): the searched form of a text (common::search_fold), NULL for NULL. SQLite's own lower() and LIKE fold
// ASCII letters only, so a search for "кружка" would not find "Кружка".
void fold_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string folded = common::search_fold(std::string_view(text ? text : "", sqlite3_value_bytes(argv[0])));
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

}  // namespace

Conn::Conn(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    sqlite3_close(db_);
    throw DbError(rc, msg);
  }
  sqlite3_busy_timeout(db_, 10000);
  sqlite3_create_function(db_, "fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          fold_function, nullptr, nullptr);
  // WAL: readers never block the writer; synchronous=FULL: a commit that was answered is on the disk.
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
}
Conn::~Conn() {
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  sqlite3_close_v2(db_);
}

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

// Removes the handle from the cache while it is in use; a second request for the same text
// meanwhile compiles another.
sqlite3_stmt* Conn::take(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    sqlite3_stmt* st = it->second;
    cache_.erase(it);
    return st;
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errmsg(db_));
  return st;
}

void Conn::give(const std::string& sql, sqlite3_stmt* st) { cache_.emplace(sql, st); }

Db::Db(std::string path) : path_(std::move(path)) {
  refuse_newer(path_);  // before any connection sets its pragmas on the file
  // A missing file passes the check as version 0 and is created here. The lease ends with the
  // constructor, so the first caller gets this connection back from the pool.
  auto c = acquire();
  migrate(*c);
}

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

}  // namespace ilvara::server::db
