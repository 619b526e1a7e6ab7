/*
 * Runs CThread through starting, stopping, waiting and restarting, with small workers that record
 * what their Run saw. The workers' events tell the test when a run has begun or is about to
 * return, so no test relies on real delays. The manual clock moves by itself, which lets the
 * polling sleeps pass without waiting.
 */
#include "public/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/clock.h"
#include "platform/testing/scoped_manual_clock.h"

namespace {

using velotrix::platform::Event;
using velotrix::platform::EventMode;

// A worker that polls its stop flag with 10 ms sleeps, as every worker of the system does, or
// returns at once when `loops` is false.
class PollingWorker : public CThread {
 public:
  explicit PollingWorker(bool loops) : loops_(loops) {}
  // The run uses members of this class, so it must end here: ~CThread runs only after they are
  // destroyed, and would merely detach a running thread.
  ~PollingWorker() override { Stop(); }

  std::atomic<int> runs{0};
  std::atomic<int> passes{0};
  // Starts as true, so a false seen later can only come from a Run that found the stop flag
  // cleared.
  std::atomic<bool> stopFlagAtStart{true};
  Event started{EventMode::kAutoReset, false};
  Event returned{EventMode::kAutoReset, false};

 protected:
  void Run() override {
    ++runs;
    stopFlagAtStart = IsStopRequested();
    started.Set();
    while (loops_ && !IsStopRequested()) {
      ++passes;
      velotrix::platform::SleepMs(10);
    }
    // Set while still inside Run, so ThreadMain may not yet have set the idle event when a test
    // wakes on this.
    returned.Set();
  }

 private:
  const bool loops_;
};

class CThreadTest : public ::testing::Test {
 protected:
  CThreadTest() { clock_.SetAutoAdvance(true); }  // the polling loops run at full speed
  velotrix::testing::ScopedManualClock clock_;
};

TEST_F(CThreadTest, WaitAndStopOnANeverStartedObjectReturnAtOnce) {
  PollingWorker worker(true);
  // With no thread made, the idle event lets Wait through and the null thread pointer ends it.
  worker.Wait();
  worker.Stop();
  EXPECT_EQ(worker.runs, 0);
  EXPECT_EQ(worker.GetThreadId(), 0u);
}

TEST_F(CThreadTest, StopEndsTheRunAndASecondStopReturnsAtOnce) {
  PollingWorker worker(true);
  ASSERT_TRUE(worker.Start());
  worker.started.Wait();
  EXPECT_NE(worker.GetThreadId(), 0u);
  worker.Stop();
  // Stop leaves the flag set; only the next Start clears it.
  EXPECT_TRUE(worker.IsStopRequested());
  EXPECT_EQ(worker.runs, 1);
  worker.Stop();
  EXPECT_EQ(worker.runs, 1);
}

TEST_F(CThreadTest, StartWhileRunningCreatesNothing) {
  PollingWorker worker(true);
  ASSERT_TRUE(worker.Start());
  worker.started.Wait();
  uint32_t firstId = worker.GetThreadId();
  // True here means "a thread exists", not "a new one was made": the unchanged id and the single
  // run show the difference.
  EXPECT_TRUE(worker.Start());
  EXPECT_EQ(worker.GetThreadId(), firstId);
  worker.Stop();
  EXPECT_EQ(worker.runs, 1);
}

TEST_F(CThreadTest, RestartRunsWithTheStopFlagCleared) {
  PollingWorker worker(true);
  ASSERT_TRUE(worker.Start());
  worker.started.Wait();
  worker.Stop();
  ASSERT_TRUE(worker.Start());
  worker.started.Wait();
  EXPECT_FALSE(worker.stopFlagAtStart);
  EXPECT_FALSE(worker.IsStopRequested());
  worker.Stop();
  EXPECT_EQ(worker.runs, 2);
}

TEST_F(CThreadTest, FinishedRunNeedsAWaitBeforeARestart) {
  PollingWorker worker(false);
  ASSERT_TRUE(worker.Start());
  worker.returned.Wait();
  // Finished but not waited for: Start creates nothing and must not leave the idle event reset.
  EXPECT_TRUE(worker.Start());
  worker.Wait();  // returns: the finished thread is joined
  EXPECT_EQ(worker.runs, 1);
  ASSERT_TRUE(worker.Start());
  worker.Wait();
  EXPECT_EQ(worker.runs, 2);
}

TEST_F(CThreadTest, ConcurrentWaitsJoinOnce) {
  PollingWorker worker(true);
  ASSERT_TRUE(worker.Start());
  worker.started.Wait();
  // Sets the flag without waiting, so that the four waiters meet the end of the run together. Each
  // swaps the thread pointer for null, and only the one that gets the real pointer joins and
  // deletes it.
  worker.SetStopRequested(true);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { worker.Wait(); });
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(worker.runs, 1);
  worker.Wait();
}

// Stop called by the worker on itself would wait for its own end.
class SelfStoppingWorker : public CThread {
 public:
  ~SelfStoppingWorker() override { Stop(); }
  std::atomic<bool> stopReturned{false};

 protected:
  void Run() override {
    // Sets the flag, then returns from Wait because the caller's id equals the stored worker id.
    // The join is left to the test's own Wait.
    Stop();
    stopReturned = true;
  }
};

TEST_F(CThreadTest, StopFromTheWorkerItselfDoesNotHang) {
  SelfStoppingWorker worker;
  ASSERT_TRUE(worker.Start());
  worker.Wait();
  EXPECT_TRUE(worker.stopReturned);
}

TEST_F(CThreadTest, TerminateKillsNothing) {
  PollingWorker worker(true);
  ASSERT_TRUE(worker.Start());
  worker.started.Wait();
  // Terminate only logs and returns false, so the worker keeps polling until the Stop below.
  EXPECT_FALSE(worker.Terminate());
  worker.Stop();
  EXPECT_EQ(worker.runs, 1);
}

}  // namespace
