// LockWaitWatch: since when one thread has been held up by a lock that another connection holds,
// for the threads that wait for its work: a thread that works, however slowly, is waited for, while
// one held up by a lock for long may be held by another program. The watched thread installs the
// watch for a scope (ScopedLockWaitWatch), and the lock waits it meets there (the database layer's
// busy handler) note on it; any thread reads it. A watch lives longer than every scope that
// installs it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/export.h"

namespace velotrix::platform {

class LockWaitWatch {
 public:
  // Platform-clock time (MonotonicMicros) of the first refusal of the lock that holds the watched
  // thread up: set at a refusal when unset, kept while the wait goes on and through the
  // statements that then fail for the lock (the thread may try again), unset once a statement of
  // the thread gets past it or fails for another reason; 0 while unset (a refusal at time 0
  // notes 1).
  uint64_t HeldSinceMicros() const { return heldSince_.load(std::memory_order_acquire); }
  // Forgets a wait under way: for the watched thread's owner when the thread starts or ends, since
  // a wait of a thread that is gone holds nothing up.
  void Clear() { heldSince_.store(0, std::memory_order_release); }

 private:
  friend void NoteHeldByLock();
  friend void NoteNotHeldByLock();

  std::atomic<uint64_t> heldSince_{0};
};

// Installs `watch` (null: none) as the calling thread's for its lifetime; the one installed before
// comes back at its end. One thread's.
class VELOTRIX_EXPORT ScopedLockWaitWatch {
 public:
  explicit ScopedLockWaitWatch(LockWaitWatch* watch);
  ~ScopedLockWaitWatch();
  ScopedLockWaitWatch(const ScopedLockWaitWatch&) = delete;
  ScopedLockWaitWatch& operator=(const ScopedLockWaitWatch&) = delete;

 private:
  LockWaitWatch* const previous_;
};

// For the code that waits for another connection's lock, on the waiting thread: NoteHeldByLock at
// each refusal (the first of a wait sets the time, the later ones keep it), NoteNotHeldByLock once
// a statement got past the lock or failed for another reason. They do nothing without a watch
// installed on the thread, and never wait.
VELOTRIX_EXPORT void NoteHeldByLock();
VELOTRIX_EXPORT void NoteNotHeldByLock();

}  // namespace velotrix::platform
