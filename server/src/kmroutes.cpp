// KM duplicates: access, preview, print sessions, intents, claims with their packages, outcomes, reprints and
// control scans.
#include "app.h"
#include "km.h"

namespace ilvara::server {

namespace {

// 15 minutes in milliseconds; km_access reports it as 900 seconds.
constexpr int64_t kSessionTtl = 15 * 60 * 1000;

// read_intent takes these columns by position, so a change of order here needs the same change
// there. The trailing space matters: callers append "WHERE ..." directly. The payload is left out
// on purpose of size and use: only km_claim reads it, with its own query.
const char* kIntentColumns =
    "id, created_at, state, job_id, reprint_of, scan_verified_at, session_id, settings, matrix, payload_sha256, "
    "reason, user_id, scan_mac, request_id FROM km_intents ";

// One km_intents row without its payload. The optional members are the columns that may be NULL;
// `settings` and `matrix` hold JSON text, parsed only when an answer needs them.
struct Intent {
  std::string id, state, session_id, settings, matrix, sha, user_id, scan_mac, request_id;
  int64_t created_at = 0;
  std::optional<int64_t> job_id, verified_at;
  std::optional<std::string> reprint_of, reason;
};

Intent read_intent(const Stmt& q) {
  Intent i;
  i.id = q.text(0);
  i.created_at = q.int64(1);
  i.state = q.text(2);
  i.job_id = q.opt_int64(3);
  i.reprint_of = q.opt_text(4);
  i.verified_at = q.opt_int64(5);
  i.session_id = q.text(6);
  i.settings = q.text(7);
  i.matrix = q.text(8);
  i.sha = q.text(9);
  i.reason = q.opt_text(10);
  i.user_id = q.text(11);
  i.scan_mac = q.text(12);
  i.request_id = q.text(13);
  return i;
}

// The tenant is part of the lookup, so an intent of another tenant looks the same as one that does
// not exist, and need_intent answers 404 for both.
std::optional<Intent> find_intent(Conn& c, const std::string& tenant, const std::string& id) {
  Stmt q(c, std::string("SELECT ") + kIntentColumns + "WHERE tenant_id = ? AND id = ?");
  q.bind(1, tenant).bind(2, id);
  if (!q.step()) return std::nullopt;
  return read_intent(q);
}

Intent need_intent(Conn& c, const std::string& tenant, const std::string& id) {
  auto i = find_intent(c, tenant, id);
  if (!i) fail(404, "not_found", "Задание печати не найдено.");
  return *i;
}

// History form: members that are not set are left out.
Json intent_summary(const Intent& i) {
  Json j = {{"id", i.id}, {"createdAt", iso_time(i.created_at)}, {"state", i.state}, {"sessionId", i.session_id},
            {"payloadSha256", i.sha}};
  if (i.job_id) j["jobId"] = *i.job_id;
  if (i.reprint_of) j["reprintOf"] = *i.reprint_of;
  if (i.reason) j["reason"] = *i.reason;
  if (i.verified_at) j["scanVerifiedAt"] = iso_time(*i.verified_at);
  return j;
}

// `created` tells the client whether this request made the intent (true) or repeated an earlier
// one with the same requestId (false).
Json intent_full(const Intent& i, bool created) {
  Json j = intent_summary(i);
  j["created"] = created;
  j["settings"] = Json::parse(i.settings);
  j["matrix"] = Json::parse(i.matrix);
  return j;
}

// A malformed id gets the same 404 as an unknown one. Lower case is needed because ids are
// compared as text, both in SQL and in the reprint check of km_reprint.
std::string intent_id(const Ctx& ctx) {
  std::string id = ctx.param(1);
  if (!is_uuid(id)) fail(404, "not_found", "Задание печати не найдено.");
  return lower(id);
}

// Lower-cased like the ids from the address, so a repeat of a requestId in other letter case still
// finds its intent.
std::string read_uuid(const Json& body, const char* name) {
  const Json& v = body.at(name);
  if (!v.is_string() || !is_uuid(v.get<std::string>()))
    invalid(std::string("Поле «") + name + "» должно быть идентификатором UUID.");
  return lower(v.get<std::string>());
}

// The reader's own explanation in `error` goes to the client as the 400 message.
km::Settings read_settings_or_fail(const Json& body) {
  std::string error;
  auto s = km::read_settings(body.at("settings"), error);
  if (!s) fail(400, "invalid_settings", error);
  return *s;
}

std::string read_scan(const Json& body) {
  const Json& v = body.at("scan");
  if (!v.is_string()) invalid("Поле «scan» должно быть строкой.");
  return v.get<std::string>();
}

void check_scan_or_fail(const std::string& scan) {
  if (auto why = km::check_scan(scan)) fail(400, "km_invalid_scan", *why);
}

// The scan is kept only as a keyed hash; a leading GS (a transmitted FNC1) does not change the code.
std::string scan_mac(const SecretKey& key, std::string_view scan) {
  // Only one GS is dropped, and only from the view, not from the caller's string: GS + "01..." and
  // "01..." give the same hash, while separators inside the code still count.
  if (!scan.empty() && scan.front() == km::kGs) scan.remove_prefix(1);
  return key.mac("km-scan", scan);
}

// An unknown session, one of another user or tenant, and an expired one all get the same 409. A
// session is already over in the millisecond equal to expires_at. Callers run this inside their
// transaction, before writing anything.
void check_session(Conn& c, const Caller& who, const std::string& session_id) {
  Stmt q(c, "SELECT expires_at FROM km_sessions WHERE id = ? AND tenant_id = ? AND user_id = ?");
  q.bind(1, session_id).bind(2, who.tenant_id).bind(3, who.user_id);
  if (!q.step() || q.int64(0) <= now_ms())
    fail(409, "km_session_expired", "Сессия печати истекла или не найдена. Включите автопечать заново.");
}

// Rebuilds the matrix from the JSON stored with an intent, so that a reprint needs no scan. The
// side is taken from "width" alone, and each module is one integer in the stored order.
km::Matrix matrix_from_json(const std::string& text) {
  Json j = Json::parse(text);
  km::Matrix m;
  m.size = j.at("width").get<int>();
  for (const auto& v : j.at("modules")) m.modules.push_back(static_cast<unsigned char>(v.get<int>()));
  return m;
}

}  // namespace

// Answers with a reason instead of an error, so the client can ask before it offers printing. The
// other routes that need editing rights stop in require_editing.
Json App::km_access(Ctx& ctx) {
  if (!ctx.caller.editing()) return {{"allowed", false}, {"reason", "forbidden"}};
  return {{"allowed", true}, {"reason", "ok"}, {"sessionTtlSeconds", kSessionTtl / 1000}};
}

// The last 50 intents of the whole tenant, not just the caller's; rowid puts the latest inserted
// first.
Json App::km_intents(Ctx& ctx) {
  Stmt q(*ctx.conn, std::string("SELECT ") + kIntentColumns + "WHERE tenant_id = ? ORDER BY rowid DESC LIMIT 50");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) out.push_back(intent_summary(read_intent(q)));
  return out;
}

