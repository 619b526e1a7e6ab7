// MessagePump: the bus behind IMessagePump. Four FIFO queues of serialized cache.Msg elements,
// each under its own CCritSec: 0 the result queue, 1 the request queue, 2 and 3 built and never
// used. Every operation takes exactly one queue's lock; any thread may call any of them. A post
// that finds its queue empty also signals the queue (BusSignal), after the element is in it. The
// process's bus is made by the entry points with a release hook that hands it back to them.
#pragma once

#include <array>
#include <deque>
#include <string>

#include "platform/thread_annotations.h"
#include "platform/work_signal.h"
#include "public/crit_sec.h"
#include "stowbase/bus_signal.h"
#include "stowbase/message_pump.h"

namespace velotrix {

class MessagePump : public IMessagePump, public BusSignal {
 public:
  static constexpr int kQueueCount = 4;

  // Asked by Release to destroy `pump`: true when it did, false when `pump` is none of its own.
  using ReleaseHook = bool (*)(const MessagePump* pump);

  // `releaseHook` null: Release deletes the bus.
  explicit MessagePump(ReleaseHook releaseHook = nullptr) : releaseHook_(releaseHook) {}
  // Discards every element still queued.
  ~MessagePump() override = default;
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  void PostToUI(int type, const std::string& data) override;
  void PostNumber(int type, uint32_t value) override;
  void Post(int type, const std::string& data) override;
  bool PopUI(std::string* out) override;
  bool Pop(std::string* out) override;
  // Destroys the bus through its release hook when that takes it, else deletes it. Either way the
  // object is gone on return: it must have been created with new.
  void Release() override;

  // BusSignal.
  bool WaitForPost(int queue, uint64_t deadlineMicros) override;
  void Wake(int queue) override;

 private:
  struct Queue {
    CCritSec lock;
    std::deque<std::string> elements VELOTRIX_GUARDED_BY(lock);  // oldest first
    // Notified by an append to the empty queue and by Wake; a returning wait consumes it.
    platform::WorkSignal signal;
  };

  void Append(int queue, int type, const std::string& data);
  bool Take(int queue, std::string* out);

  const ReleaseHook releaseHook_;
  std::array<Queue, kQueueCount> queues_;
};

}  // namespace velotrix
