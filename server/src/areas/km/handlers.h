// Handlers of the KM area and the pieces they share; rows in routes.cpp.
#pragma once

#include <optional>
#include <string>

#include "areas/area.h"
#include "areas/km/codes.h"

namespace ilvara::server::km {

using namespace areas;

inline constexpr int64_t kSessionTtl = 15 * 60 * 1000;

// print.cpp
Reply km_access(Ctx&);
Reply km_intents(Ctx&);
Reply km_preview(Ctx&);
Reply km_session(Ctx&);
Reply km_create(Ctx&);
Reply km_claim(Ctx&);
// outcomes.cpp
Reply km_result(Ctx&);
Reply km_reprint(Ctx&);
Reply km_verify(Ctx&);

// intents.cpp: a stored intent (the scan itself is never stored, only its keyed hash).
struct Intent {
  std::string id, state, session_id, settings, matrix, sha, user_id, scan_mac, request_id;
  int64_t created_at = 0;
  std::optional<int64_t> job_id, verified_at;
  std::optional<std::string> reprint_of, reason;
};
// Columns read_intent reads, in its order, up to "FROM km_intents ".
extern const char* const kIntentColumns;
Intent read_intent(const Stmt& q);
std::optional<Intent> find_intent(Conn& c, const std::string& tenant, const std::string& id);
Intent need_intent(Conn& c, const std::string& tenant, const std::string& id);  // 404 when there is none
// Stores a new intent, ready to claim, made by the caller; `draft` carries its session, settings, matrix and scan
// hash (and for a reprint the original and the reason). The package is kept with its digest.
Intent store_intent(Conn& c, const Caller& who, Intent draft, const std::string& request_id,
                    const std::string& package);
Json intent_summary(const Intent& i);  // the history form
Json intent_full(const Intent& i, bool created);

std::string read_uuid(const Json& body, const char* name);
std::string read_scan(const Json& body);
km::Settings read_settings_or_fail(const Json& body);  // 400 invalid_settings
void check_scan_or_fail(const std::string& scan);      // 400 km_invalid_scan
// The keyed hash the scan is kept as; a leading GS (a transmitted FNC1) does not change the code.
std::string scan_mac(const SecretKey& key, std::string_view scan);
// 409 km_session_expired unless the caller's own print session is live.
void check_session(Conn& c, const Caller& who, const std::string& session_id);
km::Matrix matrix_from_json(const std::string& text);

}  // namespace ilvara::server::km
