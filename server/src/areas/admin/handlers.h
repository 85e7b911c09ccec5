// Handlers of the platform administration area and what they share; rows in routes.cpp.
#pragma once

#include <optional>
#include <string>

#include "areas/area.h"

namespace ilvara::server::admin {

using namespace areas;

// Pages of the administrators' lists.
inline constexpr int64_t kPageSize = 50;

// overview.cpp
Reply operations(Ctx&);
Reply companies(Ctx&);
Reply users(Ctx&);
Reply audit(Ctx&);
// suspension.cpp
Reply suspend(Ctx&);
Reply restore(Ctx&);
// releases.cpp
Reply releases(Ctx&);
Reply release_verify(Ctx&);

// The administrators' journal (it belongs to no company), inside the caller's transaction.
void journal(Conn& c, const std::string& actor_id, const std::optional<std::string>& target_id,
             const std::string& action, const Json& details);

}  // namespace ilvara::server::admin
