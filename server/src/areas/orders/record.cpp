// The order record: the columns read for it, and its JSON, which SQLite keeps in two generated columns of orders
// (json_head and json_tail, see the migrations) and the lists copy into the answer text.
#include "areas/orders/handlers.h"
#include "areas/orders/orders.h"

#include "common/json.h"

namespace ilvara::server::orders {

const char* const kOrderColumns =
    "o.id, o.external_id, o.article, o.sku, o.title, o.source, o.connection_id, s.name, o.is_demo, o.status, "
    "o.assignee_id, o.due_at, o.created_at, o.updated_at, o.warehouse_id FROM orders o LEFT JOIN stores s ON s.id = o.connection_id ";

const char* const kOrderJson =
    "o.json_head, o.connection_id, s.name, o.json_tail, o.more_items FROM orders o "
    "LEFT JOIN stores s ON s.id = o.connection_id ";

const char* const kOrderJsonNoJoin = "o.json_head, o.connection_id, NULL, o.json_tail, o.more_items FROM orders o ";

// An order the marketplace withdrew (cancelled, handed over) is no work: the lists leave it out.
const std::string kLatestOrders = std::string("SELECT ") + kOrderJsonNoJoin +
                                  "WHERE o.tenant_id = ? AND o.withdrawn_at IS NULL "
                                  "ORDER BY o.created_at DESC, o.id DESC LIMIT 1000";

bool is_status(const std::string& s) { return s == "new" || s == "picking" || s == "packed"; }

std::string status_label(const std::string& s) {
  if (s == "new") return "Новый";
  if (s == "picking") return "В сборке";
  if (s == "packed") return "Собран";
  return s;
}

std::string source_label(const std::string& code) {
  if (code == "wb") return "Wildberries";
  if (code == "ozon") return "Ozon";
  if (code == "csv") return "CSV";
  if (code == "demo") return "Демо";
  return code;
}

StoreNames store_names(Conn& c, const std::string& tenant_id) {
  StoreNames names;
  Stmt q(c, "SELECT id, name FROM stores WHERE tenant_id = ?");
  q.bind(1, tenant_id);
  while (q.step()) names.emplace(q.text(0), q.text(1));
  return names;
}

void write_order(std::string& out, const Stmt& q, const StoreNames* stores) {
  // Both halves are never NULL: every value in them is NOT NULL in the schema or written as null, and instants
  // are clamped to what a text can hold. A NULL would mean a schema this code does not know.
  const auto head = q.opt_view(0);
  const auto tail = q.opt_view(3);
  if (!head || !tail) throw std::runtime_error("an order without its JSON columns");
  out.append(*head);
  if (const auto connection = q.opt_view(1)) {
    std::optional<std::string_view> name;
    if (!stores) {
      name = q.opt_view(2);
    } else if (auto it = stores->find(*connection); it != stores->end()) {
      name = it->second;
    }
    if (name) {
      out.append(",\"connectionName\":");
      common::append_json_string(out, *name);
    }
  }
  // Products beyond the first (a marketplace posting of several): the lists show "+N" after the article.
  if (const int64_t more = q.int64(4); more > 0) out.append(",\"moreItems\":").append(std::to_string(more));
  out.append(*tail);
}

int64_t list_version(Conn& c, const std::string& tenant_id) {
  Stmt q(c, "SELECT version FROM order_versions WHERE tenant_id = ?");
  q.bind(1, tenant_id);
  return q.step() ? q.int64(0) : 0;
}

Json order_json(Conn& c, const std::string& tenant_id, const std::string& id) {
  Stmt q(c, std::string("SELECT ") + kOrderJson + "WHERE o.tenant_id = ? AND o.id = ?");
  q.bind(1, tenant_id).bind(2, id);
  if (!q.step()) fail(404, "not_found", "Заказ не найден.");
  std::string out;
  write_order(out, q);
  return Json::parse(out);
}

}  // namespace ilvara::server::orders
