// Notifications: failures of the store synchronisation (the table is filled by the store synchronisation of a
// later version; until then the list is empty). One route, its handler and its SQL here.
#include "areas/area.h"

namespace ilvara::server::notifications {

using namespace areas;

namespace {

Reply sync_failures(Ctx& ctx) {
  Stmt q(*ctx.conn, "SELECT id, provider, connection_name, error_code, occurrences, last_failed_at, resolved_at "
                    "FROM sync_incidents WHERE tenant_id = ? ORDER BY last_failed_at DESC LIMIT 200");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) {
    Json i = {{"id", q.text(0)},          {"provider", q.text(1)},    {"connectionName", q.text(2)},
              {"errorCode", q.text(3)},   {"occurrences", q.int64(4)}, {"lastFailedAt", iso_time(q.int64(5))}};
    if (!q.is_null(6)) i["resolvedAt"] = iso_time(q.int64(6));
    out.push_back(std::move(i));
  }
  return ok(out);
}

}  // namespace

void register_routes(Router& r) { r.add("GET", "/notifications/sync-failures", http::managers(), sync_failures); }

}  // namespace ilvara::server::notifications
