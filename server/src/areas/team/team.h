// What other areas may ask of the team area.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "db/connection.h"

namespace ilvara::server::team {

// Writes an audit entry inside the caller's transaction (marking codes, passwords and tokens never go in).
void audit_log(db::Conn& c, const std::string& tenant_id, const std::optional<std::string>& user_id,
               const std::string& action, const Json& details);

// The role of an active (not removed) member of the company; nullopt when there is none.
std::optional<std::string> active_member_role(db::Conn& c, const std::string& tenant_id, const std::string& user_id);

struct Member {
  std::string id, email;
};
// The address of every member of the company by id, removed members included (an old order or entry still names
// them).
std::map<std::string, std::string, std::less<>> member_emails(db::Conn& c, const std::string& tenant_id);

// Whether an order may be assigned to a member of this role (PATCH /orders/{id} refuses the others): every role
// but the viewer's.
inline bool assignable_role(const std::string& role) { return role != "viewer"; }

// Active members of the company with this role, oldest first.
std::vector<Member> active_members(db::Conn& c, const std::string& tenant_id, const std::string& role);

}  // namespace ilvara::server::team
