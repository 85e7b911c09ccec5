// What other areas may ask of the orders area.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace ilvara::server::orders {

struct Workload {
  int64_t open = 0, completed = 0;
};
// Orders of the company per assignee (demonstration orders left out): not packed, and packed.
std::map<std::string, Workload> workload_by_assignee(db::Conn& c, const std::string& tenant_id);

struct DueOrder {
  std::string id;
  int64_t due_at;
};
// Orders of the company that are not packed and whose deadline is at or before `until`.
std::vector<DueOrder> due_by(db::Conn& c, const std::string& tenant_id, int64_t until);

// What an issue shows of its order.
struct OrderFacts {
  std::string external_id, source, status;
  std::optional<std::string> connection_id, connection_name, assignee_id;
  std::optional<int64_t> due_at;
};
std::optional<OrderFacts> order_facts(db::Conn& c, const std::string& tenant_id, const std::string& order_id);

}  // namespace ilvara::server::orders
