// Tickets and their conversation. The company side sees its own tickets only (another company's id is
// 404); the desk sees every company's and writes as support staff. Who wrote a message is decided here,
// never by the body.
#include "areas/support/handlers.h"
#include "areas/support/support.h"
#include "areas/team/team.h"
#include "http/query.h"

namespace ilvara::server::support {

namespace {

// Shared by LIMIT and OFFSET in list(), so changing it moves every page boundary at once.
constexpr int64_t kPageSize = 50;

// Which tickets a caller reaches: those of one company, or (the desk) all of them.
struct Scope {
  // A reference, not a copy: a Scope must not outlive the request's Ctx. The handlers below build
  // one as a temporary that lasts for a single call.
  const Caller& caller;
  bool desk;
  // The fragment starts with AND, so it can only follow an existing condition. For a company it
  // also adds one placeholder, which the query's author must bind to the caller's tenant_id, and
  // must not bind for the desk.
  const char* where() const { return desk ? "" : " AND tenant_id = ?"; }
};

std::string text_member(const Json& body, const char* name, size_t min, size_t max, bool multi_line,
                        const std::string& message) {
  const Json& v = body[name];
  if (!v.is_string()) invalid(message);
  std::string text = v.get<std::string>();
  // The shared checks: no control character (C0, DEL, C1) but, in a message, line breaks and tabs; no direction
  // override; something visible.
  if ((multi_line ? common::message_fault(text) : common::name_fault(text)) != common::TextFault::none) invalid(message);
  // The minimum counts trimmed text and the maximum counts it as typed. With a minimum of 3, "ab"
  // padded with three spaces is refused, while padding still uses up the maximum.
  const size_t shown = utf8_length(trim(text));
  if (shown < min || utf8_length(text) > max) invalid(message);
  return text;  // kept as typed
}

// Reads columns by position: a query passed here must select id, subject, status, updated_at,
// tenant_id in that order. Extra columns may follow, as created_at does in detail().
Json entry(Stmt& q, bool desk) {
  Json e = {{"id", q.text(0)}, {"subject", q.text(1)}, {"status", q.text(2)}, {"updatedAt", iso_time(q.int64(3))}};
  if (desk) e["tenantId"] = q.text(4);
  return e;
}

Reply list(Ctx& ctx, const Scope& s) {
  const int64_t page = http::int_param(ctx, "page", 1, 1, 100000, "Номер страницы должен быть целым числом от 1 до 100000.");
  Conn& c = *ctx.conn;
  ReadTx tx(c);
  // The condition 1 = 1 gives where() something to attach its AND to. Sorting by id as well keeps
  // tickets with equal updated_at in a fixed order, so a tie does not shuffle them between pages.
  Stmt q(c, std::string("SELECT id, subject, status, updated_at, tenant_id FROM support_tickets WHERE 1 = 1") +
                s.where() + " ORDER BY updated_at DESC, id DESC LIMIT ? OFFSET ?");
  // The numbering shifts with the scope: LIMIT is parameter 2 for a company, after its tenant_id,
  // and parameter 1 for the desk.
  int n = 1;
  if (!s.desk) q.bind(n++, s.caller.tenant_id);
  // Page 3 gives LIMIT 50 OFFSET 100. A page past the last ticket gives an empty array, not an
  // error.
  q.bind(n, kPageSize).bind(n + 1, (page - 1) * kPageSize);
  Json out = Json::array();
  while (q.step()) out.push_back(entry(q, s.desk));
  return ok(out);
}

// The ticket's company and status, or 404 for a ticket outside the scope.
std::pair<std::string, std::string> find(Conn& c, const Scope& s, const std::string& id) {
  // The scope is part of the query, so a missing ticket and another company's ticket end in the
  // same 404. The company returned is the ticket's own, which the desk needs because its caller
  // does not belong to it.
  Stmt q(c, std::string("SELECT tenant_id, status FROM support_tickets WHERE id = ?") + s.where());
  q.bind(1, id);
  if (!s.desk) q.bind(2, s.caller.tenant_id);
  if (!q.step()) fail(404, "not_found", "Обращение не найдено.");
  return {q.text(0), q.text(1)};
}

Reply detail(Ctx& ctx, const Scope& s) {
  Conn& c = *ctx.conn;
  ReadTx tx(c);
  // Called for its 404 alone. The queries below filter by id without the scope, so this check has
  // to come first.
  find(c, s, ctx.id);
  Stmt t(c, "SELECT id, subject, status, updated_at, tenant_id, created_at FROM support_tickets WHERE id = ?");
  t.bind(1, ctx.id);
  // The result needs no check: find() has just seen the row in the same read transaction.
  t.step();
  Json ticket = entry(t, s.desk);
  ticket["createdAt"] = iso_time(t.int64(5));
  Stmt m(c, "SELECT id, body, automated, from_admin, created_at FROM support_messages WHERE ticket_id = ? ORDER BY seq");
  m.bind(1, ctx.id);
  Json messages = Json::array();
  while (m.step()) {
    messages.push_back({{"id", m.text(0)}, {"body", m.text(1)}, {"automated", m.int64(2) != 0},
                        {"fromAdmin", m.int64(3) != 0}, {"createdAt", iso_time(m.int64(4))}});
  }
  return ok({{"ticket", ticket}, {"messages", messages}});
}

// Needs the caller's open write transaction, so that the message and the ticket's new updated_at
// are stored together. That time moves the ticket to the top of list().
void add_message(Conn& c, const std::string& ticket_id, const std::string& tenant_id, const Caller& author,
                 bool from_admin, const std::string& body, int64_t now) {
  Stmt q(c, "INSERT INTO support_messages (id, ticket_id, tenant_id, author_id, body, automated, from_admin, "
            "created_at) VALUES (?,?,?,?,?,0,?,?)");
  q.bind(1, new_uuid()).bind(2, ticket_id).bind(3, tenant_id).bind(4, author.user_id).bind(5, body);
  q.bind(6, from_admin ? 1 : 0).bind(7, now).run();
  Stmt u(c, "UPDATE support_tickets SET updated_at = ? WHERE id = ?");
  u.bind(1, now).bind(2, ticket_id).run();
}

Reply message(Ctx& ctx, const Scope& s) {
  Json body = ctx.body({"body"});
  std::string text = text_member(body, "body", 1, 4000, true, "Ответ: от 1 до 4000 символов.");
  Conn& c = *ctx.conn;
  // Opened after the text is checked, so a refused body starts no write. The status is read inside
  // it, so the ticket cannot be closed between the check and the insert.
  WriteTx tx(c);
  auto [tenant, status] = find(c, s, ctx.id);
  if (status != "open") fail(409, "ticket_closed", "Обращение закрыто, ответить в нём нельзя.");
  add_message(c, ctx.id, tenant, s.caller, s.desk, text, now_ms());
  tx.commit();
  return ok({{"ok", true}});
}

// Closing twice is harmless to the caller: a ticket that is not open gets the same ok answer, with
// updated_at untouched and no second journal entry.
Reply close(Ctx& ctx, const Scope& s) {
  ctx.body({});
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  auto [tenant, status] = find(c, s, ctx.id);
  if (status == "open") {
    Stmt u(c, "UPDATE support_tickets SET status = 'closed', updated_at = ? WHERE id = ?");
    u.bind(1, now_ms()).bind(2, ctx.id).run();
    // The company's journal records closings by its own members; one made by the desk adds no
    // entry.
    if (!s.desk) team::audit_log(c, tenant, s.caller.user_id, "support.ticket_closed", {{"ticketId", ctx.id}});
  }
  tx.commit();
  return ok({{"ok", true}});
}

}  // namespace

Reply tickets(Ctx& ctx) { return list(ctx, {ctx.caller, false}); }
Reply ticket(Ctx& ctx) { return detail(ctx, {ctx.caller, false}); }
Reply ticket_message(Ctx& ctx) { return message(ctx, {ctx.caller, false}); }
Reply ticket_close(Ctx& ctx) { return close(ctx, {ctx.caller, false}); }
Reply desk_tickets(Ctx& ctx) { return list(ctx, {ctx.caller, true}); }
Reply desk_ticket(Ctx& ctx) { return detail(ctx, {ctx.caller, true}); }
Reply desk_message(Ctx& ctx) { return message(ctx, {ctx.caller, true}); }
Reply desk_close(Ctx& ctx) { return close(ctx, {ctx.caller, true}); }

Reply ticket_create(Ctx& ctx) {
  Json body = ctx.body({"subject", "body"});
  std::string subject = text_member(body, "subject", 3, 150, false, "Тема: от 3 до 150 символов, в одну строку.");
  std::string text = text_member(body, "body", 3, 4000, true, "Сообщение: от 3 до 4000 символов.");
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  // One clock reading serves the ticket and its first message, so the update inside add_message
  // writes the updated_at that the ticket already has.
  const int64_t now = now_ms();
  const std::string id = new_uuid();
  Stmt q(c, "INSERT INTO support_tickets (id, tenant_id, created_by, subject, status, created_at, updated_at) "
            "VALUES (?,?,?,?,'open',?,?)");
  q.bind(1, id).bind(2, who.tenant_id).bind(3, who.user_id).bind(4, subject).bind(5, now).bind(6, now).run();
  add_message(c, id, who.tenant_id, who, false, text, now);
  team::audit_log(c, who.tenant_id, who.user_id, "support.ticket_created", {{"ticketId", id}});
  tx.commit();
  return created({{"id", id}});
}

int64_t open_tickets(Conn& c) {
  Stmt q(c, "SELECT COUNT(*) FROM support_tickets WHERE status = 'open'");
  // COUNT(*) without grouping yields exactly one row, even with no open tickets, so the step is
  // not checked.
  q.step();
  return q.int64(0);
}

}  // namespace ilvara::server::support
