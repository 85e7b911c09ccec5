// Handlers of the issues area; rows in routes.cpp.
#pragma once

#include "areas/area.h"

namespace ilvara::server::issues {

using namespace areas;

// issues.cpp
Reply issues(Ctx&);
Reply issue_resolve(Ctx&);
// plan.cpp
Reply assignment_plan(Ctx&);
Reply assignment_plan_apply(Ctx&);

}  // namespace ilvara::server::issues
