// Printing a marking code: access, history, preview, print sessions, the intent (one per scan and company) and
// its claim, which hands out the print package exactly once.
#include "areas/km/handlers.h"
#include "areas/team/team.h"

namespace ilvara::server::km {

// Takes a marking code from session to printer in three calls: open a session, create an intent in
// it, claim the intent. Creation encodes the code and stores the finished package with its digest;
// the claim returns those stored bytes and encodes nothing again. The intent's state carries the
// control, since a claim needs 'ready' and leaves 'claimed'. Creation checks its input before it
// takes the write lock, and each writing handler puts its audit entry into the same transaction as
// the rows it describes.
Reply km_access(Ctx& ctx) {
  // The route admits any signed-in member, so a role that may not print gets a normal answer with
  // allowed false, not an error.
  if (!http::editors().allows(ctx.caller.role)) return ok({{"allowed", false}, {"reason", "forbidden"}});
  return ok({{"allowed", true}, {"reason", "ok"}, {"sessionTtlSeconds", kSessionTtl / 1000}});
}

Reply km_intents(Ctx& ctx) {
  // kIntentColumns has to bring its own FROM clause, because WHERE is appended straight after it.
  // Descending rowid puts the latest inserted intents first.
  Stmt q(*ctx.conn, std::string("SELECT ") + kIntentColumns + "WHERE tenant_id = ? ORDER BY rowid DESC LIMIT 50");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) out.push_back(intent_summary(read_intent(q)));
  return ok(out);
}

// Runs the same scan check, settings check and encoder as km_create, but needs no session and
// stores nothing.
Reply km_preview(Ctx& ctx) {
  Json body = ctx.body({"scan", "settings"});
  std::string scan = read_scan(body);
  check_scan_or_fail(scan);
  km::Settings settings = read_settings_or_fail(body);
  km::Matrix m = km::encode(scan);
  size_t gs = 0;
  for (char ch : scan)
    if (ch == km::kGs) ++gs;
  return ok({{"matrix", km::matrix_json(m)},
             {"settings", km::settings_json(settings)},
             {"scan", {{"length", scan.size()}, {"gsCount", gs}}}});
}

Reply km_session(Ctx& ctx) {
  ctx.body({});
  const Caller& who = ctx.caller;
  std::string id = new_uuid();
  int64_t now = now_ms();
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  // Sessions stay for a day after they expire, then go when their user opens another. The product
  // is an int: 86,400,000 fits, but 25 days written this way would overflow.
  Stmt gc(c, "DELETE FROM km_sessions WHERE user_id = ? AND expires_at < ?");
  gc.bind(1, who.user_id).bind(2, now - 24 * 3600 * 1000).run();
  Stmt q(c, "INSERT INTO km_sessions (id, tenant_id, user_id, created_at, expires_at) VALUES (?,?,?,?,?)");
  q.bind(1, id).bind(2, who.tenant_id).bind(3, who.user_id).bind(4, now).bind(5, now + kSessionTtl).run();
  team::audit_log(c, who.tenant_id, who.user_id, "km.session_opened", {{"sessionId", id}});
  tx.commit();
  return created({{"id", id}, {"createdAt", iso_time(now)}, {"expiresAt", iso_time(now + kSessionTtl)}});
}

