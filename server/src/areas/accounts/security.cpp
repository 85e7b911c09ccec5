// Account security: the password change, the security overview and two-factor sign-in (set up, enable,
// disable), and the check of a second factor used by sign-in and the password reset as well.
#include <cstdio>

#include <sodium.h>

#include "areas/accounts/handlers.h"
#include "areas/team/team.h"
#include "http/auth_guard.h"

namespace ilvara::server::accounts {

namespace {

// How long a secret from mfa_setup waits for its first code; mfa_enable ignores the row from the
// moment of expiry on.
constexpr int64_t kMfaSetupTtl = 10 * kMinute;
constexpr int kRecoveryCodes = 10;

// Failed password and code checks of the security changes, 10 per account in the window.
http::FailureCount secure_failures(Ctx& ctx) {
  // The key holds the account and not the operation, so the password change and the three
  // two-factor handlers add to one count: six wrong passwords in mfa_setup and four wrong codes in
  // mfa_enable make ten.
  return ctx.env.throttle.failures("secure-acct:" + ctx.caller.user_id, 10, kLimitWindow);
}

// Account-security changes need the current password; a wrong one counts against the account's limit.
void require_current_password(Conn& c, const Caller& who, const std::string& password, http::FailureCount& failures) {
  // The caller is signed in, so the row is taken to exist and the result of step is not tested.
  Stmt q(c, "SELECT password_hash FROM users WHERE id = ?");
  q.bind(1, who.user_id);
  q.step();
  if (!verify_password(q.text(0), password)) {
    // Counted before fail, which does not return.
    failures.failed();
    fail(400, "invalid_password", "Текущий пароль указан неверно.");
  }
}

}  // namespace

// Accepts a six-digit code from the app or a recovery code, and spends it on success: the code's
// step or used_at is written here. Call it inside a write transaction, so that the spending is
// committed together with the change the code permits. An unknown account, or one without a
// secret, gives false.
bool check_second_factor(Ctx& ctx, const std::string& user_id, const std::string& code) {
  Conn& c = *ctx.conn;
  Stmt q(c, "SELECT mfa_secret, mfa_last_step FROM users WHERE id = ?");
  q.bind(1, user_id);
  if (!q.step() || q.is_null(0)) return false;
  auto secret = ctx.env.key.open(q.view(0));
  int64_t last_step = q.int64(1);
  // A secret that does not open points to the service key and not to the user's input, so it
  // throws instead of returning false, which callers count as a failed attempt.
  if (!secret) throw std::runtime_error("the two-factor secret cannot be decrypted with the service key");
  bool six_digits = code.size() == 6;
  for (char ch : code)
    if (ch < '0' || ch > '9') six_digits = false;
  if (six_digits) {
    // With a period of 30 seconds, second 1700000000 lies in step 56666666, so codes of steps
    // 56666665 to 56666667 are tried.
    int64_t step = static_cast<int64_t>(totp_step(now_ms() / 1000));
    bool matched = false;
    int64_t matched_step = 0;
    // One step of clock drift either way; every candidate is compared so the time does not depend on the match.
    for (int64_t s = step - 1; s <= step + 1; ++s) {
      // The comparison stands first in the condition, so it runs for each step whatever the other
      // tests say. The last_step test stops reuse: after a sign-in with step 100, only the code of
      // 101 can pass while the clock is still in step 100.
      if (equal_constant_time(hotp(*secret, static_cast<uint64_t>(s)), code) && s > last_step && !matched) {
        matched = true;
        matched_step = s;
      }
    }
    sodium_memzero(secret->data(), secret->size());
    if (!matched) return false;  // wrong, or already used (a code is never accepted twice)
    // The step of the code is stored, not that of the clock. A code of step 101 accepted during
    // step 100 thus closes 101 and everything before it.
    Stmt u(c, "UPDATE users SET mfa_last_step = ? WHERE id = ?");
    u.bind(1, matched_step).bind(2, user_id).run();
    return true;
  }
  sodium_memzero(secret->data(), secret->size());
  std::string norm = normalise_recovery(code);
  // Ten is the length mfa_enable gives a recovery code, not counting the hyphen it is shown with.
  if (norm.size() != 10) return false;
  // Finding and spending the code is one statement: a second use finds used_at set, changes no row
  // and returns false. The table holds keyed hashes, so the input goes through the same mac call,
  // with the same "recovery" label, as in mfa_enable.
  Stmt r(c, "UPDATE recovery_codes SET used_at = ? WHERE user_id = ? AND code_hash = ? AND used_at IS NULL");
  r.bind(1, now_ms()).bind(2, user_id).bind(3, ctx.env.key.mac("recovery", norm)).run();
  return c.changes() == 1;
}

// The current password is checked and the new one hashed before the write transaction, as hashing
// is slow and would hold the lock. The second factor is checked inside it, because that check
// writes: the spent code, the new hash and the restarted sessions are committed together.
Reply password_change(Ctx& ctx) {
  Json body = ctx.body({"currentPassword", "password", "?code"});
  std::string current = read_password(body, "currentPassword");
  std::string password = str(body, "password");
  check_new_password(password);
  auto code = read_code(body, "code");
  const Caller& who = ctx.caller;
  auto failures = secure_failures(ctx);
  Conn& c = *ctx.conn;
  require_current_password(c, who, current, failures);
  std::string new_hash = hash_password(password);
  WriteTx tx(c);
  if (who.mfa_enabled) {
    // A missing code is not counted as a failure: the answer tells the client to ask for one and
    // repeat the request.
    if (!code) fail(400, "mfa_required", "Введите код из приложения-аутентификатора или резервный код.");
    if (!check_second_factor(ctx, who.user_id, *code)) {
      failures.failed();
      fail(400, "mfa_invalid", "Код не подошёл или уже использован.");
    }
  }
  Stmt upd(c, "UPDATE users SET password_hash = ? WHERE id = ?");
  upd.bind(1, new_hash).bind(2, who.user_id).run();
  // With two-factor sign-in on, the code was just checked: the new session counts as opened with it.
  std::string token = http::restart_sessions(ctx, who.user_id, who.mfa_enabled);
  team::audit_log(c, who.tenant_id, who.user_id, "account.password_changed", Json::object());
  tx.commit();
  return ok({{"token", token}});
}

// The count of unused recovery codes is queried in any case but reported as 0 while two-factor
// sign-in is off. adminMfaRequired follows the administrator flag, the same one that makes
// mfa_disable refuse.
Reply security(Ctx& ctx) {
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  Stmt q(c, "SELECT COUNT(*) FROM recovery_codes WHERE user_id = ? AND used_at IS NULL");
  q.bind(1, who.user_id);
  q.step();
  return ok({{"email", who.email},
             {"emailVerified", who.email_verified},
             {"emailVerificationRequired", false},
             {"mailDelivery", "local"},
             {"mfaEnabled", who.mfa_enabled},
             {"adminMfaRequired", who.platform_admin},
             {"recoveryCodesRemaining", who.mfa_enabled ? q.int64(0) : 0}});
}

// First half of switching two-factor sign-in on. The secret goes to mfa_setups and users stays as
// it was, so an abandoned setup cannot lock anyone out; mfa_enable moves the secret over once a
// code proves that the app has it.
Reply mfa_setup(Ctx& ctx) {
  Json body = ctx.body({"password"});
  std::string password = read_password(body, "password");
  const Caller& who = ctx.caller;
  if (who.mfa_enabled) fail(409, "mfa_already_enabled", "Двухфакторная защита уже включена.");
  auto failures = secure_failures(ctx);
  Conn& c = *ctx.conn;
  require_current_password(c, who, password, failures);
  // 20 bytes are 160 bits, the output size of SHA-1; in base32 they make exactly 32 characters,
  // with no padding to carry into the URL.
  std::string secret(20, '\0');
  randombytes_buf(secret.data(), secret.size());
  int64_t expires = now_ms() + kMfaSetupTtl;
  WriteTx tx(c);
  // OR REPLACE, so that a new setup takes the place of one still pending.
  Stmt q(c, "INSERT OR REPLACE INTO mfa_setups (user_id, secret, expires_at) VALUES (?,?,?)");
  q.bind(1, who.user_id).bind_blob(2, ctx.env.key.seal(secret)).bind(3, expires).run();
  tx.commit();
  std::string b32 = base32_encode(secret);
  sodium_memzero(secret.data(), secret.size());
  std::string label = "Ilvara:";
  // Percent-encodes what could break the URL: "@" becomes "%40" and "+" becomes "%2B". The loop
  // variable is unsigned because a negative char would print as more than two hex digits. The
  // buffer holds the percent sign, two digits and the terminator.
  for (unsigned char ch : who.email) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_') {
      label.push_back(static_cast<char>(ch));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      label += buf;
    }
  }
  return ok({{"secret", b32},
             {"otpauthUrl", "otpauth://totp/" + label + "?secret=" + b32 + "&issuer=Ilvara&algorithm=SHA1&digits=6&period=30"},
             {"algorithm", "SHA1"},
             {"digits", 6},
             {"period", 30},
             {"expiresAt", iso_time(expires)}});
}

