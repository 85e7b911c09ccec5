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

// Print calls block on a print service, not on the processor: one that finds every thread taken
// by calls that hang gets a thread of its own, up to the pool's bound, beyond which it waits.
TEST(worker_pool, a_task_that_finds_every_thread_busy_gets_one_of_its_own_up_to_the_bound) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WorkerPool pool(2, 3);
  auto hang = [released] { released.wait(); };
  pool.post(hang);
  pool.post(hang);
  std::promise<void> third;
  pool.post([&third] { third.set_value(); });
  EXPECT_EQ(third.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);

  pool.post(hang);  // the third thread, now taken too: the bound is reached
  auto fourth = std::make_shared<std::promise<void>>();
  std::future<void> fourth_ran = fourth->get_future();
  pool.post([fourth] { fourth->set_value(); });
  EXPECT_EQ(fourth_ran.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(fourth_ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace ilvara::host
