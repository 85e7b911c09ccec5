// Orders as other areas see them (orders.h): workload counts for the team, deadlines and facts for issues, the
// queues and assembly times of the shift plan, the order record and its warehouse for the warehouse area.
#include "areas/orders/handlers.h"
#include "areas/orders/orders.h"
#include "areas/orders/sync.h"

namespace ilvara::server::orders {

// SQLite comparisons yield 0 or 1, so each SUM counts the rows where its condition holds: an
// assignee with one new, one picking and one packed order gets {2, 1}. Withdrawn orders count on
// neither side, and a member without counted orders has no entry.
std::map<std::string, Workload> workload_by_assignee(Conn& c, const std::string& tenant_id) {
  Stmt q(c, "SELECT assignee_id, SUM(status != 'packed'), SUM(status = 'packed') FROM orders "
            "WHERE tenant_id = ? AND is_demo = 0 AND assignee_id IS NOT NULL AND withdrawn_at IS NULL "
            "GROUP BY assignee_id");
  q.bind(1, tenant_id);
  std::map<std::string, Workload> out;
  while (q.step()) out[q.text(0)] = Workload{q.int64(1), q.int64(2)};
  return out;
}

// Demonstration orders are included, unlike in workload_by_assignee. The query stays open while
// `visit` runs, and the DueOrder passed to it is overwritten by the next row, so a visitor must
// copy what it wants to keep.
void each_due(Conn& c, const std::string& tenant_id, int64_t until, const std::function<bool(const DueOrder&)>& visit) {
  // The store names come from one small map rather than a join per row; the walk follows orders_due.
  StoreNames stores = store_names(c, tenant_id);
  Stmt q(c, "SELECT o.id, o.due_at, o.external_id, o.source, o.status, o.connection_id, o.assignee_id "
            "FROM orders o WHERE o.tenant_id = ? AND o.status != 'packed' AND o.due_at IS NOT NULL AND "
            "o.due_at <= ? AND o.withdrawn_at IS NULL ORDER BY o.due_at, o.rowid");
  q.bind(1, tenant_id).bind(2, until);
  DueOrder due;
  while (q.step()) {
    due.id = q.view(0);
    due.due_at = q.int64(1);
    OrderFacts& f = due.facts;
    f.external_id = q.view(2);
    f.source = q.view(3);
    f.status = q.view(4);
    f.connection_id = q.opt_text(5);
    // `due` carries over from the previous row; without this reset an order with no store, or with
    // one missing from the map, would show the previous order's store name.
    f.connection_name.reset();
    if (f.connection_id) {
      auto it = stores.find(*f.connection_id);
      if (it != stores.end()) f.connection_name = it->second;
    }
    f.assignee_id = q.opt_text(6);
    f.due_at = due.due_at;
    if (!visit(due)) return;
  }
}

std::vector<DueOrder> due_by(Conn& c, const std::string& tenant_id, int64_t until) {
  std::vector<DueOrder> out;
  // The copy made by push_back is needed because each_due reuses its object; returning true walks
  // the queue to its end.
  each_due(c, tenant_id, until, [&](const DueOrder& d) {
    out.push_back(d);
    return true;
  });
  return out;
}

// Withdrawn and demonstration orders are included too, and without an ORDER BY callers can't rely
// on the sequence.
std::vector<Deadline> deadlines(Conn& c, const std::string& tenant_id) {
  Stmt q(c, "SELECT id, due_at FROM orders WHERE tenant_id = ? AND due_at IS NOT NULL");
  q.bind(1, tenant_id);
  std::vector<Deadline> out;
  while (q.step()) out.push_back({q.text(0), q.int64(1)});
  return out;
}

std::vector<PlanOrder> unassigned_due(Conn& c, const std::string& tenant_id, bool demo, int64_t until,
                                      int64_t limit) {
  // The LEFT JOIN keeps orders without a store, leaving connection_name empty. Equal deadlines
  // fall back to created_at and then id, so LIMIT cuts at the same place for the same data.
  Stmt q(c, "SELECT o.id, o.external_id, o.source, o.status, s.name, o.due_at, o.updated_at FROM orders o "
            "LEFT JOIN stores s ON s.id = o.connection_id WHERE o.tenant_id = ? AND o.is_demo = ? AND "
            "o.assignee_id IS NULL AND o.status != 'packed' AND o.due_at IS NOT NULL AND o.due_at <= ? "
            "AND o.withdrawn_at IS NULL ORDER BY o.due_at, o.created_at, o.id LIMIT ?");
  q.bind(1, tenant_id).bind(2, int64_t{demo ? 1 : 0}).bind(3, until).bind(4, limit);
  std::vector<PlanOrder> out;
  while (q.step())
    out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.opt_text(4), q.int64(5), q.int64(6)});
  return out;
}

