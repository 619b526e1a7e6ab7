// Events with manual or automatic reset, in place of Win32 events. Timed waits run on the current
// clock (platform/clock.h). Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "platform/export.h"
#include "platform/mutex.h"

namespace velotrix::platform {

enum class EventMode {
  kManualReset,  // stays set until Reset; wakes every waiter
  kAutoReset,    // a successful wait consumes the signal; wakes one waiter
};

// The timeout that never ends (Win32's INFINITE).
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

class VELOTRIX_EXPORT Event {
 public:
  Event(EventMode mode, bool initiallySet) : mode_(mode), isSet_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet();
  // Blocks until the event is set (and consumes it with automatic reset).
  void Wait();
  // As Wait, for at most `timeoutMs` of the current clock; kWaitForever waits without limit.
  // True when the event was set; false on time-out.
  bool WaitFor(uint32_t timeoutMs);
  // As WaitFor, as a loop's sleep that the event cuts short (Clock::SleepUntil): a test clock
  // that runs by itself on sleeps moves on here rather than blocking.
  bool SleepFor(uint32_t timeoutMs);

 private:
  bool TimedWait(uint32_t timeoutMs, bool asSleep);

  const EventMode mode_;
  Mutex mutex_;
  std::condition_variable cv_;
  bool isSet_ VELOTRIX_GUARDED_BY(mutex_);
};

}  // namespace velotrix::platform
