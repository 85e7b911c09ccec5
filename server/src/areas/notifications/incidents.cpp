// Incidents of the store synchronisation: one open incident per store, counted up by each failure in a row and
// closed by the next success; a new incident makes one notice, never one per failure or per refresh.
#include "areas/notifications/handlers.h"
#include "areas/notifications/notifications.h"

namespace ilvara::server::notifications {

namespace {

// An unknown provider code is shown as it is, so a new marketplace still gets a readable notice.
std::string marketplace_name(const std::string& provider) {
  if (provider == "wb") return "Wildberries";
  if (provider == "ozon") return "Ozon";
  return provider;
}

// Plain text (sent without parse_mode): a store name cannot turn into markup.
std::string incident_text(const FailedSync& f) {
  return "Ilvara: сбой синхронизации\nМагазин: " + f.store_name + "\nМаркетплейс: " + marketplace_name(f.provider) +
         "\nКод ошибки: " + f.error_code;
}

}  // namespace

// Only the failure that opens an incident gets as far as the notice; later ones update the row and
// return early. Failure, failure, success, failure therefore gives two incidents, with occurrences
// 2 and 1, and at most two notices.
void sync_failed(Conn& c, const FailedSync& f, bool sending_on) {
  Stmt open(c, "SELECT id FROM sync_incidents WHERE connection_id = ? AND resolved_at IS NULL");
  open.bind(1, f.store_id);
  if (open.step()) {
    // The error code and store name follow the latest failure, while a notice already queued keeps
    // the text it was made with.
    Stmt u(c, "UPDATE sync_incidents SET occurrences = occurrences + 1, error_code = ?, last_failed_at = ?, "
              "connection_name = ? WHERE id = ?");
    u.bind(1, f.error_code).bind(2, f.at).bind(3, f.store_name).bind(4, open.text(0)).run();
    return;
  }
  const std::string id = new_uuid();
  Stmt ins(c, "INSERT INTO sync_incidents (id, tenant_id, connection_id, provider, connection_name, error_code, "
              "occurrences, last_failed_at) VALUES (?,?,?,?,?,?,1,?)");
  ins.bind(1, id).bind(2, f.tenant_id).bind(3, f.store_id).bind(4, f.provider).bind(5, f.store_name);
  ins.bind(6, f.error_code).bind(7, f.at).run();

  // Consent is read only when the incident opens. Switching notices on during an open incident
  // brings no notice for it; the next incident will.
  Stmt s(c, "SELECT enabled, sync_failures, secret IS NOT NULL FROM telegram_settings WHERE tenant_id = ?");
  s.bind(1, f.tenant_id);
  if (!s.step() || !s.int64(0) || !s.int64(1) || !s.int64(2)) return;  // no consent: nothing is sent
  // The "incident:" prefix keeps these keys apart from the "issue:" keys of order problems in the
  // same table.
  Stmt n(c, "INSERT OR IGNORE INTO notice_deliveries (id, tenant_id, sync_incident_id, notice_key, text, status, "
            "last_error, created_at, next_attempt_at) VALUES (?,?,?,?,?,?,?,?,?)");
  n.bind(1, new_uuid()).bind(2, f.tenant_id).bind(3, id).bind(4, "incident:" + id).bind(5, incident_text(f));
  // A skipped row still appears in the delivery history with its reason, but the dispatcher takes
  // only pending rows and will not send it later.
  n.bind(6, sending_on ? "pending" : "skipped");
  if (sending_on) n.bind_null(7);
  else n.bind(7, kServerOff);
  // The failure time is also the first attempt time, so a pending notice is due at once.
  n.bind(8, f.at).bind(9, f.at).run();
}

void sync_closed(Conn& c, const std::string& tenant_id, const std::string& store_id, int64_t at) {
  // Without the resolved_at condition each success would overwrite the closing times of older
  // incidents. With no open incident this changes nothing.
  Stmt u(c, "UPDATE sync_incidents SET resolved_at = ? WHERE tenant_id = ? AND connection_id = ? AND "
            "resolved_at IS NULL");
  u.bind(1, at).bind(2, tenant_id).bind(3, store_id).run();
}

Reply sync_failures(Ctx& ctx) {
  Stmt q(*ctx.conn, "SELECT id, provider, connection_name, error_code, occurrences, last_failed_at, resolved_at "
                    "FROM sync_incidents WHERE tenant_id = ? ORDER BY last_failed_at DESC LIMIT 200");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) {
    Json i = {{"id", q.text(0)},          {"provider", q.text(1)},    {"connectionName", q.text(2)},
              {"errorCode", q.text(3)},   {"occurrences", q.int64(4)}, {"lastFailedAt", iso_time(q.int64(5))}};
    // The key is left out while the incident is still open.
    if (!q.is_null(6)) i["resolvedAt"] = iso_time(q.int64(6));
    out.push_back(std::move(i));
  }
  return ok(out);
}

int64_t failed_notices(Conn& c) {
  // COUNT(*) without grouping gives exactly one row, even for an empty table, so the result of
  // step() needs no check.
  Stmt q(c, "SELECT COUNT(*) FROM notice_deliveries WHERE status IN ('failed','uncertain')");
  q.step();
  return q.int64(0);
}

}  // namespace ilvara::server::notifications
