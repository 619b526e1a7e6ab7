// WorkSignal: how a worker thread sleeps until it has work or its next deadline comes, instead of
// waking on a fixed period. Producers Notify after they queued work; the one consumer pops until
// its queues are empty, computes the earliest deadline of its timers (keep-alive, retries, ...)
// and waits. Deadlines run on the current clock (platform/clock.h), so tests move time instead of
// waiting. Notify is safe from any thread and costs one atomic exchange while a notification is
// already pending or nobody sleeps; Wait is for one consumer thread at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>

#include "platform/export.h"
#include "platform/mutex.h"

namespace velotrix::platform {

// A wait without a deadline: it ends on work alone.
inline constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

// The earlier of two deadlines (kNoDeadline is later than any other).
constexpr uint64_t EarlierDeadline(uint64_t a, uint64_t b) { return std::min(a, b); }

class VELOTRIX_EXPORT WorkSignal {
 public:
  WorkSignal() = default;
  WorkSignal(const WorkSignal&) = delete;
  WorkSignal& operator=(const WorkSignal&) = delete;

  // There is work: the consumer's current wait ends, or its next one returns at once. Several
  // notifications before a wait count as one. Any thread.
  void Notify();
  // Blocks until a notification since the previous wait returned, or until the clock reaches
  // `deadlineMicros` (monotonic, platform::MonotonicMicros; kNoDeadline: no limit). True when
  // notified (the notification is consumed), false at the deadline. The wait is the consumer
  // loop's sleep: a test clock that runs by itself on sleeps moves on to the deadline here.
  bool WaitUntil(uint64_t deadlineMicros);
  // As WaitUntil, `timeoutMs` from now.
  bool WaitFor(uint32_t timeoutMs);

 private:
  bool TakePending() { return pending_.exchange(false, std::memory_order_acq_rel); }

  // A notification not yet consumed by a wait.
  std::atomic<bool> pending_{false};
  // Threads inside WaitUntil past the fast path; Notify takes the mutex only when one is.
  std::atomic<int> sleepers_{0};
  Mutex mutex_;  // orders a sleeper's last check of pending_ before Notify's wake-up
  std::condition_variable cv_;
};

}  // namespace velotrix::platform
