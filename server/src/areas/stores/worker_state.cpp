// The synchronisation worker's sign of life, written by the scheduler at every round, and the failing stores.
#include "areas/stores/handlers.h"
#include "areas/stores/stores.h"

namespace ilvara::server::stores {

std::optional<WorkerState> worker_state(Conn& c) {
  Stmt q(c, "SELECT status, started_at, finished_at, beat_at FROM worker_heartbeat WHERE name = 'stores'");
  if (!q.step()) return std::nullopt;
  WorkerState w;
  w.status = q.text(0);
  w.started_at = q.int64(1);
  if (!q.is_null(2)) w.finished_at = q.int64(2);
  w.beat_at = q.int64(3);
  return w;
}

int64_t failing_stores(Conn& c, const std::string& source) {
  Stmt q(c, "SELECT COUNT(*) FROM stores WHERE secret IS NOT NULL AND archived = 0 AND failures > 0 AND source = ?");
  q.bind(1, source);
  q.step();
  return q.int64(0);
}

}  // namespace ilvara::server::stores
