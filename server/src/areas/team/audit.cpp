// The audit trail: written by every area inside the transaction of its change, read by the managing roles.
#include "areas/team/handlers.h"
#include "areas/team/team.h"

namespace ilvara::server::team {

// Appends audit rows and reads back the newest 500 of one company. The insert opens no transaction
// of its own, so an entry commits or rolls back with the change it describes. Details are stored
// as dumped JSON text and parsed on reading, so the answer nests them as JSON, not as a quoted
// string.
void audit_log(Conn& c, const std::string& tenant_id, const std::optional<std::string>& user_id,
               const std::string& action, const Json& details) {
  Stmt q(c, "INSERT INTO audit (id, tenant_id, user_id, action, details, created_at) VALUES (?,?,?,?,?,?)");
  q.bind(1, new_uuid()).bind(2, tenant_id).bind(3, user_id).bind(4, action).bind(5, details.dump()).bind(6, now_ms());
  q.run();
}

// Each entry: `action` and `details` in words for people (audit_words), the member who acted by address
// (`userEmail`, removed members included), and for machines the stored `code` and `data`.
Reply audit(Ctx& ctx) {
  Conn& c = *ctx.conn;
  ReadTx tx(c);
  const auto emails = member_emails(c, ctx.caller.tenant_id);
  const EmailOf email_of = [&](const std::string& id) {
    auto it = emails.find(id);
    return it == emails.end() ? std::string() : it->second;
  };
  Stmt q(c, "SELECT id, created_at, action, user_id, details FROM audit WHERE tenant_id = ? "
            "ORDER BY rowid DESC LIMIT 500");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) {
    const std::string code = q.text(2);
    Json data = Json::parse(q.view(4));
    AuditWords words = audit_words(code, data, email_of);
    Json e = {{"id", q.text(0)}, {"createdAt", iso_time(q.int64(1))}, {"action", words.action},
              {"details", words.details}, {"code", code}};
    if (!q.is_null(3)) {
      e["userId"] = q.text(3);
      if (std::string email = email_of(q.text(3)); !email.empty()) e["userEmail"] = email;
    }
    e["data"] = std::move(data);
    out.push_back(std::move(e));
  }
  tx.commit();
  return ok(out);
}

}  // namespace ilvara::server::team
