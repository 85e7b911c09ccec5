// Platform administration: the state of the service, every company and account, suspension of accounts, the
// administrators' journal and the registry of checked release installers. Only platform administrators
// signed in with the second factor reach it (the support desk of all companies is the support area's).
#include "areas/admin/handlers.h"

namespace ilvara::server::admin {

void register_routes(Router& r) {
  const Access& admins = http::platform_admins();
  r.add("GET", "/admin/operations", admins, operations);
  r.add("GET", "/admin/companies", admins, companies);
  r.add("GET", "/admin/users", admins, users);
  r.add("GET", "/admin/audit", admins, audit);
  r.add("POST", "/admin/users/{id}/suspend", admins, suspend);
  r.add("POST", "/admin/users/{id}/restore", admins, restore);
  r.add("GET", "/admin/releases", admins, releases);
  r.add("POST", "/admin/releases/verify", admins, release_verify);
}

}  // namespace ilvara::server::admin
