// The stand-ins' shared inside: the ledger's recording side, frame writing, and the thread that
// makes frames on a schedule of the process clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "media/media_ledger.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace media::detail {

// A fresh stream number of `kind`, recorded in the ledger.
uint32_t NewStream(StreamKind kind);
void RecordCaptured(uint32_t stream, int length, bool isKey, bool isForced);
void RecordSkipped(uint32_t stream);
// Reads the frame's stream and sequence and counts it for its stream; a frame not of the
// stand-ins' form counts as bad under stream 0.
void RecordPlayed(StreamKind kind, const char* frame, int length);
void ObjectMade();
void ObjectGone();

// Big-endian writes into `out` at `offset` (the caller sized it).
void PutU16BE(std::string& out, size_t offset, uint16_t value);
void PutU32BE(std::string& out, size_t offset, uint32_t value);
void PutU64BE(std::string& out, size_t offset, uint64_t value);

// Calls the tick at every period of the process clock (the first one period after Start) on a
// thread of its own, until Stop. Stop waits for a running tick; it is not called from the tick.
class ScheduledThread {
 public:
  ScheduledThread() = default;
  ~ScheduledThread() { Stop(); }
  ScheduledThread(const ScheduledThread&) = delete;
  ScheduledThread& operator=(const ScheduledThread&) = delete;

  // False when the thread cannot be started.
  bool Start(uint64_t periodMicros, std::function<void()> tick);
  void Stop();

 private:
  void Run(uint64_t periodMicros);

  velotrix::platform::Mutex mutex_;
  std::condition_variable wakeCv_;  // stopping_ went true
  bool isStopping_ VELOTRIX_GUARDED_BY(mutex_) = false;
  std::function<void()> tick_;  // set before the thread starts
  std::thread thread_;          // the owner's thread only
};

}  // namespace media::detail
