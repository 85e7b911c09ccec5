// Handlers of the team area (members, workload, audit trail); rows in routes.cpp.
#pragma once

#include "areas/area.h"

namespace ilvara::server::team {

using namespace areas;

Reply members(Ctx&);
Reply members_removed(Ctx&);
Reply members_workload(Ctx&);
Reply member_create(Ctx&);
Reply member_delete(Ctx&);
Reply member_restore(Ctx&);
Reply audit(Ctx&);

}  // namespace ilvara::server::team
