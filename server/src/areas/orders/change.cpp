// One change of an order: its status (the managing roles, or a worker on an order assigned to them), its
// assignee or its deadline (the managing roles only). Audited and written to the order's history in the same
// transaction; "packed" is refused while the assembly is not done (warehouse::packing_blocker).
#include "areas/issues/issues.h"
#include "areas/orders/handlers.h"
#include "areas/orders/orders.h"
#include "areas/team/team.h"
#include "areas/warehouse/warehouse.h"

namespace ilvara::server::orders {

namespace {

std::string member_email(Conn& c, const std::string& tenant_id, const std::string& id, const std::string& role) {
  for (const auto& m : team::active_members(c, tenant_id, role))
    if (m.id == id) return m.email;
  return id;
}

}  // namespace

Reply order_patch(Ctx& ctx) {
  const std::string& id = ctx.id;
  Json body = ctx.body({"?status", "?assigneeId", "?dueAt"});
  if (body.size() != 1) invalid("Передайте ровно одно изменение: status, assigneeId или dueAt.");
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Stmt cur(c, "SELECT status, assignee_id, due_at, external_id FROM orders WHERE tenant_id = ? AND id = ?");
  cur.bind(1, who.tenant_id).bind(2, id);
  if (!cur.step()) fail(404, "not_found", "Заказ не найден.");
  std::string status = cur.text(0), external = cur.text(3);
  auto assignee = cur.opt_text(1);
  auto due = cur.opt_int64(2);
  int64_t now = now_ms();
  Json details = {{"orderId", id}, {"externalId", external}};
  std::string action, history;
  // A value set to what the order already has changes nothing: the order is answered as it is, and neither the
  // journal nor the history gets an entry ("В сборке" → "В сборке" is not an event).
  auto unchanged = [&] {
    Json out = order_json(c, who.tenant_id, id);
    tx.commit();
    return ok(out);
  };
  if (body.contains("status")) {
    if (!body["status"].is_string() || !is_status(body["status"].get<std::string>()))
      invalid("Статус заказа: new, picking или packed.");
    std::string to = body["status"].get<std::string>();
    if (!who.managing() && assignee != who.user_id)
      fail(403, "forbidden", "Сотрудник меняет статус только назначенных ему заказов.");
    if (to == status) return unchanged();
    if (to == "packed" && status != "packed")
      if (auto why = warehouse::packing_blocker(c, who.tenant_id, id)) fail(409, "assembly_incomplete", *why);
    // The start of picking is kept from the first move to picking until the order goes back to new (picking
    // given up), so the time to packing is measured from when the assembly began.
    Stmt u(c, "UPDATE orders SET status = ?1, updated_at = ?2, "
              "packed_at = CASE WHEN ?1 = 'packed' THEN COALESCE(packed_at, ?2) ELSE NULL END, "
              "picking_started_at = CASE ?1 WHEN 'new' THEN NULL WHEN 'picking' THEN COALESCE(picking_started_at, ?2) "
              "ELSE picking_started_at END WHERE id = ?3");
    u.bind(1, to).bind(2, now).bind(3, id).run();
    if (status == "packed" && to != "packed") issues::note_order(c, who.tenant_id, id, to, due, now);
    history = "Статус: «" + status_label(status) + "» → «" + status_label(to) + "»";
    action = "order.status_changed";
    details["from"] = status;
    details["to"] = to;
  } else if (body.contains("assigneeId")) {
    if (!who.managing()) fail(403, "forbidden", http::managers().denial());
    const Json& v = body["assigneeId"];
    std::optional<std::string> to;
    history = "Исполнитель снят";
    if (!v.is_null()) {
      if (!v.is_string() || !is_uuid(v.get<std::string>())) invalid("assigneeId: идентификатор сотрудника или null.");
      to = lower(v.get<std::string>());
      auto role = team::active_member_role(c, who.tenant_id, *to);
      if (!role) fail(404, "member_not_found", "Сотрудник не найден в вашей компании.");
      if (!team::assignable_role(*role)) invalid("Наблюдателю нельзя назначить заказ.");
      const std::string email = member_email(c, who.tenant_id, *to, *role);
      history = "Назначен исполнитель: " + email;
      details["toEmail"] = email;
    }
    if (to == assignee) return unchanged();
    Stmt u(c, "UPDATE orders SET assignee_id = ?, updated_at = ? WHERE id = ?");
    u.bind(1, to).bind(2, now).bind(3, id).run();
    action = "order.assignee_changed";
    details["from"] = assignee ? Json(*assignee) : Json(nullptr);
    details["to"] = to ? Json(*to) : Json(nullptr);
  } else {
    if (!who.managing()) fail(403, "forbidden", http::managers().denial());
    const Json& v = body["dueAt"];
    std::optional<int64_t> to;
    if (!v.is_null()) {
      if (!v.is_string()) invalid("dueAt: дата и время в ISO 8601 с часовым поясом.");
      to = parse_iso_time(v.get<std::string>());
      if (!to) invalid("dueAt: дата и время в ISO 8601 с часовым поясом.");
    }
    if (to == due) return unchanged();
    Stmt u(c, "UPDATE orders SET due_at = ?, updated_at = ? WHERE id = ?");
    u.bind(1, to).bind(2, now).bind(3, id).run();
    issues::note_order(c, who.tenant_id, id, status, to, now);
    history = to ? "Контрольный срок: " + day_time_utc(*to) : "Контрольный срок снят";
    action = "order.due_changed";
    details["from"] = due ? Json(iso_time(*due)) : Json(nullptr);
    details["to"] = to ? Json(iso_time(*to)) : Json(nullptr);
  }
  team::audit_log(c, who.tenant_id, who.user_id, action, details);
  warehouse::note(c, who.tenant_id, id, who.user_id, history, now);
  Json out = order_json(c, who.tenant_id, id);
  tx.commit();
  return ok(out);
}

}  // namespace ilvara::server::orders
