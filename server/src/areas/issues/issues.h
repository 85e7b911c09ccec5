// What other areas may ask of the issues area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"

namespace ilvara::server::issues {

// Called by the writes of orders that can make an issue begin (a new order, a new deadline, an order taken
// back from packed), inside their transaction, with the order's new status and deadline: when the order has an
// issue at that moment, its detection time is that moment. Issues that begin later, with the clock alone, are
// found when the list is read.
void note_order(db::Conn& c, const std::string& tenant_id, const std::string& order_id, const std::string& status,
                std::optional<int64_t> due_at, int64_t now);

// The number of open issues of the company at `now`, as the list would show them (read-only; the caller holds a
// read transaction).
int64_t open_count(db::Conn& c, const std::string& tenant_id, int64_t now);

}  // namespace ilvara::server::issues
