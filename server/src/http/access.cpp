/*
 * Turns role texts into bits and builds the access rules that routes share. A roles rule holds the
 * union of its roles' bits, and role_bit() maps a caller's role text to the bit tested against it.
 * The shared rules are built once, on first use, and handed out by reference.
 */
#include "http/access.h"

namespace ilvara::server::http {

uint8_t role_bit(std::string_view role) {
  if (role == "owner") return static_cast<uint8_t>(Role::owner);
  if (role == "manager") return static_cast<uint8_t>(Role::manager);
  if (role == "worker") return static_cast<uint8_t>(Role::worker);
  if (role == "viewer") return static_cast<uint8_t>(Role::viewer);
  // Zero overlaps no mask, so a roles rule refuses an unknown role.
  return 0;
}

Access Access::roles(std::initializer_list<Role> roles, std::string denial) {
  uint8_t mask = 0;
  // Owner 1 and manager 2 give mask 3; a worker's 4 has no bit in it and is refused.
  for (Role r : roles) mask |= static_cast<uint8_t>(r);
  return Access(Kind::roles, mask, std::move(denial));
}

std::string Access::describe() const {
  switch (kind_) {
    case Kind::unset: return "unset";
    case Kind::anonymous: return "anonymous";
    case Kind::signed_in: return "signed in";
    case Kind::roles: break;
    case Kind::platform_admin: return "platform admin";
  }
  std::string out;
  // The fixed order makes the text independent of the order given to roles().
  for (const char* name : {"owner", "manager", "worker", "viewer"})
    if (roles_ & role_bit(name)) out += (out.empty() ? "" : "+") + std::string(name);
  return out;
}

const Access& owner_only() {
  static const Access a = Access::roles({Role::owner}, "Действие доступно только владельцу компании.");
  return a;
}
const Access& managers() {
  static const Access a =
      Access::roles({Role::owner, Role::manager}, "Действие доступно только владельцу и менеджерам компании.");
  return a;
}
const Access& editors() {
  static const Access a =
      Access::roles({Role::owner, Role::manager, Role::worker}, "Наблюдатель может только просматривать данные.");
  return a;
}

const Access& platform_admins() {
  static const Access a = Access::platform_admin("Раздел доступен только администраторам платформы.");
  return a;
}

}  // namespace ilvara::server::http
