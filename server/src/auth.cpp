// Accounts: registration, sign-in with a second factor, sessions, letters, password and two-factor changes.
#include <cstdio>

#include <sodium.h>

#include "app.h"

namespace ilvara::server {

namespace {

// Durations here are in milliseconds, the unit of now_ms().
constexpr int64_t kMinute = 60 * 1000;
// The letters written in prepare_letter state these two lifetimes in words, 30 minutes and 24
// hours, so the text has to change with the values.
constexpr int64_t kResetTtl = 30 * kMinute;
constexpr int64_t kVerifyTtl = 24 * 60 * kMinute;
constexpr int64_t kMfaSetupTtl = 10 * kMinute;
constexpr int64_t kLimitWindow = 15 * kMinute;
constexpr int kRecoveryCodes = 10;

// at() throws when the key is absent, so use this for fields the handler lists as required;
// opt_str looks for the key first.
std::string str(const Json& body, const char* name) {
  const Json& v = body.at(name);
  if (!v.is_string()) invalid(std::string("Поле «") + name + "» должно быть строкой.");
  return v.get<std::string>();
}

// An absent field and an explicit null mean the same here; a value of another type is still
// rejected by str.
std::optional<std::string> opt_str(const Json& body, const char* name) {
  if (!body.contains(name) || body.at(name).is_null()) return std::nullopt;
  return str(body, name);
}

std::string read_email(const Json& body) {
  std::string email = lower(trim(str(body, "email")));
  if (!is_email(email)) invalid("Укажите корректный адрес электронной почты.");
  return email;
}

// Length is counted in characters, not bytes: twelve Cyrillic letters take 24 bytes and just reach
// the minimum.
void check_new_password(const std::string& password) {
  size_t n = utf8_length(password);
  if (n < 12 || n > 128) invalid("Пароль должен содержать от 12 до 128 символов.");
}

// For passwords being checked, not set: the minimum is one character, so a short wrong entry is
// answered as a wrong password and not as a malformed one.
std::string read_password(const Json& body, const char* name) {
  std::string p = str(body, name);
  if (p.empty() || utf8_length(p) > 128) invalid("Пароль должен содержать от 1 до 128 символов.");
  return p;
}

// A blank code counts as none, so login answers it with mfa_required and not with mfa_invalid. The
// limit of 80 is in bytes and leaves room for the dashes and spaces that normalise_recovery drops.
std::optional<std::string> read_code(const Json& body, const char* name) {
  auto code = opt_str(body, name);
  if (!code) return std::nullopt;
  std::string t = trim(*code);
  if (t.empty()) return std::nullopt;
  if (t.size() > 80) invalid("Код должен содержать не больше 80 символов.");
  return t;
}

// The letter token: 16 to 512 characters of the base64url alphabet.
std::string read_letter_token(const Json& body) {
  std::string t = trim(str(body, "token"));
  bool ok = t.size() >= 16 && t.size() <= 512;
  for (char c : t)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      ok = false;
  if (!ok) fail(400, "invalid_token", "Ссылка или код из письма недействительны. Запросите новое письмо.");
  return t;
}

// Login gives this one answer both for an unknown address and for a wrong password.
void wrong_credentials() { fail(401, "invalid_credentials", "Неверный email или пароль."); }

// Brings a typed recovery code to the form hashed in mfa_enable: "ABCDE-FGH23" becomes
// "abcdefgh23". A change here must be matched there, or issued codes stop working.
std::string normalise_recovery(const std::string& code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return out;
}

Json user_profile(const Caller& c) {
  return {{"id", c.user_id}, {"email", c.email}, {"emailVerified", c.email_verified}};
}

}  // namespace

// Only the hash of the token is stored, so the returned value cannot be read back later. Callers
// run this inside their own transaction, which ties the session to the change that led to it.
std::string App::new_session(Conn& c, const std::string& user_id) {
  std::string token = random_token();
  int64_t now = now_ms();
  Stmt q(c, "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?,?,?,?)");
  q.bind(1, sha256_hex(token)).bind(2, user_id).bind(3, now).bind(4, now + cfg_.session_ttl_seconds * 1000);
  q.run();
  // Expired sessions are cleared for this user only, each time that user gets a new one.
  Stmt gc(c, "DELETE FROM sessions WHERE user_id = ? AND expires_at <= ?");
  gc.bind(1, user_id).bind(2, now).run();
  return token;
}

// A successful check also uses the code up: it saves the matched step or marks the recovery code.
// That write is part of the caller's transaction, so the caller must commit for the code to stay
// used.
bool App::check_second_factor(Conn& c, const std::string& user_id, const std::string& code) {
  Stmt q(c, "SELECT mfa_secret, mfa_last_step FROM users WHERE id = ?");
  q.bind(1, user_id);
  if (!q.step() || q.is_null(0)) return false;
  auto secret = key_.open(q.view(0));
  int64_t last_step = q.int64(1);
  // An unreadable secret raises an exception instead of returning false, so callers do not count
  // it as a wrong code against the user.
  if (!secret) throw std::runtime_error("the two-factor secret cannot be decrypted with the service key");
  // The form of the code picks the path. Six digits are tried only against the authenticator
  // secret; everything else is tried as a recovery code, which has ten characters and so cannot be
  // mistaken for one.
  bool six_digits = code.size() == 6;
  for (char ch : code)
    if (ch < '0' || ch > '9') six_digits = false;
  if (six_digits) {
    // With the 30-second period announced by mfa_setup, second 1000 falls in step 33, so steps 32,
    // 33 and 34 are tried.
    int64_t step = static_cast<int64_t>(totp_step(now_ms() / 1000));
    bool matched = false;
    int64_t matched_step = 0;
    // One step of clock drift either way; every candidate is compared so the time does not depend on the match.
    for (int64_t s = step - 1; s <= step + 1; ++s) {
      // The comparison stands first because && would skip it if an earlier condition were false.
      // The step must also be later than the last one accepted: after step 33 was used, codes of
      // 32 and 33 fail and 34 can still pass.
      if (equal_constant_time(hotp(*secret, static_cast<uint64_t>(s)), code) && s > last_step && !matched) {
        matched = true;
        matched_step = s;
      }
    }
    // The opened secret is wiped here, before either return of this branch; the recovery path
    // wipes it separately below.
    sodium_memzero(secret->data(), secret->size());
    if (!matched) return false;  // wrong, or already used (a code is never accepted twice)
    // The matched step is stored, not the current one. If a fast phone sent the code of step 34
    // during step 33, storing 33 would let the same code pass again.
    Stmt u(c, "UPDATE users SET mfa_last_step = ? WHERE id = ?");
    u.bind(1, matched_step).bind(2, user_id).run();
    return true;
  }
  sodium_memzero(secret->data(), secret->size());
  std::string norm = normalise_recovery(code);
  if (norm.size() != 10) return false;
  // Finding the code and marking it used are one statement, so there is no gap in which it could
  // be spent twice. One changed row means an unused code matched; zero means it was unknown or
  // already spent.
  Stmt r(c, "UPDATE recovery_codes SET used_at = ? WHERE user_id = ? AND code_hash = ? AND used_at IS NULL");
  r.bind(1, now_ms()).bind(2, user_id).bind(3, key_.mac("recovery", norm)).run();
  return c.changes() == 1;
}

// Stores the token and builds the text but sends nothing. Callers write the letter to the outbox
// after their commit, so no letter goes out with a token that was never saved.
App::Letter App::prepare_letter(Conn& c, const std::string& user_id, const std::string& email,
                                const std::string& purpose) {
  std::string token = random_token();
  int64_t now = now_ms();
  // Any purpose other than "reset" gets the lifetime and text of the verification letter.
  bool reset = purpose == "reset";
  // A new letter makes the earlier ones of the same purpose useless.
  Stmt old(c, "UPDATE mail_tokens SET used_at = ? WHERE user_id = ? AND purpose = ? AND used_at IS NULL");
  old.bind(1, now).bind(2, user_id).bind(3, purpose).run();
  Stmt q(c,
         "INSERT INTO mail_tokens (token_hash, user_id, purpose, created_at, expires_at) VALUES (?,?,?,?,?)");
  q.bind(1, sha256_hex(token)).bind(2, user_id).bind(3, purpose).bind(4, now).bind(5, now + (reset ? kResetTtl : kVerifyTtl));
  q.run();
  // The token follows the '#', a part of the address that browsers keep to themselves and do not
  // send in the page request.
  std::string link = cfg_.public_url + "/#authAction=" + purpose + "&authToken=" + token;
  std::string text;
  text += "To: " + email + "\n";
  text += std::string("Subject: ") + (reset ? "Ilvara: восстановление пароля" : "Ilvara: подтверждение почты") + "\n";
  text += "Date: " + iso_time(now) + "\n";
  text += "Action: " + purpose + "\n";
  text += "Token: " + token + "\n";
  text += "Link: " + link + "\n\n";
  if (reset) {
    text += "Здравствуйте!\n\nЧтобы задать новый пароль, откройте ссылку (она действует 30 минут):\n" + link +
            "\n\nИли вставьте этот код в поле «Код или ссылка из письма»:\n" + token +
            "\n\nПосле смены пароля все сеансы завершатся. Если вы не запрашивали восстановление, "
            "просто проигнорируйте письмо.\n";
  } else {
    text += "Здравствуйте!\n\nЧтобы подтвердить адрес, откройте ссылку (она действует 24 часа):\n" + link +
            "\n\nИли вставьте этот код в поле «Код или ссылка из письма»:\n" + token + "\n";
  }
  return {reset ? "password-reset" : "email-verification", email, text};
}

Json App::reg(Ctx& ctx) {
  Json body = ctx.body({"email", "password", "companyName"});
  std::string email = read_email(body);
  std::string password = str(body, "password");
  check_new_password(password);
  std::string company = trim(str(body, "companyName"));
  size_t n = utf8_length(company);
  if (n < 2 || n > 100) invalid("Название компании должно содержать от 2 до 100 символов.");
  // The bytes are read as unsigned because UTF-8 bytes of Cyrillic letters are 0x80 and above; as
  // signed char they would be negative, fall below 0x20 and reject a valid name.
  for (unsigned char ch : company)
    if (ch < 0x20 || ch == 0x7f) invalid("Название компании не может содержать управляющие символы.");
  // The limiter check and the count are separate calls. Here each attempt with valid fields is
  // counted, whether or not it succeeds, up to 500 an hour per address.
  rate_limit("register-ip:" + ctx.client_address(), 500, 60 * kMinute);
  limiter_.record("register-ip:" + ctx.client_address());

  std::string hash = hash_password(password);  // before the write lock: hashing is slow on purpose
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  // Checked in the same transaction as the inserts, so the address cannot be taken in between.
  // Company, owner, session, letter token and audit entry are then committed together or not at
  // all.
  Stmt exists(c, "SELECT 1 FROM users WHERE email = ?");
  exists.bind(1, email);
  if (exists.step()) fail(409, "email_taken", "Этот адрес уже зарегистрирован. Войдите или восстановите пароль.");
  std::string tenant_id = new_uuid(), user_id = new_uuid();
  int64_t now = now_ms();
  Stmt t(c, "INSERT INTO tenants (id, name, created_at) VALUES (?,?,?)");
  t.bind(1, tenant_id).bind(2, company).bind(3, now).run();
  Stmt u(c,
         "INSERT INTO users (id, tenant_id, email, password_hash, role, created_at) VALUES (?,?,?,?, 'owner', ?)");
  u.bind(1, user_id).bind(2, tenant_id).bind(3, email).bind(4, hash).bind(5, now).run();
  std::string token = new_session(c, user_id);
  Letter letter = prepare_letter(c, user_id, email, "verify");
  audit_log(c, tenant_id, user_id, "company.registered", {{"companyName", company}, {"email", email}});
  tx.commit();
  outbox_.write(letter.kind, letter.to, letter.text);
  ctx.status = 201;
  return {{"token", token},
          {"role", "owner"},
          {"user", {{"id", user_id}, {"email", email}, {"emailVerified", false}}},
          {"tenant", {{"id", tenant_id}, {"name", company}}}};
}

Json App::login(Ctx& ctx) {
  Json body = ctx.body({"email", "password", "?code"});
  std::string email = read_email(body);
  std::string password = read_password(body, "password");
  auto code = read_code(body, "code");
  // Failures count twice, by client address and by account: 50 and 10 in 15 minutes. The account
  // key uses the typed email, so unknown addresses reach the limit just as real ones do.
  const std::string ip_key = "login-ip:" + ctx.client_address(), acct_key = "login-acct:" + email;
  rate_limit(ip_key, 50, kLimitWindow);
  rate_limit(acct_key, 10, kLimitWindow);

  Conn& c = *ctx.conn;
  std::string user_id, hash, role;
  bool removed = false, mfa = false;
  {
    // The values are copied out and the statement ends with this block, before the slow password
    // check and the write transaction begin.
    Stmt q(c, "SELECT id, password_hash, role, removed_at IS NOT NULL, mfa_secret IS NOT NULL FROM users "
                    "WHERE email = ?");
    q.bind(1, email);
    if (q.step()) {
      user_id = q.text(0);
      hash = q.text(1);
      role = q.text(2);
      removed = q.int64(3) != 0;
      mfa = q.int64(4) != 0;
    }
  }
  if (user_id.empty()) {
    // An unknown address also goes through a password check call, the same two counters and the
    // same answer as a wrong password.
    burn_password_check(password);
    limiter_.record(ip_key);
    limiter_.record(acct_key);
    wrong_credentials();
  }
  if (!verify_password(hash, password)) {
    limiter_.record(ip_key);
    limiter_.record(acct_key);
    wrong_credentials();
  }
  // Tested after the password, so only someone who knows it learns that the account is closed.
  if (removed) fail(403, "account_disabled", "Доступ к аккаунту закрыт владельцем компании.");
  Tx tx(c, true);
  if (mfa) {
    // A missing code is not counted as a failure, since a client may send the password first and
    // ask for the code after this answer.
    if (!code) fail(401, "mfa_required", "Введите код из приложения-аутентификатора или резервный код.");
    if (!check_second_factor(c, user_id, *code)) {
      tx.commit();  // nothing changed, but keep the transaction discipline
      limiter_.record(ip_key);
      limiter_.record(acct_key);
      fail(401, "mfa_invalid", "Код не подошёл или уже использован. Введите новый код из приложения или резервный код.");
    }
  }
  std::string token = new_session(c, user_id);
  tx.commit();
  // Cleared only after the second factor has passed, so a right password with wrong codes keeps
  // adding up to the limit. The counter of the client address is left as it is.
  limiter_.clear(acct_key);
  return {{"token", token}, {"role", role}};
}

Json App::logout(Ctx& ctx) {
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  // Ends only the session that made the request; the user's other sessions stay open.
  Stmt q(c, "DELETE FROM sessions WHERE token_hash = ?");
  q.bind(1, ctx.caller.token_hash).run();
  tx.commit();
  return {{"ok", true}};
}

Json App::me(Ctx& ctx) {
  const Caller& c = ctx.caller;
  return {{"role", c.role},
          {"user", user_profile(c)},
          {"tenant", {{"id", c.tenant_id}, {"name", c.tenant_name}}},
          {"access", {{"serverTime", iso_time(now_ms())}}},
          {"isPlatformAdmin", c.platform_admin}};
}

Json App::forgot(Ctx& ctx) {
  Json body = ctx.body({"email"});
  std::string email = read_email(body);
  const std::string ip_key = "forgot-ip:" + ctx.client_address(), acct_key = "forgot-acct:" + email;
  rate_limit(ip_key, 30, kLimitWindow);
  limiter_.record(ip_key);
  // The answer is the same whether the address exists or not; only the letter differs.
  if (limiter_.over(acct_key, 5, kLimitWindow)) return {{"ok", true}};
  // Counted before the lookup, so unknown addresses are limited too. Past five letters in the
  // window the reply above is still ok, because an error there would differ from the usual answer.
  limiter_.record(acct_key);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Stmt q(c, "SELECT id FROM users WHERE email = ? AND removed_at IS NULL");
  q.bind(1, email);
  if (!q.step()) return {{"ok", true}};
  std::string user_id = q.text(0);
  Letter letter = prepare_letter(c, user_id, email, "reset");
  tx.commit();
  outbox_.write(letter.kind, letter.to, letter.text);
  return {{"ok", true}};
}

Json App::reset(Ctx& ctx) {
  Json body = ctx.body({"token", "password", "?code"});
  std::string token = read_letter_token(body);
  std::string password = str(body, "password");
  check_new_password(password);
  auto code = read_code(body, "code");
  const std::string ip_key = "reset-ip:" + ctx.client_address();
  rate_limit(ip_key, 30, kLimitWindow);
  limiter_.record(ip_key);

  // Hashed before the transaction starts, as in registration, so that the write lock is not held
  // during slow work.
  std::string hash = hash_password(password);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  // A token that is unknown, used, expired, meant for verification or owned by a removed user
  // finds no row, and all these cases get one answer.
  Stmt q(c,
         "SELECT m.user_id, u.tenant_id, u.mfa_secret IS NOT NULL, u.email FROM mail_tokens m JOIN users u ON u.id = m.user_id "
         "WHERE m.token_hash = ? AND m.purpose = 'reset' AND m.used_at IS NULL AND m.expires_at > ? "
         "AND u.removed_at IS NULL");
  q.bind(1, sha256_hex(token)).bind(2, now_ms());
  if (!q.step()) fail(400, "invalid_token", "Ссылка для смены пароля недействительна или устарела. Запросите новое письмо.");
  std::string user_id = q.text(0), tenant_id = q.text(1), email = q.text(3);
  bool mfa = q.int64(2) != 0;
  const std::string acct_key = "reset-acct:" + user_id;
  // This limit can be applied only now, since the token is what reveals the user. Only wrong
  // second-factor codes add to it.
  rate_limit(acct_key, 10, kLimitWindow);
  if (mfa) {
    // The token is not marked used until the second factor passes, so after a missing or wrong
    // code the same letter can be tried again.
    if (!code) fail(401, "mfa_required", "Для смены пароля нужен код из приложения-аутентификатора или резервный код.");
    if (!check_second_factor(c, user_id, *code)) {
      limiter_.record(acct_key);
      fail(401, "mfa_invalid", "Код не подошёл или уже использован.");
    }
  }
  int64_t now = now_ms();
  // Uses up every open reset token of the user, not just the one presented.
  Stmt used(c, "UPDATE mail_tokens SET used_at = ? WHERE user_id = ? AND purpose = 'reset' AND used_at IS NULL");
  used.bind(1, now).bind(2, user_id).run();
  Stmt upd(c, "UPDATE users SET password_hash = ? WHERE id = ?");
  upd.bind(1, hash).bind(2, user_id).run();
  // All sessions end and no new one is made here, so the user has to sign in with the new
  // password.
  Stmt end(c, "DELETE FROM sessions WHERE user_id = ?");
  end.bind(1, user_id).run();
  audit_log(c, tenant_id, user_id, "account.password_reset", Json::object());
  tx.commit();
  // The key must be spelled exactly as login builds it; the stored email fits because registration
  // saved it through read_email.
  limiter_.clear("login-acct:" + email);  // a new password lifts a sign-in lock
  return {{"ok", true}};
}

Json App::verification_request(Ctx& ctx) {
  ctx.body({});
  const Caller& who = ctx.caller;
  // An already verified address gets no letter and uses up none of the five attempts.
  if (who.email_verified) return {{"ok", true}, {"alreadyVerified", true}, {"mailDelivery", "local"}};
  rate_limit("verify-acct:" + who.user_id, 5, kLimitWindow);
  limiter_.record("verify-acct:" + who.user_id);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Letter letter = prepare_letter(c, who.user_id, who.email, "verify");
  tx.commit();
  outbox_.write(letter.kind, letter.to, letter.text);
  return {{"ok", true}, {"mailDelivery", "local"}};
}

Json App::verification_confirm(Ctx& ctx) {
  Json body = ctx.body({"token"});
  std::string token = read_letter_token(body);
  // Limited by client address because the request itself carries nothing but the token.
  rate_limit("confirm-ip:" + ctx.client_address(), 30, kLimitWindow);
  limiter_.record("confirm-ip:" + ctx.client_address());
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Stmt q(c,
         "SELECT m.user_id, u.tenant_id FROM mail_tokens m JOIN users u ON u.id = m.user_id WHERE m.token_hash = ? "
         "AND m.purpose = 'verify' AND m.used_at IS NULL AND m.expires_at > ? AND u.removed_at IS NULL");
  q.bind(1, sha256_hex(token)).bind(2, now_ms());
  if (!q.step()) fail(400, "invalid_token", "Ссылка подтверждения недействительна или устарела. Запросите новое письмо.");
  std::string user_id = q.text(0), tenant_id = q.text(1);
  Stmt used(c, "UPDATE mail_tokens SET used_at = ? WHERE token_hash = ?");
  used.bind(1, now_ms()).bind(2, sha256_hex(token)).run();
  Stmt upd(c, "UPDATE users SET email_verified = 1 WHERE id = ?");
  upd.bind(1, user_id).run();
  audit_log(c, tenant_id, user_id, "account.email_verified", Json::object());
  tx.commit();
  return {{"ok", true}};
}

// Account-security changes need the current password; a wrong one counts against the account's limit.
void App::require_current_password(Conn& c, const Caller& who, const std::string& password) {
  // This only records failures; callers run rate_limit on the same key first. The key is shared by
  // password change and two-factor setup, enabling and disabling, so wrong entries in all of them
  // add up to one limit of ten.
  Stmt q(c, "SELECT password_hash FROM users WHERE id = ?");
  q.bind(1, who.user_id);
  q.step();
  if (!verify_password(q.text(0), password)) {
    limiter_.record("secure-acct:" + who.user_id);
    fail(400, "invalid_password", "Текущий пароль указан неверно.");
  }
}

Json App::password_change(Ctx& ctx) {
  Json body = ctx.body({"currentPassword", "password", "?code"});
  std::string current = read_password(body, "currentPassword");
  std::string password = str(body, "password");
  check_new_password(password);
  auto code = read_code(body, "code");
  const Caller& who = ctx.caller;
  rate_limit("secure-acct:" + who.user_id, 10, kLimitWindow);
  Conn& c = *ctx.conn;
  // The password check and the new hash both come before the write transaction, which then stays
  // short.
  require_current_password(c, who, current);
  std::string new_hash = hash_password(password);
  Tx tx(c, true);
  if (who.mfa_enabled) {
    if (!code) fail(400, "mfa_required", "Введите код из приложения-аутентификатора или резервный код.");
    if (!check_second_factor(c, who.user_id, *code)) {
      limiter_.record("secure-acct:" + who.user_id);
      fail(400, "mfa_invalid", "Код не подошёл или уже использован.");
    }
  }
  Stmt upd(c, "UPDATE users SET password_hash = ? WHERE id = ?");
  upd.bind(1, new_hash).bind(2, who.user_id).run();
  // Deletes the caller's own session too, so the client must switch to the returned token.
  // new_session has to come after this line, or its row would be deleted with the rest.
  Stmt end(c, "DELETE FROM sessions WHERE user_id = ?");
  end.bind(1, who.user_id).run();
  std::string token = new_session(c, who.user_id);
  audit_log(c, who.tenant_id, who.user_id, "account.password_changed", Json::object());
  tx.commit();
  return {{"token", token}};
}

Json App::security(Ctx& ctx) {
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  Stmt q(c, "SELECT COUNT(*) FROM recovery_codes WHERE user_id = ? AND used_at IS NULL");
  q.bind(1, who.user_id);
  q.step();
  // The number of recovery codes is reported as 0 while two-factor protection is off, whatever the
  // count found.
  return {{"email", who.email},
          {"emailVerified", who.email_verified},
          {"emailVerificationRequired", false},
          {"mailDelivery", "local"},
          {"mfaEnabled", who.mfa_enabled},
          {"adminMfaRequired", who.platform_admin},
          {"recoveryCodesRemaining", who.mfa_enabled ? q.int64(0) : 0}};
}

Json App::mfa_setup(Ctx& ctx) {
  Json body = ctx.body({"password"});
  std::string password = read_password(body, "password");
  const Caller& who = ctx.caller;
  if (who.mfa_enabled) fail(409, "mfa_already_enabled", "Двухфакторная защита уже включена.");
  rate_limit("secure-acct:" + who.user_id, 10, kLimitWindow);
  Conn& c = *ctx.conn;
  require_current_password(c, who, password);
  // 20 bytes are 160 bits, which make exactly 32 base32 characters, so the text needs no padding.
  std::string secret(20, '\0');
  randombytes_buf(secret.data(), secret.size());
  int64_t expires = now_ms() + kMfaSetupTtl;
  Tx tx(c, true);
  // The sealed secret waits in mfa_setups, and starting again replaces it. The users row is
  // untouched until mfa_enable has seen a valid code, so an abandoned setup cannot lock anyone
  // out.
  Stmt q(c, "INSERT OR REPLACE INTO mfa_setups (user_id, secret, expires_at) VALUES (?,?,?)");
  q.bind(1, who.user_id).bind_blob(2, key_.seal(secret)).bind(3, expires).run();
  tx.commit();
  std::string b32 = base32_encode(secret);
  sodium_memzero(secret.data(), secret.size());
  std::string label = "Ilvara:";
  for (unsigned char ch : who.email) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_') {
      label.push_back(static_cast<char>(ch));
    } else {
      // Other bytes are percent-encoded for the address: '@' becomes "%40". The buffer holds the
      // percent sign, two hex digits and the final zero, and the unsigned byte keeps the output to
      // two digits.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      label += buf;
    }
  }
  return {{"secret", b32},
          {"otpauthUrl", "otpauth://totp/" + label + "?secret=" + b32 + "&issuer=Ilvara&algorithm=SHA1&digits=6&period=30"},
          {"algorithm", "SHA1"},
          {"digits", 6},
          {"period", 30},
          {"expiresAt", iso_time(expires)}};
}

