// Orders as other areas see them (orders.h): workload counts for the team, deadlines and facts for issues.
#include "areas/orders/handlers.h"
#include "areas/orders/orders.h"

namespace ilvara::server::orders {

std::map<std::string, Workload> workload_by_assignee(Conn& c, const std::string& tenant_id) {
  Stmt q(c, "SELECT assignee_id, SUM(status != 'packed'), SUM(status = 'packed') FROM orders "
            "WHERE tenant_id = ? AND is_demo = 0 AND assignee_id IS NOT NULL GROUP BY assignee_id");
  q.bind(1, tenant_id);
  std::map<std::string, Workload> out;
  while (q.step()) out[q.text(0)] = Workload{q.int64(1), q.int64(2)};
  return out;
}

std::vector<DueOrder> due_by(Conn& c, const std::string& tenant_id, int64_t until) {
  Stmt q(c, "SELECT id, due_at FROM orders WHERE tenant_id = ? AND status != 'packed' AND due_at IS NOT NULL "
            "AND due_at <= ?");
  q.bind(1, tenant_id).bind(2, until);
  std::vector<DueOrder> out;
  while (q.step()) out.push_back({q.text(0), q.int64(1)});
  return out;
}

std::optional<OrderFacts> order_facts(Conn& c, const std::string& tenant_id, const std::string& order_id) {
  Stmt q(c, "SELECT o.external_id, o.source, o.status, o.connection_id, s.name, o.assignee_id, o.due_at FROM orders o "
            "LEFT JOIN stores s ON s.id = o.connection_id WHERE o.tenant_id = ? AND o.id = ?");
  q.bind(1, tenant_id).bind(2, order_id);
  if (!q.step()) return std::nullopt;
  return OrderFacts{q.text(0), q.text(1), q.text(2), q.opt_text(3), q.opt_text(4), q.opt_text(5), q.opt_int64(6)};
}

}  // namespace ilvara::server::orders
