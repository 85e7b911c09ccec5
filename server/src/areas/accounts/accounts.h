// What other areas may ask of the accounts area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"

namespace ilvara::server::accounts {

struct NewUser {
  std::string tenant_id, email, password_hash, role;
  int64_t created_at;
};

// Stores a new account (inside the caller's transaction) and returns its id; nullopt when the address is
// already used by any account of any company.
std::optional<std::string> create_user(db::Conn& c, const NewUser& user);

}  // namespace ilvara::server::accounts
