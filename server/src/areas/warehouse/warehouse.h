// What other areas may ask of the warehouse area: the order's history and whether it may be packed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"

namespace ilvara::server::warehouse {

// Adds an entry to the order's history inside the caller's transaction. `action` is the Russian text the order
// card shows as it is; marking codes never go in.
void note(db::Conn& c, const std::string& tenant_id, const std::string& order_id,
          const std::optional<std::string>& user_id, const std::string& action, int64_t at);

// Why the order may not be packed yet (a code not verified by a scan, a print job queued or submitted, whose
// label nobody has confirmed); nullopt when it may.
std::optional<std::string> packing_blocker(db::Conn& c, const std::string& tenant_id, const std::string& order_id);

}  // namespace ilvara::server::warehouse
