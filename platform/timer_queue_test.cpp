#include "platform/timer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/testing/scoped_manual_clock.h"

namespace velotrix::platform {
namespace {

using velotrix::testing::ScopedManualClock;

// A queue of the test's own on a manual clock, and a log of firings.
class TimerQueueTest : public ::testing::Test {
 protected:
  void Advance(uint64_t ms) {
    clock_.Clock().AdvanceMs(ms);
    queue_.WaitUntilIdle();
  }
  TimerId AddLogging(uint32_t dueMs, uint32_t periodMs, std::string name) {
    Result<TimerId> id = queue_.Add(dueMs, periodMs, [this, name] {
      std::lock_guard<std::mutex> guard(logLock_);
      log_ += name;
    });
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(0);
  }
  std::string Log() {
    std::lock_guard<std::mutex> guard(logLock_);
    return log_;
  }

  ScopedManualClock clock_;
  TimerQueue queue_;  // after the clock: built on it, destroyed before it
  std::mutex logLock_;
  std::string log_;
};

TEST_F(TimerQueueTest, FiresInDeadlineOrderOncePerElapsedPeriod) {
  TimerId once = AddLogging(300, 0, "A");
  TimerId periodic = AddLogging(100, 100, "B");
  Advance(99);
  EXPECT_EQ(Log(), "");
  // 100 and 200 for B; at 300 both are due and the older timer goes first.
  Advance(201);
  EXPECT_EQ(Log(), "BBAB");
  Advance(100);
  EXPECT_EQ(Log(), "BBABB");
  queue_.Cancel(periodic);
  queue_.Cancel(once);  // fired and forgotten: harmless
  Advance(1000);
  EXPECT_EQ(Log(), "BBABB");
}

TEST_F(TimerQueueTest, DueZeroFiresAtOnce) {
  AddLogging(0, 0, "now");
  queue_.WaitUntilIdle();
  EXPECT_EQ(Log(), "now");
}

TEST_F(TimerQueueTest, CancelFromInsideItsCallbackReturnsAtOnce) {
  std::atomic<int> fired{0};
  std::atomic<TimerId> self{0};
  Result<TimerId> id = queue_.Add(10, 10, [&] {
    ++fired;
    queue_.Cancel(self);  // would wait for itself for ever if Cancel waited here
  });
  ASSERT_TRUE(id.ok());
  self = *id;
  Advance(10);
  Advance(100);
  EXPECT_EQ(fired, 1);
}

TEST_F(TimerQueueTest, CancelFromAnotherThreadWaitsForTheRunningCallback) {
  Event entered(EventMode::kManualReset, false);
  Event release(EventMode::kManualReset, false);
  std::atomic<bool> finished{false};
  std::atomic<int> fired{0};
  Result<TimerId> id = queue_.Add(10, 10, [&] {
    ++fired;
    entered.Set();
    release.Wait();
    finished = true;
  });
  ASSERT_TRUE(id.ok());
  clock_.Clock().AdvanceMs(10);  // not waiting for idle: the callback blocks
  entered.Wait();

  std::atomic<bool> cancelling{false};
  std::atomic<bool> finishedWhenCancelReturned{false};
  std::thread canceller([&] {
    cancelling = true;
    queue_.Cancel(*id);
    finishedWhenCancelReturned = finished.load();
  });
  while (!cancelling) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // let Cancel reach its wait
  release.Set();
  canceller.join();
  EXPECT_TRUE(finishedWhenCancelReturned);

  Advance(1000);  // no callback after Cancel returned
  EXPECT_EQ(fired, 1);
}

TEST(TimerQueue, KeepsWhatIsLeftOfAWaitWhenTheClockIsReplaced) {
  TimerQueue queue;  // on the real clock
  std::atomic<int> fired{0};
  ASSERT_TRUE(queue.Add(60000, 0, [&] { ++fired; }).ok());
  ScopedManualClock clock;
  clock.Clock().AdvanceMs(59000);
  queue.WaitUntilIdle();
  EXPECT_EQ(fired, 0);
  clock.Clock().AdvanceMs(1000);
  queue.WaitUntilIdle();
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace velotrix::platform
