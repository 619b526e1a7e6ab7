// The process's limit on waits for another connection's lock. A statement that finds its file
// locked by another connection (of this process or another program) waits on the platform clock,
// in steps like SQLite's own, up to its busy time-out from its first refusal, and never past the
// limit while one is set: at the end of a session the last writes and the closes of its files
// give up together instead of waiting the time-out once per statement. Safe from any thread.
#pragma once

#include <cstdint>

namespace litesql {

// The earliest deadline of the ScopedLockWaitLimit objects alive now, in platform-clock
// microseconds (platform::MonotonicMicros); platform::kNoDeadline while there is none.
uint64_t LockWaitLimitMicros();
// Whether a limit is set and the platform clock has reached it: a lock wait now fails at once.
bool LockWaitLimitPassed();

// Sets a limit for its lifetime. Scopes may nest and overlap, on any threads: the earliest
// deadline of those alive holds, and a scope's end takes only its own deadline away.
class ScopedLockWaitLimit {
 public:
  explicit ScopedLockWaitLimit(uint64_t deadlineMicros);
  ~ScopedLockWaitLimit();
  ScopedLockWaitLimit(const ScopedLockWaitLimit&) = delete;
  ScopedLockWaitLimit& operator=(const ScopedLockWaitLimit&) = delete;

 private:
  const uint64_t deadlineMicros_;
};

}  // namespace litesql
