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

Reply audit(Ctx& ctx) {
  // Ordering by rowid keeps entries of the same millisecond in insertion order.
  Stmt q(*ctx.conn, "SELECT id, created_at, action, user_id, details FROM audit WHERE tenant_id = ? "
                    "ORDER BY rowid DESC LIMIT 500");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) {
    Json e = {{"id", q.text(0)}, {"createdAt", iso_time(q.int64(1))}, {"action", q.text(2)}};
    // An entry without a user leaves the userId key out instead of sending null.
    if (!q.is_null(3)) e["userId"] = q.text(3);
    e["details"] = Json::parse(q.view(4));
    out.push_back(std::move(e));
  }
  return ok(out);
}

}  // namespace ilvara::server::team
