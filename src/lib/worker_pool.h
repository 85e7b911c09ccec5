// A fixed set of threads for blocking printer work, so that the event thread never waits for a
// spooler. Tasks still running when the pool goes away are abandoned, not awaited: closing the
// window must end the program even while a printer hangs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace ilvara::host {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ilvara::host
