/*
 * Detached threads take tasks in posting order from one queue under a mutex; destroying the pool
 * drops the queued tasks and wakes the waiting threads to exit.
 */
#include "worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ilvara::host {

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
};

WorkerPool::WorkerPool(std::size_t threads) : state_(std::make_shared<State>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    // Each thread shares the state, so a thread that outlives the pool still finds it.
    std::thread([state = state_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(state->mutex);
          state->ready.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
          // Stopping is tested before the queue, so no further task starts once the destructor has
          // set it.
          if (state->stopping) return;
          task = std::move(state->tasks.front());
          state->tasks.pop_front();
        }
        // Runs with the mutex released, so a slow task blocks neither post nor the other threads.
        task();
      }
    }).detach();
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->tasks.clear();
  }
  state_->ready.notify_all();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->ready.notify_one();
}

}  // namespace ilvara::host
