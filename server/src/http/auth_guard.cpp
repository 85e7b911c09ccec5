/*
 * Turns a bearer token into a Caller and maintains the sessions rows that this lookup reads. The
 * plain token leaves only as the return value of open_session; authenticate puts its hash in
 * Caller::token_hash, by which end_session and restart_sessions find the caller's own row again.
 * Nothing here begins a transaction, so steps that must hold together need one from the calling
 * code.
 */
#include "http/auth_guard.h"

#include "common/crypto.h"
#include "common/time.h"
#include "db/statement.h"
#include "http/errors.h"

namespace ilvara::server::http {

Caller authenticate(db::Conn& c, const Request& req) {
  const std::string header = req.header("Authorization");
  const std::string prefix = "Bearer ";
  auto deny = [] { fail(401, "unauthorized", "Сессия истекла или недействительна. Войдите снова."); };
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) deny();
  std::string token = header.substr(prefix.size());
  // Length and alphabet are checked before hashing, so a malformed token costs no query: 15
  // characters are refused here, 16 go on.
  if (token.size() < 16 || token.size() > 128) deny();
  for (char ch : token)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_'))
      deny();
  // An unknown token, an expired session and a removed or disabled account all yield no row, hence
  // the same 401. The column order must match the indexes read below.
  db::Stmt q(c,
         "SELECT u.id, u.tenant_id, t.name, u.email, u.role, u.email_verified, u.mfa_secret IS NOT NULL, "
         "u.is_platform_admin, s.second_factor FROM sessions s JOIN users u ON u.id = s.user_id "
         "JOIN tenants t ON t.id = u.tenant_id "
         "WHERE s.token_hash = ? AND s.expires_at > ? AND u.removed_at IS NULL AND u.disabled_at IS NULL");
  Caller caller;
  caller.token_hash = common::sha256_hex(token);
  q.bind(1, caller.token_hash).bind(2, common::now_ms());
  if (!q.step()) deny();
  caller.user_id = q.text(0);
  caller.tenant_id = q.text(1);
  caller.tenant_name = q.text(2);
  caller.email = q.text(3);
  caller.role = q.text(4);
  caller.email_verified = q.int64(5) != 0;
  caller.mfa_enabled = q.int64(6) != 0;
  caller.platform_admin = q.int64(7) != 0;
  caller.second_factor = q.int64(8) != 0;
  return caller;
}

std::string open_session(Ctx& ctx, const std::string& user_id, bool second_factor) {
  db::Conn& c = *ctx.conn;
  std::string token = common::random_token();
  int64_t now = common::now_ms();
  db::Stmt q(c, "INSERT INTO sessions (token_hash, user_id, created_at, expires_at, second_factor) VALUES (?,?,?,?,?)");
  q.bind(1, common::sha256_hex(token)).bind(2, user_id).bind(3, now);
  // The setting is in seconds, the column in milliseconds: the default 12 * 3600 adds 43,200,000.
  q.bind(4, now + ctx.env.cfg.session_ttl_seconds * 1000).bind(5, int64_t{second_factor ? 1 : 0}).run();
  // Clears only this member's expired rows; <= complements the > in authenticate, so a session
  // expiring exactly now is already dead.
  db::Stmt gc(c, "DELETE FROM sessions WHERE user_id = ? AND expires_at <= ?");
  gc.bind(1, user_id).bind(2, now).run();
  return token;
}

void end_sessions(db::Conn& c, const std::string& user_id) {
  db::Stmt q(c, "DELETE FROM sessions WHERE user_id = ?");
  q.bind(1, user_id).run();
}

std::string restart_sessions(Ctx& ctx, const std::string& user_id, bool second_factor) {
  // The caller was let in before this transaction began: if a reset, a removal or a suspension ended the
  // session since, it stays ended and no new one comes of it.
  db::Stmt live(*ctx.conn, "SELECT 1 FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? "
                           "AND s.user_id = ? AND u.removed_at IS NULL AND u.disabled_at IS NULL");
  live.bind(1, ctx.caller.token_hash).bind(2, user_id);
  if (!live.step()) fail(401, "unauthorized", "Сессия истекла или недействительна. Войдите снова.");
  // Must follow the check above, since this also deletes the caller's own row.
  end_sessions(*ctx.conn, user_id);
  return open_session(ctx, user_id, second_factor);
}

void end_session(db::Conn& c, const Caller& caller) {
  db::Stmt q(c, "DELETE FROM sessions WHERE token_hash = ?");
  q.bind(1, caller.token_hash).run();
}

}  // namespace ilvara::server::http
