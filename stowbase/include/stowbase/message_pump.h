// IMessagePump: the message bus between the user interface and the business libraries. Elements
// are serialized cache.Msg {type, data}. The request queue (1) takes user-interface requests,
// server notifications and peer-to-peer events and is read only by the Switch's hub thread; the
// result queue (0) takes results for the user interface and is read only by it. Every operation
// may be called from any thread; elements of one producer keep their order. Nothing signals an
// arrival: consumers poll.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

// Queue numbers of the bus.
inline constexpr int BUS_QUEUE_UI = 0;
inline constexpr int BUS_QUEUE_SWITCH = 1;

class IMessagePump {
 public:
  virtual ~IMessagePump() = default;

  // Appends {type, data} to the result queue; data is copied and may be empty.
  virtual void PostToUI(int type, const std::string& data) = 0;
  // Appends {type, value as unsigned decimal text} to the request queue: 0 -> "0", and a negative
  // int converted to uint32_t reads as such (-1 -> "4294967295").
  virtual void PostNumber(int type, uint32_t value) = 0;
  // Appends {type, data} to the request queue; data is copied and may be empty.
  virtual void Post(int type, const std::string& data) = 0;
  // Takes the oldest element of the result queue: true with the whole serialized cache.Msg in
  // *out (replacing what it held); false, *out untouched, when the queue is empty or out is null.
  virtual bool PopUI(std::string* out) = 0;
  // As PopUI, on the request queue.
  virtual bool Pop(std::string* out) = 0;
  // Destroys the bus with its queued elements. On the bus of GetMessagePumpInstance it is
  // ReleaseMessagePumpInstance, so the getter never hands out a destroyed bus.
  virtual void Release() = 0;
};

}  // namespace velotrix
