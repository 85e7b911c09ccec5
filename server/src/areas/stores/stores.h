// What other areas may ask of the stores area: the synchronisation worker's sign of life and the stores whose
// synchronisation keeps failing (the platform administrators' overview).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"

namespace ilvara::server::stores {

struct WorkerState {
  std::string status;  // "ok", "degraded" (connected stores failing), "running" (runs in progress)
  int64_t started_at = 0;
  std::optional<int64_t> finished_at;
  int64_t beat_at = 0;  // the last round of the worker
};
// nullopt when the worker never ran on this database.
std::optional<WorkerState> worker_state(db::Conn& c);

// Connected stores of this marketplace ("wb", "ozon") whose last synchronisation failed.
int64_t failing_stores(db::Conn& c, const std::string& source);

}  // namespace ilvara::server::stores
