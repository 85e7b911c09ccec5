// Handlers of the issues area; rows in routes.cpp.
#pragma once

#include "areas/area.h"

namespace ilvara::server::issues {

using namespace areas;

Reply issues(Ctx&);
Reply issue_resolve(Ctx&);

}  // namespace ilvara::server::issues
