// What the store synchronisation asks of the orders area: orders of a marketplace store stored once per store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace ilvara::server::orders {

struct SyncedOrder {
  std::string external_id, article;
  std::optional<std::string> sku, title;
  int64_t created_at = 0, due_at = 0;
};

struct SyncCount {
  int64_t added = 0, known = 0;
};

// Inside the caller's transaction: adds the orders this store has that are not stored for it yet (same store and
// number; the same number from another store is another order), as new orders with their deadlines; an order it
// has already is left as it is, so a repeated synchronisation adds nothing and never undoes local work on an order.
SyncCount add_synced(db::Conn& c, const std::string& tenant_id, const std::string& store_id,
                     const std::string& source, const std::vector<SyncedOrder>& orders, int64_t now);

}  // namespace ilvara::server::orders
