// StoreMark: how far the writer of one message queue (C or D) has come, for the reads that must
// see every write queued before them, and whether that writer works: a read waits for a writer
// that works however slowly, and stops waiting for one held up by a lock, one whose writes are
// refused, or none. Entries are counted as they are queued, in queue order, and as the writer is
// done with them (stored, dropped or given up: in queue order too) or the queue discards them; a
// mark is the count queued so far, reached once that many are done. Any thread; its own lock is a
// leaf, and its clock is the platform clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>

#include "platform/lock_wait_watch.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "stowbase/datato_db.h"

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
  // The writer is done with `count` entries, or the queue discarded them unwritten. Ends a run of
  // refusals.
  void Done(uint64_t count);

  // The writer's: it runs from now on, or no longer; either forgets the lock wait of its watch
  // and a run of refusals.
  void NoteWriterRuns(bool runs);
  // The writer's: a write was refused; the first of a run sets the run's start.
  void NoteRefused();
  // The watch the writer installs on its thread while it works.
  platform::LockWaitWatch& WriterLockWaits() { return writerLockWaits_; }

  // The entries queued so far.
  uint64_t Mark();
  // The entries done so far.
  uint64_t DoneCount();
  // Waits until `mark` entries are done (kStored, at once for a mark already reached), or as
  // IDatatoDB::WaitUntilStored says: kLockHeld, kStalled after `stallMs`, kGivenUp when `giveUp`
  // (may be empty; asked under the mark's lock every `pollMs`, as often as the writer's watch is
  // looked at) says so.
  StoreWait WaitUntilDone(uint64_t mark, uint32_t stallMs, const std::function<bool()>& giveUp,
                          uint32_t pollMs);

 private:
  // A take, a done or a change of the writer: wakes the waiting reads.
  void NoteChange() VELOTRIX_REQUIRES(lock_);

  platform::Mutex lock_;
  std::condition_variable changed_;
  uint64_t queued_ VELOTRIX_GUARDED_BY(lock_) = 0;
  uint64_t done_ VELOTRIX_GUARDED_BY(lock_) = 0;
  uint64_t changes_ VELOTRIX_GUARDED_BY(lock_) = 0;  // NoteChange calls so far
  // Platform-clock time of the last take or done; 0 before the first.
  uint64_t lastProgressMicros_ VELOTRIX_GUARDED_BY(lock_) = 0;
  bool writerRuns_ VELOTRIX_GUARDED_BY(lock_) = false;
  // Platform-clock time the writer last began or stopped running; 0 before it first did.
  uint64_t writerChangedMicros_ VELOTRIX_GUARDED_BY(lock_) = 0;
  // Platform-clock time of the first refusal since the writer last finished an entry; 0: none.
  uint64_t refusedSinceMicros_ VELOTRIX_GUARDED_BY(lock_) = 0;
  // Written by the writer's thread through the database layer, read by the waits without the lock.
  platform::LockWaitWatch writerLockWaits_;
};

}  // namespace velotrix