// Second half of the setup: a current code proves that the app holds the pending secret. Moving
// the secret to users, replacing the recovery codes and restarting the sessions are one
// transaction, so the account is never left with a secret but no recovery codes.
Reply mfa_enable(Ctx& ctx) {
  Json body = ctx.body({"code"});
  auto code = read_code(body, "code");
  const Caller& who = ctx.caller;
  if (who.mfa_enabled) fail(409, "mfa_already_enabled", "Двухфакторная защита уже включена.");
  auto failures = secure_failures(ctx);
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Stmt q(c, "SELECT secret FROM mfa_setups WHERE user_id = ? AND expires_at > ?");
  q.bind(1, who.user_id).bind(2, now_ms());
  if (!q.step())
    fail(409, "mfa_setup_required", "Настройка не начата или истекла. Начните подключение защиты заново.");
  // Kept in its sealed form, which goes to users unchanged; the opened copy serves the comparison
  // and is wiped straight after it.
  std::string sealed = q.text(0);
  auto secret = ctx.env.key.open(sealed);
  if (!secret) throw std::runtime_error("the pending two-factor secret cannot be decrypted");
  int64_t step = static_cast<int64_t>(totp_step(now_ms() / 1000));
  // Stays empty when no code came, which then counts as a wrong one. last_step plays no part here:
  // this secret has not been used for sign-in yet.
  std::optional<int64_t> matched;
  if (code)
    for (int64_t s = step - 1; s <= step + 1; ++s)
      if (equal_constant_time(hotp(*secret, static_cast<uint64_t>(s)), *code) && !matched) matched = s;
  sodium_memzero(secret->data(), secret->size());
  if (!matched) {
    failures.failed();
    fail(400, "mfa_invalid", "Код не подошёл. Проверьте время на телефоне и введите текущие 6 цифр.");
  }
  // The step of the enabling code is stored as used, so the same six digits cannot serve for a
  // sign-in right afterwards.
  Stmt upd(c, "UPDATE users SET mfa_secret = ?, mfa_last_step = ? WHERE id = ?");
  upd.bind_blob(1, sealed).bind(2, *matched).bind(3, who.user_id).run();
  Stmt del(c, "DELETE FROM mfa_setups WHERE user_id = ?");
  del.bind(1, who.user_id).run();
  Stmt clear(c, "DELETE FROM recovery_codes WHERE user_id = ?");
  clear.bind(1, who.user_id).run();
  Json codes = Json::array();
  for (int i = 0; i < kRecoveryCodes; ++i) {
    // Seven bytes give 56 bits and ten base32 characters take 50 of them, so each character kept
    // is fully random; six bytes would give just 48.
    unsigned char raw[7];
    randombytes_buf(raw, sizeof raw);
    std::string b = lower(base32_encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw))).substr(0, 10);
    Stmt ins(c, "INSERT OR IGNORE INTO recovery_codes (user_id, code_hash) VALUES (?,?)");
    // The hash is taken without the hyphen, the form check_second_factor compares. The readable
    // code leaves in this reply and is not stored, so it cannot be shown again.
    ins.bind(1, who.user_id).bind(2, ctx.env.key.mac("recovery", b)).run();
    codes.push_back(b.substr(0, 5) + "-" + b.substr(5));
  }
  std::string token = http::restart_sessions(ctx, who.user_id, true);  // a code was just checked
  team::audit_log(c, who.tenant_id, who.user_id, "account.mfa_enabled", Json::object());
  tx.commit();
  return ok({{"recoveryCodes", codes}, {"token", token}});
}

