/*
 * Submits jobs to the engine's background workers and checks that waiting on a handle returns the
 * job's result, whether a worker or the waiting thread ran it. The tests vary the worker count
 * between 2, 1 and 0 to force each of these paths.
 */
#include "platform/background_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using engine::BackgroundWork;

// The worker count outlives a test, so it is set back to 2 after each one.
class BackgroundWorkTest : public testing::Test {
 protected:
  void TearDown() override { BackgroundWork::configure(2); }
};

TEST_F(BackgroundWorkTest, WorkRunsOnceAndItsResultIsHandedBack) {
  BackgroundWork::configure(2);
  std::atomic<int> runs{0};
  std::vector<BackgroundWork::Handle> jobs;
  for (int i = 0; i < 16; ++i)
    jobs.push_back(BackgroundWork::submit([i, &runs] {
      ++runs;
      return std::make_shared<int>(i * i);
    }));
  for (int i = 0; i < 16; ++i) {
    auto r = std::static_pointer_cast<int>(BackgroundWork::wait(jobs[static_cast<std::size_t>(i)]));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, i * i);
    EXPECT_TRUE(BackgroundWork::done(jobs[static_cast<std::size_t>(i)]));
  }
  EXPECT_EQ(runs.load(), 16) << "a job a worker ran is not run again by its waiter, nor the other way round";
  // done() never waits: a job held up by a slow one before it on the only worker is not done yet.
  BackgroundWork::configure(1);
  // The slow job holds the only worker until this turns true. It refers to this local variable, so
  // it must be waited for before the test returns.
  std::atomic<bool> release{false};
  auto slow = BackgroundWork::submit([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::make_shared<int>(1);
  });
  auto next = BackgroundWork::submit([] { return std::make_shared<int>(2); });
  EXPECT_FALSE(BackgroundWork::done(next));
  // Waited for before any worker takes it, it runs on the waiting thread.
  EXPECT_EQ(*std::static_pointer_cast<int>(BackgroundWork::wait(next)), 2);
  release = true;
  EXPECT_EQ(*std::static_pointer_cast<int>(BackgroundWork::wait(slow)), 1);
}

TEST_F(BackgroundWorkTest, WithoutWorkersOrWithAFaultTheWaiterStillGetsAnAnswer) {
  BackgroundWork::configure(0);
  bool ran = false;
  auto job = BackgroundWork::submit([&] {
    // A plain bool is enough: without workers the job runs on the waiting thread.
    ran = true;
    return std::make_shared<int>(7);
  });
  EXPECT_FALSE(ran) << "nothing runs it until it is waited for";
  EXPECT_EQ(*std::static_pointer_cast<int>(BackgroundWork::wait(job)), 7);
  EXPECT_TRUE(ran);
  // The exception stays inside the job and the waiter gets null.
  auto broken = BackgroundWork::submit([]() -> std::shared_ptr<void> { throw std::runtime_error("no"); });
  EXPECT_EQ(BackgroundWork::wait(broken), nullptr);
  EXPECT_EQ(BackgroundWork::wait(nullptr), nullptr);
  EXPECT_FALSE(BackgroundWork::done(nullptr));
}

}  // namespace
