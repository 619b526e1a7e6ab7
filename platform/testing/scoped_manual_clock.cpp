#include "platform/testing/scoped_manual_clock.h"

#include "platform/timer_queue.h"

namespace velotrix::testing {

void ScopedManualClock::Advance(uint64_t micros) {
  clock_.Advance(micros);
  platform::TimerQueue::Instance().WaitUntilIdle();
}

}  // namespace velotrix::testing
