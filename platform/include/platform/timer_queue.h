// The process's timer queue: one timer thread serves every timer, in place of the Win32 default
// timer queue with callbacks run in the timer thread. Driven by the current clock: advancing a
// manual clock fires the timers that became due. Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "platform/export.h"
#include "platform/mutex.h"
#include "platform/status.h"

namespace velotrix::platform {

class Clock;

// 0 is never a timer.
using TimerId = uint64_t;

class VELOTRIX_EXPORT TimerQueue {
 public:
  // The process's queue; its thread starts with the first timer and lives as long as the process.
  static TimerQueue& Instance();

  TimerQueue();
  // Only for queues made by tests: stops the thread; no timer may be in use any more.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Adds a timer that first fires `dueMs` from now and then every `periodMs` (0: once).
  // Callbacks run one at a time on the timer thread, without any lock of the queue held.
  // When the clock moves several periods at once, the timer fires once for each period.
  // A once timer is forgotten after its firing; Cancel of it is then harmless. Fails only when
  // the timer thread cannot be started.
  Result<TimerId> Add(uint32_t dueMs, uint32_t periodMs, std::function<void()> callback);

  // Removes the timer. When its callback is running on the timer thread, waits until it has
  // returned, unless called from that thread (from inside a callback): then it returns at once
  // and the callback finishes on its own. No callback of the timer starts after Cancel returns.
  // The caller must not hold a lock that the callback takes. Unknown ids are ignored.
  void Cancel(TimerId id);

  // Blocks until no timer is due at the current clock time and no callback runs. For tests,
  // after advancing a manual clock.
  void WaitUntilIdle();

 private:
  struct Timer {
    uint64_t deadlineMicros;  // on the clock that was current when it was set
    uint64_t periodMicros;    // 0: once
    std::shared_ptr<std::function<void()>> callback;
  };

  Status EnsureThreadLocked() VELOTRIX_REQUIRES(mutex_);
  void ThreadMain();
  void OnClockReplaced();
  bool HasDueTimerLocked(uint64_t nowMicros) const VELOTRIX_REQUIRES(mutex_);
  uint64_t EarliestDeadlineLocked() const VELOTRIX_REQUIRES(mutex_);

  Mutex mutex_;
  std::condition_variable wakeCv_;  // the timer thread: timers changed, clock replaced, stop
  std::condition_variable idleCv_;  // a callback ended, or the thread is about to wait
  std::map<TimerId, Timer> timers_ VELOTRIX_GUARDED_BY(mutex_);
  TimerId nextId_ VELOTRIX_GUARDED_BY(mutex_) = 1;
  TimerId runningId_ VELOTRIX_GUARDED_BY(mutex_) = 0;     // 0 while no callback runs
  uint64_t changeCount_ VELOTRIX_GUARDED_BY(mutex_) = 0;  // timers, clock or stop changed
  Clock* clock_ VELOTRIX_GUARDED_BY(mutex_) = nullptr;    // the clock the deadlines are on
  bool stopping_ VELOTRIX_GUARDED_BY(mutex_) = false;
  std::thread thread_;  // started under mutex_; joined only by the destructor
  std::thread::id threadId_ VELOTRIX_GUARDED_BY(mutex_);
  struct ListenerSlot;
  std::shared_ptr<ListenerSlot>
      listenerSlot_;  // how the clock listener, which never dies, finds us
};

}  // namespace velotrix::platform
