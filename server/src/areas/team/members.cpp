// Members of the company: lists, workload, adding, removing (which ends their sessions) and restoring.
#include "areas/accounts/accounts.h"
#include "areas/orders/orders.h"
#include "areas/team/handlers.h"
#include "areas/team/team.h"
#include "http/auth_guard.h"

namespace ilvara::server::team {

// An unknown id, a member of another company and a removed member all give nullopt, so a caller
// cannot tell these cases apart.
std::optional<std::string> active_member_role(Conn& c, const std::string& tenant_id, const std::string& user_id) {
  Stmt m(c, "SELECT role FROM users WHERE id = ? AND tenant_id = ? AND removed_at IS NULL");
  m.bind(1, user_id).bind(2, tenant_id);
  if (!m.step()) return std::nullopt;
  return m.text(0);
}

// There is no removed_at filter, unlike in the lists below: the journal has to name people who
// have since left. The transparent comparator lets find() take a string view without building a
// string.
std::map<std::string, std::string, std::less<>> member_emails(Conn& c, const std::string& tenant_id) {
  std::map<std::string, std::string, std::less<>> emails;
  Stmt m(c, "SELECT id, email FROM users WHERE tenant_id = ?");
  m.bind(1, tenant_id);
  while (m.step()) emails.emplace(m.text(0), m.text(1));
  return emails;
}

std::vector<Member> active_members(Conn& c, const std::string& tenant_id, const std::string& role) {
  // rowid settles the order of members created in the same millisecond.
  Stmt q(c, "SELECT id, email FROM users WHERE tenant_id = ? AND role = ? AND removed_at IS NULL "
            "ORDER BY created_at, rowid");
  q.bind(1, tenant_id).bind(2, role);
  std::vector<Member> out;
  while (q.step()) out.push_back({q.text(0), q.text(1)});
  return out;
}

Reply members(Ctx& ctx) {
  // In SQLite the comparison yields 0 for the owner and 1 for the others, so the owner comes first
  // and the rest follow by age.
  Stmt q(*ctx.conn, "SELECT id, email, role, created_at FROM users WHERE tenant_id = ? AND removed_at IS NULL "
                    "ORDER BY role != 'owner', created_at, rowid");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step())
    out.push_back({{"id", q.text(0)},
                   {"email", q.text(1)},
                   {"role", q.text(2)},
                   {"createdAt", iso_time(q.int64(3))},
                   {"assignable", assignable_role(q.text(2))}});
  return ok(out);
}

Reply members_removed(Ctx& ctx) {
  Stmt q(*ctx.conn, "SELECT id, email, role, removed_at FROM users WHERE tenant_id = ? AND removed_at IS NOT NULL "
                    "ORDER BY removed_at DESC, rowid");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step())
    out.push_back({{"id", q.text(0)}, {"email", q.text(1)}, {"role", q.text(2)}, {"removedAt", iso_time(q.int64(3))}});
  return ok(out);
}

// Open and packed orders per active member over the whole history, demonstration orders left out.
Reply members_workload(Ctx& ctx) {
  Conn& c = *ctx.conn;
  ReadTx tx(c);  // members and counts from one snapshot
  auto counts = orders::workload_by_assignee(c, ctx.caller.tenant_id);
  Stmt q(c, "SELECT id FROM users WHERE tenant_id = ? AND removed_at IS NULL ORDER BY created_at, id");
  q.bind(1, ctx.caller.tenant_id);
  Json items = Json::array();
  while (q.step()) {
    std::string id = q.text(0);
    // Stays as constructed for a member with no entry in the counts, so each active member gets a
    // row. Counts of people outside this list, such as removed members, are dropped because the
    // loop runs over users.
    orders::Workload w;
    if (auto it = counts.find(id); it != counts.end()) w = it->second;
    items.push_back({{"id", id}, {"open", w.open}, {"completed", w.completed}});
  }
  tx.commit();
  return ok({{"items", items}});
}

