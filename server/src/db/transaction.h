// Transactions, named for what they do. Rolled back unless committed.
#pragma once

#include "db/connection.h"

namespace ilvara::server::db {

class Tx {
 public:
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void commit();

 protected:
  Tx(Conn& c, const char* begin);

 private:
  Conn& c_;
  bool done_ = false;
};

// BEGIN: every read inside sees one snapshot (a count and its page agree).
class ReadTx : public Tx {
 public:
  explicit ReadTx(Conn& c) : Tx(c, "BEGIN") {}
};

// BEGIN IMMEDIATE: the write lock is taken at once, so read-modify-write sequences cannot interleave.
class WriteTx : public Tx {
 public:
  explicit WriteTx(Conn& c) : Tx(c, "BEGIN IMMEDIATE") {}
};

}  // namespace ilvara::server::db
