/*
 * Brings a store's orders in from a marketplace and takes them off work again. add_synced inserts
 * what is not yet stored, open_numbers lists the store's orders that are neither packed nor
 * withdrawn, and withdraw_synced accepts orders under that same condition. New orders are reported
 * to the issues area, withdrawals to the warehouse area. No transaction is opened here, so
 * grouping the writes is up to the caller.
 */
#include "areas/orders/sync.h"

#include "areas/issues/issues.h"
#include "areas/orders/handlers.h"
#include "areas/warehouse/warehouse.h"

namespace ilvara::server::orders {

// Safe to repeat with the same list: an order already stored is left untouched and counted as
// known. New ids are appended to `added_ids`, which is not cleared first.
SyncCount add_synced(Conn& c, const std::string& tenant_id, const std::string& store_id, const std::string& source,
                     const std::vector<SyncedOrder>& list, int64_t now, std::vector<std::string>* added_ids) {
  Stmt ins(c,
           "INSERT INTO orders (id, tenant_id, external_id, article, sku, title, source, connection_id, is_demo, "
           "status, due_at, created_at, updated_at, more_items, order_group) VALUES (?,?,?,?,?,?,?,?,0,'new',?,?,?,?,?) "
           "ON CONFLICT (tenant_id, source, ifnull(connection_id, ''), external_id) DO NOTHING");
  Stmt item(c, "INSERT INTO order_items (order_id, position, article, sku, title, quantity) VALUES (?,?,?,?,?,?)");
  SyncCount n;
  for (const auto& o : list) {
    ins.reset();
    const std::string id = new_uuid();
    ins.bind(1, id).bind(2, tenant_id).bind(3, o.external_id).bind(4, o.article).bind(5, o.sku).bind(6, o.title);
    ins.bind(7, source).bind(8, store_id).bind(9, o.due_at).bind(10, o.created_at).bind(11, now);
    // Counts the products beyond the first: three items store 2. The empty case is separate
    // because size() is unsigned and 0 - 1 would wrap.
    ins.bind(12, static_cast<int64_t>(o.items.empty() ? 0 : o.items.size() - 1)).bind(13, o.group);
    ins.run();
    // Read straight after the insert, since the item inserts below change this count.
    if (c.changes() == 1) {
      ++n.added;
      for (size_t i = 0; i < o.items.size(); ++i) {
        const SyncedItem& it = o.items[i];
        item.reset();
        item.bind(1, id).bind(2, static_cast<int64_t>(i)).bind(3, it.article).bind(4, it.sku).bind(5, it.title);
        item.bind(6, it.quantity).run();
      }
      issues::note_order(c, tenant_id, id, "new", o.due_at, now);
      if (added_ids) added_ids->push_back(id);
    } else {
      ++n.known;
    }
  }
  return n;
}

std::vector<std::string> open_numbers(Conn& c, const std::string& store_id) {
  Stmt q(c, "SELECT external_id FROM orders WHERE connection_id = ? AND status != 'packed' AND withdrawn_at IS NULL");
  q.bind(1, store_id);
  std::vector<std::string> out;
  while (q.step()) out.push_back(q.text(0));
  return out;
}

std::string withdrawal_text(const std::string& reason) {
  return reason == "cancelled" ? "отменён на маркетплейсе" : "уже передан маркетплейсу";
}

// An unknown, packed or already withdrawn order matches no row and is skipped, so a repeated entry
// adds no second note.
std::vector<WithdrawnOrder> withdraw_synced(Conn& c, const std::string& tenant_id, const std::string& store_id,
                                            const std::string& source, const std::vector<Withdrawn>& list,
                                            int64_t now) {
  Stmt u(c, "UPDATE orders SET withdrawn_at = ?, withdrawn_reason = ?, updated_at = ? WHERE tenant_id = ? AND "
            "source = ? AND connection_id = ? AND external_id = ? AND status != 'packed' AND withdrawn_at IS NULL "
            "RETURNING id");
  std::vector<WithdrawnOrder> out;
  for (const auto& w : list) {
    u.reset();
    u.bind(1, now).bind(2, w.reason).bind(3, now).bind(4, tenant_id).bind(5, source).bind(6, store_id);
    u.bind(7, w.external_id);
    if (!u.step()) continue;
    std::string id = u.text(0);
    // Runs the RETURNING statement to completion before the connection is used for the note; `id`
    // was copied out beforehand.
    while (u.step()) {
    }
    warehouse::note(c, tenant_id, id, std::nullopt,
                    "Заказ снят с работы: " + withdrawal_text(w.reason) + " (" + w.status + ")", now);
    out.push_back({std::move(id), w.external_id, w.reason});
  }
  return out;
}

}  // namespace ilvara::server::orders
