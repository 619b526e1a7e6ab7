/*
 * Sinks are held by id as plain pointers, and the map stays locked during calls into them, so none
 * can leave it midway. Data goes out through Broadcast or SendTo; the queries report the
 * receivers' demand and backlog.
 */
#include "channel.h"

#include <algorithm>

#include "local_mcu.h"
#include "mcu_manager.h"
#include "peerworks/sink.h"
#include "peerworks/wire/datagram.h"
#include "sinks.h"

namespace velotrix {

CChannel::CChannel(CLocalMCUManager& hub, int mediaType, uint32_t channelId, uint32_t peerUserId)
    : hub_(hub),
      isIdClaimed_(channelId == 0),
      channelId_(channelId != 0 ? channelId : peerworks::ClaimId()),
      mediaType_(mediaType),
      peerUserId_(peerUserId) {}

CChannel::~CChannel() {
  // An id passed in by the caller is not released here.
  if (isIdClaimed_) peerworks::ReleaseId(channelId_);
}

bool CChannel::Register() {
  CLocalMCU* table = hub_.GetLocalMCU(mediaType_);
  return table != nullptr && table->AddChannel(this);
}

void CChannel::Close() {
  {
    CAutoLock guard(&sinkLock_);
    sinks_.clear();
  }
  if (CLocalMCU* table = hub_.GetLocalMCU(mediaType_)) table->RemoveChannel(channelId_, this);
}

bool CChannel::AllSinksGone() {
  CAutoLock guard(&sinkLock_);
  // hadSink_ keeps a channel still waiting for its first sink from counting as abandoned.
  return hadSink_ && sinks_.empty();
}

void CChannel::AddSink(uint32_t sinkId, CSink* sink) {
  // A sink made through MakeSink gets here with this thread already holding sinkLock_, so the lock
  // must stay re-entrant.
  CAutoLock guard(&sinkLock_);
  sinks_[sinkId] = sink;
  hadSink_ = true;
}

void CChannel::RemoveSink(uint32_t sinkId, CSink* sink) {
  CAutoLock guard(&sinkLock_);
  auto it = sinks_.find(sinkId);
  // The pointer check protects a newer sink that AddSink put under the same id.
  if (it != sinks_.end() && it->second == sink) sinks_.erase(it);
}

bool CChannel::IsAnySinkEnabled() {
  CAutoLock guard(&sinkLock_);
  return std::any_of(sinks_.begin(), sinks_.end(),
                     [](const auto& entry) { return entry.second->IsEnable(); });
}

bool CChannel::IsAnyKeyFrameRequested() {
  CAutoLock guard(&sinkLock_);
  for (const auto& [id, sink] : sinks_) {
    if (sink->IsRequestKeyFrame()) return true;
  }
  return false;
}

void CChannel::Broadcast(const char* data, int length) {
  CAutoLock guard(&sinkLock_);
  for (const auto& [id, sink] : sinks_) sink->SendData(data, length);
}

bool CChannel::SendTo(uint32_t sinkId, const char* data, int length) {
  CAutoLock guard(&sinkLock_);
  auto it = sinks_.find(sinkId);
  return it != sinks_.end() && it->second->SendData(data, length);
}

int CChannel::GetMinQueuedCount() {
  CAutoLock guard(&sinkLock_);
  // Queues of 5 and 2 give 2; if all exceed 8192, the result is 8192.
  int least = 8192;
  bool anyEnabled = false;
  for (const auto& [id, sink] : sinks_) {
    if (!sink->IsEnable()) continue;
    anyEnabled = true;
    least = std::min(least, sink->GetQueuedCount());
    if (least == 0) break;
  }
  return anyEnabled ? least : 0;
}

bool CChannel::AreSinksDrained() {
  CAutoLock guard(&sinkLock_);
  return std::all_of(sinks_.begin(), sinks_.end(), [](const auto& entry) {
    auto* drainable = dynamic_cast<Drainable*>(entry.second);
    // A sink that is not Drainable counts as drained, and an empty map gives true.
    return drainable == nullptr || drainable->IsDrained();
  });
}

size_t CChannel::SinkCount() {
  CAutoLock guard(&sinkLock_);
  return sinks_.size();
}

}  // namespace velotrix
