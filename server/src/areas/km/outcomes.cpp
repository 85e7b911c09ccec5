// After the claim: the one outcome of a dispatch, reprints (a new intent that refers to the original, with its
// reason) and control scans of a printed label.
#include "areas/km/handlers.h"
#include "areas/team/team.h"

namespace ilvara::server::km {

// Body checks run before the write transaction opens, so a malformed request never takes the write
// lock. The outcome is then written to both the dispatch and its intent in one transaction, so the
// two agree.
Reply km_result(Ctx& ctx) {
  const std::string& id = ctx.id;
  Json body = ctx.body({"dispatchId", "outcome", "?jobId"});
  const Caller& who = ctx.caller;
  std::string dispatch = read_uuid(body, "dispatchId");
  if (!body["outcome"].is_string()) invalid("outcome: spooled, failed или unknown.");
  std::string outcome = body["outcome"].get<std::string>();
  std::optional<int64_t> job;
  if (outcome == "spooled") {
    // A missing jobId becomes a null value here and fails the number test below, as do -1 and 5.0.
    // The upper bound is the largest unsigned 32-bit number, so the cast to int64_t loses nothing.
    const Json& j = body.contains("jobId") ? body["jobId"] : Json();
    if (!j.is_number_unsigned() || j.get<uint64_t>() < 1 || j.get<uint64_t>() > 4294967295ull)
      invalid("Для outcome «spooled» нужен jobId — целое число от 1 до 4294967295.");
    job = static_cast<int64_t>(j.get<uint64_t>());
  } else if (outcome == "failed" || outcome == "unknown") {
    if (body.contains("jobId")) invalid("jobId передаётся только с outcome «spooled».");
  } else {
    invalid("outcome: spooled, failed или unknown.");
  }
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Intent i = need_intent(c, who.tenant_id, id);
  // Matching on the intent as well means that a real dispatch id sent under another intent gets
  // 404. The company was already checked by need_intent.
  Stmt d(c, "SELECT outcome, user_id FROM km_dispatches WHERE id = ? AND intent_id = ?");
  d.bind(1, dispatch).bind(2, id);
  if (!d.step()) fail(404, "km_dispatch_not_found", "Отправка с таким dispatchId для этого задания не найдена.");
  if (d.text(1) != who.user_id) fail(403, "forbidden", "Результат сообщает тот, кто отправлял задание.");
  // A null outcome means not yet reported. Repeating even the same outcome gets 409.
  if (!d.is_null(0))
    fail(409, "km_result_recorded", "Результат этой отправки уже записан; он сообщается один раз.");
  int64_t now = now_ms();
  Stmt u(c, "UPDATE km_dispatches SET outcome = ?, job_id = ?, reported_at = ? WHERE id = ? AND outcome IS NULL");
  u.bind(1, outcome).bind(2, job).bind(3, now).bind(4, dispatch).run();
  // The outcome word itself becomes the intent's state; job is empty for failed and unknown.
  Stmt s(c, "UPDATE km_intents SET state = ?, job_id = ? WHERE id = ?");
  s.bind(1, outcome).bind(2, job).bind(3, id).run();
  Json details = {{"intentId", id}, {"dispatchId", dispatch}, {"outcome", outcome}};
  if (job) details["jobId"] = *job;
  team::audit_log(c, who.tenant_id, who.user_id, "km.dispatch_result", details);
  tx.commit();
  Json out = {{"ok", true}, {"id", id}, {"state", outcome}};
  if (job) out["jobId"] = *job;
  return ok(out);
}

// The new intent takes its matrix and scan hash from the original, so nothing is scanned again;
// only the settings and the reason come from the request. The original's row is not changed.
Reply km_reprint(Ctx& ctx) {
  const std::string& original_id = ctx.id;
  Json body = ctx.body({"sessionId", "requestId", "reason", "settings"});
  const Caller& who = ctx.caller;
  std::string session_id = read_uuid(body, "sessionId");
  std::string request_id = read_uuid(body, "requestId");
  if (!body["reason"].is_string()) invalid("Укажите причину повтора: от 10 до 300 символов.");
  std::string reason = trim(body["reason"].get<std::string>());
  size_t n = utf8_length(reason);
  auto fault = common::free_text_fault(reason, true);  // a text area: line breaks are part of it
  // The length is taken after trimming, so nine letters padded with spaces are still too short.
  if (n < 10 || n > 300 || fault == common::TextFault::blank)
    invalid("Укажите причину повтора: от 10 до 300 символов.");
  if (fault != common::TextFault::none) invalid("Причина повтора не может содержать управляющие символы.");
  km::Settings settings = read_settings_or_fail(body);

  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Intent original = need_intent(c, who.tenant_id, original_id);
  {
    // A repeated requestId returns the intent it first made, with nothing written, provided the
    // user, original and settings are the same. Looking it up inside the write transaction keeps
    // two simultaneous requests from both finding nothing.
    Stmt q(c, std::string("SELECT ") + kIntentColumns + "WHERE tenant_id = ? AND request_id = ?");
    q.bind(1, who.tenant_id).bind(2, request_id);
    if (q.step()) {
      Intent i = read_intent(q);
      if (i.user_id != who.user_id || i.reprint_of != original_id ||
          i.settings != km::settings_json(settings).dump())
        fail(409, "km_request_conflict", "Этот requestId уже использован для другого запроса.");
      return ok(intent_full(i, false));
    }
  }
  // Checked only after the repeat lookup, so a retry still gets its intent when the session has
  // expired meanwhile.
  check_session(c, who, session_id);
  km::Matrix m = matrix_from_json(original.matrix);
  std::string pkg = km::package(m, settings);
  Intent draft;
  draft.session_id = session_id;
  draft.settings = km::settings_json(settings).dump();
  draft.matrix = original.matrix;
  // With the same hash, a control scan of the reprinted label matches the same code.
  draft.scan_mac = original.scan_mac;
  draft.reprint_of = original_id;
  draft.reason = reason;
  Intent i = store_intent(c, who, std::move(draft), request_id, pkg);
  team::audit_log(c, who.tenant_id, who.user_id, "km.reprint_created",
            {{"intentId", i.id}, {"reprintOf", original_id}, {"reason", reason}});
  tx.commit();
  return created(intent_full(i, true));
}

// A mismatch is an ordinary answer, not an error: it is stored and audited like a match.
Reply km_verify(Ctx& ctx) {
  const std::string& id = ctx.id;
  Json body = ctx.body({"scan"});
  const Caller& who = ctx.caller;
  std::string scan = read_scan(body);
  if (scan.empty() || scan.size() > 512) fail(400, "km_invalid_scan", "Отсканируйте контрольный код: до 512 символов.");
  for (unsigned char ch : scan)
    if (!(ch == 0x1d || (ch >= 0x20 && ch <= 0x7e)))
      fail(400, "km_invalid_scan",
           "Нужен полный код с разделителями GS (ASCII 29). Переносы строк и другие управляющие символы не поддерживаются.");
  std::string mac = scan_mac(ctx.env.key, scan);
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Intent i = need_intent(c, who.tenant_id, id);
  // The comparison's duration does not reveal how much of the hash agreed.
  bool match = equal_constant_time(mac, i.scan_mac);
  int64_t now = now_ms();
  // Only the first match sets the time; later scans neither move nor clear it.
  if (match && !i.verified_at) {
    Stmt u(c, "UPDATE km_intents SET scan_verified_at = ? WHERE id = ?");
    u.bind(1, now).bind(2, id).run();
    i.verified_at = now;
  }
  Stmt v(c, "INSERT INTO km_verifications (id, intent_id, tenant_id, user_id, match, created_at) VALUES (?,?,?,?,?,?)");
  v.bind(1, new_uuid()).bind(2, id).bind(3, who.tenant_id).bind(4, who.user_id).bind(5, int64_t{match ? 1 : 0}).bind(6, now).run();
  team::audit_log(c, who.tenant_id, who.user_id, "km.control_scan", {{"intentId", id}, {"match", match}});
  tx.commit();
  Json out = {{"id", id}, {"match", match}};
  // After a match at 10:00 and a mismatch at 10:05, the second reply has match false and still
  // shows 10:00.
  if (i.verified_at) out["scanVerifiedAt"] = iso_time(*i.verified_at);
  return ok(out);
}

}  // namespace ilvara::server::km