Json App::mfa_enable(Ctx& ctx) {
  Json body = ctx.body({"code"});
  auto code = read_code(body, "code");
  const Caller& who = ctx.caller;
  if (who.mfa_enabled) fail(409, "mfa_already_enabled", "Двухфакторная защита уже включена.");
  rate_limit("secure-acct:" + who.user_id, 10, kLimitWindow);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  // An expired setup is treated like one that was never started.
  Stmt q(c, "SELECT secret FROM mfa_setups WHERE user_id = ? AND expires_at > ?");
  q.bind(1, who.user_id).bind(2, now_ms());
  if (!q.step())
    fail(409, "mfa_setup_required", "Настройка не начата или истекла. Начните подключение защиты заново.");
  std::string sealed = q.text(0);
  auto secret = key_.open(sealed);
  if (!secret) throw std::runtime_error("the pending two-factor secret cannot be decrypted");
  int64_t step = static_cast<int64_t>(totp_step(now_ms() / 1000));
  // No last used step is checked here, because this secret has not yet been accepted for anything.
  // A missing code leaves `matched` empty and gets the same answer as a wrong one.
  std::optional<int64_t> matched;
  if (code)
    for (int64_t s = step - 1; s <= step + 1; ++s)
      if (equal_constant_time(hotp(*secret, static_cast<uint64_t>(s)), *code) && !matched) matched = s;
  sodium_memzero(secret->data(), secret->size());
  if (!matched) {
    limiter_.record("secure-acct:" + who.user_id);
    fail(400, "mfa_invalid", "Код не подошёл. Проверьте время на телефоне и введите текущие 6 цифр.");
  }
  // The sealed value moves over unchanged. Saving the matched step with it means the code that
  // enabled protection cannot be used again to sign in.
  Stmt upd(c, "UPDATE users SET mfa_secret = ?, mfa_last_step = ? WHERE id = ?");
  upd.bind_blob(1, sealed).bind(2, *matched).bind(3, who.user_id).run();
  Stmt del(c, "DELETE FROM mfa_setups WHERE user_id = ?");
  del.bind(1, who.user_id).run();
  Stmt clear(c, "DELETE FROM recovery_codes WHERE user_id = ?");
  clear.bind(1, who.user_id).run();
  Json codes = Json::array();
  for (int i = 0; i < kRecoveryCodes; ++i) {
    unsigned char raw[7];
    randombytes_buf(raw, sizeof raw);
    // Seven bytes are 56 bits, and the ten characters kept use the first 50, so each is fully
    // random. Lower case without a dash is the form normalise_recovery produces.
    std::string b = lower(base32_encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw))).substr(0, 10);
    Stmt ins(c, "INSERT OR IGNORE INTO recovery_codes (user_id, code_hash) VALUES (?,?)");
    ins.bind(1, who.user_id).bind(2, key_.mac("recovery", b)).run();
    // The dash is only for reading, as in "abcde-fgh23". The table keeps just the keyed hash, so
    // this reply is the one time the codes are shown.
    codes.push_back(b.substr(0, 5) + "-" + b.substr(5));
  }
  // Ends sessions opened without a second factor, then issues a fresh one to the caller.
  Stmt end(c, "DELETE FROM sessions WHERE user_id = ?");
  end.bind(1, who.user_id).run();
  std::string token = new_session(c, who.user_id);
  audit_log(c, who.tenant_id, who.user_id, "account.mfa_enabled", Json::object());
  tx.commit();
  return {{"recoveryCodes", codes}, {"token", token}};
}

