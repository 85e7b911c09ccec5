#include "worker_pool.h"

#include <algorithm>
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
  std::size_t threads = 0;
  std::size_t idle = 0;  // threads waiting for a task
  std::size_t max_threads = 0;
};

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_threads) : state_(std::make_shared<State>()) {
  state_->max_threads = std::max(threads, max_threads);
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < threads; ++i) start_thread(state_);
}

// Each thread shares the state, so a thread that outlives the pool still finds it.
void WorkerPool::start_thread(const std::shared_ptr<State>& state) {
  ++state->threads;
  ++state->idle;  // free from its start: it takes the next task as soon as it runs
  std::thread([state] {
    for (bool first = true;; first = false) {
      std::function<void()> task;
      {
        std::unique_lock lock(state->mutex);
        if (!first) ++state->idle;
        state->ready.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
        --state->idle;
        if (state->stopping) return;
        task = std::move(state->tasks.front());
        state->tasks.pop_front();
      }
      task();
    }
  }).detach();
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
    // Every waiting task needs a thread that is free for it.
    if (state_->tasks.size() > state_->idle && state_->threads < state_->max_threads) start_thread(state_);
  }
  state_->ready.notify_one();
}

}  // namespace ilvara::host
