// ScaledClock: the real clock running `factor` times faster, for tests on real sockets. Their
// datagrams take real time, so a manual clock would race them; a scaled one keeps the order of
// events and makes the time-outs of seconds (a relay's 30 s, a direct receiver's 4 s) pass in a
// fraction of a second. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace velotrix::peerworks::testing {

class ScaledClock final : public platform::Clock {
 public:
  explicit ScaledClock(uint32_t factor);

  uint64_t MonotonicMicros() override;
  int64_t WallMicros() override;
  void SleepMicros(uint64_t micros) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t deadlineMicros, const std::function<bool()>& ready) override;

 private:
  uint64_t Elapsed();
  const uint32_t factor_;
  const std::chrono::steady_clock::time_point start_;
  const uint64_t monotonicStart_;
  const int64_t wallStart_;
};

}  // namespace velotrix::peerworks::testing
