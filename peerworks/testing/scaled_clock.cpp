/*
 * Time that runs a whole number of times faster than real time. Readings begin at the real clock's
 * values and grow by the steady clock's elapsed time times the factor, while sleeps and waits
 * divide by the factor, so that both keep the same pace.
 */
#include "peerworks/testing/scaled_clock.h"

#include <thread>

namespace velotrix::peerworks::testing {

ScaledClock::ScaledClock(uint32_t factor)
    : factor_(factor == 0 ? 1 : factor),
      start_(std::chrono::steady_clock::now()),
      monotonicStart_(platform::RealClock().MonotonicMicros()),
      wallStart_(platform::RealClock().WallMicros()) {}

uint64_t ScaledClock::Elapsed() {
  const auto real = std::chrono::steady_clock::now() - start_;
  return static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::microseconds>(real).count()) *
         factor_;
}

uint64_t ScaledClock::MonotonicMicros() { return monotonicStart_ + Elapsed(); }

int64_t ScaledClock::WallMicros() { return wallStart_ + static_cast<int64_t>(Elapsed()); }

void ScaledClock::SleepMicros(uint64_t micros) {
  if (micros == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(std::max<uint64_t>(1, micros / factor_)));
}

bool ScaledClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            uint64_t deadlineMicros, const std::function<bool()>& ready) {
  for (;;) {
    if (ready()) return true;
    const uint64_t now = MonotonicMicros();
    if (now >= deadlineMicros) return ready();
    // With a factor of 100, 10000 microseconds left become a real wait of 100. The floor of 1
    // keeps a remainder smaller than the factor from becoming an empty wait.
    const uint64_t realMicros = std::max<uint64_t>(1, (deadlineMicros - now) / factor_);
    cv.wait_for(lock, std::chrono::microseconds(realMicros));
  }
}

}  // namespace velotrix::peerworks::testing
