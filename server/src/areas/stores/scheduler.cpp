/*
 * A background thread wakes about once a second, picks connected stores whose next_sync_at has
 * passed and hands them to Runs, which works on threads of its own. Each round claims its stores
 * and writes the heartbeat in one transaction, and starts the runs only after the commit. Runs is
 * shared with the manual synchronisation, so its counts include runs not started here. On shutdown
 * this thread ends first, then the runs get a few seconds.
 */
#include "areas/stores/scheduler.h"

#include <iostream>
#include <set>
#include <vector>

#include "areas/stores/handlers.h"
#include "areas/stores/schedule.h"
#include "areas/stores/sync.h"

namespace ilvara::server::stores {

namespace {
// Runs at a time for the whole service, and one at a time per company: a company whose marketplace answers
// slowly holds one run until its deadline, never every run of the service.
constexpr size_t kParallelRuns = 8;
constexpr int64_t kBeatEveryMs = 30 * 1000;
}

Scheduler::Scheduler(http::Env& env) : env_(env) {
  // Without a thread the destructor's joinable() is false; with one, tick() has at least one
  // source for its IN list.
  if (env.cfg.wb_api_url.empty() && env.cfg.ozon_api_url.empty()) return;  // nothing to synchronise with
  thread_ = std::thread([this] { run(); });
}

Scheduler::~Scheduler() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  Runs::get().drain(std::chrono::seconds(4));
}

void Scheduler::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // tick() runs without mu_, so the destructor can set stop_ during a slow round; the wait below
    // tests stop_ before sleeping.
    lock.unlock();
    try {
      tick();
    } catch (const std::exception& e) {
      std::cerr << "scheduler: " << e.what() << std::endl;
    }
    lock.lock();
    cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
  }
}

void Scheduler::tick() {
  Runs& runs = Runs::get();
  if (runs.active() >= kParallelRuns) return;
  std::string sources;
  for (const char* mp : {"wb", "ozon"})
    if (!peer_url(env_.cfg, mp).empty()) sources += std::string(sources.empty() ? "'" : ",'") + mp + "'";
  auto lease = env_.db.acquire();
  Conn& c = *lease;
  const int64_t now = now_ms();
  std::vector<std::string> due;
  {
    WriteTx tx(c);
    std::set<std::string> busy;  // companies with a run in progress
    for (const auto& id : runs.store_ids()) {
      Stmt t(c, "SELECT tenant_id FROM stores WHERE id = ?");
      t.bind(1, id);
      if (t.step()) busy.insert(t.text(0));
    }
    // With 6 runs active, 2 places are left; min keeps the unsigned subtraction from wrapping.
    const size_t free = kParallelRuns - std::min(kParallelRuns, runs.active());
    Stmt q(c, "SELECT id, tenant_id FROM stores WHERE secret IS NOT NULL AND next_sync_at <= ? AND source IN (" +
                  sources + ") ORDER BY next_sync_at LIMIT 1000");
    q.bind(1, now);
    // insert().second is false for a company with a run in progress and for one already picked in
    // this round.
    while (due.size() < free && q.step())
      if (!runs.running(q.text(0)) && busy.insert(q.text(1)).second) due.push_back(q.text(0));
    for (const auto& id : due) {
      Stmt u(c, "UPDATE stores SET next_sync_at = ? WHERE id = ?");
      // 105 s ahead: if the process dies during the run, the store falls due again by itself;
      // record() overwrites this time.
      u.bind(1, now + kSyncDeadlineMs + 60 * 1000).bind(2, id).run();
    }
    // The worker's sign of life for the administrators' overview, in the round's own transaction.
    Stmt failing(c, "SELECT COUNT(*) FROM stores WHERE secret IS NOT NULL AND archived = 0 AND failures > 0");
    failing.step();
    const std::string status =
        failing.int64(0) > 0 ? "degraded" : (!due.empty() || runs.active() > 0) ? "running" : "ok";
    const bool beat_now = status != beat_status_ || now - beat_at_ >= kBeatEveryMs;
    if (beat_now) {
      Stmt beat(c, "INSERT INTO worker_heartbeat (name, status, started_at, finished_at, beat_at) "
                   "VALUES ('stores', ?1, ?2, ?2, ?2) ON CONFLICT (name) DO UPDATE SET status = ?1, beat_at = ?2, "
                   "started_at = CASE WHEN status = 'running' THEN started_at ELSE ?2 END, "
                   "finished_at = CASE WHEN ?1 = 'running' THEN finished_at ELSE ?2 END");
      beat.bind(1, status).bind(2, now).run();
    }
    tx.commit();
    // Remembered only after the commit, so a failed round does not suppress the next beat.
    if (beat_now) {
      beat_status_ = status;
      beat_at_ = now;
    }
  }
  for (const auto& id : due) runs.start(env_, id);
}

}  // namespace ilvara::server::stores
