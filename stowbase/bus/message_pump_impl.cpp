#include "bus/message_pump_impl.h"

#include <utility>

#include "platform/clock.h"
#include "public/number_text.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix {

void MessagePump::PostToUI(int type, const std::string& data) { Append(BUS_QUEUE_UI, type, data); }

void MessagePump::PostNumber(int type, uint32_t value) {
  Append(BUS_QUEUE_SWITCH, type, NumberToText(value));
}

void MessagePump::Post(int type, const std::string& data) { Append(BUS_QUEUE_SWITCH, type, data); }

bool MessagePump::PopUI(std::string* out) { return Take(BUS_QUEUE_UI, out); }

bool MessagePump::Pop(std::string* out) { return Take(BUS_QUEUE_SWITCH, out); }

void MessagePump::Release() {
  if (releaseHook_ == nullptr || !releaseHook_(this)) delete this;
}

void MessagePump::Append(int queue, int type, const std::string& data) {
  cache::Msg element;
  element.set_type(type);
  element.set_data(data);  // present even when empty
  // Serialized before the lock is taken: the lock then covers one append, and the order of
  // elements is still the order in which producers take it.
  std::string bytes = pb::Serialize(element);
  Queue& target = queues_[queue];
  bool wasEmpty;
  {
    CAutoLock guard(&target.lock);
    wasEmpty = target.elements.empty();
    target.elements.push_back(std::move(bytes));
  }
  // Only the element that makes the queue non-empty wakes its consumer: the consumer pops until
  // the queue is empty before it waits, so it takes the ones behind with that one.
  if (wasEmpty) target.signal.Notify();
}

bool MessagePump::WaitForPost(int queue, uint64_t deadlineMicros) {
  if (queue < 0 || queue >= kQueueCount) return false;
  return queues_[queue].signal.WaitUntil(deadlineMicros);
}

void MessagePump::Wake(int queue) {
  if (queue < 0 || queue >= kQueueCount) return;
  queues_[queue].signal.Notify();
}

BusSignal* GetBusSignal(IMessagePump* bus) {
  // Only the data manager's own bus signals; another implementation may be polled only.
  return dynamic_cast<MessagePump*>(bus);
}

BusWaiter::BusWaiter(IMessagePump* bus, int queue) : signal_(GetBusSignal(bus)), queue_(queue) {}

bool BusWaiter::WaitUntil(uint64_t deadlineMicros) {
  if (signal_ != nullptr) return signal_->WaitForPost(queue_, deadlineMicros);
  const uint64_t lookMicros = platform::MonotonicMicros() + uint64_t{kUnsignalledPollMs} * 1000;
  return wake_.WaitUntil(platform::EarlierDeadline(deadlineMicros, lookMicros));
}

void BusWaiter::Wake() {
  if (signal_ != nullptr) {
    signal_->Wake(queue_);
  } else {
    wake_.Notify();
  }
}

bool MessagePump::Take(int queue, std::string* out) {
  if (out == nullptr) return false;
  Queue& source = queues_[queue];
  CAutoLock guard(&source.lock);
  if (source.elements.empty()) return false;
  *out = std::move(source.elements.front());
  source.elements.pop_front();
  return true;
}

}  // namespace velotrix