// Runs the same checks and encoding as km_create but stores nothing, so it needs neither a session
// nor a transaction.
Json App::km_preview(Ctx& ctx) {
  Json body = ctx.body({"scan", "settings"});
  require_editing(ctx.caller);
  std::string scan = read_scan(body);
  check_scan_or_fail(scan);
  km::Settings settings = read_settings_or_fail(body);
  km::Matrix m = km::encode(scan);
  // Counts every GS as scanned, including a leading one that scan_mac would ignore.
  size_t gs = 0;
  for (char ch : scan)
    if (ch == km::kGs) ++gs;
  return {{"matrix", km::matrix_json(m)},
          {"settings", km::settings_json(settings)},
          {"scan", {{"length", scan.size()}, {"gsCount", gs}}}};
}

Json App::km_session(Ctx& ctx) {
  ctx.body({});
  const Caller& who = ctx.caller;
  require_editing(who);
  std::string id = new_uuid();
  int64_t now = now_ms();
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  // Old sessions are removed when their user opens a new one. They stay for a day after expiry: a
  // session opened at 0 expires at 900000 ms and can go only after 87300000 ms.
  Stmt gc(c, "DELETE FROM km_sessions WHERE user_id = ? AND expires_at < ?");
  gc.bind(1, who.user_id).bind(2, now - 24 * 3600 * 1000).run();
  Stmt q(c, "INSERT INTO km_sessions (id, tenant_id, user_id, created_at, expires_at) VALUES (?,?,?,?,?)");
  q.bind(1, id).bind(2, who.tenant_id).bind(3, who.user_id).bind(4, now).bind(5, now + kSessionTtl).run();
  audit_log(c, who.tenant_id, who.user_id, "km.session_opened", {{"sessionId", id}});
  tx.commit();
  ctx.status = 201;
  return {{"id", id}, {"createdAt", iso_time(now)}, {"expiresAt", iso_time(now + kSessionTtl)}};
}

