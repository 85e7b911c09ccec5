// Warehouses of the company (listed to every member, kept by the managing roles; archived, never deleted, so the
// orders placed in them keep their warehouse) and the warehouse of an order.
#include "areas/orders/orders.h"
#include "areas/team/team.h"
#include "areas/warehouse/handlers.h"
#include "areas/warehouse/warehouse.h"

namespace ilvara::server::warehouse {

namespace {

// Holds the FROM clause and a trailing space, so a query adds its WHERE directly. warehouse_json
// reads these columns by position: a change of order here must be made there too.
const char* const kColumns = "id, name, code, active, created_at FROM warehouses ";

// The statement must already stand on a row, that is, after a step() that returned true.
Json warehouse_json(const Stmt& q) {
  return {{"id", q.text(0)},
          {"name", q.text(1)},
          {"code", q.text(2)},
          {"active", q.int64(3) != 0},
          {"createdAt", iso_time(q.int64(4))}};
}

// Compares with explicit ASCII ranges, so the locale plays no part and any byte of a Cyrillic
// letter is refused. As only ASCII passes, 30 bytes are also 30 characters.
bool is_code(const std::string& code) {
  if (code.empty() || code.size() > 30) return false;
  for (char ch : code) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

// The warehouse of the company; 404 when there is none.
Json need_warehouse(Conn& c, const std::string& tenant_id, const std::string& id) {
  // The company is part of the condition, so another company's warehouse gives the same 404 as an
  // unknown id.
  Stmt q(c, std::string("SELECT ") + kColumns + "WHERE tenant_id = ? AND id = ?");
  q.bind(1, tenant_id).bind(2, id);
  if (!q.step()) fail(404, "warehouse_not_found", "Склад не найден.");
  return warehouse_json(q);
}

// The form the order history shows, such as "Main (MSK-1)".
std::string warehouse_title(const Json& w) {
  return w["name"].get<std::string>() + " (" + w["code"].get<std::string>() + ")";
}

}  // namespace

// Archived warehouses are listed too, told apart by `active`; a company without warehouses gets an
// empty array.
Reply warehouses_list(Ctx& ctx) {
  Stmt q(*ctx.conn, std::string("SELECT ") + kColumns + "WHERE tenant_id = ? ORDER BY created_at, rowid");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) out.push_back(warehouse_json(q));
  return ok(out);
}

// The body is checked before the write transaction starts, so a malformed request never takes it.
Reply warehouse_create(Ctx& ctx) {
  Json body = ctx.body({"name", "code"});
  std::string name = read_text(body, "name", 2, 100, "Название склада: от 2 до 100 символов.");
  const std::string code_message = "Короткий код склада: до 30 символов A–Z, a–z, 0–9, «_» и «-».";
  if (!body["code"].is_string() || !is_code(body["code"].get<std::string>())) invalid(code_message);
  std::string code = body["code"].get<std::string>();
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  // Archived warehouses are not filtered out, so their codes stay taken. The check and the insert
  // share one write transaction, so no other writer can take the code between them.
  Stmt taken(c, "SELECT 1 FROM warehouses WHERE tenant_id = ? AND code = ?");  // the column ignores letter case
  taken.bind(1, who.tenant_id).bind(2, code);
  if (taken.step()) fail(409, "warehouse_code_taken", "Склад с таким коротким кодом уже есть.");
  std::string id = new_uuid();
  Stmt ins(c, "INSERT INTO warehouses (id, tenant_id, name, code, active, created_at) VALUES (?,?,?,?,1,?)");
  ins.bind(1, id).bind(2, who.tenant_id).bind(3, name).bind(4, code).bind(5, now_ms()).run();
  team::audit_log(c, who.tenant_id, who.user_id, "warehouse.created",
                  {{"warehouseId", id}, {"code", code}, {"name", name}});
  // Read back from the table, so the answer has the same form as the list.
  Json out = need_warehouse(c, who.tenant_id, id);
  tx.commit();
  return created(out);
}

Reply warehouse_patch(Ctx& ctx) {
  Json body = ctx.body({"active"});
  if (!body["active"].is_boolean()) invalid("Поле «active» должно быть true или false.");
  const bool active = body["active"].get<bool>();
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Json before = need_warehouse(c, who.tenant_id, ctx.id);
  // Asking for the state the warehouse already has succeeds but writes neither a row nor an audit
  // entry, so a repeated request leaves no second trace.
  if (before["active"] != active) {
    Stmt u(c, "UPDATE warehouses SET active = ? WHERE tenant_id = ? AND id = ?");
    u.bind(1, int64_t{active ? 1 : 0}).bind(2, who.tenant_id).bind(3, ctx.id).run();
    team::audit_log(c, who.tenant_id, who.user_id, active ? "warehouse.restored" : "warehouse.archived",
                    {{"warehouseId", ctx.id}, {"code", before["code"]}, {"name", before["name"]}});
  }
  Json out = need_warehouse(c, who.tenant_id, ctx.id);
  tx.commit();
  return ok(out);
}

// Places an order in a warehouse, or takes it out when `warehouseId` is null. The change of the
// order, its history entry and the audit entry are committed together or not at all.
Reply order_warehouse(Ctx& ctx) {
  Json body = ctx.body({"warehouseId"});
  const Json& v = body["warehouseId"];
  std::optional<std::string> to;
  if (!v.is_null()) {
    if (!v.is_string() || !is_uuid(v.get<std::string>())) invalid("warehouseId: идентификатор склада или null.");
    // Lowered before the comparison and the lookup, so the letter case of the UUID sent makes no
    // difference.
    to = lower(v.get<std::string>());
  }
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Json order = need_order(c, who, ctx.id);
  std::optional<std::string> from;
  if (order["warehouseId"].is_string()) from = order["warehouseId"].get<std::string>();
  // Two empty optionals are equal, so clearing an order that has no warehouse changes nothing.
  // Sending the current warehouse again also skips the archive check below, so it succeeds even if
  // that warehouse has since been archived.
  if (from != to) {
    std::string action = "Склад снят";
    if (to) {
      Json w = need_warehouse(c, who.tenant_id, *to);
      // An archived warehouse keeps the orders it has but takes no new ones.
      if (!w["active"].get<bool>()) fail(409, "warehouse_archived", "Склад в архиве: восстановите его, чтобы назначать заказы.");
      action = "Склад назначен: " + warehouse_title(w);
    }
    // One moment serves both the order and its history entry, so their times match.
    int64_t now = now_ms();
    orders::set_warehouse(c, who.tenant_id, ctx.id, to, now);
    note(c, who.tenant_id, ctx.id, who.user_id, action, now);
    team::audit_log(c, who.tenant_id, who.user_id, "order.warehouse_changed",
                    {{"orderId", ctx.id},
                     {"externalId", order["externalId"]},
                     {"from", from ? Json(*from) : Json(nullptr)},
                     {"to", to ? Json(*to) : Json(nullptr)},
                     {"text", action}});
  }
  // Read again inside the transaction: `order` was loaded before the change and still holds the
  // old warehouse.
  Json out = orders::order_record(c, who.tenant_id, ctx.id);
  tx.commit();
  return ok(out);
}

}  // namespace ilvara::server::warehouse
