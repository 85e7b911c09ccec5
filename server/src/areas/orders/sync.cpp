/*
 * Stores a batch of marketplace orders with one prepared insert, reset and bound again for each
 * order. The conflict rule on company, source, store and number separates new orders from known
 * ones. Only new ones are passed to the issues area, and the caller's transaction holds it all
 * together.
 */
#include "areas/orders/sync.h"

#include "areas/issues/issues.h"
#include "areas/orders/handlers.h"

namespace ilvara::server::orders {

SyncCount add_synced(Conn& c, const std::string& tenant_id, const std::string& store_id, const std::string& source,
                     const std::vector<SyncedOrder>& list, int64_t now) {
  Stmt ins(c,
           "INSERT INTO orders (id, tenant_id, external_id, article, sku, title, source, connection_id, is_demo, "
           "status, due_at, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,0,'new',?,?,?) "
           "ON CONFLICT (tenant_id, source, ifnull(connection_id, ''), external_id) DO NOTHING");
  SyncCount n;
  for (const auto& o : list) {
    ins.reset();
    const std::string id = new_uuid();
    ins.bind(1, id).bind(2, tenant_id).bind(3, o.external_id).bind(4, o.article).bind(5, o.sku).bind(6, o.title);
    ins.bind(7, source).bind(8, store_id).bind(9, o.due_at).bind(10, o.created_at).bind(11, now);
    ins.run();
    // Zero means the conflict rule skipped the row, so the new id was never stored.
    if (c.changes() == 1) {
      ++n.added;
      issues::note_order(c, tenant_id, id, "new", o.due_at, now);
    } else {
      ++n.known;
    }
  }
  return n;
}

}  // namespace ilvara::server::orders
