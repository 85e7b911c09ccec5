// SQLite access: a pool of connections to one WAL database, prepared statements and transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ilvara::server {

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

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  Conn* cache_ = nullptr;
  std::string sql_;
};

class Conn {
 public:
  explicit Conn(const std::string& path);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  sqlite3* raw() const { return db_; }
  void exec(std::string_view sql);
  int64_t changes() const;

 private:
  friend class Stmt;
  sqlite3_stmt* take(const std::string& sql);
  void give(const std::string& sql, sqlite3_stmt* st);
  sqlite3* db_ = nullptr;
  std::unordered_multimap<std::string, sqlite3_stmt*> cache_;
};

// One transaction: BEGIN IMMEDIATE for writes (the write lock is taken at once, so read-modify-write
// sequences cannot interleave), BEGIN for consistent reads. Rolled back unless committed.
class Tx {
 public:
  Tx(Conn& c, bool write);
  ~Tx();
  void commit();

 private:
  Conn& c_;
  bool done_ = false;
};

class Db {
 public:
  explicit Db(std::string path);
  void migrate();

  class Lease {
   public:
    Lease(Db& db, std::unique_ptr<Conn> c) : db_(db), c_(std::move(c)) {}
    ~Lease() { db_.release(std::move(c_)); }
    Lease(const Lease&) = delete;
    Conn& operator*() { return *c_; }
    Conn* operator->() { return c_.get(); }

   private:
    Db& db_;
    std::unique_ptr<Conn> c_;
  };
  Lease acquire();

 private:
  void release(std::unique_ptr<Conn> c);
  std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

}  // namespace ilvara::server
