/*
 * Checks the pool's promises on order, capacity, closing and failing jobs. The pools that run jobs
 * have a single thread, which makes the outcome predictable, and promises tell the test how far
 * that thread has come, so no test relies on sleeping.
 */
#include "service/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace tll {
namespace {

// A job that holds its thread until the test lets it go.
struct Gate {
  std::promise<void> entered;
  std::promise<void> open;
  // Call once per gate, as a promise gives out its future once. The gate must outlive the job,
  // which holds a pointer to it.
  WorkerPool::Job job() {
    return [this, released = open.get_future().share()] {
      entered.set_value();
      released.wait();
    };
  }
};

TEST(WorkerPool, RunsJobsInArrivalOrder) {
  WorkerPool pool(1, 100);
  ASSERT_EQ(pool.size(), 1u);
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < 20; ++i) {
    WorkerPool::Job job = [&order, i] { order.push_back(i); };
    ASSERT_TRUE(pool.submit(job));
  }
  WorkerPool::Job last = [&done] { done.set_value(); };
  ASSERT_TRUE(pool.submit(last));
  // The last job runs after the twenty others, so the vector can be read without a lock. The time
  // limit turns a stuck pool into a failure.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, QueueIsBoundedAndCloseDropsWaitingJobs) {
  WorkerPool pool(1, 2);
  Gate gate;
  WorkerPool::Job hold = gate.job();
  ASSERT_TRUE(pool.submit(hold));
  gate.entered.get_future().wait();  // the one thread is busy

  std::atomic<int> ran{0};
  auto counted = [&ran] { ++ran; };
  // The capacity of 2 counts waiting jobs, not the one running.
  WorkerPool::Job a = counted, b = counted, c = counted;
  EXPECT_TRUE(pool.submit(a));
  EXPECT_TRUE(pool.submit(b));
  EXPECT_FALSE(pool.submit(c)) << "a third waiting job is beyond the capacity";
  EXPECT_TRUE(c) << "a refused job is left to the caller";

  pool.close();
  WorkerPool::Job late = counted;
  EXPECT_FALSE(pool.submit(late));
  // Must come before join(), which would otherwise wait for the held job without end.
  gate.open.set_value();  // the running job ends
  pool.join();
  EXPECT_EQ(ran.load(), 0) << "waiting jobs are dropped at a close, never run";
}

TEST(WorkerPool, AJobThatThrowsLeavesItsThreadServing) {
  WorkerPool pool(1, 10);
  std::promise<void> after;
  WorkerPool::Job bad = [] { throw std::runtime_error("job failed"); };
  WorkerPool::Job good = [&after] { after.set_value(); };
  ASSERT_TRUE(pool.submit(bad));
  ASSERT_TRUE(pool.submit(good));
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(WorkerPool, WithoutThreadsTakesNoJob) {
  WorkerPool pool(0, 10);
  EXPECT_EQ(pool.size(), 0u);
  WorkerPool::Job job = [] {};
  // Refused despite ten free places, as nothing would ever run it.
  EXPECT_FALSE(pool.submit(job));
  EXPECT_TRUE(job);
}

}  // namespace
}  // namespace tll
