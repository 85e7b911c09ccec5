// Issues: problems derived from order deadlines, listed for every member and resolved by the managing roles
// (issues.cpp), and the shift plan that hands the urgent unassigned orders to workers (plan.cpp, its arithmetic
// in plan_model.cpp). The orders are read and assigned through orders.h, the workers found through team.h.
#include "areas/issues/handlers.h"

namespace ilvara::server::issues {

void register_routes(Router& r) {
  r.add("GET", "/issues", Access::signed_in(), issues);
  r.add("POST", "/issues/{id}/resolve", http::managers(), issue_resolve);
  r.add("GET", "/issues/assignment-plan", http::managers(), assignment_plan);
  r.add("POST", "/issues/assignment-plan", http::managers(), assignment_plan_apply);
}

}  // namespace ilvara::server::issues
