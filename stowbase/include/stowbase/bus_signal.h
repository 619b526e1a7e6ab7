// BusSignal: how a consumer of the bus waits for its queue instead of polling it. Every post to a
// queue signals that queue; a consumer's wait ends at a signal, at Wake, or at its time-out on the
// process clock (platform/clock.h). It stands beside IMessagePump, whose operations and elements
// stay as they are. Any thread may signal; each queue has one waiting consumer.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace velotrix {

class IMessagePump;

class BusSignal {
 public:
  // Blocks until `queue` (BUS_QUEUE_UI or BUS_QUEUE_SWITCH) was signalled since the previous wait
  // on it returned, for at most `timeoutMs` of the process clock; the wait is the consumer loop's
  // sleep (Clock::SleepUntil). True when signalled, false on the time-out (and at once for an
  // unknown queue). A signal given while nobody waits ends the
  // next wait at once: none is lost, and several count as one. The consumer pops until the queue
  // is empty before it waits: a signal says that something came, not how much.
  virtual bool WaitForPost(int queue, uint32_t timeoutMs) = 0;
  // Signals `queue` without posting: its consumer's wait ends (for work of its own, or to stop).
  virtual void Wake(int queue) = 0;

 protected:
  ~BusSignal() = default;
};

// The signal of `bus` when it is the data manager's own bus (the one of GetMessagePumpInstance,
// or another MessagePump); null for any other IMessagePump, whose consumers then poll. Lives as
// long as the bus.
VELOTRIX_EXPORT BusSignal* GetBusSignal(IMessagePump* bus);

}  // namespace velotrix
