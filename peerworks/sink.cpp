/*
 * Ties a sink to its channel's map and to its claimed id: construction registers it,
 * ReleaseConnections unregisters it, and destruction gives up just the id.
 */
#include "peerworks/sink.h"

#include "channel.h"
#include "peerworks/wire/datagram.h"

namespace velotrix {

CSink::CSink(CChannel& channel, uint32_t userId)
    : channel_(channel), sinkId_(peerworks::ClaimId()), userId_(userId) {
  channel_.AddSink(sinkId_, this);
}

// The copy shares the source's id and takes its own hold, matching the destructor's release; it is
// not added to the sink map.
CSink::CSink(const CSink& other)
    : enabled_(other.enabled_.load()),
      keyFrameRequested_(other.keyFrameRequested_.load()),
      channel_(other.channel_),
      sinkId_(other.sinkId_),
      disconnected_(other.disconnected_.load()),
      userId_(other.userId_) {
  peerworks::HoldId(sinkId_);
}

CSink::~CSink() { peerworks::ReleaseId(sinkId_); }

void CSink::ReleaseConnections() { channel_.RemoveSink(sinkId_, this); }

bool CSink::IsEnable() { return enabled_.load(std::memory_order_acquire); }

// Reading clears the request, so one caller gets it.
bool CSink::IsRequestKeyFrame() { return keyFrameRequested_.exchange(false); }

bool CSink::IsDisconnected() { return disconnected_.load(std::memory_order_acquire); }

uint32_t CSink::GetChannelID() { return channel_.GetChannelID(); }

uint32_t CSink::GetSinkID() { return sinkId_; }

uint32_t CSink::GetUserID() { return userId_; }

}  // namespace velotrix
