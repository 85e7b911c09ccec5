// Issues derived from deadlines. An order that is not packed has a "due_soon" issue from an hour before its
// deadline and an "overdue" one from the deadline on. Whether an issue is open is worked out when the list is
// read, from the orders and the clock, without writing: an order becomes overdue with no change at all. The
// issues table keeps only what cannot be worked out again: when an issue began at a change of its order
// (note_order) and who resolved it. A resolved issue does not come back for the same order, kind and deadline
// (the table's unique key). Rows that an earlier version closed by itself (resolved_at without resolved_by) do
// not count as resolved.
#include "areas/issues/handlers.h"
#include "areas/issues/issues.h"
#include "areas/orders/orders.h"
#include "areas/team/team.h"

namespace ilvara::server::issues {

namespace {

constexpr int64_t kDueSoon = 60 * 60 * 1000;
// The list answers at most this many issues, the most urgent first: enough for any real queue (the workspace counts
// them in its navigation), bounded for a flood.
constexpr size_t kMaxListed = 10000;

struct Condition {
  const char* kind;
  int64_t since;  // when it began by the clock
};

Condition condition(int64_t due_at, int64_t now) {
  if (due_at <= now) return {"overdue", due_at};
  return {"due_soon", due_at - kDueSoon};
}

// The identifier of an issue that has no row yet: the same for the same order, kind and deadline, so the list
// shows one issue under one identifier before and after its row is written (a UUID of version 8, from SHA-256).
std::string issue_id(const std::string& order_id, std::string_view kind, int64_t deadline) {
  std::string h = sha256_hex("issue\n" + order_id + "\n" + std::string(kind) + "\n" + std::to_string(deadline));
  h[12] = '8';
  h[16] = "89ab"[h[16] % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

struct Stored {
  std::string id;
  int64_t created_at;
  bool resolved;
};

std::optional<Stored> stored(Conn& c, const std::string& order_id, std::string_view kind, int64_t deadline) {
  Stmt q(c, "SELECT id, created_at, resolved_by IS NOT NULL FROM issues WHERE order_id = ? AND kind = ? AND "
            "deadline_at = ?");
  q.bind(1, order_id).bind(2, kind).bind(3, deadline);
  if (!q.step()) return std::nullopt;
  return Stored{q.text(0), q.int64(1), q.int64(2) != 0};
}

Json issue_json(const std::string& id, std::string_view kind, int64_t created_at, const orders::DueOrder& o) {
  const orders::OrderFacts& f = o.facts;
  Json j = {{"id", id},
            {"kind", std::string(kind)},
            {"message", kind == "overdue" ? "Контрольный срок сборки истёк, заказ не собран"
                                          : "До контрольного срока сборки меньше часа"},
            {"orderId", o.id},
            {"externalId", f.external_id},
            {"source", f.source},
            {"createdAt", iso_time(created_at)},
            {"assigneeId", f.assignee_id ? Json(*f.assignee_id) : Json(nullptr)}};
  if (f.connection_id) j["connectionId"] = *f.connection_id;
  if (f.connection_name) j["connectionName"] = *f.connection_name;
  j["deadlineAt"] = iso_time(o.due_at);
  return j;
}

}  // namespace

void note_order(Conn& c, const std::string& tenant_id, const std::string& order_id, const std::string& status,
                std::optional<int64_t> due_at, int64_t now) {
  if (status == "packed" || !due_at || *due_at > now + kDueSoon) return;
  // An issue that was open before (the order packed and taken back) begins again now; a resolved one stays so.
  const char* kind = condition(*due_at, now).kind;
  Stmt u(c, "UPDATE issues SET created_at = ? WHERE order_id = ? AND kind = ? AND deadline_at = ? AND "
            "resolved_by IS NULL");
  u.bind(1, now).bind(2, order_id).bind(3, kind).bind(4, *due_at).run();
  if (c.changes() > 0) return;
  Stmt q(c, "INSERT OR IGNORE INTO issues (id, tenant_id, order_id, kind, deadline_at, created_at) "
            "VALUES (?,?,?,?,?,?)");
  q.bind(1, issue_id(order_id, kind, *due_at)).bind(2, tenant_id).bind(3, order_id).bind(4, kind);
  q.bind(5, *due_at).bind(6, now).run();
}

Reply issues(Ctx& ctx) {
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  int64_t now = now_ms();
  // Reads only, from one snapshot: in WAL mode a reader holds no lock that a writer waits for, so a long list of
  // one company never stalls another's writes.
  ReadTx tx(c);
  Json out = Json::array();
  // Orders are read one at a time up to the cap, not all of a long queue first.
  orders::each_due(c, who.tenant_id, now + kDueSoon, [&](const orders::DueOrder& due) {
    if (out.size() >= kMaxListed) return false;
    Condition k = condition(due.due_at, now);
    auto row = stored(c, due.id, k.kind, due.due_at);
    if (row && row->resolved) return true;
    out.push_back(row ? issue_json(row->id, k.kind, row->created_at, due)
                      : issue_json(issue_id(due.id, k.kind, due.due_at), k.kind, k.since, due));
    return true;
  });
  tx.commit();
  return ok(out);
}

Reply issue_resolve(Ctx& ctx) {
  const std::string& id = ctx.id;
  ctx.body({});
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  int64_t now = now_ms();
  WriteTx tx(c);
  std::string order_id, kind;
  bool resolved_now = false;
  Stmt q(c, "SELECT order_id, kind FROM issues WHERE id = ? AND tenant_id = ?");
  q.bind(1, id).bind(2, who.tenant_id);
  if (q.step()) {
    order_id = q.text(0), kind = q.text(1);
    Stmt u(c, "UPDATE issues SET resolved_at = ?, resolved_by = ? WHERE id = ? AND resolved_by IS NULL");
    u.bind(1, now).bind(2, who.user_id).bind(3, id).run();
    resolved_now = c.changes() > 0;
  } else {
    // An issue without a row of this id: the id comes from its order, kind and deadline. Every order of the
    // company that has a deadline is looked at, so an issue shown a moment ago is found even if its order has
    // been packed since.
    std::optional<int64_t> deadline;
    for (const auto& d : orders::deadlines(c, who.tenant_id)) {
      for (const char* k : {"due_soon", "overdue"})
        if (issue_id(d.id, k, d.due_at) == id) order_id = d.id, kind = k, deadline = d.due_at;
      if (deadline) break;
    }
    if (!deadline) fail(404, "not_found", "Проблема не найдена.");
    // A row of an earlier version may hold the same issue under another id.
    Stmt u(c, "UPDATE issues SET resolved_at = ?, resolved_by = ? WHERE order_id = ? AND kind = ? AND "
              "deadline_at = ? AND resolved_by IS NULL");
    u.bind(1, now).bind(2, who.user_id).bind(3, order_id).bind(4, kind).bind(5, *deadline).run();
    resolved_now = c.changes() > 0;
    if (!resolved_now) {
      const int64_t since = kind == "overdue" ? *deadline : *deadline - kDueSoon;
      Stmt ins(c, "INSERT OR IGNORE INTO issues (id, tenant_id, order_id, kind, deadline_at, created_at, "
                  "resolved_at, resolved_by) VALUES (?,?,?,?,?,?,?,?)");
      ins.bind(1, id).bind(2, who.tenant_id).bind(3, order_id).bind(4, kind).bind(5, *deadline).bind(6, since);
      ins.bind(7, now).bind(8, who.user_id).run();
      resolved_now = c.changes() > 0;
    }
  }
  if (resolved_now)
    team::audit_log(c, who.tenant_id, who.user_id, "issue.resolved",
                    {{"issueId", id},
                     {"orderId", order_id},
                     {"externalId", orders::order_record(c, who.tenant_id, order_id)["externalId"]},
                     {"kind", kind}});
  tx.commit();
  return ok({{"ok", true}, {"id", id}});
}

int64_t open_count(Conn& c, const std::string& tenant_id, int64_t now) {
  int64_t open = 0;
  orders::each_due(c, tenant_id, now + kDueSoon, [&](const orders::DueOrder& due) {
    auto row = stored(c, due.id, condition(due.due_at, now).kind, due.due_at);
    if (!row || !row->resolved) ++open;
    return true;
  });
  return open;
}

}  // namespace ilvara::server::issues
