// CCritSec, the re-entrant lock that guards every shared container, and CAutoLock, the guard that
// holds one for the span of a block. The holder may take a CCritSec again and must leave it as
// often as it took it. Annotated as a Clang capability: members it guards carry
// VELOTRIX_GUARDED_BY(lock_). The analysis does not model re-entry; a function that re-enters on
// purpose is marked VELOTRIX_NO_THREAD_SAFETY_ANALYSIS.
#pragma once

#include <mutex>

#include "platform/thread_annotations.h"

class VELOTRIX_CAPABILITY("mutex") CCritSec {
 public:
  CCritSec() = default;
  virtual ~CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() VELOTRIX_ACQUIRE() { mutex_.lock(); }
  void Unlock() VELOTRIX_RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Takes `lock` (not null; owned elsewhere, must outlive the guard) when constructed and leaves it
// when destroyed. Lives on the stack of the block it guards.
class VELOTRIX_SCOPED_CAPABILITY CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) VELOTRIX_ACQUIRE(lock) : lock_(lock) { lock_->Lock(); }
  ~CAutoLock() VELOTRIX_RELEASE() { lock_->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* const lock_;
};
