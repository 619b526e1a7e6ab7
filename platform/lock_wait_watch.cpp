#include "platform/lock_wait_watch.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"

namespace velotrix::platform {
namespace {

// The calling thread's watch; null while none is installed.
thread_local LockWaitWatch* currentWatch = nullptr;

}  // namespace

ScopedLockWaitWatch::ScopedLockWaitWatch(LockWaitWatch* watch)
    : previous_(std::exchange(currentWatch, watch)) {}

ScopedLockWaitWatch::~ScopedLockWaitWatch() { currentWatch = previous_; }

void NoteHeldByLock() {
  LockWaitWatch* const watch = currentWatch;
  if (watch == nullptr || watch->heldSince_.load(std::memory_order_relaxed) != 0) return;
  // Only the watched thread sets it: no other thread can set it between the load and the store.
  watch->heldSince_.store(std::max<uint64_t>(MonotonicMicros(), 1), std::memory_order_release);
}

void NoteNotHeldByLock() {
  LockWaitWatch* const watch = currentWatch;
  // Every statement ends here: a load alone while nothing is held.
  if (watch == nullptr || watch->heldSince_.load(std::memory_order_relaxed) == 0) return;
  watch->heldSince_.store(0, std::memory_order_release);
}

}  // namespace velotrix::platform
