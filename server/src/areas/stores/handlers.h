// Handlers of the stores area and what they share; rows in routes.cpp.
#pragma once

#include <string>

#include "areas/area.h"

namespace ilvara::server::stores {

using namespace areas;

// How many stores of one marketplace may hold a key at the same time.
inline constexpr int64_t kStoreLimit = 5;

// manage.cpp (the marketplace code "wb" or "ozon" is bound into each row)
Reply list(Ctx&, const std::string& mp);
Reply add(Ctx&, const std::string& mp);
Reply change(Ctx&, const std::string& mp);
Reply disconnect(Ctx&, const std::string& mp);
// sync.cpp
Reply sync_now(Ctx&, const std::string& mp);
// label.cpp
Reply marketplace_label(Ctx&);

// The base address set for the marketplace; empty when its synchronisation is off.
const std::string& peer_url(const http::Config& cfg, const std::string& mp);
// The sealed key is bound to its company and store (common/bound_secret.h).
std::string key_binding(const std::string& tenant_id, const std::string& store_id);

}  // namespace ilvara::server::stores