Reply member_create(Ctx& ctx) {
  Json body = ctx.body({"email", "password", "role"});
  const Caller& who = ctx.caller;
  if (!body["email"].is_string()) invalid("Укажите корректный адрес электронной почты.");
  // Trimmed and lowercased before the check, and this form is what gets stored, journaled and
  // returned.
  std::string email = lower(trim(body["email"].get<std::string>()));
  if (!is_email(email)) invalid("Укажите корректный адрес электронной почты.");
  if (!body["password"].is_string()) invalid("Поле «password» должно быть строкой.");
  std::string password = body["password"].get<std::string>();
  // Characters are counted, not bytes: 12 Cyrillic letters take 24 bytes and just meet the
  // minimum. The password is not trimmed, so spaces at its ends count and belong to it.
  size_t n = utf8_length(password);
  if (n < 12 || n > 128) invalid("Начальный пароль должен содержать от 12 до 128 символов.");
  if (!body["role"].is_string()) invalid("Роль: worker, manager или viewer.");
  std::string role = body["role"].get<std::string>();
  // "owner" is not accepted, so this route cannot create a second owner.
  if (role != "worker" && role != "manager" && role != "viewer") invalid("Роль: worker, manager или viewer.");
  // Hashed before the write transaction opens, so the work does not hold up other writers.
  std::string hash = hash_password(password);
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  int64_t now = now_ms();
  auto id = accounts::create_user(c, {who.tenant_id, email, hash, role, now});
  // An empty id means the address is taken; leaving before the commit stores neither a member nor
  // a journal entry.
  if (!id) fail(409, "email_taken", "Этот адрес уже используется другой учётной записью.");
  audit_log(c, who.tenant_id, who.user_id, "member.created", {{"memberId", *id}, {"email", email}, {"role", role}});
  tx.commit();
  return created({{"id", *id}, {"email", email}, {"role", role}, {"createdAt", iso_time(now)}});
}

// Removal only stamps removed_at. The row stays, so member_restore can bring it back and the
// journal can still find the address.
Reply member_delete(Ctx& ctx) {
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Stmt q(c, "SELECT role, email FROM users WHERE id = ? AND tenant_id = ? AND removed_at IS NULL");
  q.bind(1, ctx.id).bind(2, who.tenant_id);
  if (!q.step()) fail(404, "not_found", "Сотрудник не найден.");
  // The route admits only the owner, so this also stops owners from removing themselves.
  if (q.text(0) == "owner") fail(403, "forbidden", "Учётную запись владельца удалить нельзя.");
  Stmt u(c, "UPDATE users SET removed_at = ? WHERE id = ?");
  u.bind(1, now_ms()).bind(2, ctx.id).run();
  // Runs on the same connection before the commit, so the removal and the end of the member's
  // sessions take effect together.
  http::end_sessions(c, ctx.id);
  // q still stands on the row it read before the update, so the address comes from there. Storing
  // it spares audit_words a lookup.
  audit_log(c, who.tenant_id, who.user_id, "member.removed", {{"memberId", ctx.id}, {"email", q.text(1)}});
  tx.commit();
  return ok({{"ok", true}});
}

// Clears removed_at and nothing else: the role and password are those the row had. Sessions ended
// by member_delete are not brought back, so the member has to sign in again.
Reply member_restore(Ctx& ctx) {
  ctx.body({});
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  // Matches removed members only, so restoring an active member, or the same one twice, answers
  // 404.
  Stmt q(c, "SELECT email FROM users WHERE id = ? AND tenant_id = ? AND removed_at IS NOT NULL");
  q.bind(1, ctx.id).bind(2, who.tenant_id);
  if (!q.step()) fail(404, "not_found", "Удалённый сотрудник не найден.");
  Stmt u(c, "UPDATE users SET removed_at = NULL WHERE id = ?");
  u.bind(1, ctx.id).run();
  audit_log(c, who.tenant_id, who.user_id, "member.restored", {{"memberId", ctx.id}, {"email", q.text(0)}});
  tx.commit();
  return ok({{"ok", true}});
}

}  // namespace ilvara::server::team
