// Handlers of the notifications area; rows in routes.cpp.
#pragma once

#include "areas/area.h"

namespace ilvara::server::notifications {

using namespace areas;

// incidents.cpp
Reply sync_failures(Ctx&);
// settings.cpp
Reply telegram_get(Ctx&);
Reply telegram_put(Ctx&);
Reply telegram_delete(Ctx&);
Reply deliveries(Ctx&);

// The sealed bot token is bound to its company (common/bound_secret.h).
std::string token_binding(const std::string& tenant_id);

inline constexpr const char* kServerOff = "Отправка выключена на сервере.";
inline constexpr const char* kSendingOff = "Отправка отключена владельцем компании.";

}  // namespace ilvara::server::notifications
