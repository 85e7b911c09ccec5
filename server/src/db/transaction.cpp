/*
 * Begins a transaction on construction and rolls it back on destruction, unless COMMIT returned
 * without throwing.
 */
#include "db/transaction.h"

namespace ilvara::server::db {

Tx::Tx(Conn& c, const char* begin) : c_(c) { c_.exec(begin); }
Tx::~Tx() {
  if (!done_) {
    try {
      c_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}
void Tx::commit() {
  c_.exec("COMMIT");
  done_ = true;
}

}  // namespace ilvara::server::db
