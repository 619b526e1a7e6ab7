// CChannel: the base of every media or file stream of a call or transfer (the producing side's
// sender notify, the consuming side's receiver notify). It keeps the channel's sinks, one per
// remote receiver, fans the channel's data out to them, and is registered in the hub's table of
// its media type, through which datagrams and TCP sessions reach it.
//
// Threads: the sink map is guarded by sinkLock_, held for every operation on it including the
// calls into the sinks (Broadcast runs on the network and producing threads). Lock order: a hub
// table lock, then sinkLock_, then a sink's own locks.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix {

class CLocalMCUManager;
class CSink;

class CChannel {
 public:
  // A channel id of 0 takes a fresh one. Not yet in the hub's table: the owner calls Register
  // once the whole object is built, so that no datagram reaches a half-made channel. `hub`
  // outlives the channel.
  CChannel(CLocalMCUManager& hub, int mediaType, uint32_t channelId, uint32_t peerUserId);
  // Frees the map only: the owner calls Close first.
  virtual ~CChannel();
  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;

  // Adds the channel to the table of its media type; false when the table has another channel
  // under this id.
  bool Register();
  // Empties the sink map without touching the sinks, then takes the channel out of the hub's
  // table, which also destroys its sinks.
  virtual void Close();
  // A sink was added once and none is left.
  virtual bool AllSinksGone();
  // A message that the sink (or relay sender) `sinkId` received from its receiver (a block
  // request). Runs on the network's threads.
  virtual void OnSinkData(uint32_t sinkId, const char* data, int length) = 0;

  uint32_t GetChannelID() const { return channelId_; }
  int GetMediaType() const { return mediaType_; }
  // The peer this channel serves; a direct receiver must name this user to connect.
  uint32_t GetPeerUserID() const { return peerUserId_; }
  CLocalMCUManager& Hub() { return hub_; }

  void AddSink(uint32_t sinkId, CSink* sink);
  // Runs `make` (which makes a sink of this channel) with the sink map held: a sink joins the map
  // in its base's constructor, and no producing thread may reach it before the whole of it is
  // made. What `make` gives is given back.
  template <typename Make>
  auto MakeSink(Make&& make) {
    CAutoLock guard(&sinkLock_);
    return make();
  }
  // Erases the entry when it is `sink`.
  void RemoveSink(uint32_t sinkId, CSink* sink);
  bool IsAnySinkEnabled();
  // Asks the sinks in map order and stops at the first that wanted a key frame (the sinks after
  // it keep their one-shot request).
  bool IsAnyKeyFrameRequested();
  // CSink::SendData on every sink.
  void Broadcast(const char* data, int length);
  // CSink::SendData on the sink `sinkId` alone; false when it is gone or did not take the data.
  bool SendTo(uint32_t sinkId, const char* data, int length);
  // The least queued count over the enabled sinks, from 8192; 0 when none is enabled.
  int GetMinQueuedCount();
  size_t SinkCount();
  // Every sink and sender has passed on everything it was handed (or cannot any more).
  bool AreSinksDrained();

 private:
  CLocalMCUManager& hub_;
  CCritSec sinkLock_;
  std::map<uint32_t, CSink*> sinks_ VELOTRIX_GUARDED_BY(sinkLock_);  // not owned
  bool hadSink_ VELOTRIX_GUARDED_BY(sinkLock_) = false;
  const bool isIdClaimed_;  // the id is the process's (ClaimId), not the caller's
  const uint32_t channelId_;
  const int mediaType_;
  const uint32_t peerUserId_;
};

}  // namespace velotrix
