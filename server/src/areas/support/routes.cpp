// Support: a company's written channel to the platform's support (owners and managers), and the same
// tickets as the support desk of the platform administrators, who answer and close but never open one.
#include "areas/support/handlers.h"

namespace ilvara::server::support {

void register_routes(Router& r) {
  r.add("GET", "/support/tickets", http::managers(), tickets);
  r.add("POST", "/support/tickets", http::managers(), ticket_create);
  r.add("GET", "/support/tickets/{id}", http::managers(), ticket);
  r.add("POST", "/support/tickets/{id}/messages", http::managers(), ticket_message);
  r.add("POST", "/support/tickets/{id}/close", http::managers(), ticket_close);

  r.add("GET", "/admin/support/tickets", http::platform_admins(), desk_tickets);
  r.add("GET", "/admin/support/tickets/{id}", http::platform_admins(), desk_ticket);
  r.add("POST", "/admin/support/tickets/{id}/messages", http::platform_admins(), desk_message);
  r.add("POST", "/admin/support/tickets/{id}/close", http::platform_admins(), desk_close);
}

}  // namespace ilvara::server::support
