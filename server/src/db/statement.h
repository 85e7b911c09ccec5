// Prepared statements of SQLite, bound by position and read by column.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ilvara::server::db {

// A failure reported by SQLite; `code` is its result code (SQLITE_BUSY answers 503 busy).
struct DbError : std::runtime_error {
  int code;
  DbError(int c, const std::string& m) : std::runtime_error(m), code(c) {}
};

class Conn;

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  // A statement from the connection's cache of prepared statements, returned to it at the end.
  Stmt(Conn& c, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int v) { return bind(i, int64_t{v}); }
  Stmt& bind(int i, double v);
  Stmt& bind_null(int i);
  Stmt& bind(int i, const std::optional<std::string>& v) { return v ? bind(i, *v) : bind_null(i); }
  Stmt& bind(int i, const std::optional<int64_t>& v) { return v ? bind(i, *v) : bind_null(i); }
  Stmt& bind_blob(int i, std::string_view v);

  // true while a row is available
  bool step();
  void run() { step(); }
  void reset();

  bool is_null(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  int64_t int64(int col) const;
  std::optional<int64_t> opt_int64(int col) const;
  double real(int col) const;
  std::string_view view(int col) const;
  // The text of a column without a copy, nullopt for NULL; valid until the next step.
  std::optional<std::string_view> opt_view(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  Conn* cache_ = nullptr;
  std::string sql_;
};

}  // namespace ilvara::server::db
