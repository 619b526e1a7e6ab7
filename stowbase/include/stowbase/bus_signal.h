// BusSignal: how a consumer of the bus sleeps until its queue has work instead of polling it. A
// post that finds its queue empty signals that queue; a post behind others does not, as the
// consumer pops until the queue is empty before it waits and takes it with them. A consumer's wait
// ends at a signal, at Wake, or at its deadline on the process clock (platform/clock.h). It stands
// beside IMessagePump, whose operations and elements stay as they are. Any thread may signal; each
// queue has one waiting consumer. BusWaiter is the one way a consumer waits on any bus.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/work_signal.h"

namespace velotrix {

class IMessagePump;

class BusSignal {
 public:
  // Blocks until `queue` (BUS_QUEUE_UI or BUS_QUEUE_SWITCH) was signalled since the previous wait
  // on it returned, or until the process clock reaches `deadlineMicros` (monotonic;
  // platform::kNoDeadline: no limit). True when signalled, false at the deadline (and at once for
  // an unknown queue). A signal given while nobody waits ends the next wait at once: none is lost,
  // and several count as one. The consumer pops until the queue is empty before it waits.
  virtual bool WaitForPost(int queue, uint64_t deadlineMicros) = 0;
  // Signals `queue` without posting: its consumer's wait ends (for work of its own, or to stop).
  virtual void Wake(int queue) = 0;

 protected:
  ~BusSignal() = default;
};

// The signal of `bus` when it is the data manager's own bus (the one of GetMessagePumpInstance,
// or another MessagePump); null for any other IMessagePump. Lives as long as the bus.
VELOTRIX_EXPORT BusSignal* GetBusSignal(IMessagePump* bus);

// The wait of the one consumer of a bus queue between its passes: on the data manager's bus it
// ends at a post, at Wake or at the deadline. Another IMessagePump cannot tell of its posts, so a
// wait on it also ends kUnsignalledPollMs after it began: its posts are seen that late at most.
// WaitUntil on the consumer's thread; Wake from any thread while the bus lives.
class VELOTRIX_EXPORT BusWaiter {
 public:
  static constexpr uint32_t kUnsignalledPollMs = 10;

  // `bus` outlives the waiter; `queue` is BUS_QUEUE_UI or BUS_QUEUE_SWITCH.
  BusWaiter(IMessagePump* bus, int queue);
  BusWaiter(const BusWaiter&) = delete;
  BusWaiter& operator=(const BusWaiter&) = delete;

  // Pop until the queue is empty, then wait: true when woken (a post or Wake), false at
  // `deadlineMicros` (platform::kNoDeadline: none) or at the unsignalled bus's next look.
  bool WaitUntil(uint64_t deadlineMicros);
  // Ends the consumer's wait, or its next one, at once.
  void Wake();

 private:
  BusSignal* const signal_;  // null on a bus without one
  const int queue_;
  platform::WorkSignal wake_;  // the waits and Wake of a bus without signal
};

}  // namespace velotrix
