// CSink: one remote receiver of a channel's stream, the base of the four connection classes of
// the peer-to-peer library (a sink answering a peer over UDP or TCP, a sender pushing to a relay
// over UDP or TCP). A sink registers itself with its channel when made; the channel hands it
// everything it produces through SendData. Flags are atomics: the network, the hub's worker and
// the producing threads read and write them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/export.h"

namespace velotrix {

class CChannel;

class VELOTRIX_EXPORT CSink {
 public:
  // Takes a fresh sink id and adds the sink to `channel`'s sink map. `channel` outlives the sink.
  CSink(CChannel& channel, uint32_t userId);
  // Copies every field (the same channel, id and flags); the copy is not added to the channel.
  CSink(const CSink& other);
  CSink& operator=(const CSink&) = delete;
  virtual ~CSink();

  // Takes the sink out of its channel and closes its connection. The classes that own themselves
  // (the senders) are freed by it.
  virtual void ReleaseConnections();
  // The receiver asked for data.
  virtual bool IsEnable();
  // True once after the receiver asked for a key frame.
  virtual bool IsRequestKeyFrame();
  // The receiver said goodbye or went silent (each class adds its own rule).
  virtual bool IsDisconnected() = 0;
  virtual uint32_t GetChannelID();
  virtual uint32_t GetSinkID();
  // One frame or block of the channel; false when it is not taken.
  virtual bool SendData(const char* data, int length) = 0;
  // Messages waiting to go out.
  virtual int GetQueuedCount() = 0;
  // The remote user; 0 where unknown.
  virtual uint32_t GetUserID();

  // The hub's mark of a receiver that said goodbye.
  void MarkDisconnected() { disconnected_.store(true, std::memory_order_release); }

 protected:
  std::atomic<bool> enabled_{false};
  std::atomic<bool> keyFrameRequested_{false};
  CChannel& channel_;
  const uint32_t sinkId_;
  std::atomic<bool> disconnected_{false};
  const uint32_t userId_;
};

}  // namespace velotrix
