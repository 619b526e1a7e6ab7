#include "litesql/lock_wait_limit.h"

#include <atomic>
#include <set>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/work_signal.h"

namespace litesql {
namespace {

constinit velotrix::platform::Mutex limitsLock;
// The deadlines of the scopes alive (two may give the same one); made on first use and never
// freed, since a scope may end while the process exits.
std::multiset<uint64_t>* liveLimits VELOTRIX_GUARDED_BY(limitsLock) = nullptr;
// The earliest of them, read by every busy wait without the lock.
std::atomic<uint64_t> earliestLimit{velotrix::platform::kNoDeadline};

void PublishEarliest() VELOTRIX_REQUIRES(limitsLock) {
  earliestLimit.store(liveLimits->empty() ? velotrix::platform::kNoDeadline : *liveLimits->begin(),
                      std::memory_order_release);
}

}  // namespace

uint64_t LockWaitLimitMicros() { return earliestLimit.load(std::memory_order_acquire); }

bool LockWaitLimitPassed() {
  const uint64_t limit = LockWaitLimitMicros();
  return limit != velotrix::platform::kNoDeadline && velotrix::platform::MonotonicMicros() >= limit;
}

ScopedLockWaitLimit::ScopedLockWaitLimit(uint64_t deadlineMicros)
    : deadlineMicros_(deadlineMicros) {
  velotrix::platform::MutexLock guard(&limitsLock);
  if (liveLimits == nullptr) liveLimits = new std::multiset<uint64_t>();
  liveLimits->insert(deadlineMicros_);
  PublishEarliest();
}

ScopedLockWaitLimit::~ScopedLockWaitLimit() {
  velotrix::platform::MutexLock guard(&limitsLock);
  liveLimits->erase(liveLimits->find(deadlineMicros_));
  PublishEarliest();
}

}  // namespace litesql
