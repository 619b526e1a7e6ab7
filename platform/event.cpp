#include "platform/event.h"

#include "platform/clock.h"

namespace velotrix::platform {

void Event::Set() {
  std::lock_guard<std::mutex> guard(mutex_);
  isSet_ = true;
  if (mode_ == EventMode::kManualReset) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  isSet_ = false;
}

bool Event::IsSet() {
  std::lock_guard<std::mutex> guard(mutex_);
  return isSet_;
}

void Event::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return isSet_; });
  if (mode_ == EventMode::kAutoReset) isSet_ = false;
}

bool Event::WaitFor(uint32_t timeoutMs) {
  if (timeoutMs == kWaitForever) {
    Wait();
    return true;
  }
  Clock& clock = CurrentClock();
  uint64_t deadline = clock.MonotonicMicros() + uint64_t{timeoutMs} * 1000;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!clock.WaitUntil(lock, cv_, deadline, [this] { return isSet_; })) return false;
  if (mode_ == EventMode::kAutoReset) isSet_ = false;
  return true;
}

}  // namespace velotrix::platform
