/*
 * Runs timer callbacks one at a time on a thread that the first Add starts. ThreadMain picks the
 * earliest due timer, runs its callback without mutex_ held, and otherwise sleeps until the next
 * deadline or a change. Changes that affect this sleep raise changeCount_ under mutex_ and notify
 * wakeCv_; idleCv_ tells Cancel and WaitUntilIdle that a callback has ended. A replaced clock
 * reaches the queue through a listener slot that can outlive it.
 */
#include "platform/timer_queue.h"

#include <limits>
#include <system_error>

#include "platform/clock.h"

namespace velotrix::platform {
namespace {

Mutex instanceLock;
TimerQueue* instance VELOTRIX_GUARDED_BY(instanceLock) = nullptr;  // lives as long as the process

}  // namespace

// Cleared when a test's queue is destroyed.
struct TimerQueue::ListenerSlot {
  // Held during the whole OnClockReplaced call, so the destructor cannot clear queue until a
  // running call is over.
  Mutex mutex;
  TimerQueue* queue VELOTRIX_GUARDED_BY(mutex) = nullptr;
};

TimerQueue& TimerQueue::Instance() {
  MutexLock guard(&instanceLock);
  if (instance == nullptr) instance = new TimerQueue();
  return *instance;
}

TimerQueue::TimerQueue() {
  {
    MutexLock guard(&mutex_);
    clock_ = &CurrentClock();
  }
  listenerSlot_ = std::make_shared<ListenerSlot>();
  {
    MutexLock guard(&listenerSlot_->mutex);
    listenerSlot_->queue = this;
  }
  AddClockReplacedListener([slot = listenerSlot_] {
    MutexLock guard(&slot->mutex);
    if (slot->queue != nullptr) slot->queue->OnClockReplaced();
  });
}

TimerQueue::~TimerQueue() {
  {
    // No clock listener call reaches this queue from here on.
    MutexLock guard(&listenerSlot_->mutex);
    listenerSlot_->queue = nullptr;
  }
  {
    MutexLock guard(&mutex_);
    stopping_ = true;
    ++changeCount_;
  }
  wakeCv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The deadline counts from the current clock, and widening before the multiplication keeps large
// millisecond values from wrapping at 32 bits. With periodMs 0 the timer fires once.
Result<TimerId> TimerQueue::Add(uint32_t dueMs, uint32_t periodMs, std::function<void()> callback) {
  MutexLock guard(&mutex_);
  Status started = EnsureThreadLocked();
  if (!started.ok()) return started;
  TimerId id = nextId_++;
  Timer timer;
  timer.deadlineMicros = clock_->MonotonicMicros() + uint64_t{dueMs} * 1000;
  timer.periodMicros = uint64_t{periodMs} * 1000;
  // Shared, so that the timer can be erased while ThreadMain still holds the callback it runs.
  timer.callback = std::make_shared<std::function<void()>>(std::move(callback));
  timers_.emplace(id, std::move(timer));
  ++changeCount_;
  wakeCv_.notify_all();
  return id;
}

void TimerQueue::Cancel(TimerId id) {
  MutexLock lock(&mutex_);
  if (timers_.erase(id) > 0) {
    ++changeCount_;
    wakeCv_.notify_all();
  }
  // From the timer thread the running callback is the caller's own (or another timer's, which
  // cannot be this one): waiting would never end.
  if (runningId_ == id && std::this_thread::get_id() != threadId_) {
    lock.Wait(idleCv_, [&]() VELOTRIX_REQUIRES(mutex_) { return runningId_ != id; });
  }
}

void TimerQueue::WaitUntilIdle() {
  MutexLock lock(&mutex_);
  lock.Wait(idleCv_, [&]() VELOTRIX_REQUIRES(mutex_) {
    return runningId_ == 0 && !HasDueTimerLocked(clock_->MonotonicMicros());
  });
}

Status TimerQueue::EnsureThreadLocked() {
  if (thread_.joinable()) return Status::Ok();
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error& error) {
    return Status::Error(std::string("cannot start the timer thread: ") + error.what());
  }
  // Set under mutex_, which ThreadMain needs first, so no callback can run before threadId_ is
  // known.
  threadId_ = thread_.get_id();
  return Status::Ok();
}

void TimerQueue::OnClockReplaced() {
  MutexLock guard(&mutex_);
  Clock* next = &CurrentClock();
  if (next == clock_) return;
  // Keep what is left of each timer's wait; the old clock is still alive while it is replaced.
  uint64_t oldNow = clock_->MonotonicMicros();
  uint64_t newNow = next->MonotonicMicros();
  for (auto& [id, timer] : timers_) {
    // A timer with 40 ms left gets newNow plus 40 ms; an overdue one has 0 left and is due at
    // once.
    uint64_t left = timer.deadlineMicros > oldNow ? timer.deadlineMicros - oldNow : 0;
    timer.deadlineMicros = newNow + left;
  }
  clock_ = next;
  ++changeCount_;
  wakeCv_.notify_all();
  idleCv_.notify_all();
}

bool TimerQueue::HasDueTimerLocked(uint64_t nowMicros) const {
  return EarliestDeadlineLocked() <= nowMicros;
}

// With no timers this is the largest value, which HasDueTimerLocked takes as nothing due.
uint64_t TimerQueue::EarliestDeadlineLocked() const {
  uint64_t earliest = std::numeric_limits<uint64_t>::max();
  for (const auto& [id, timer] : timers_) earliest = std::min(earliest, timer.deadlineMicros);
  return earliest;
}

void TimerQueue::ThreadMain() {
  MutexLock lock(&mutex_);
  while (!stopping_) {
    uint64_t now = clock_->MonotonicMicros();
    // The earliest due timer; ties go to the older timer (the lower id).
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.deadlineMicros <= now &&
          (due == timers_.end() || it->second.deadlineMicros < due->second.deadlineMicros)) {
        due = it;
      }
    }
    if (due != timers_.end()) {
      TimerId id = due->first;
      std::shared_ptr<std::function<void()>> callback = due->second.callback;
      if (due->second.periodMicros == 0) {
        timers_.erase(due);
      } else {
        // Counts from the old deadline, not from now: a 100 ms timer due at 100 and seen at 300
        // fires for 100, 200 and 300.
        due->second.deadlineMicros += due->second.periodMicros;
      }
      runningId_ = id;
      // Unlocked so that the callback can call Add and Cancel; due must not be used after this, as
      // the timers may change.
      lock.Unlock();
      (*callback)();
      lock.Lock();
      runningId_ = 0;
      idleCv_.notify_all();
      continue;
    }
    idleCv_.notify_all();
    uint64_t seen = changeCount_;
    auto changed = [&]() VELOTRIX_REQUIRES(mutex_) { return changeCount_ != seen || stopping_; };
    if (timers_.empty()) {
      lock.Wait(wakeCv_, changed);
    } else {
      clock_->WaitUntil(lock.Native(), wakeCv_, EarliestDeadlineLocked(), changed);
    }
  }
}

}  // namespace velotrix::platform
