// ScopedManualClock: a manual clock installed as the process's clock for one test. Advancing it
// also waits until the timer queue has run every timer that became due, so a test checks the
// effects right after. Not for use from several test threads at once.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace velotrix::testing {

class ScopedManualClock {
 public:
  explicit ScopedManualClock(uint64_t startMicros = platform::ManualClock::kDefaultStartMicros)
      : clock_(startMicros), scope_(&clock_) {}

  // A clock whose 32-bit tick count reads `tickMs` now (to cross the wrap-around soon).
  static uint64_t MicrosAtTick(uint32_t tickMs) {
    return (uint64_t{1} << 32) * 1000 * 4 + uint64_t{tickMs} * 1000;
  }

  platform::ManualClock& Clock() { return clock_; }
  void AdvanceMs(uint64_t ms) { Advance(ms * 1000); }
  void Advance(uint64_t micros);
  // Waits in real time (up to WaitUntil's limit) until `threads` threads sleep or wait on the
  // clock, so that their deadlines are fixed before the test moves time; false at the limit. The
  // timer thread counts while it waits for a timer.
  bool AwaitBlocked(int threads);
  // Sleeps advance the clock by themselves and return at once.
  void SetAutoAdvance(bool on) { clock_.SetAutoAdvance(on); }

 private:
  platform::ManualClock clock_;  // declared first: outlives its installation
  platform::ScopedClock scope_;
};

}  // namespace velotrix::testing
