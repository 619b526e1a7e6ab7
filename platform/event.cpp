/*
 * Implements an event as a flag under a mutex with a condition variable. Set raises the flag and
 * waits block until it is up; in auto-reset mode a successful wait lowers it under the same lock,
 * so one Set releases one waiter.
 */
#include "platform/event.h"

#include "platform/clock.h"

namespace velotrix::platform {

void Event::Set() {
  MutexLock guard(&mutex_);
  // Stays up when nobody waits, so a later wait returns at once.
  isSet_ = true;
  if (mode_ == EventMode::kManualReset) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::Reset() {
  MutexLock guard(&mutex_);
  isSet_ = false;
}

bool Event::IsSet() {
  MutexLock guard(&mutex_);
  return isSet_;
}

void Event::Wait() {
  MutexLock lock(&mutex_);
  lock.Wait(cv_, [this]() VELOTRIX_REQUIRES(mutex_) { return isSet_; });
  if (mode_ == EventMode::kAutoReset) isSet_ = false;
}

bool Event::WaitFor(uint32_t timeoutMs) { return TimedWait(timeoutMs, false); }

bool Event::SleepFor(uint32_t timeoutMs) { return TimedWait(timeoutMs, true); }

bool Event::TimedWait(uint32_t timeoutMs, bool asSleep) {
  if (timeoutMs == kWaitForever) {
    Wait();
    return true;
  }
  Clock& clock = CurrentClock();
  // Widened before multiplying: 5,000,000 ms is 5,000,000,000 microseconds, too large for 32 bits.
  uint64_t deadline = clock.MonotonicMicros() + uint64_t{timeoutMs} * 1000;
  MutexLock lock(&mutex_);
  auto isSet = [this]() VELOTRIX_REQUIRES(mutex_) { return isSet_; };
  const bool set = asSleep ? clock.SleepUntil(lock.Native(), cv_, deadline, isSet)
                           : clock.WaitUntil(lock.Native(), cv_, deadline, isSet);
  if (!set) return false;
  if (mode_ == EventMode::kAutoReset) isSet_ = false;
  return true;
}

}  // namespace velotrix::platform
