/*
 * Drives CTimer and its callback template TTimer on a manual clock, so each firing happens at an
 * exact millisecond. Advancing the fixture's clock also lets due callbacks finish, after which the
 * counters can be compared at once. The tests cover periodic, immediate and single firings,
 * refused starts, and Stop called from idle, from the callback and from another thread. One timer
 * blocks inside its callback, and that test moves the underlying clock directly.
 */
#include "public/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/event.h"
#include "platform/testing/scoped_manual_clock.h"

namespace {

using velotrix::platform::Event;
using velotrix::platform::EventMode;

// An owner of a timer, as the connection and the channels are.
class Owner : public TTimer<Owner> {
 public:
  Owner() { SetCallback(this, &Owner::OnCheck); }
  // Stops while the members are still alive: a firing after this destructor would touch calls and
  // stopInside.
  ~Owner() override { Stop(); }
  void OnCheck() {
    ++calls;
    if (stopInside) Stop();
  }
  std::atomic<int> calls{0};
  std::atomic<bool> stopInside{false};
};

class CTimerTest : public ::testing::Test {
 protected:
  // Moves the time by nothing; it is called for the settling, which lets a first firing with delay
  // 0 finish.
  void Settle() { clock_.AdvanceMs(0); }
  velotrix::testing::ScopedManualClock clock_;
};

TEST_F(CTimerTest, PeriodicTimerFiresAfterEachPeriodUntilStopped) {
  Owner owner;
  ASSERT_TRUE(owner.Start(1000, false, false));
  // Stopping one millisecond short pins the due moment: nothing at 999, the first call at 1000,
  // then three more by 4000.
  clock_.AdvanceMs(999);
  EXPECT_EQ(owner.calls, 0);
  clock_.AdvanceMs(1);
  EXPECT_EQ(owner.calls, 1);
  clock_.AdvanceMs(3000);
  EXPECT_EQ(owner.calls, 4);
  EXPECT_EQ(owner.GetFireCount(), 4);
  owner.Stop();
  clock_.AdvanceMs(5000);
  EXPECT_EQ(owner.calls, 4);
}

TEST_F(CTimerTest, ImmediateTimerFiresAtOnceThenEveryPeriod) {
  Owner owner;
  ASSERT_TRUE(owner.Start(60000, true, false));
  Settle();
  EXPECT_EQ(owner.calls, 1);
  clock_.AdvanceMs(59999);
  EXPECT_EQ(owner.calls, 1);
  clock_.AdvanceMs(1);
  EXPECT_EQ(owner.calls, 2);
}

TEST_F(CTimerTest, StartOnARunningTimerKeepsTheFirst) {
  Owner owner;
  ASSERT_TRUE(owner.Start(1000, false, false));
  // Refused because a timer id is already held. No call at 10 ms shows that neither the new period
  // nor the immediate flag took effect.
  EXPECT_FALSE(owner.Start(10, true, false));
  clock_.AdvanceMs(10);
  EXPECT_EQ(owner.calls, 0);
  clock_.AdvanceMs(990);
  EXPECT_EQ(owner.calls, 1);
}

TEST_F(CTimerTest, StopOnIdleIsHarmlessAndRestartResetsTheCount) {
  Owner owner;
  owner.Stop();
  ASSERT_TRUE(owner.Start(100, false, false));
  clock_.AdvanceMs(300);
  EXPECT_EQ(owner.GetFireCount(), 3);
  owner.Stop();
  // The first Stop cleared the id, so this one has nothing to cancel.
  owner.Stop();
  ASSERT_TRUE(owner.Start(100, false, false));
  // Start sets the count back to 0, so it covers the current run only and not the three earlier
  // firings.
  EXPECT_EQ(owner.GetFireCount(), 0);
  clock_.AdvanceMs(100);
  EXPECT_EQ(owner.GetFireCount(), 1);
}

TEST_F(CTimerTest, OnceTimerStaysArmedUntilStopped) {
  Owner owner;
  ASSERT_TRUE(owner.Start(500, false, true));
  clock_.AdvanceMs(5000);
  EXPECT_EQ(owner.calls, 1);
  // Firing does not clear the timer id, so a single-shot timer that has fired still refuses a
  // Start until Stop is called.
  EXPECT_FALSE(owner.Start(500, false, true));
  owner.Stop();
  EXPECT_TRUE(owner.Start(500, false, true));
}

TEST_F(CTimerTest, TimerWithoutCallbackOnlyCounts) {
  // Fire raises the count before it calls OnTimer, so firings are counted even with no callback
  // set.
  TTimer<Owner> bare;
  ASSERT_TRUE(bare.Start(10, false, false));
  clock_.AdvanceMs(20);
  EXPECT_EQ(bare.GetFireCount(), 2);
  Owner owner;
  // An object with a null method counts as no callback: the third firing is counted and the owner
  // is not called.
  bare.SetCallback(&owner, nullptr);
  clock_.AdvanceMs(10);
  EXPECT_EQ(bare.GetFireCount(), 3);
  EXPECT_EQ(owner.calls, 0);
  bare.Stop();
}

TEST_F(CTimerTest, StopFromInsideTheCallbackEndsTheTimer) {
  Owner owner;
  owner.stopInside = true;
  ASSERT_TRUE(owner.Start(1000, false, false));
  clock_.AdvanceMs(1000);
  EXPECT_EQ(owner.calls, 1);
  clock_.AdvanceMs(5000);
  EXPECT_EQ(owner.calls, 1);
  EXPECT_TRUE(owner.Start(1000, false, false));  // stopped: may start again
}

// A callback that blocks until released.
class BlockingTimer : public CTimer {
 public:
  // Must come before entered and release are destroyed, since the callback uses both.
  ~BlockingTimer() override { Stop(); }
  void OnTimer() override {
    ++calls;
    entered.Set();
    release.Wait();
    finished = true;
  }
  std::atomic<int> calls{0};
  std::atomic<bool> finished{false};
  Event entered{EventMode::kManualReset, false};
  Event release{EventMode::kManualReset, false};
};

TEST_F(CTimerTest, StopFromAnotherThreadWaitsForTheRunningCallback) {
  BlockingTimer timer;
  ASSERT_TRUE(timer.Start(1000, false, false));
  clock_.Clock().AdvanceMs(1000);  // not settling: the callback blocks
  timer.entered.Wait();

  std::atomic<bool> stopping{false};
  std::atomic<bool> finishedWhenStopReturned{false};
  std::thread stopper([&] {
    stopping = true;
    timer.Stop();
    finishedWhenStopReturned = timer.finished.load();
  });
  while (!stopping) std::this_thread::yield();
  // This makes it likely, not certain, that Stop is already waiting. A slow stopper thread cannot
  // fail the test, because Stop then finds the callback finished or still waits for it.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // let Stop reach its wait
  timer.release.Set();
  stopper.join();
  EXPECT_TRUE(finishedWhenStopReturned);

  clock_.AdvanceMs(10000);  // no callback after Stop returned
  EXPECT_EQ(timer.calls, 1);
}

TEST_F(CTimerTest, FiringCrossesTheTickWrapAround) {
  // Starts 500 ticks below the top of the 32-bit counter, so the first firing, 1000 ms later,
  // falls at tick 499 after the wrap and the second at 1499.
  velotrix::testing::ScopedManualClock nearWrap(
      velotrix::testing::ScopedManualClock::MicrosAtTick(0xFFFFFFFFu - 500));
  Owner owner;
  ASSERT_TRUE(owner.Start(1000, false, false));
  nearWrap.AdvanceMs(1000);
  EXPECT_EQ(owner.calls, 1);
  nearWrap.AdvanceMs(1000);
  EXPECT_EQ(owner.calls, 2);
}

}  // namespace
