// Issues: problems derived from order deadlines, listed for every member and resolved by the managing roles.
// Handlers and SQL in issues.cpp; the orders they concern are read through orders.h.
#include "areas/issues/handlers.h"

namespace ilvara::server::issues {

void register_routes(Router& r) {
  r.add("GET", "/issues", Access::signed_in(), issues);
  r.add("POST", "/issues/{id}/resolve", http::managers(), issue_resolve);
}

}  // namespace ilvara::server::issues
