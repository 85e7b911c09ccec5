// Notifications: the messenger settings and the delivery history (settings.cpp), the incidents of the store
// synchronisation (incidents.cpp, notifications.h), and the dispatcher that sends the notices (dispatcher.h).
#include "areas/notifications/handlers.h"

namespace ilvara::server::notifications {

void register_routes(Router& r) {
  const Access owner = Access::roles({http::Role::owner}, "Настройки уведомлений меняет владелец компании.");
  r.add("GET", "/notifications/sync-failures", http::managers(), sync_failures);
  r.add("GET", "/notifications/telegram", http::managers(), telegram_get);
  r.add("PUT", "/notifications/telegram", owner, telegram_put);
  r.add("DELETE", "/notifications/telegram", owner, telegram_delete);
  r.add("GET", "/notifications/deliveries", http::managers(), deliveries);
}

}  // namespace ilvara::server::notifications