Reply km_create(Ctx& ctx) {
  Json body = ctx.body({"sessionId", "requestId", "scan", "settings"});
  const Caller& who = ctx.caller;
  std::string session_id = read_uuid(body, "sessionId");
  std::string request_id = read_uuid(body, "requestId");
  std::string scan = read_scan(body);
  check_scan_or_fail(scan);
  km::Settings settings = read_settings_or_fail(body);
  // Encoding and packaging happen before WriteTx, so other writers do not wait for them.
  km::Matrix m = km::encode(scan);
  std::string pkg = km::package(m, settings);
  std::string mac = scan_mac(ctx.env.key, scan);

  Conn& c = *ctx.conn;
  WriteTx tx(c);
  {
    // A repeat is looked for before the session and duplicate checks. Otherwise a retry would be
    // refused as a duplicate of the very intent it had created.
    Stmt q(c, std::string("SELECT ") + kIntentColumns + "WHERE tenant_id = ? AND request_id = ?");
    q.bind(1, who.tenant_id).bind(2, request_id);
    if (q.step()) {
      // The same request again (a repeated answer was lost): the intent it created, marked as not new.
      Intent i = read_intent(q);
      // Other settings under the same requestId are another request: the old intent is not handed back for it.
      if (i.user_id != who.user_id || i.scan_mac != mac || i.reprint_of ||
          i.settings != km::settings_json(settings).dump())
        fail(409, "km_request_conflict", "Этот requestId уже использован для другого запроса.");
      // Nothing was written, so there is nothing to commit. The session is not compared: a retry
      // that names another session still gets the old intent.
      return ok(intent_full(i, false));
    }
  }
  check_session(c, who, session_id);
  {
    // An original whose dispatch failed printed nothing and holds no claim on the code.
    Stmt dup(c, "SELECT id FROM km_intents WHERE tenant_id = ? AND scan_mac = ? AND reprint_of IS NULL AND state <> 'failed'");
    dup.bind(1, who.tenant_id).bind(2, mac);
    if (dup.step()) {
      ApiError e{409, "km_duplicate_scan",
                 "Этот код маркировки уже есть в истории компании. Для дополнительного экземпляра нужен отдельный "
                 "повтор с причиной."};
      e.extra = {{"existingId", dup.text(0)}};
      throw e;
    }
  }
  Intent draft;
  draft.session_id = session_id;
  // The repeat check above compares this text exactly, so both places must serialise the settings
  // in the same way.
  draft.settings = km::settings_json(settings).dump();
  draft.matrix = km::matrix_json(m).dump();
  draft.scan_mac = mac;
  Intent i = store_intent(c, who, std::move(draft), request_id, pkg);
  team::audit_log(c, who.tenant_id, who.user_id, "km.intent_created",
            {{"intentId", i.id}, {"sessionId", session_id}, {"printerName", settings.printerName}});
  tx.commit();
  return created(intent_full(i, true));
}

Reply km_claim(Ctx& ctx) {
  const std::string& id = ctx.id;
  ctx.body({});
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  // BEGIN IMMEDIATE: of two concurrent claims the second sees the state the first one wrote.
  WriteTx tx(c);
  Intent i = need_intent(c, who.tenant_id, id);
  if (i.user_id != who.user_id) fail(403, "forbidden", "Задание создано в сессии печати другого пользователя.");
  if (i.state != "ready")
    fail(409, "km_already_claimed",
         "Задание уже отправлялось на печать. Для дополнительного экземпляра нужен отдельный повтор с причиной.");
  // The session is checked again here, because time may have passed since the intent was created
  // in it.
  check_session(c, who, i.session_id);
  std::string payload;
  {
    Stmt p(c, "SELECT payload FROM km_intents WHERE id = ?");
    p.bind(1, id);
    p.step();
    payload = p.text(0);
  }
  // Checked before the dispatch is written, so a damaged package is not handed out and its intent
  // stays 'ready'.
  if (sha256_hex(payload) != i.sha) throw std::runtime_error("stored print package does not match its digest");
  std::string dispatch = new_uuid();
  int64_t now = now_ms();
  Stmt d(c, "INSERT INTO km_dispatches (id, intent_id, tenant_id, user_id, claimed_at) VALUES (?,?,?,?,?)");
  d.bind(1, dispatch).bind(2, id).bind(3, who.tenant_id).bind(4, who.user_id).bind(5, now).run();
  Stmt u(c, "UPDATE km_intents SET state = 'claimed' WHERE id = ? AND state = 'ready'");
  u.bind(1, id).run();
  team::audit_log(c, who.tenant_id, who.user_id, "km.intent_claimed", {{"intentId", id}, {"dispatchId", dispatch}});
  tx.commit();
  // The package leaves after the commit. If this answer is lost, a second claim gets 409, and
  // another copy needs a reprint.
  return ok({{"id", id},
             {"state", "claimed"},
             {"dispatchId", dispatch},
             {"payloadBase64", base64_encode(payload)},
             {"payloadSha256", i.sha},
             {"settings", Json::parse(i.settings)}});
}

}  // namespace ilvara::server::km
