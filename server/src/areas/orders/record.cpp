// The order record: the columns read for it and its JSON, written straight into the answer text (lists of up
// to 1,000 orders are the service's hottest path).
#include "areas/orders/handlers.h"

namespace ilvara::server::orders {

const char* const kOrderColumns =
    "o.id, o.external_id, o.article, o.sku, o.title, o.source, o.connection_id, s.name, o.is_demo, o.status, "
    "o.assignee_id, o.due_at, o.created_at, o.updated_at, o.warehouse_id FROM orders o LEFT JOIN stores s ON s.id = o.connection_id ";

const char* const kOrderColumnsNoJoin =
    "o.id, o.external_id, o.article, o.sku, o.title, o.source, o.connection_id, NULL, o.is_demo, o.status, "
    "o.assignee_id, o.due_at, o.created_at, o.updated_at, o.warehouse_id FROM orders o ";

bool is_status(const std::string& s) { return s == "new" || s == "picking" || s == "packed"; }

StoreNames store_names(Conn& c, const std::string& tenant_id) {
  StoreNames names;
  Stmt q(c, "SELECT id, name FROM stores WHERE tenant_id = ?");
  q.bind(1, tenant_id);
  while (q.step()) names.emplace(q.text(0), q.text(1));
  return names;
}

void write_order(std::string& out, const Stmt& q, const StoreNames* stores) {
  // Member names with their punctuation, as literals: no length computations per row.
  auto text = [&](std::string_view prefix, int col) {
    if (q.is_null(col)) return;
    out.append(prefix);
    append_json_string(out, q.view(col));
  };
  auto time = [&](std::string_view prefix, int col) {
    if (q.is_null(col)) return;
    out.append(prefix);
    append_iso_time(out, q.int64(col));
    out.push_back('"');
  };
  out.append("{\"id\":");
  append_json_string(out, q.view(0));
  text(",\"externalId\":", 1);
  text(",\"article\":", 2);
  text(",\"sku\":", 3);
  text(",\"title\":", 4);
  text(",\"source\":", 5);
  text(",\"connectionId\":", 6);
  text(",\"connectionName\":", 7);
  if (stores && !q.is_null(6)) {
    auto it = stores->find(q.view(6));
    if (it != stores->end()) {
      out.append(",\"connectionName\":");
      append_json_string(out, it->second);
    }
  }
  out.append(q.int64(8) ? ",\"demo\":true" : ",\"demo\":false");
  text(",\"status\":", 9);
  if (q.is_null(10)) out.append(",\"assigneeId\":null");
  else text(",\"assigneeId\":", 10);
  time(",\"dueAt\":\"", 11);
  time(",\"createdAt\":\"", 12);
  time(",\"updatedAt\":\"", 13);
  if (q.is_null(14)) out.append(",\"warehouseId\":null");
  else text(",\"warehouseId\":", 14);
  out.push_back('}');
}

Json order_json(Conn& c, const std::string& tenant_id, const std::string& id) {
  Stmt q(c, std::string("SELECT ") + kOrderColumns + "WHERE o.tenant_id = ? AND o.id = ?");
  q.bind(1, tenant_id).bind(2, id);
  if (!q.step()) fail(404, "not_found", "Заказ не найден.");
  std::string out;
  write_order(out, q);
  return Json::parse(out);
}

}  // namespace ilvara::server::orders