// Registers a scanned code for printing. Checks, encoding and packaging come before the
// transaction, so the write lock is not held during them. Inside it the order matters: first the
// repeated request, then the session, then the duplicate code, then the insert.
Json App::km_create(Ctx& ctx) {
  Json body = ctx.body({"sessionId", "requestId", "scan", "settings"});
  const Caller& who = ctx.caller;
  require_editing(who);
  std::string session_id = read_uuid(body, "sessionId");
  std::string request_id = read_uuid(body, "requestId");
  std::string scan = read_scan(body);
  check_scan_or_fail(scan);
  km::Settings settings = read_settings_or_fail(body);
  km::Matrix m = km::encode(scan);
  std::string pkg = km::package(m, settings);
  std::string mac = scan_mac(key_, scan);

  Conn& c = *ctx.conn;
  Tx tx(c, true);
  {
    // Looked up before the session check, so a client that lost the answer can still repeat the
    // request after its session has expired.
    Stmt q(c, std::string("SELECT ") + kIntentColumns + "WHERE tenant_id = ? AND request_id = ?");
    q.bind(1, who.tenant_id).bind(2, request_id);
    if (q.step()) {
      // The same request again (a repeated answer was lost): the intent it created, marked as not new.
      Intent i = read_intent(q);
      // A repeat must come from the same user with the same code and must not hit a reprint's
      // requestId. Session and settings are not compared; the answer carries the stored ones.
      if (i.user_id != who.user_id || i.scan_mac != mac || i.reprint_of)
        fail(409, "km_request_conflict", "Этот requestId уже использован для другого запроса.");
      return intent_full(i, false);
    }
  }
  check_session(c, who, session_id);
  {
    // Reprints carry the hash of their original, so they are left out and existingId names the
    // original. Lookup and insert share one write transaction, so two parallel requests with the
    // same code cannot both find nothing.
    Stmt dup(c, "SELECT id FROM km_intents WHERE tenant_id = ? AND scan_mac = ? AND reprint_of IS NULL");
    dup.bind(1, who.tenant_id).bind(2, mac);
    if (dup.step()) {
      ApiError e{409, "km_duplicate_scan",
                 "Этот код маркировки уже есть в истории компании. Для дополнительного экземпляра нужен отдельный "
                 "повтор с причиной."};
      // The id lets the client go on to a reprint of the existing intent.
      e.extra = {{"existingId", dup.text(0)}};
      throw e;
    }
  }
  // Filled in only as far as intent_full reads it, which saves reading the row back.
  Intent i;
  i.id = new_uuid();
  i.created_at = now_ms();
  i.state = "ready";
  i.session_id = session_id;
  i.settings = km::settings_json(settings).dump();
  i.matrix = km::matrix_json(m).dump();
  // Taken over the exact package bytes; km_claim compares it again before handing them out.
  i.sha = sha256_hex(pkg);
  i.user_id = who.user_id;
  Stmt ins(c,
           "INSERT INTO km_intents (id, tenant_id, user_id, session_id, request_id, scan_mac, settings, matrix, payload, "
           "payload_sha256, state, created_at) VALUES (?,?,?,?,?,?,?,?,?,?, 'ready', ?)");
  ins.bind(1, i.id).bind(2, who.tenant_id).bind(3, who.user_id).bind(4, session_id).bind(5, request_id).bind(6, mac);
  ins.bind(7, i.settings).bind(8, i.matrix).bind_blob(9, pkg).bind(10, i.sha).bind(11, i.created_at).run();
  audit_log(c, who.tenant_id, who.user_id, "km.intent_created",
            {{"intentId", i.id}, {"sessionId", session_id}, {"printerName", settings.printerName}});
  tx.commit();
  ctx.status = 201;
  return intent_full(i, true);
}

