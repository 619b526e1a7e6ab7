// StoreMark: how far the writer of one message queue (C or D) has come, for the reads that must
// see every write queued before them. Entries are counted as they are queued, in queue order, and
// as the writer is done with them (stored, dropped or given up: in queue order too) or the queue
// discards them; a mark is the count queued so far, reached once that many are done. Any thread;
// its own lock is a leaf, and its clock is the platform clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace velotrix {

class StoreMark {
 public:
  StoreMark() = default;
  StoreMark(const StoreMark&) = delete;
  StoreMark& operator=(const StoreMark&) = delete;

  // One entry more was queued. Called under the queue's lock, so that the count follows the
  // queue's order.
  void Queued();
  // The writer took an entry (progress, though nothing is done yet).
  void Taken();
  // The writer is done with `count` entries, or the queue discarded them unwritten.
  void Done(uint64_t count);

  // The entries queued so far.
  uint64_t Mark();
  // The entries done so far.
  uint64_t DoneCount();
  // True once `mark` entries are done (at once for a mark already reached). False once the
  // writer has taken and finished nothing for `stallMs` (counted from the call, or from its last
  // progress when later), or when `giveUp` (may be empty; asked under the mark's lock every
  // `giveUpPollMs`) says so.
  bool WaitUntilDone(uint64_t mark, uint32_t stallMs, const std::function<bool()>& giveUp,
                     uint32_t giveUpPollMs);

 private:
  void NoteProgress() VELOTRIX_REQUIRES(lock_);

  platform::Mutex lock_;
  std::condition_variable progressed_;
  uint64_t queued_ VELOTRIX_GUARDED_BY(lock_) = 0;
  uint64_t done_ VELOTRIX_GUARDED_BY(lock_) = 0;
  uint64_t progress_ VELOTRIX_GUARDED_BY(lock_) = 0;  // takes and dones so far
  // Platform-clock time of the last take or done; 0 before the first.
  uint64_t lastProgressMicros_ VELOTRIX_GUARDED_BY(lock_) = 0;
};

}  // namespace velotrix
