// Handlers of the support area (tickets of a company and the platform's support desk); rows in routes.cpp.
#pragma once

#include "areas/area.h"

namespace ilvara::server::support {

using namespace areas;

Reply tickets(Ctx&);
Reply ticket(Ctx&);
Reply ticket_create(Ctx&);
Reply ticket_message(Ctx&);
Reply ticket_close(Ctx&);

Reply desk_tickets(Ctx&);
Reply desk_ticket(Ctx&);
Reply desk_message(Ctx&);
Reply desk_close(Ctx&);

}  // namespace ilvara::server::support
