// What other areas may ask of the accounts area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace ilvara::server::accounts {

struct NewUser {
  std::string tenant_id, email, password_hash, role;
  int64_t created_at;
};

// Stores a new account (inside the caller's transaction) and returns its id; nullopt when the address is
// already used by any account of any company.
std::optional<std::string> create_user(db::Conn& c, const NewUser& user);

// Makes exactly these accounts (by address) the platform administrators, at start: every other account loses
// the flag. Throws std::runtime_error naming the address when one is not an active account.
void set_platform_admins(db::Conn& c, const std::vector<std::string>& emails);

// The accounts and companies as the platform administrators see them (platform.cpp).
struct AccountRow {
  std::string id, email, tenant_id;
  bool platform_admin = false;
  bool removed = false;  // removed from its company by the owner
  std::optional<int64_t> disabled_at;  // suspended by a platform administrator since
  int64_t created_at = 0;
};
int64_t account_count(db::Conn& c);
// Oldest first.
std::vector<AccountRow> accounts_page(db::Conn& c, int64_t offset, int64_t limit);
std::optional<AccountRow> find_account(db::Conn& c, const std::string& id);
// Platform administrators who are not suspended.
int64_t active_platform_admins(db::Conn& c);
// Suspends the account from `at` (its sessions end at once, signing in is refused) or, with nullopt, lifts
// the suspension (sessions that ended stay ended). Inside the caller's transaction.
void set_suspended(db::Conn& c, const std::string& id, std::optional<int64_t> at);

struct CompanyRow {
  std::string id, name;
  int64_t created_at = 0;
  int64_t members = 0;  // active members
};
// Oldest first.
std::vector<CompanyRow> companies_page(db::Conn& c, int64_t offset, int64_t limit);

}  // namespace ilvara::server::accounts
