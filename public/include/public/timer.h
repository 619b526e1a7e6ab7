// CTimer: one timer of the process's timer queue (platform/timer_queue.h), whose callbacks run on
// the queue's one thread; TTimer<T> calls a member function of its owner on each firing. Stop
// waits for a callback of this timer that is running, unless called from inside it; no callback
// starts after Stop returns. Start and Stop may be called from any thread, the callback included.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "platform/mutex.h"
#include "platform/timer_queue.h"

class CTimer {
 public:
  CTimer() = default;
  // Stops the timer. A derived class whose callback touches its own members stops it in its own
  // destructor, before those members go.
  virtual ~CTimer();
  CTimer(const CTimer&) = delete;
  CTimer& operator=(const CTimer&) = delete;

  // Arms the timer: first firing after 0 ms when `immediate`, else after `periodMs`; then every
  // `periodMs`, or never again when `once` (or when `periodMs` is 0). False, changing nothing,
  // when a timer is armed already (a once timer stays armed after its firing until Stop); false
  // when the timer thread cannot be started. Resets the fire count to 0.
  bool Start(uint32_t periodMs, bool immediate, bool once);
  // Disarms the timer (nothing happens when none is armed). Waits for a running callback of this
  // timer unless called from inside one. The caller must not hold a lock that the callback takes.
  void Stop();
  // Called on each firing, on the timer thread.
  virtual void OnTimer() {}

  // Firings since the last Start.
  int32_t GetFireCount() const { return fireCount_.load(std::memory_order_acquire); }

 private:
  void Fire();

  // Never held while calling the timer queue, so no lock order ties it to the queue's.
  velotrix::platform::Mutex timerLock_;
  std::condition_variable startedCv_;  // isStarting_ went false
  // 0 while no timer is armed.
  velotrix::platform::TimerId timerId_ VELOTRIX_GUARDED_BY(timerLock_) = 0;
  // Start is adding the timer to the queue.
  bool isStarting_ VELOTRIX_GUARDED_BY(timerLock_) = false;
  std::atomic<int32_t> fireCount_{0};
};

// Calls `(owner->*callback)()` on each firing; nothing while either is unset.
template <typename T>
class TTimer : public CTimer {
 public:
  using Callback = void (T::*)();

  TTimer() = default;
  ~TTimer() override { Stop(); }

  // Stores both, replacing what was stored. Set it before Start: it is not guarded against a
  // callback that runs at the same time.
  void SetCallback(T* owner, Callback callback) {
    owner_ = owner;
    callback_ = callback;
  }

  void OnTimer() override {
    if (owner_ != nullptr && callback_ != nullptr) (owner_->*callback_)();
  }

 private:
  T* owner_ = nullptr;  // not owned; must outlive the armed timer
  Callback callback_ = nullptr;
};
