#include "bus/store_mark.h"

#include <algorithm>

#include "platform/clock.h"

namespace velotrix {

void StoreMark::Queued() {
  platform::MutexLock guard(&lock_);
  ++queued_;
}

void StoreMark::Taken() {
  platform::MutexLock guard(&lock_);
  lastProgressMicros_ = platform::MonotonicMicros();
  NoteChange();
}

void StoreMark::Done(uint64_t count) {
  if (count == 0) return;
  platform::MutexLock guard(&lock_);
  done_ += count;
  lastProgressMicros_ = platform::MonotonicMicros();
  refusedSinceMicros_ = 0;
  NoteChange();
}

void StoreMark::NoteWriterRuns(bool runs) {
  platform::MutexLock guard(&lock_);
  // The writer's thread is between two passes here, so nothing of the database layer writes the
  // watch meanwhile.
  writerLockWaits_.Clear();
  writerRuns_ = runs;
  writerChangedMicros_ = platform::MonotonicMicros();
  refusedSinceMicros_ = 0;
  NoteChange();
}

void StoreMark::NoteRefused() {
  platform::MutexLock guard(&lock_);
  if (refusedSinceMicros_ != 0) return;
  refusedSinceMicros_ = std::max<uint64_t>(platform::MonotonicMicros(), 1);
  NoteChange();
}

uint64_t StoreMark::Mark() {
  platform::MutexLock guard(&lock_);
  return queued_;
}

uint64_t StoreMark::DoneCount() {
  platform::MutexLock guard(&lock_);
  return done_;
}

StoreWait StoreMark::WaitUntilDone(uint64_t mark, uint32_t stallMs,
                                   const std::function<bool()>& giveUp, uint32_t pollMs) {
  platform::MutexLock guard(&lock_);
  const uint64_t start = platform::MonotonicMicros();
  const uint64_t stallMicros = uint64_t{stallMs} * 1000;
  for (;;) {
    if (done_ >= mark) return StoreWait::kStored;
    if (giveUp && giveUp()) return StoreWait::kGivenUp;
    const uint64_t now = platform::MonotonicMicros();
    // The watch is written without this lock: it is looked at each time round, the loop coming
    // round at least every pollMs.
    uint64_t deadline = now + uint64_t{pollMs} * 1000;
    // Each way of not working counts from the call at the earliest: a read gives a lock, a full
    // disk or a writer being restarted its stall time to go.
    const uint64_t heldSince = writerLockWaits_.HeldSinceMicros();
    if (heldSince != 0) {
      const uint64_t heldEnd = std::max(start, heldSince) + stallMicros;
      if (now >= heldEnd) return StoreWait::kLockHeld;
      deadline = std::min(deadline, heldEnd);
    }
    if (refusedSinceMicros_ != 0 || !writerRuns_) {
      const uint64_t since = !writerRuns_ ? std::max({lastProgressMicros_, writerChangedMicros_})
                                          : refusedSinceMicros_;
      const uint64_t stallEnd = std::max(start, since) + stallMicros;
      if (now >= stallEnd) return heldSince != 0 ? StoreWait::kLockHeld : StoreWait::kStalled;
      deadline = std::min(deadline, stallEnd);
    }
    const uint64_t seen = changes_;
    platform::CurrentClock().WaitUntil(guard.Native(), changed_, deadline,
                                       [&]() VELOTRIX_REQUIRES(lock_) { return changes_ != seen; });
  }
}

void StoreMark::NoteChange() {
  ++changes_;
  changed_.notify_all();
}

}  // namespace velotrix
