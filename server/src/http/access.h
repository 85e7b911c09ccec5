// Who may call a route: anyone, any signed-in member, or members of some roles. Every route row carries one;
// checks that depend on the data (the creator of a row, the assignee of an order) stay in the handlers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ilvara::server::http {

enum class Role : uint8_t { owner = 1, manager = 2, worker = 4, viewer = 8 };
// The role stored for a member ("owner", ...); 0 for an unknown text.
uint8_t role_bit(std::string_view role);

class Access {
 public:
  // platform_admin: a platform administrator whose session was opened with the second factor, whatever
  // their role in their own company.
  enum class Kind { unset, anonymous, signed_in, roles, platform_admin };

  Access() = default;  // unset: a route registered like this is a fault the access table test reports
  static Access anonymous() { return Access(Kind::anonymous, 0, ""); }
  static Access signed_in() { return Access(Kind::signed_in, 0, ""); }
  // `denial` is the message of the 403 for the other roles.
  static Access roles(std::initializer_list<Role> roles, std::string denial);
  static Access platform_admin(std::string denial) { return Access(Kind::platform_admin, 0, std::move(denial)); }

  Kind kind() const { return kind_; }
  uint8_t role_mask() const { return roles_; }
  // For role rules; the platform administrators' rule is checked by the router against the whole caller.
  bool allows(std::string_view role) const { return kind_ != Kind::roles || (roles_ & role_bit(role)) != 0; }
  const std::string& denial() const { return denial_; }
  // "anonymous", "signed in", "owner+manager": for the route list and test reports.
  std::string describe() const;
  bool operator==(const Access& o) const { return kind_ == o.kind_ && roles_ == o.roles_; }

 private:
  Access(Kind k, uint8_t roles, std::string denial) : kind_(k), roles_(roles), denial_(std::move(denial)) {}
  Kind kind_ = Kind::unset;
  uint8_t roles_ = 0;
  std::string denial_;
};

// The rules of this service's routes.
const Access& owner_only();   // managing members
const Access& managers();     // owner and manager
const Access& editors();      // everyone but viewers
const Access& platform_admins();  // platform administrators signed in with the second factor

}  // namespace ilvara::server::http
