#include "platform/work_signal.h"

#include "platform/clock.h"

namespace velotrix::platform {

void WorkSignal::Notify() {
  // A pending notification is already due to end the next wait; nobody needs waking twice.
  if (pending_.exchange(true, std::memory_order_seq_cst)) return;
  // The store above and this load pair with the sleeper's increment and check (all seq_cst):
  // either the sleeper sees pending_ set, or this load sees it counted and the notify below,
  // under the mutex it holds until it waits, reaches its wait.
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  MutexLock guard(&mutex_);
  cv_.notify_one();
}

bool WorkSignal::WaitUntil(uint64_t deadlineMicros) {
  if (TakePending()) return true;
  Clock& clock = CurrentClock();
  MutexLock lock(&mutex_);
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  auto notified = [this] { return pending_.load(std::memory_order_seq_cst); };
  // Without a deadline the wait must not be a sleep: a self-advancing test clock would jump to
  // the end of time.
  const bool woken = deadlineMicros == kNoDeadline
                         ? clock.WaitUntil(lock.Native(), cv_, deadlineMicros, notified)
                         : clock.SleepUntil(lock.Native(), cv_, deadlineMicros, notified);
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  return woken && TakePending();
}

bool WorkSignal::WaitFor(uint32_t timeoutMs) {
  return WaitUntil(MonotonicMicros() + uint64_t{timeoutMs} * 1000);
}

}  // namespace velotrix::platform