std::map<std::string, std::vector<std::optional<int64_t>>> open_by_assignee(Conn& c, const std::string& tenant_id,
                                                                            bool demo) {
  // The CASE has no ELSE, so a new order yields NULL. Its row is pushed all the same, which makes
  // the vector's length the number of open orders: one new and one picking since 5000 give nullopt
  // and 5000.
  Stmt q(c, "SELECT assignee_id, CASE WHEN status = 'picking' THEN picking_started_at END FROM orders "
            "WHERE tenant_id = ? AND is_demo = ? AND assignee_id IS NOT NULL AND status != 'packed' AND "
            "withdrawn_at IS NULL");
  q.bind(1, tenant_id).bind(2, int64_t{demo ? 1 : 0});
  std::map<std::string, std::vector<std::optional<int64_t>>> out;
  while (q.step()) out[q.text(0)].push_back(q.opt_int64(1));
  return out;
}

std::vector<int64_t> picking_durations(Conn& c, const std::string& tenant_id, bool demo, int64_t limit) {
  Stmt q(c, "SELECT packed_at - picking_started_at FROM orders WHERE tenant_id = ? AND is_demo = ? AND "
            "status = 'packed' AND packed_at IS NOT NULL AND picking_started_at IS NOT NULL "
            "ORDER BY packed_at DESC LIMIT ?");
  q.bind(1, tenant_id).bind(2, int64_t{demo ? 1 : 0}).bind(3, limit);
  std::vector<int64_t> out;
  while (q.step()) out.push_back(q.int64(0));
  return out;
}

bool assign_if_unchanged(Conn& c, const std::string& tenant_id, const PlanOrder& planned,
                         const std::string& assignee_id, int64_t now) {
  // Test and write are one statement, so no change can slip in between them. withdraw_synced and
  // set_warehouse also write updated_at, so an order they touched after planning stops matching
  // once that value differs from the planned one.
  Stmt u(c, "UPDATE orders SET assignee_id = ?, updated_at = ? WHERE tenant_id = ? AND id = ? AND "
            "assignee_id IS NULL AND status = ? AND due_at = ? AND updated_at = ?");
  u.bind(1, assignee_id).bind(2, now).bind(3, tenant_id).bind(4, planned.id).bind(5, planned.status);
  u.bind(6, planned.due_at).bind(7, planned.updated_at).run();
  return c.changes() == 1;
}

Json order_record(Conn& c, const std::string& tenant_id, const std::string& id) {
  return order_json(c, tenant_id, id);
}

Json order_lines(Conn& c, const std::string& tenant_id, const std::string& id) {
  Json items = Json::array(), group = Json::array(), withdrawal = nullptr;
  Stmt o(c, "SELECT connection_id, order_group, withdrawn_reason, withdrawn_at FROM orders WHERE tenant_id = ? AND id = ?");
  o.bind(1, tenant_id).bind(2, id);
  // Unlike order_record, an unknown id is no 404 here: the answer keeps its three keys, with empty
  // values.
  if (!o.step()) return {{"items", items}, {"groupOrders", group}, {"withdrawal", withdrawal}};
  if (!o.is_null(3))
    withdrawal = {{"reason", o.text(2)}, {"text", withdrawal_text(o.text(2))}, {"at", iso_time(o.int64(3))}};
  // order_items is read by order id alone; the lookup above has already tied that id to the
  // company, so it must come first.
  Stmt qi(c, "SELECT article, sku, title, quantity FROM order_items WHERE order_id = ? ORDER BY position");
  qi.bind(1, id);
  while (qi.step()) {
    Json line = {{"article", qi.text(0)}, {"quantity", qi.int64(3)}};
    if (!qi.is_null(1)) line["sku"] = qi.text(1);
    if (!qi.is_null(2)) line["title"] = qi.text(2);
    items.push_back(std::move(line));
  }
  // Orders are grouped only within one store, so both values must be present. Withdrawn siblings
  // stay in the list, marked by their flag.
  if (!o.is_null(0) && !o.is_null(1)) {
    Stmt qg(c, "SELECT id, external_id, status, withdrawn_at IS NOT NULL FROM orders WHERE connection_id = ? AND "
               "order_group = ? AND id != ? AND tenant_id = ? ORDER BY external_id LIMIT 100");
    qg.bind(1, o.text(0)).bind(2, o.text(1)).bind(3, id).bind(4, tenant_id);
    while (qg.step())
      group.push_back({{"id", qg.text(0)}, {"externalId", qg.text(1)}, {"status", qg.text(2)},
                       {"withdrawn", qg.int64(3) != 0}});
  }
  return {{"items", items}, {"groupOrders", group}, {"withdrawal", withdrawal}};
}

// An id the company does not have matches no row, and the caller is not told.
void set_warehouse(Conn& c, const std::string& tenant_id, const std::string& id,
                   const std::optional<std::string>& warehouse_id, int64_t now) {
  Stmt u(c, "UPDATE orders SET warehouse_id = ?, updated_at = ? WHERE tenant_id = ? AND id = ?");
  u.bind(1, warehouse_id).bind(2, now).bind(3, tenant_id).bind(4, id).run();
}

}  // namespace ilvara::server::orders
