#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "worker_pool.h"

namespace ilvara::host {
namespace {

// Closing the window must end the program even while a printer call hangs: the pool does not
// wait for running work, and work that has not started yet never starts.
TEST(worker_pool, going_away_abandons_running_work_and_drops_queued_work) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  auto queued_ran = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    WorkerPool pool(1);
    pool.post([&started, released, finished] {
      started.set_value();
      released.wait();  // a spooler that does not answer
      finished->store(true);
    });
    pool.post([queued_ran] { queued_ran->store(true); });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }  // must return although the first task is still blocked
  EXPECT_FALSE(finished->load());
  release.set_value();
  for (int i = 0; i < 200 && !finished->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(finished->load());
  EXPECT_FALSE(queued_ran->load());
}

}  // namespace
}  // namespace ilvara::host