Json App::mfa_disable(Ctx& ctx) {
  Json body = ctx.body({"password", "code"});
  std::string password = read_password(body, "password");
  auto code = read_code(body, "code");
  const Caller& who = ctx.caller;
  if (!who.mfa_enabled) fail(409, "mfa_not_enabled", "Двухфакторная защита не включена.");
  if (who.platform_admin)
    fail(403, "mfa_required_for_admin", "Для административного доступа двухфакторная защита обязательна.");
  rate_limit("secure-acct:" + who.user_id, 10, kLimitWindow);
  Conn& c = *ctx.conn;
  require_current_password(c, who, password);
  Tx tx(c, true);
  // A blank code counts as a failed attempt here, unlike in login.
  if (!code || !check_second_factor(c, who.user_id, *code)) {
    limiter_.record("secure-acct:" + who.user_id);
    fail(400, "mfa_invalid", "Код не подошёл или уже использован.");
  }
  // mfa_last_step may keep its old value, since mfa_enable overwrites it together with the next
  // secret.
  Stmt upd(c, "UPDATE users SET mfa_secret = NULL WHERE id = ?");
  upd.bind(1, who.user_id).run();
  Stmt clear(c, "DELETE FROM recovery_codes WHERE user_id = ?");
  clear.bind(1, who.user_id).run();
  Stmt end(c, "DELETE FROM sessions WHERE user_id = ?");
  end.bind(1, who.user_id).run();
  std::string token = new_session(c, who.user_id);
  audit_log(c, who.tenant_id, who.user_id, "account.mfa_disabled", Json::object());
  tx.commit();
  return {{"token", token}};
}

}  // namespace ilvara::server
