// Issues derived from deadlines: whenever the list is read, orders that are not packed and whose deadline is
// within the hour get a "due_soon" issue, those past it an "overdue" one; issues close by themselves when their
// order is packed, its deadline moves, or "due soon" became overdue. A resolved issue does not come back for
// the same order, kind and deadline (the table's unique key).
#include "areas/issues/handlers.h"
#include "areas/orders/orders.h"
#include "areas/team/team.h"

namespace ilvara::server::issues {

namespace {

constexpr int64_t kDueSoon = 60 * 60 * 1000;

struct OpenIssue {
  std::string id, kind, order_id;
  std::optional<int64_t> deadline_at;
  int64_t created_at;
};

// Whether what the issue says no longer holds for its order.
bool outdated(const OpenIssue& i, const orders::OrderFacts& o, int64_t now) {
  if (i.kind != "due_soon" && i.kind != "overdue") return false;
  return o.status == "packed" || !o.due_at || (i.deadline_at && *o.due_at != *i.deadline_at) ||
         (i.kind == "due_soon" && *o.due_at <= now);
}

Json issue_json(const OpenIssue& i, const orders::OrderFacts& o) {
  Json j = {{"id", i.id},
            {"kind", i.kind},
            {"message", i.kind == "overdue" ? "Контрольный срок сборки истёк, заказ не собран"
                                            : "До контрольного срока сборки меньше часа"},
            {"orderId", i.order_id},
            {"externalId", o.external_id},
            {"source", o.source},
            {"createdAt", iso_time(i.created_at)},
            {"assigneeId", o.assignee_id ? Json(*o.assignee_id) : Json(nullptr)}};
  if (o.connection_id) j["connectionId"] = *o.connection_id;
  if (o.connection_name) j["connectionName"] = *o.connection_name;
  if (i.deadline_at) j["deadlineAt"] = iso_time(*i.deadline_at);
  return j;
}

}  // namespace

Reply issues(Ctx& ctx) {
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  int64_t now = now_ms();
  WriteTx tx(c);
  {
    Stmt ins(c, "INSERT OR IGNORE INTO issues (id, tenant_id, order_id, kind, deadline_at, created_at) "
                "VALUES (?,?,?,?,?,?)");
    for (const auto& due : orders::due_by(c, who.tenant_id, now + kDueSoon)) {
      ins.reset();
      ins.bind(1, new_uuid()).bind(2, who.tenant_id).bind(3, due.id).bind(4, due.due_at <= now ? "overdue" : "due_soon");
      ins.bind(5, due.due_at).bind(6, now).run();
    }
  }
  std::vector<OpenIssue> open;
  {
    Stmt q(c, "SELECT id, kind, order_id, deadline_at, created_at FROM issues WHERE tenant_id = ? AND "
              "resolved_at IS NULL ORDER BY deadline_at, rowid");
    q.bind(1, who.tenant_id);
    while (q.step()) open.push_back({q.text(0), q.text(1), q.text(2), q.opt_int64(3), q.int64(4)});
  }
  Json out = Json::array();
  Stmt close(c, "UPDATE issues SET resolved_at = ? WHERE id = ?");
  for (const auto& i : open) {
    auto order = orders::order_facts(c, who.tenant_id, i.order_id);
    if (!order) continue;
    if (outdated(i, *order, now)) {
      close.reset();
      close.bind(1, now).bind(2, i.id).run();
      continue;
    }
    out.push_back(issue_json(i, *order));
  }
  tx.commit();
  return ok(out);
}

Reply issue_resolve(Ctx& ctx) {
  const std::string& id = ctx.id;
  ctx.body({});
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Stmt q(c, "SELECT resolved_at, order_id, kind FROM issues WHERE id = ? AND tenant_id = ?");
  q.bind(1, id).bind(2, who.tenant_id);
  if (!q.step()) fail(404, "not_found", "Проблема не найдена.");
  if (q.is_null(0)) {
    Stmt u(c, "UPDATE issues SET resolved_at = ?, resolved_by = ? WHERE id = ?");
    u.bind(1, now_ms()).bind(2, who.user_id).bind(3, id).run();
    team::audit_log(c, who.tenant_id, who.user_id, "issue.resolved",
              {{"issueId", id}, {"orderId", q.text(1)}, {"kind", q.text(2)}});
  }
  tx.commit();
  return ok({{"ok", true}, {"id", id}});
}

}  // namespace ilvara::server::issues
