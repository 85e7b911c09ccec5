// Connections to the one WAL database of the service and the pool that lends them to requests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/statement.h"

namespace ilvara::server::db {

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

class Db {
 public:
  // Brings the file to the schema of this build (see migrations.h); throws when it cannot.
  explicit Db(std::string path);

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

}  // namespace ilvara::server::db
