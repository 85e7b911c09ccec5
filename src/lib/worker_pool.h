// Threads for blocking printer and update work, so that the event thread never waits for a spooler
// or a server. Tasks still running when the pool goes away are abandoned, not awaited: closing the
// window must end the program even while a printer hangs.
//
// The work blocks on other machines rather than using the processor, so a task that finds every
// thread busy gets a thread of its own, up to a bound: a print service that hangs on two calls does
// not hold up a third.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace ilvara::host {

// The most threads the host's pool for print calls starts.
inline constexpr std::size_t kMaxPrintWorkers = 32;

class WorkerPool {
 public:
  // `threads` start at once; more are started while tasks wait, up to `max_threads` (at least
  // `threads`).
  explicit WorkerPool(std::size_t threads, std::size_t max_threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

 private:
  struct State;
  // With the state's mutex held.
  static void start_thread(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace ilvara::host
