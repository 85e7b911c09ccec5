// Print intents as stored, their JSON forms, and the checks that every KM route shares.
#include "areas/km/handlers.h"

namespace ilvara::server::km {

// read_intent reads by position, so a column added or moved here must be moved there as well. The
// text ends in a space because callers append their WHERE directly.
const char* const kIntentColumns =
    "id, created_at, state, job_id, reprint_of, scan_verified_at, session_id, settings, matrix, payload_sha256, "
    "reason, user_id, scan_mac, request_id FROM km_intents ";

// Expects a statement already stepped onto a row. Settings and matrix stay JSON text here;
// intent_full parses them.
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

// The tenant is part of the condition, so an id that belongs to another tenant looks the same as
// one that does not exist.
std::optional<Intent> find_intent(Conn& c, const std::string& tenant, const std::string& id) {
  Stmt q(c, std::string("SELECT ") + kIntentColumns + "WHERE tenant_id = ? AND id = ?");
  q.bind(1, tenant).bind(2, id);
  if (!q.step()) return std::nullopt;
  return read_intent(q);
}

Intent need_intent(Conn& c, const std::string& tenant, const std::string& id) {
  auto i = find_intent(c, tenant, id);
  // Relies on fail not returning: the dereference below needs a value.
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

// `created` tells a new intent from a repeated request, for which km_reprint passes false.
Json intent_full(const Intent& i, bool created) {
  Json j = intent_summary(i);
  j["created"] = created;
  j["settings"] = Json::parse(i.settings);
  j["matrix"] = Json::parse(i.matrix);
  return j;
}

// Overwrites the draft's id, time, state, digest and user, whatever the caller had set. It opens
// no transaction of its own; km_reprint calls it inside one so that the intent and its audit entry
// are committed together.
Intent store_intent(Conn& c, const Caller& who, Intent i, const std::string& request_id,
                    const std::string& package) {
  i.id = new_uuid();
  i.created_at = now_ms();
  i.state = "ready";
  // The digest covers exactly the bytes stored as the payload below, so the two must come from the
  // same string.
  i.sha = sha256_hex(package);
  i.user_id = who.user_id;
  // The state is written as a literal here and set on the returned Intent above; both have to
  // agree.
  Stmt ins(c,
           "INSERT INTO km_intents (id, tenant_id, user_id, session_id, request_id, scan_mac, reprint_of, reason, "
           "settings, matrix, payload, payload_sha256, state, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?, 'ready', ?)");
  ins.bind(1, i.id).bind(2, who.tenant_id).bind(3, who.user_id).bind(4, i.session_id).bind(5, request_id);
  ins.bind(6, i.scan_mac).bind(7, i.reprint_of).bind(8, i.reason).bind(9, i.settings).bind(10, i.matrix);
  ins.bind_blob(11, package).bind(12, i.sha).bind(13, i.created_at).run();
  return i;
}

std::string read_uuid(const Json& body, const char* name) {
  const Json& v = body.at(name);
  if (!v.is_string() || !is_uuid(v.get<std::string>()))
    invalid(std::string("Поле «") + name + "» должно быть идентификатором UUID.");
  // Lower case makes ids that differ only in letter case compare equal as text, for example in the
  // request_id lookup.
  return lower(v.get<std::string>());
}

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
  if (!scan.empty() && scan.front() == km::kGs) scan.remove_prefix(1);
  return key.mac("km-scan", scan);
}

void check_session(Conn& c, const Caller& who, const std::string& session_id) {
  Stmt q(c, "SELECT expires_at FROM km_sessions WHERE id = ? AND tenant_id = ? AND user_id = ?");
  q.bind(1, session_id).bind(2, who.tenant_id).bind(3, who.user_id);
  // The column is read only after step has found a row. An unknown session, another user's session
  // and an expired one get the same answer, and a session whose expiry equals the current time
  // already counts as expired.
  if (!q.step() || q.int64(0) <= now_ms())
    fail(409, "km_session_expired", "Сессия печати истекла или не найдена. Включите автопечать заново.");
}

// The reverse of matrix_json; height is not read because the symbol is square.
km::Matrix matrix_from_json(const std::string& text) {
  Json j = Json::parse(text);
  km::Matrix m;
  m.size = j.at("width").get<int>();
  for (const auto& v : j.at("modules")) m.modules.push_back(static_cast<unsigned char>(v.get<int>()));
  return m;
}

}  // namespace ilvara::server::km
