/*
 * Checks through post, wait_idle and the destructor that TaskPool runs tasks in parallel, survives
 * a throwing task and drains its queue before it is gone.
 */
#include "util/task_pool.hpp"

#include <atomic>
#include <latch>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(TaskPool, RunsTasksConcurrentlyOnItsWorkers) {
  TaskPool pool(3);
  // Three tasks that each wait for the other two: they only finish when all three run at once.
  std::latch all_running(3);
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.post([&] {
      all_running.arrive_and_wait();
      std::lock_guard lock(ids_mutex);
      ids.insert(std::this_thread::get_id());
    }));
  }
  pool.wait_idle();
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(ids.contains(std::this_thread::get_id()));
}

// With a single worker, the second task can only run if the thread that met the exception carries
// on.
TEST(TaskPool, AThrowingTaskDoesNotEndItsWorker) {
  TaskPool pool(1);
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.post([&] { ++ran; }));
  pool.wait_idle();
  EXPECT_EQ(ran.load(), 1);
}

TEST(TaskPool, DestructionFinishesQueuedTasks) {
  // Lives outside the block because tasks still increment it while the pool is being destroyed.
  std::atomic<int> ran{0};
  {
    TaskPool pool(1);
    // Holds the only worker in the first task while five more are posted behind it, which makes 1
    // + 5 = 6 runs.
    std::latch release(1);
    EXPECT_TRUE(pool.post([&] {
      release.wait();
      ++ran;
    }));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(pool.post([&] { ++ran; }));
    release.count_down();
  }
  EXPECT_EQ(ran.load(), 6);
}

}  // namespace
}  // namespace tarvo