// Hands out the print package once. The move from 'ready' to 'claimed' and the new dispatch row
// are committed together, before the payload leaves, so a client that loses this answer cannot
// claim again and needs a reprint.
Json App::km_claim(Ctx& ctx) {
  std::string id = intent_id(ctx);
  ctx.body({});
  const Caller& who = ctx.caller;
  require_editing(who);
  Conn& c = *ctx.conn;
  // BEGIN IMMEDIATE: of two concurrent claims the second sees the state the first one wrote.
  Tx tx(c, true);
  Intent i = need_intent(c, who.tenant_id, id);
  // Another user of the same tenant gets 403 here, while need_intent has already given other
  // tenants 404.
  if (i.user_id != who.user_id) fail(403, "forbidden", "Задание создано в сессии печати другого пользователя.");
  if (i.state != "ready")
    fail(409, "km_already_claimed",
         "Задание уже отправлялось на печать. Для дополнительного экземпляра нужен отдельный повтор с причиной.");
  // The session in which the intent was created must still be running, so the time to claim counts
  // from the opening of the session, not from the creation of the intent.
  check_session(c, who, i.session_id);
  std::string payload;
  {
    // The id alone is enough: need_intent has found this row under the caller's tenant in the same
    // transaction.
    Stmt p(c, "SELECT payload FROM km_intents WHERE id = ?");
    p.bind(1, id);
    p.step();
    payload = p.text(0);
  }
  // Checked before the first write, so on a mismatch the intent stays 'ready' and no dispatch is
  // recorded.
  if (sha256_hex(payload) != i.sha) throw std::runtime_error("stored print package does not match its digest");
  std::string dispatch = new_uuid();
  int64_t now = now_ms();
  // The outcome stays NULL until km_result reports it under this dispatch id.
  Stmt d(c, "INSERT INTO km_dispatches (id, intent_id, tenant_id, user_id, claimed_at) VALUES (?,?,?,?,?)");
  d.bind(1, dispatch).bind(2, id).bind(3, who.tenant_id).bind(4, who.user_id).bind(5, now).run();
  Stmt u(c, "UPDATE km_intents SET state = 'claimed' WHERE id = ? AND state = 'ready'");
  u.bind(1, id).run();
  audit_log(c, who.tenant_id, who.user_id, "km.intent_claimed", {{"intentId", id}, {"dispatchId", dispatch}});
  tx.commit();
  return {{"id", id},
          {"state", "claimed"},
          {"dispatchId", dispatch},
          {"payloadBase64", base64_encode(payload)},
          {"payloadSha256", i.sha},
          {"settings", Json::parse(i.settings)}};
}

