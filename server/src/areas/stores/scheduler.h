// Synchronises connected stores at their nextSyncAt, in a thread of its own, a few stores at a time. A store
// is claimed (its nextSyncAt moved past the run's deadline) before its run starts, so it is picked once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "http/context.h"

namespace ilvara::server::stores {

class Scheduler {
 public:
  explicit Scheduler(http::Env& env);
  // Stops picking stores and waits a little for the runs in progress.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

 private:
  void run();
  void tick();
  http::Env& env_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  // The last sign of life written (tick() only, on the scheduler's thread): an unchanged state is written
  // again only every kBeatEveryMs, not at every round.
  std::string beat_status_;
  int64_t beat_at_ = 0;
  std::thread thread_;
};

}  // namespace ilvara::server::stores
