// Handlers of the warehouse area and the pieces they share; rows in routes.cpp.
#pragma once

#include <optional>
#include <string>

#include "areas/area.h"

namespace ilvara::server::warehouse {

using namespace areas;

// warehouses.cpp
Reply warehouses_list(Ctx&);
Reply warehouse_create(Ctx&);
Reply warehouse_patch(Ctx&);
Reply order_warehouse(Ctx&);
// card.cpp
Reply order_detail(Ctx&);
Reply order_history(Ctx&);
// codes.cpp
Reply code_register(Ctx&);
Reply order_scan(Ctx&);
// print_jobs.cpp
Reply print_job_create(Ctx&);
Reply print_job_submitted(Ctx&);
Reply print_job_failed(Ctx&);

// The order of the caller's company as the lists show it; 404 when there is none.
Json need_order(Conn& c, const Caller& who, const std::string& order_id);
// 403 unless the caller may work on the order: a managing role, or the member it is assigned to.
void need_may_act(const Caller& who, const Json& order);

// A code and a print job as the card shows them; the columns are those of kCodeColumns / kJobColumns.
extern const char* const kCodeColumns;
extern const char* const kJobColumns;
Json code_json(const Stmt& q);
Json job_json(const Stmt& q);

// A required text member: trimmed, `min`..`max` characters, no control characters.
std::string read_text(const Json& body, const char* name, size_t min, size_t max, const std::string& message);
// The Russian labels the history uses.
std::string code_kind_label(const std::string& kind);

}  // namespace ilvara::server::warehouse
