// The accounts as the platform sees them: its administrators (named on the command line at every start,
// --platform-admin EMAIL), suspension of an account, and the pages of accounts and companies.
#include <stdexcept>

#include "areas/accounts/accounts.h"
#include "areas/accounts/handlers.h"
#include "http/auth_guard.h"

namespace ilvara::server::accounts {

// The given list replaces the earlier one: every flag is cleared first, then set again address by
// address, so an administrator left out of the list loses the right and an empty list leaves none.
// Everything happens in one write transaction whose commit comes last; a refused address throws
// before it, and no half-applied list is committed.
void set_platform_admins(Conn& c, const std::vector<std::string>& emails) {
  WriteTx tx(c);
  Stmt clear(c, "UPDATE users SET is_platform_admin = 0 WHERE is_platform_admin <> 0");
  clear.run();
  for (const std::string& given : emails) {
    const std::string email = lower(trim(given));
    if (!is_email(email)) throw std::runtime_error("--platform-admin " + given + ": not an e-mail address");
    Stmt q(c, "SELECT mfa_secret IS NOT NULL FROM users WHERE email = ? AND removed_at IS NULL");
    q.bind(1, email);
    if (!q.step())
      throw std::runtime_error("--platform-admin " + email +
                               ": no active account has this address; register it (and switch on two-factor "
                               "sign-in) first, then start the service with the option");
    // Without a second factor the password alone would enrol an authenticator and open the administration.
    if (q.int64(0) == 0)
      throw std::runtime_error("--platform-admin " + email +
                               ": the account has no two-factor sign-in; switch it on first, then start the "
                               "service with the option");
    Stmt u(c, "UPDATE users SET is_platform_admin = 1 WHERE email = ? AND removed_at IS NULL");
    u.bind(1, email).run();
  }
  tx.commit();
}

namespace {

// account_row reads these columns by position, so a change in their order or number must be made
// in both places. The trailing space lets callers append their WHERE or ORDER BY.
const char* kAccountColumns =
    "SELECT id, email, tenant_id, is_platform_admin, removed_at IS NOT NULL, disabled_at, created_at FROM users ";

// The statement must already stand on a row. disabled_at stays unset for NULL, and callers take
// that as "not suspended".
AccountRow account_row(Stmt& q) {
  AccountRow a;
  a.id = q.text(0);
  a.email = q.text(1);
  a.tenant_id = q.text(2);
  a.platform_admin = q.int64(3) != 0;
  a.removed = q.int64(4) != 0;
  if (!q.is_null(5)) a.disabled_at = q.int64(5);
  a.created_at = q.int64(6);
  return a;
}

// Meant for a COUNT(*) without GROUP BY, which yields one row even on an empty table; that is why
// the result of step is not looked at.
int64_t count(Conn& c, const char* sql) {
  Stmt q(c, sql);
  q.step();
  return q.int64(0);
}

}  // namespace

int64_t account_count(Conn& c) { return count(c, "SELECT COUNT(*) FROM users"); }

// Suspension of an administrator compares this with 1 inside its write transaction, so the number
// cannot go stale before the update.
int64_t active_platform_admins(Conn& c) {
  return count(c, "SELECT COUNT(*) FROM users WHERE is_platform_admin <> 0 AND disabled_at IS NULL "
                  "AND removed_at IS NULL");
}

std::vector<AccountRow> accounts_page(Conn& c, int64_t offset, int64_t limit) {
  // The id breaks ties between accounts created in the same millisecond; without it a row could
  // show up on two pages or on none. Limit 50 with offset 50 gives rows 51 to 100.
  Stmt q(c, std::string(kAccountColumns) + "ORDER BY created_at, id LIMIT ? OFFSET ?");
  q.bind(1, limit).bind(2, offset);
  std::vector<AccountRow> out;
  while (q.step()) out.push_back(account_row(q));
  return out;
}

// Removed and suspended accounts are found too; the caller has to look at the flags.
std::optional<AccountRow> find_account(Conn& c, const std::string& id) {
  Stmt q(c, std::string(kAccountColumns) + "WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  return account_row(q);
}

// A time suspends, nullopt writes NULL and restores. It opens no transaction of its own: the
// caller holds one, so that the mark and the end of the sessions are committed together.
void set_suspended(Conn& c, const std::string& id, std::optional<int64_t> at) {
  Stmt q(c, "UPDATE users SET disabled_at = ? WHERE id = ?");
  q.bind(1, at).bind(2, id).run();
  if (at) http::end_sessions(c, id);
}

std::vector<CompanyRow> companies_page(Conn& c, int64_t offset, int64_t limit) {
  // The subquery keeps a company whose users have all been removed on the list, with a count of 0.
  Stmt q(c, "SELECT t.id, t.name, t.created_at, "
            "(SELECT COUNT(*) FROM users u WHERE u.tenant_id = t.id AND u.removed_at IS NULL) "
            "FROM tenants t ORDER BY t.created_at, t.id LIMIT ? OFFSET ?");
  q.bind(1, limit).bind(2, offset);
  std::vector<CompanyRow> out;
  while (q.step()) out.push_back({q.text(0), q.text(1), q.int64(2), q.int64(3)});
  return out;
}

}  // namespace ilvara::server::accounts
