// What other areas may ask of the orders area.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "db/connection.h"

namespace ilvara::server::orders {

// "Новый", "В сборке", "Собран" for new, picking, packed.
std::string status_label(const std::string& status);
// "Wildberries", "Ozon", "CSV", "Демо" for the source codes; another code as it is.
std::string source_label(const std::string& code);

struct Workload {
  int64_t open = 0, completed = 0;
};
// Orders of the company per assignee (demonstration orders left out): not packed, and packed.
std::map<std::string, Workload> workload_by_assignee(db::Conn& c, const std::string& tenant_id);

// What an issue shows of its order.
struct OrderFacts {
  std::string external_id, source, status;
  std::optional<std::string> connection_id, connection_name, assignee_id;
  std::optional<int64_t> due_at;
};
struct DueOrder {
  std::string id;
  int64_t due_at;
  OrderFacts facts;
};
// Orders of the company that are not packed and whose deadline is at or before `until`, nearest deadline first.
std::vector<DueOrder> due_by(db::Conn& c, const std::string& tenant_id, int64_t until);
// The same orders, one at a time, for as long as `visit` returns true: a reader that needs only the first few
// of a long queue stops there instead of loading all of them.
void each_due(db::Conn& c, const std::string& tenant_id, int64_t until,
              const std::function<bool(const DueOrder&)>& visit);

struct Deadline {
  std::string id;
  int64_t due_at;
};
// Every order of the company that has a deadline, whatever its status.
std::vector<Deadline> deadlines(db::Conn& c, const std::string& tenant_id);

// An order a shift plan may give to a worker, with the state the plan is computed from.
struct PlanOrder {
  std::string id, external_id, source, status;
  std::optional<std::string> connection_name;
  int64_t due_at, updated_at;
};
// Orders of one queue (demonstration or not) without an assignee, not packed, due at or before `until`; nearest
// deadline first, at most `limit`.
std::vector<PlanOrder> unassigned_due(db::Conn& c, const std::string& tenant_id, bool demo, int64_t until,
                                      int64_t limit);
// The orders of one queue that members still have to finish, per assignee: for each order the start of its
// picking (nullopt while it is new, or picking without a recorded start).
std::map<std::string, std::vector<std::optional<int64_t>>> open_by_assignee(db::Conn& c, const std::string& tenant_id,
                                                                            bool demo);
// Milliseconds from the start of picking to packing of the queue's latest packed orders (newest first, at most
// `limit`), over orders whose picking start was recorded.
std::vector<int64_t> picking_durations(db::Conn& c, const std::string& tenant_id, bool demo, int64_t limit);
// Gives the order to `assignee_id` only while it is exactly as `planned` saw it (status, deadline, last change)
// and has no assignee; false, and nothing changed, otherwise.
bool assign_if_unchanged(db::Conn& c, const std::string& tenant_id, const PlanOrder& planned,
                         const std::string& assignee_id, int64_t now);

// The order of the company as the lists show it (with its warehouse); 404 not_found when there is none.
Json order_record(db::Conn& c, const std::string& tenant_id, const std::string& id);
// What the order card adds to the record: `items` (the products with their quantities, [] for an order without
// stored products), `groupOrders` (the other assembly orders of its basket in its store: id, externalId, status)
// and `withdrawal` (null, or reason, text and at when the marketplace took the order back).
Json order_lines(db::Conn& c, const std::string& tenant_id, const std::string& id);
// Puts the order into a warehouse, or into none (nullopt).
void set_warehouse(db::Conn& c, const std::string& tenant_id, const std::string& id,
                   const std::optional<std::string>& warehouse_id, int64_t now);

}  // namespace ilvara::server::orders
