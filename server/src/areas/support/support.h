// What other areas may ask of the support area.
#pragma once

#include <cstdint>

#include "db/connection.h"

namespace ilvara::server::support {

// Open tickets of every company (the administrators' overview).
int64_t open_tickets(db::Conn& c);

}  // namespace ilvara::server::support