// Needs both the password and a second factor. An administrator is refused before either is
// checked, so the refusal costs no attempt and spends no code.
Reply mfa_disable(Ctx& ctx) {
  Json body = ctx.body({"password", "code"});
  std::string password = read_password(body, "password");
  auto code = read_code(body, "code");
  const Caller& who = ctx.caller;
  if (!who.mfa_enabled) fail(409, "mfa_not_enabled", "Двухфакторная защита не включена.");
  if (who.platform_admin)
    fail(403, "mfa_required_for_admin", "Для административного доступа двухфакторная защита обязательна.");
  auto failures = secure_failures(ctx);
  Conn& c = *ctx.conn;
  require_current_password(c, who, password, failures);
  WriteTx tx(c);
  if (!code || !check_second_factor(ctx, who.user_id, *code)) {
    failures.failed();
    fail(400, "mfa_invalid", "Код не подошёл или уже использован.");
  }
  // mfa_last_step keeps its old value: without a secret it is not consulted, and mfa_enable
  // overwrites it.
  Stmt upd(c, "UPDATE users SET mfa_secret = NULL WHERE id = ?");
  upd.bind(1, who.user_id).run();
  Stmt clear(c, "DELETE FROM recovery_codes WHERE user_id = ?");
  clear.bind(1, who.user_id).run();
  std::string token = http::restart_sessions(ctx, who.user_id);
  team::audit_log(c, who.tenant_id, who.user_id, "account.mfa_disabled", Json::object());
  tx.commit();
  return ok({{"token", token}});
}

}  // namespace ilvara::server::accounts
