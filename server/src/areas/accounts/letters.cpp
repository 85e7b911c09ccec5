// Letters: the password-reset letter and the reset itself, the address confirmation letter and its confirmation.
// A letter is a file in the outbox (common/outbox.h); its one-time token is stored hashed in mail_tokens.
#include <iostream>

#include "areas/accounts/handlers.h"
#include "areas/team/team.h"
#include "http/auth_guard.h"

namespace ilvara::server::accounts {

namespace {
// In milliseconds, like now_ms(): 30 minutes is 1,800,000. The letter texts below state both
// lifetimes in words, so a change here needs a change there.
constexpr int64_t kResetTtl = 30 * kMinute;
constexpr int64_t kVerifyTtl = 24 * 60 * kMinute;
constexpr char kAppLinkBase[] = "ilvara://localhost/";
}  // namespace

// Only the hash of the token goes to the table; the token itself leaves in the returned text, so a
// lost letter cannot be rebuilt from the database. The caller opens the write transaction before
// this call and commits after send_letter.
Letter prepare_letter(Ctx& ctx, const std::string& user_id, const std::string& email, const std::string& purpose) {
  Conn& c = *ctx.conn;
  std::string token = random_token();
  int64_t now = now_ms();
  bool reset = purpose == "reset";
  // A new letter makes the earlier ones of the same purpose useless.
  Stmt old(c, "UPDATE mail_tokens SET used_at = ? WHERE user_id = ? AND purpose = ? AND used_at IS NULL");
  // Retired tokens get the same used_at mark as spent ones, so the lookups in reset and
  // verification_confirm refuse both alike. If the transaction is not committed, the earlier
  // letters stay valid.
  old.bind(1, now).bind(2, user_id).bind(3, purpose).run();
  Stmt q(c,
         "INSERT INTO mail_tokens (token_hash, user_id, purpose, created_at, expires_at) VALUES (?,?,?,?,?)");
  q.bind(1, sha256_hex(token)).bind(2, user_id).bind(3, purpose).bind(4, now);
  q.bind(5, now + (reset ? kResetTtl : kVerifyTtl)).run();
  // The token sits behind the #, a part of the address that browsers do not send to the web
  // server.
  const std::string fragment = "#authAction=" + purpose + "&authToken=" + token;
  std::string link = ctx.env.cfg.public_url + "/" + fragment;
  // The same fragment in the desktop program's own scheme: its desktop entry opens such links.
  std::string app_link = std::string(kAppLinkBase) + fragment;
  std::string text;
  text += "To: " + email + "\n";
  text += std::string("Subject: ") + (reset ? "Ilvara: восстановление пароля" : "Ilvara: подтверждение почты") + "\n";
  text += "Date: " + iso_time(now) + "\n";
  text += "Action: " + purpose + "\n";
  text += "Token: " + token + "\n";
  text += "Link: " + link + "\n";
  text += "App-Link: " + app_link + "\n\n";
  if (reset) {
    text += "Здравствуйте!\n\nЧтобы задать новый пароль, откройте ссылку (она действует 30 минут):\n" + link +
            "\n\nВ программе Ilvara Control на этом компьютере:\n" + app_link +
            "\n\nИли вставьте этот код в поле «Код или ссылка из письма»:\n" + token +
            "\n\nПосле смены пароля все сеансы завершатся. Если вы не запрашивали восстановление, "
            "просто проигнорируйте письмо.\n";
  } else {
    text += "Здравствуйте!\n\nЧтобы подтвердить адрес, откройте ссылку (она действует 24 часа):\n" + link +
            "\n\nВ программе Ilvara Control на этом компьютере:\n" + app_link +
            "\n\nИли вставьте этот код в поле «Код или ссылка из письма»:\n" + token + "\n";
  }
  return {reset ? "password-reset" : "email-verification", email, text};
}

// The cause goes to stderr and the client gets only the general 503. fail does not return, so the
// caller never reaches its commit.
void send_letter(Ctx& ctx, const Letter& letter) {
  try {
    ctx.env.outbox.write(letter);
  } catch (const std::runtime_error& e) {
    std::cerr << "error: " << e.what() << std::endl;
    fail(503, "mail_unavailable", "Не удалось подготовить письмо. Изменения не сохранены, повторите попытку позже.");
  }
}

Reply forgot(Ctx& ctx) {
  Json body = ctx.body({"email"});
  std::string email = read_email(body);
  // This limit counts per client address. The next one counts per e-mail address and is taken
  // before the account lookup, so unknown addresses use it up just as known ones do; try_take
  // reports the refusal back, which lets the handler give its usual answer.
  ctx.env.throttle.take("forgot-ip:" + ctx.client_address(), 30, kLimitWindow);
  // The answer is the same whether the address exists or not; only the letter differs.
  if (!ctx.env.throttle.try_take("forgot-acct:" + email, 5, kLimitWindow)) return ok({{"ok", true}});
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Stmt q(c, "SELECT id FROM users WHERE email = ? AND removed_at IS NULL");
  q.bind(1, email);
  if (!q.step()) return ok({{"ok", true}});
  std::string user_id = q.text(0);
  Letter letter = prepare_letter(ctx, user_id, email, "reset");
  send_letter(ctx, letter);
  tx.commit();
  return ok({{"ok", true}});
}

// Works from the letter token alone, without a signed-in caller. Spending the token, storing the
// new hash, ending the sessions and the audit entry share one transaction, so they take effect
// together or not at all.
Reply reset(Ctx& ctx) {
  Json body = ctx.body({"token", "password", "?code"});
  std::string token = read_letter_token(body);
  std::string password = str(body, "password");
  check_new_password(password);
  auto code = read_code(body, "code");
  ctx.env.throttle.take("reset-ip:" + ctx.client_address(), 30, kLimitWindow);

  // Hashed before the write transaction opens, so that this work does not hold up other writers.
  std::string hash = hash_password(password);
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  // An unknown, spent or expired token, one of another purpose and one of a removed account all
  // give no row, and so the same answer. A token whose expires_at equals the current time is
  // already refused.
  Stmt q(c,
         "SELECT m.user_id, u.tenant_id, u.mfa_secret IS NOT NULL, u.email FROM mail_tokens m JOIN users u ON u.id = m.user_id "
         "WHERE m.token_hash = ? AND m.purpose = 'reset' AND m.used_at IS NULL AND m.expires_at > ? "
         "AND u.removed_at IS NULL");
  q.bind(1, sha256_hex(token)).bind(2, now_ms());
  if (!q.step()) fail(400, "invalid_token", "Ссылка для смены пароля недействительна или устарела. Запросите новое письмо.");
  std::string user_id = q.text(0), tenant_id = q.text(1), email = q.text(3);
  bool mfa = q.int64(2) != 0;
  // Only a wrong code is counted, not a missing one: the first attempt may be how the client
  // learns that a code is needed. Both refusals leave before the commit, so the letter token stays
  // unspent and can be sent again with a code.
  auto codes = ctx.env.throttle.failures("reset-acct:" + user_id, 10, kLimitWindow);
  if (mfa) {
    if (!code) fail(401, "mfa_required", "Для смены пароля нужен код из приложения-аутентификатора или резервный код.");
    if (!check_second_factor(ctx, user_id, *code)) {
      codes.failed();
      fail(401, "mfa_invalid", "Код не подошёл или уже использован.");
    }
  }
  int64_t now = now_ms();
  // Selects by user rather than by token hash, so no other open reset letter of this account
  // outlives the password change.
  Stmt used(c, "UPDATE mail_tokens SET used_at = ? WHERE user_id = ? AND purpose = 'reset' AND used_at IS NULL");
  used.bind(1, now).bind(2, user_id).run();
  Stmt upd(c, "UPDATE users SET password_hash = ? WHERE id = ?");
  upd.bind(1, hash).bind(2, user_id).run();
  http::end_sessions(c, user_id);
  team::audit_log(c, tenant_id, user_id, "account.password_reset", Json::object());
  tx.commit();
  // Comes after the commit, so a reset that fails leaves the lock in place. The key uses the
  // address from the users row, since the request carries none.
  ctx.env.throttle.clear("login-acct:" + email);  // a new password lifts a sign-in lock
  return ok({{"ok", true}});
}

Reply verification_request(Ctx& ctx) {
  // Called for its check alone: no members are allowed in this body, and the result is dropped.
  ctx.body({});
  const Caller& who = ctx.caller;
  // Answered ahead of the throttle, so an already confirmed account uses up no attempt and gets no
  // letter.
  if (who.email_verified) return ok({{"ok", true}, {"alreadyVerified", true}, {"mailDelivery", "local"}});
  ctx.env.throttle.take("verify-acct:" + who.user_id, 5, kLimitWindow);
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Letter letter = prepare_letter(ctx, who.user_id, who.email, "verify");
  send_letter(ctx, letter);
  tx.commit();
  return ok({{"ok", true}, {"mailDelivery", "local"}});
}

// The account comes from the token's row, not from ctx.caller. The token is marked used in the
// same transaction that sets email_verified, so opening the link a second time answers 400
// although the address is confirmed.
Reply verification_confirm(Ctx& ctx) {
  Json body = ctx.body({"token"});
  std::string token = read_letter_token(body);
  ctx.env.throttle.take("confirm-ip:" + ctx.client_address(), 30, kLimitWindow);
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Stmt q(c,
         "SELECT m.user_id, u.tenant_id FROM mail_tokens m JOIN users u ON u.id = m.user_id WHERE m.token_hash = ? "
         "AND m.purpose = 'verify' AND m.used_at IS NULL AND m.expires_at > ? AND u.removed_at IS NULL");
  q.bind(1, sha256_hex(token)).bind(2, now_ms());
  if (!q.step()) fail(400, "invalid_token", "Ссылка подтверждения недействительна или устарела. Запросите новое письмо.");
  std::string user_id = q.text(0), tenant_id = q.text(1);
  // Marking this one row is enough, because prepare_letter has already retired the earlier
  // confirmation letters.
  Stmt used(c, "UPDATE mail_tokens SET used_at = ? WHERE token_hash = ?");
  used.bind(1, now_ms()).bind(2, sha256_hex(token)).run();
  Stmt upd(c, "UPDATE users SET email_verified = 1 WHERE id = ?");
  upd.bind(1, user_id).run();
  team::audit_log(c, tenant_id, user_id, "account.email_verified", Json::object());
  tx.commit();
  return ok({{"ok", true}});
}

}  // namespace ilvara::server::accounts
