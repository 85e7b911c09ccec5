// Team: the company's members (added by the owner with a first password, removed and restored), their
// workload over the orders, and the audit trail. Handlers in members.cpp and audit.cpp; members are rows of
// the users table (accounts.h creates them), workload counts come from orders.h.
#include "areas/team/handlers.h"

namespace ilvara::server::team {

void register_routes(Router& r) {
  r.add("GET", "/members", http::managers(), members);
  r.add("GET", "/members/removed", http::owner_only(), members_removed);
  r.add("GET", "/members/workload", http::managers(), members_workload);
  r.add("POST", "/members", http::owner_only(), member_create);
  r.add("DELETE", "/members/{id}", http::owner_only(), member_delete);
  r.add("POST", "/members/{id}/restore", http::owner_only(), member_restore);
  r.add("GET", "/audit", http::managers(), audit);
}

}  // namespace ilvara::server::team
