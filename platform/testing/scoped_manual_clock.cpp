/*
 * Moves a test's manual clock and waits for the timer queue to go idle, or for enough threads to
 * block on the clock.
 */
#include "platform/testing/scoped_manual_clock.h"

#include "platform/testing/wait_until.h"
#include "platform/timer_queue.h"

namespace velotrix::testing {

void ScopedManualClock::Advance(uint64_t micros) {
  clock_.Advance(micros);
  platform::TimerQueue::Instance().WaitUntilIdle();
}

bool ScopedManualClock::AwaitBlocked(int threads) {
  return WaitUntil([&] { return clock_.BlockedThreads() >= threads; });
}

}  // namespace velotrix::testing
