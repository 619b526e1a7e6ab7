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
  NoteProgress();
}

void StoreMark::Done(uint64_t count) {
  if (count == 0) return;
  platform::MutexLock guard(&lock_);
  done_ += count;
  NoteProgress();
}

uint64_t StoreMark::Mark() {
  platform::MutexLock guard(&lock_);
  return queued_;
}

uint64_t StoreMark::DoneCount() {
  platform::MutexLock guard(&lock_);
  return done_;
}

bool StoreMark::WaitUntilDone(uint64_t mark, uint32_t stallMs, const std::function<bool()>& giveUp,
                              uint32_t giveUpPollMs) {
  platform::MutexLock guard(&lock_);
  const uint64_t start = platform::MonotonicMicros();
  for (;;) {
    if (done_ >= mark) return true;
    if (giveUp && giveUp()) return false;
    const uint64_t stallEnd = std::max(start, lastProgressMicros_) + uint64_t{stallMs} * 1000;
    const uint64_t now = platform::MonotonicMicros();
    if (now >= stallEnd) return false;
    const uint64_t deadline =
        giveUp ? std::min(stallEnd, now + uint64_t{giveUpPollMs} * 1000) : stallEnd;
    const uint64_t seen = progress_;
    platform::CurrentClock().WaitUntil(guard.Native(), progressed_, deadline,
                                       [&]()
                                           VELOTRIX_REQUIRES(lock_) { return progress_ != seen; });
  }
}

void StoreMark::NoteProgress() {
  ++progress_;
  lastProgressMicros_ = platform::MonotonicMicros();
  progressed_.notify_all();
}

}  // namespace velotrix
