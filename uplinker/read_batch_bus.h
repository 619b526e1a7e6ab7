// ReadBatchBus: the bus as the response handlers see it. From a peer's call offer on, what the
// receive thread posts waits until every frame read together with the offer is handled, and then
// goes, in order. The handlers follow the offer and its withdrawal on the blackboard at once, and
// the Switch shows an offer only while it waits there: an offer and its withdrawal read together
// are never shown, however the threads run. The parking's thread, which hands parked chat frames
// over, posts at once. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "stowbase/message_pump.h"

namespace velotrix {

class ReadBatchBus final : public IMessagePump {
 public:
  // `bus` is borrowed and outlives this one.
  explicit ReadBatchBus(IMessagePump* bus) : bus_(bus) {}

  // From now until EndOfRead, the calling thread's posts wait.
  void Hold();
  // Posts what waited, in order.
  void EndOfRead();

  void PostToUI(int type, const std::string& data) override;
  void PostNumber(int type, uint32_t value) override;
  void Post(int type, const std::string& data) override;
  bool PopUI(std::string* out) override { return bus_->PopUI(out); }
  bool Pop(std::string* out) override { return bus_->Pop(out); }
  // Owned by whoever made the bus this one wraps.
  void Release() override {}

 private:
  struct Held {
    bool toUI = false;
    int type = 0;
    std::string data;
  };
  // Whether the calling thread's post waits; kept if so.
  bool Kept(bool toUI, int type, const std::string& data);

  IMessagePump* const bus_;
  // Set and cleared by the holding thread only: a post that finds it clear goes at once, without
  // the lock (every post of the receive thread, most of which follow no offer).
  std::atomic<bool> holding_{false};
  platform::Mutex lock_;
  std::thread::id holder_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<Held> held_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix
