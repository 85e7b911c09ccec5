// The bearer-token guard and the sessions it checks: "Authorization: Bearer <token>", of which only the
// SHA-256 is stored. Every way a member's sessions start or end goes through here.
#pragma once

#include <string>

#include "db/connection.h"
#include "http/context.h"

namespace ilvara::server::http {

// The member of a live session of an active account; 401 unauthorized otherwise.
Caller authenticate(db::Conn& c, const Request& req);

// A new session of the member (lifetime from the configuration); returns its token. `second_factor`: the
// member proved the second factor for it (platform administration needs that).
std::string open_session(Ctx& ctx, const std::string& user_id, bool second_factor = false);
// Ends every session of the member: a new password, a changed second factor, removal from the company,
// suspension by a platform administrator.
void end_sessions(db::Conn& c, const std::string& user_id);
// Ends every session of the member and opens a new one for this client (password and two-factor changes).
std::string restart_sessions(Ctx& ctx, const std::string& user_id, bool second_factor = false);
// Ends the caller's own session (sign-out).
void end_session(db::Conn& c, const Caller& caller);

}  // namespace ilvara::server::http