// Records how a claimed dispatch ended, once. The outcome goes into the dispatch and also becomes
// the state of the intent; none of the three is 'ready', so even a failed print is not claimed
// again.
Json App::km_result(Ctx& ctx) {
  std::string id = intent_id(ctx);
  Json body = ctx.body({"dispatchId", "outcome", "?jobId"});
  const Caller& who = ctx.caller;
  require_editing(who);
  std::string dispatch = read_uuid(body, "dispatchId");
  if (!body["outcome"].is_string()) invalid("outcome: spooled, failed или unknown.");
  std::string outcome = body["outcome"].get<std::string>();
  std::optional<int64_t> job;
  if (outcome == "spooled") {
    // A missing jobId becomes a null value, which fails the type check below and gets the same
    // message as a wrong one.
    const Json& j = body.contains("jobId") ? body["jobId"] : Json();
    // The type is tested first, so negative numbers, fractions and strings never reach get. The
    // upper bound is the largest unsigned 32-bit value, which also makes the cast to int64_t
    // lossless.
    if (!j.is_number_unsigned() || j.get<uint64_t>() < 1 || j.get<uint64_t>() > 4294967295ull)
      invalid("Для outcome «spooled» нужен jobId — целое число от 1 до 4294967295.");
    job = static_cast<int64_t>(j.get<uint64_t>());
  } else if (outcome == "failed" || outcome == "unknown") {
    if (body.contains("jobId")) invalid("jobId передаётся только с outcome «spooled».");
  } else {
    invalid("outcome: spooled, failed или unknown.");
  }
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Intent i = need_intent(c, who.tenant_id, id);
  // Both ids must match: a real dispatchId sent to the address of another intent gets 404.
  Stmt d(c, "SELECT outcome, user_id FROM km_dispatches WHERE id = ? AND intent_id = ?");
  d.bind(1, dispatch).bind(2, id);
  if (!d.step()) fail(404, "km_dispatch_not_found", "Отправка с таким dispatchId для этого задания не найдена.");
  if (d.text(1) != who.user_id) fail(403, "forbidden", "Результат сообщает тот, кто отправлял задание.");
  // NULL means not reported yet. A second report is refused even when it repeats the first
  // outcome.
  if (!d.is_null(0))
    fail(409, "km_result_recorded", "Результат этой отправки уже записан; он сообщается один раз.");
  int64_t now = now_ms();
  Stmt u(c, "UPDATE km_dispatches SET outcome = ?, job_id = ?, reported_at = ? WHERE id = ? AND outcome IS NULL");
  u.bind(1, outcome).bind(2, job).bind(3, now).bind(4, dispatch).run();
  // For "failed" and "unknown" `job` is empty, so no job id is stored.
  Stmt s(c, "UPDATE km_intents SET state = ?, job_id = ? WHERE id = ?");
  s.bind(1, outcome).bind(2, job).bind(3, id).run();
  Json details = {{"intentId", id}, {"dispatchId", dispatch}, {"outcome", outcome}};
  if (job) details["jobId"] = *job;
  audit_log(c, who.tenant_id, who.user_id, "km.dispatch_result", details);
  tx.commit();
  Json out = {{"ok", true}, {"id", id}, {"state", outcome}};
  if (job) out["jobId"] = *job;
  return out;
}

