// What the store synchronisation asks of the orders area: orders of a marketplace store stored once per store,
// with their products, and the orders the marketplace took back taken out of the queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace ilvara::server::orders {

struct SyncedItem {
  std::string article;
  std::optional<std::string> sku, title;
  int64_t quantity = 1;
};

struct SyncedOrder {
  std::string external_id, article;
  std::optional<std::string> sku, title;
  int64_t created_at = 0, due_at = 0;
  std::optional<std::string> group;  // assembly orders of one basket share it
  std::vector<SyncedItem> items;
};

struct SyncCount {
  int64_t added = 0, known = 0;
};

// Inside the caller's transaction: adds the orders this store has that are not stored for it yet (same store and
// number; the same number from another store is another order), as new orders with their deadlines and products;
// an order it has already is left as it is, so a repeated synchronisation adds nothing and never undoes local work.
// The ids of the orders added go to `added_ids` when given.
SyncCount add_synced(db::Conn& c, const std::string& tenant_id, const std::string& store_id,
                     const std::string& source, const std::vector<SyncedOrder>& orders, int64_t now,
                     std::vector<std::string>* added_ids = nullptr);

// The marketplace's numbers of the store's orders still in the queue (not packed, not withdrawn).
std::vector<std::string> open_numbers(db::Conn& c, const std::string& store_id);

struct Withdrawn {
  std::string external_id;
  std::string reason;  // "cancelled" or "handed_over"
  std::string status;  // the marketplace's words
};
struct WithdrawnOrder {
  std::string id, external_id, reason;
};
// Inside the caller's transaction: the store's orders that the marketplace cancelled or shows as handed over
// leave the queue (withdrawn_at), with an entry in their history; their codes, print jobs and history stay. An
// order already packed here, or already withdrawn, or unknown, is left as it is. Returns those withdrawn now.
std::vector<WithdrawnOrder> withdraw_synced(db::Conn& c, const std::string& tenant_id, const std::string& store_id,
                                            const std::string& source, const std::vector<Withdrawn>& list,
                                            int64_t now);

// The Russian words for a withdrawal reason.
std::string withdrawal_text(const std::string& reason);

}  // namespace ilvara::server::orders
