// Mutex and MutexLock: the plain (non re-entrant) lock of the system, annotated as a Clang
// capability so that the thread-safety analysis checks every member marked
// VELOTRIX_GUARDED_BY(lock_). Constant-initialisable, so a mutex at namespace scope exists before
// any code runs. CCritSec (public/crit_sec.h) is the re-entrant one the system's own classes use.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace velotrix::platform {

class VELOTRIX_CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() VELOTRIX_ACQUIRE() { mutex_.lock(); }
  void Unlock() VELOTRIX_RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the caller holds this mutex, where it cannot see it (a callback that
  // runs under the lock). Checks nothing at run time.
  void AssertHeld() const VELOTRIX_ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for the span of a block. Lives on the stack of the block it guards.
class VELOTRIX_SCOPED_CAPABILITY MutexLock {
 public:
  // `mutex` is not null and outlives the lock.
  explicit MutexLock(Mutex* mutex) VELOTRIX_ACQUIRE(mutex) : lock_(mutex->mutex_) {}
  ~MutexLock() VELOTRIX_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Leaves the mutex for a stretch (a callback that must run without it) and takes it again.
  void Unlock() VELOTRIX_RELEASE() { lock_.unlock(); }
  void Lock() VELOTRIX_ACQUIRE() { lock_.lock(); }

  // The held lock in the form condition variables and Clock::WaitUntil take. A wait releases the
  // mutex while it blocks and holds it again when it returns, as the analysis assumes.
  std::unique_lock<std::mutex>& Native() { return lock_; }

  // Blocks until `ready()` (called with the mutex held; annotate it VELOTRIX_REQUIRES of the
  // mutex when it reads guarded members) is true; `cv` is notified by whoever changes the state.
  template <typename Predicate>
  void Wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, ready);
  }
  // As Wait, but gives up after `timeout` of real time; returns ready().
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout,
               Predicate ready) {
    return cv.wait_for(lock_, timeout, ready);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace velotrix::platform
