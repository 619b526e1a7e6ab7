#include "public/timer.h"

CTimer::~CTimer() { Stop(); }

bool CTimer::Start(uint32_t periodMs, bool immediate, bool once) {
  {
    velotrix::platform::MutexLock guard(&timerLock_);
    if (timerId_ != 0 || isStarting_) return false;
    isStarting_ = true;
    fireCount_.store(0, std::memory_order_release);
  }
  uint32_t dueMs = immediate ? 0 : periodMs;
  uint32_t repeatMs = once ? 0 : periodMs;
  velotrix::Result<velotrix::platform::TimerId> id =
      velotrix::platform::TimerQueue::Instance().Add(dueMs, repeatMs, [this] { Fire(); });
  {
    velotrix::platform::MutexLock guard(&timerLock_);
    isStarting_ = false;
    if (id.ok()) timerId_ = *id;
  }
  startedCv_.notify_all();
  return id.ok();
}

void CTimer::Stop() {
  velotrix::platform::TimerId id = 0;
  {
    // A Stop that meets a Start in progress (a first firing at once calling Stop, or another
    // thread) waits for the id, so that it cancels the timer being made.
    velotrix::platform::MutexLock lock(&timerLock_);
    lock.Wait(startedCv_, [this]() VELOTRIX_REQUIRES(timerLock_) { return !isStarting_; });
    id = timerId_;
    timerId_ = 0;
  }
  // Outside the lock: Cancel may wait for a callback that itself calls Stop.
  if (id != 0) velotrix::platform::TimerQueue::Instance().Cancel(id);
}

void CTimer::Fire() {
  fireCount_.fetch_add(1, std::memory_order_acq_rel);
  OnTimer();
}
