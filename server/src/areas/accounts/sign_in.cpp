// Registration of a company with its owner, sign-in (with the second factor when it is on), sign-out, profile.
#include "areas/accounts/accounts.h"
#include "areas/accounts/handlers.h"
#include "areas/team/team.h"
#include "http/auth_guard.h"

namespace ilvara::server::accounts {

namespace {
// An unknown address and a wrong password get this same answer. Callers rely on it not returning.
void wrong_credentials() { fail(401, "invalid_credentials", "Неверный email или пароль."); }
}  // namespace

// Returns nullopt when the address is taken, also by a removed account, since the lookup does not
// filter on removed_at. The lookup and the insert are two statements, so the caller must hold the
// write transaction, as reg does, to keep another registration from slipping in between.
std::optional<std::string> create_user(Conn& c, const NewUser& user) {
  Stmt exists(c, "SELECT 1 FROM users WHERE email = ?");
  exists.bind(1, user.email);
  if (exists.step()) return std::nullopt;
  std::string id = new_uuid();
  Stmt ins(c, "INSERT INTO users (id, tenant_id, email, password_hash, role, created_at) VALUES (?,?,?,?,?,?)");
  ins.bind(1, id).bind(2, user.tenant_id).bind(3, user.email).bind(4, user.password_hash).bind(5, user.role);
  ins.bind(6, user.created_at).run();
  return id;
}

// Input is checked first, then the rate limit, then the slow hash, and only then is the write lock
// taken. The company, its owner, the session and the audit entry are written in one transaction,
// so a company without an owner is never committed.
Reply reg(Ctx& ctx) {
  Json body = ctx.body({"email", "password", "companyName"});
  std::string email = read_email(body);
  std::string password = str(body, "password");
  check_new_password(password);
  std::string company = trim(str(body, "companyName"));
  // Length is counted in characters, not bytes: a name of 100 Cyrillic letters takes 200 bytes and
  // still fits.
  size_t n = utf8_length(company);
  if (n < 2 || n > 100) invalid("Название компании должно содержать от 2 до 100 символов.");
  switch (common::name_fault(company)) {
    case common::TextFault::none: break;
    case common::TextFault::blank:
      invalid("Название компании не может состоять только из пробелов и невидимых символов.");
    default: invalid("Название компании не может содержать управляющие символы.");
  }
  // Stands after the body checks, so a mistyped form does not use up the allowance, and before the
  // hash, so a refused client costs no hashing.
  ctx.env.throttle.take("register-ip:" + ctx.client_address(), 500, 60 * kMinute);

  std::string hash = hash_password(password);  // before the write lock: hashing is slow on purpose
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  std::string tenant_id = new_uuid();
  int64_t now = now_ms();
  Stmt t(c, "INSERT INTO tenants (id, name, created_at) VALUES (?,?,?)");
  t.bind(1, tenant_id).bind(2, company).bind(3, now).run();
  // The company row is already inserted here; if the address is taken, fail leaves before the
  // commit and that row is not kept.
  auto user_id = create_user(c, {tenant_id, email, hash, "owner", now});
  if (!user_id) fail(409, "email_taken", "Этот адрес уже зарегистрирован. Войдите или восстановите пароль.");
  std::string token = http::open_session(ctx, *user_id);
  Letter letter = prepare_letter(ctx, *user_id, email, "verify");
  team::audit_log(c, tenant_id, *user_id, "company.registered", {{"companyName", company}, {"email", email}});
  send_letter(ctx, letter);
  tx.commit();
  return created({{"token", token},
                  {"role", "owner"},
                  {"user", {{"id", *user_id}, {"email", email}, {"emailVerified", false}}},
                  {"tenant", {{"id", tenant_id}, {"name", company}}}});
}

// The account is read twice: once without a lock for the slow password check, and once inside the
// write transaction that opens the session. Only when both readings are equal does it go on to the
// second factor and the session.
Reply login(Ctx& ctx) {
  Json body = ctx.body({"email", "password", "?code"});
  std::string email = read_email(body);
  std::string password = read_password(body, "password");
  auto code = read_code(body, "code");
  // Failures are counted twice: by client address, which slows one client trying many accounts,
  // and by account, which slows many clients trying one.
  auto by_address = ctx.env.throttle.failures("login-ip:" + ctx.client_address(), 50, kLimitWindow);
  auto by_account = ctx.env.throttle.failures("login-acct:" + email, 10, kLimitWindow);
  // Counts the failure on both counters before answering. The answer must throw: the code after
  // each refuse call assumes that control does not come back.
  auto refuse = [&](auto&& answer) {
    by_address.failed();
    by_account.failed();
    answer();
  };

  Conn& c = *ctx.conn;
  // What the password is checked against. It is read again in the transaction that opens the session: a
  // password change or reset, the second factor switched on, a removal or a suspension that came while the
  // (slow) check ran must not be followed by a session.
  struct Account {
    std::string user_id, hash, role, mfa_secret;
    bool removed = false, suspended = false;
    // Compares all fields, so a field added to this struct also becomes a reason to refuse when it
    // changes between the two readings.
    bool operator==(const Account&) const = default;
  };
  auto read_account = [&] {
    Account a;
    // Removed and suspended accounts are read as well, so that they can get their own answers
    // later. With no row the user_id stays empty, which marks an unknown address.
    Stmt q(c, "SELECT id, password_hash, role, removed_at IS NOT NULL, IFNULL(hex(mfa_secret), ''), "
              "disabled_at IS NOT NULL FROM users WHERE email = ?");
    q.bind(1, email);
    if (q.step()) {
      a.user_id = q.text(0);
      a.hash = q.text(1);
      a.role = q.text(2);
      a.removed = q.int64(3) != 0;
      a.mfa_secret = q.text(4);
      a.suspended = q.int64(5) != 0;
    }
    return a;
  };
  const Account checked = read_account();
  const std::string& user_id = checked.user_id;
  const std::string& role = checked.role;
  const bool mfa = !checked.mfa_secret.empty();
  auto check_standing = [&](const Account& a) {
    if (a.removed) fail(403, "account_disabled", "Доступ к аккаунту закрыт владельцем компании.");
    if (a.suspended)
      fail(403, "account_suspended", "Аккаунт заблокирован администратором платформы. Обратитесь в поддержку.");
  };
  if (user_id.empty()) {
    burn_password_check(password);  // the same time as a wrong password: no hint that the address exists
    refuse(wrong_credentials);
  }
  if (!verify_password(checked.hash, password)) refuse(wrong_credentials);
  // Asked only after the password has matched; otherwise anyone could learn from the answer that
  // an address belongs to a closed account.
  check_standing(checked);
  WriteTx tx(c);
  const Account now = read_account();
  // A removal or suspension gets its own answer, and a second factor switched on or replaced
  // meanwhile asks for a code. What remains, such as a new hash, a changed role or a second factor
  // switched off, ends in the general refusal. None of these count as failed attempts.
  if (now != checked) {
    check_standing(now);
    if (now.mfa_secret != checked.mfa_secret && !now.mfa_secret.empty())
      fail(401, "mfa_required", "Введите код из приложения-аутентификатора или резервный код.");
    wrong_credentials();  // the password it was checked against is no longer the account's
  }
  // The value from the first reading still holds, because the two readings were found equal.
  if (mfa) {
    // A missing code is not counted as a failure: a client may send the password alone, learn that
    // a code is needed and repeat the request with it.
    if (!code) fail(401, "mfa_required", "Введите код из приложения-аутентификатора или резервный код.");
    if (!check_second_factor(ctx, user_id, *code)) {
      tx.commit();  // nothing changed, but keep the transaction discipline
      refuse([] {
        fail(401, "mfa_invalid",
             "Код не подошёл или уже использован. Введите новый код из приложения или резервный код.");
      });
    }
  }
  std::string token = http::open_session(ctx, user_id, mfa);
  tx.commit();
  // Cleared only after the commit, so a sign-in that breaks off keeps its count. The address
  // counter stays, otherwise signing in to one's own account would reset the limit on guesses at
  // others.
  by_account.clear();
  return ok({{"token", token}, {"role", role}});
}

Reply logout(Ctx& ctx) {
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  http::end_session(c, ctx.caller);
  tx.commit();
  return ok({{"ok", true}});
}

// Answers from what the guard has put into the caller, without a query of its own; only the server
// time is read here.
Reply me(Ctx& ctx) {
  const Caller& c = ctx.caller;
  return ok({{"role", c.role},
             {"user", {{"id", c.user_id}, {"email", c.email}, {"emailVerified", c.email_verified}}},
             {"tenant", {{"id", c.tenant_id}, {"name", c.tenant_name}}},
             {"access", {{"serverTime", iso_time(now_ms())}}},
             {"isPlatformAdmin", c.platform_admin}});
}

}  // namespace ilvara::server::accounts
