/*
 * Checks that WorkSignal merges notifications, ends a wait at its deadline and loses no wake-up
 * between threads. The first three tests use a manual clock; where the wait is on another thread,
 * AwaitBlocked makes sure it has begun before the clock moves or Notify is called. The last passes
 * items through a locked queue on the real clock.
 */
#include "platform/work_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/testing/scoped_manual_clock.h"

namespace velotrix::platform {
namespace {

using velotrix::testing::ScopedManualClock;

TEST(WorkSignal, NotificationsBeforeAWaitEndItAtOnceAndCountAsOne) {
  ScopedManualClock clock;
  WorkSignal signal;
  signal.Notify();
  signal.Notify();
  EXPECT_TRUE(signal.WaitUntil(kNoDeadline));
  // The two notifications were one: the next wait runs to its deadline.
  clock.SetAutoAdvance(true);
  const uint64_t deadline = MonotonicMicros() + 250'000;
  EXPECT_FALSE(signal.WaitUntil(deadline));
  EXPECT_GE(MonotonicMicros(), deadline);
}

TEST(WorkSignal, AWaitEndsAtItsDeadlineOnTheTestClockAndNotBefore) {
  ScopedManualClock clock;
  WorkSignal signal;
  std::atomic<bool> returned{false};
  std::future<bool> waited = std::async(std::launch::async, [&] {
    const bool notified = signal.WaitFor(500);
    returned = true;
    return notified;
  });
  ASSERT_TRUE(clock.AwaitBlocked(1));
  // One millisecond short of the 500, so the wait must still be running.
  clock.AdvanceMs(499);
  EXPECT_FALSE(returned.load());
  clock.AdvanceMs(1);
  EXPECT_FALSE(waited.get());
}

TEST(WorkSignal, AWaitWithoutDeadlineEndsOnWorkFromAnotherThread) {
  ScopedManualClock clock;
  WorkSignal signal;
  std::future<bool> waited =
      std::async(std::launch::async, [&] { return signal.WaitUntil(kNoDeadline); });
  ASSERT_TRUE(clock.AwaitBlocked(1));
  signal.Notify();
  EXPECT_TRUE(waited.get());
}

TEST(WorkSignal, AConsumerThatEmptiesItsQueueBeforeEachWaitMissesNoItem) {
  // The real clock, no deadline: a lost wake-up hangs the consumer and the test times out.
  constexpr int kItems = 20000;
  WorkSignal signal;
  std::mutex queueLock;
  std::deque<int> queue;
  std::thread consumer([&] {
    int taken = 0;
    while (taken < kItems) {
      for (;;) {
        std::lock_guard<std::mutex> guard(queueLock);
        if (queue.empty()) break;
        queue.pop_front();
        ++taken;
      }
      // An item may arrive between the empty check and this call; its notification stays pending
      // and ends the wait at once. After the last item no further notification is certain, so the
      // wait is skipped.
      if (taken < kItems) signal.WaitUntil(kNoDeadline);
    }
  });
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.push_back(i);
      }
      // Comes after the push: notified earlier, the consumer could use up the signal, find the
      // queue empty and wait with an item left.
      signal.Notify();
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  producer.join();
  consumer.join();
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace velotrix::platform
