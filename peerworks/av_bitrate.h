// AVBitrate: the rate meter of the call channels' capture and playback sides. The owner adds the
// bytes it passes on; GetRate gives kilobits per second since the last reading, on the process's
// steady millisecond clock. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace velotrix {

class AVBitrate {
 public:
  // No bytes, the clock read now.
  AVBitrate();
  virtual ~AVBitrate() = default;

  void Add(uint32_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  // Forgets the bytes and reads the clock again.
  void Reset();
  // Bytes / elapsed ms x 8 (bits per millisecond, that is kilobits per second), then starts a new
  // reading. 0, changing nothing, when the clock has not moved since the last reading (the bytes
  // stay for the next one). 125000 bytes over 1000 ms: 1000.
  double GetRate();

 private:
  std::atomic<uint32_t> bytes_{0};
  std::atomic<uint32_t> lastMs_;
};

}  // namespace velotrix