// Creates a further copy of an intent as a new intent with a reason. The code is not scanned
// again: its matrix and hash come from the original, while the settings, and so the package and
// digest, are new. The copy is then claimed and reported like any other.
Json App::km_reprint(Ctx& ctx) {
  std::string original_id = intent_id(ctx);
  Json body = ctx.body({"sessionId", "requestId", "reason", "settings"});
  const Caller& who = ctx.caller;
  require_editing(who);
  std::string session_id = read_uuid(body, "sessionId");
  std::string request_id = read_uuid(body, "requestId");
  if (!body["reason"].is_string()) invalid("Укажите причину повтора: от 10 до 300 символов.");
  std::string reason = trim(body["reason"].get<std::string>());
  // Counted after trimming and in characters, not bytes: ten Cyrillic letters are 20 bytes in
  // UTF-8 but count as 10.
  size_t n = utf8_length(reason);
  if (n < 10 || n > 300) invalid("Укажите причину повтора: от 10 до 300 символов.");
  km::Settings settings = read_settings_or_fail(body);

  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Intent original = need_intent(c, who.tenant_id, original_id);
  {
    Stmt q(c, std::string("SELECT ") + kIntentColumns + "WHERE tenant_id = ? AND request_id = ?");
    q.bind(1, who.tenant_id).bind(2, request_id);
    if (q.step()) {
      Intent i = read_intent(q);
      // An unset reprint_of also differs from the id, so a requestId already used by km_create, or
      // for a reprint of another intent, is a conflict. Reason and settings are not compared.
      if (i.user_id != who.user_id || i.reprint_of != original_id)
        fail(409, "km_request_conflict", "Этот requestId уже использован для другого запроса.");
      return intent_full(i, false);
    }
  }
  // The copy belongs to the caller's current session; the original's may be long over.
  check_session(c, who, session_id);
  km::Matrix m = matrix_from_json(original.matrix);
  std::string pkg = km::package(m, settings);
  Intent i;
  i.id = new_uuid();
  i.created_at = now_ms();
  i.state = "ready";
  i.session_id = session_id;
  i.settings = km::settings_json(settings).dump();
  i.matrix = original.matrix;
  i.sha = sha256_hex(pkg);
  i.user_id = who.user_id;
  // Links to the intent named in the address, which may itself be a reprint.
  i.reprint_of = original_id;
  i.reason = reason;
  Stmt ins(c,
           "INSERT INTO km_intents (id, tenant_id, user_id, session_id, request_id, scan_mac, reprint_of, reason, "
           "settings, matrix, payload, payload_sha256, state, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?, 'ready', ?)");
  ins.bind(1, i.id).bind(2, who.tenant_id).bind(3, who.user_id).bind(4, session_id).bind(5, request_id);
  // The original's hash is copied so that km_verify can check a control scan against the reprint
  // too.
  ins.bind(6, original.scan_mac).bind(7, original_id).bind(8, reason).bind(9, i.settings).bind(10, i.matrix);
  ins.bind_blob(11, pkg).bind(12, i.sha).bind(13, i.created_at).run();
  audit_log(c, who.tenant_id, who.user_id, "km.reprint_created",
            {{"intentId", i.id}, {"reprintOf", original_id}, {"reason", reason}});
  tx.commit();
  ctx.status = 201;
  return intent_full(i, true);
}

// Compares a scan of the printed code with the intent's hash. A mismatch is a normal answer with
// match false, not an error, and is recorded as well.
Json App::km_verify(Ctx& ctx) {
  std::string id = intent_id(ctx);
  Json body = ctx.body({"scan"});
  const Caller& who = ctx.caller;
  require_editing(who);
  std::string scan = read_scan(body);
  if (scan.empty() || scan.size() > 512) fail(400, "km_invalid_scan", "Отсканируйте контрольный код: до 512 символов.");
  // Allows GS and printable ASCII only; a line feed (0x0a) added by a scanner is refused here
  // instead of showing up as a mismatch.
  for (unsigned char ch : scan)
    if (!(ch == 0x1d || (ch >= 0x20 && ch <= 0x7e)))
      fail(400, "km_invalid_scan",
           "Нужен полный код с разделителями GS (ASCII 29). Переносы строк и другие управляющие символы не поддерживаются.");
  std::string mac = scan_mac(key_, scan);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Intent i = need_intent(c, who.tenant_id, id);
  bool match = equal_constant_time(mac, i.scan_mac);
  int64_t now = now_ms();
  // Only the first match sets the time; later matches leave it as it is.
  if (match && !i.verified_at) {
    Stmt u(c, "UPDATE km_intents SET scan_verified_at = ? WHERE id = ?");
    u.bind(1, now).bind(2, id).run();
    i.verified_at = now;
  }
  // Each scan that gets this far adds a row, whether it matched or not.
  Stmt v(c, "INSERT INTO km_verifications (id, intent_id, tenant_id, user_id, match, created_at) VALUES (?,?,?,?,?,?)");
  v.bind(1, new_uuid()).bind(2, id).bind(3, who.tenant_id).bind(4, who.user_id).bind(5, int64_t{match ? 1 : 0}).bind(6, now).run();
  audit_log(c, who.tenant_id, who.user_id, "km.control_scan", {{"intentId", id}, {"match", match}});
  tx.commit();
  Json out = {{"id", id}, {"match", match}};
  // May accompany match false: the time then comes from an earlier scan that matched.
  if (i.verified_at) out["scanVerifiedAt"] = iso_time(*i.verified_at);
  return out;
}

}  // namespace ilvara::server
