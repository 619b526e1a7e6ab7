/*
 * Carries a channel's data to receivers over UDP and TCP. On UDP, audio is written straight into a
 * datagram, while video and file messages pass from SendData into the buffer pool, then through
 * FeedSession into the reliable session, and leave through TransmitChunk. Arriving chunks enter by
 * OnReceiverData, and EndInputBatch later acknowledges them and refills the session. The TCP sink
 * hands messages directly to its session, and its keep-alive depends on IsDisconnected being
 * polled.
 */
#include "sinks.h"

#include <cstring>

#include "channel.h"
#include "mcu_manager.h"
#include "peerworks/wire/datagram.h"
#include "platform/clock.h"

namespace velotrix {

using peerworks::DatagramWriter;
using peerworks::KindOf;
using peerworks::TypeOf;

void FeedSession(CBufferPool& pool, CSCTPSession& session, int mediaType) {
  if (mediaType != P2P_MEDIA_FILE) {
    if (!session.IsIdle()) return;
    if (std::unique_ptr<CDataBuffer> next = pool.Pop()) {
      session.QueueMessage(next->data(), next->length());
    }
    return;
  }
  // The count is checked before each message, so one that splits into several chunks can carry it
  // past the limit.
  while (session.PendingCount() < kQueuedAheadChunks) {
    std::unique_ptr<CDataBuffer> next = pool.Pop();
    if (!next) return;
    session.QueueMessage(next->data(), next->length());
  }
}

void SendQueued(CBufferPool& pool, CSCTPSession& session, int mediaType, CLocalMCUManager& hub) {
  if (mediaType != P2P_MEDIA_FILE) {
    hub.Wake();
    return;
  }
  FeedSession(pool, session, mediaType);
  session.Pump();
  hub.NoteDue(session.DueInMs());
}

void EndInputBatch(CBufferPool& pool, CSCTPSession& session, int mediaType, CLocalMCUManager& hub) {
  if (!session.TakeInput()) return;
  // For video, SendQueued just wakes the worker, so the acknowledgement is flushed here first
  // instead of waiting for it.
  session.FlushAck();
  SendQueued(pool, session, mediaType, hub);
}

bool IsSilentFor(std::atomic<uint32_t>* lastHeardMs, uint32_t limitMs) {
  const uint32_t now = platform::MultimediaTimeMs();
  const uint32_t last = lastHeardMs->load(std::memory_order_acquire);
  // Without this branch the unsigned difference would wrap: now 4990 and last 5000 give
  // 4294967286, which reads as silence. Besides a clock wrap, this happens when another thread
  // stores a newer time between the two reads above. At exactly `limitMs` the peer still counts as
  // heard.
  if (now < last) {
    lastHeardMs->store(now, std::memory_order_release);
    return false;
  }
  return now - last > limitMs;
}

// The silence clock starts at construction, so a receiver that never speaks is also given up after
// kSilenceLimitMs.
CSinkUDP::CSinkUDP(CChannel& channel, uint32_t address, uint16_t port, uint32_t receiverId,
                   uint32_t userId, int mediaType)
    : CSink(channel, userId),
      CSCTPSession(MessageLimitOf(mediaType)),
      hub_(channel.Hub()),
      address_(address),
      port_(port),
      lastHeardMs_(platform::MultimediaTimeMs()),
      receiverId_(receiverId),
      mediaType_(mediaType),
      kind_(KindOf(mediaType)) {}

CSinkUDP::~CSinkUDP() = default;

void CSinkUDP::ReleaseConnections() {
  CSink::ReleaseConnections();
  Close();
}

bool CSinkUDP::IsDisconnected() {
  if (CSink::IsDisconnected() || IsDead()) return true;
  return IsSilentFor(&lastHeardMs_, kSilenceLimitMs);
}

bool CSinkUDP::SendData(const char* data, int length) {
  if (data == nullptr) return false;
  switch (mediaType_) {
    case P2P_MEDIA_AUDIO: {
      // kMaxAudioFrameLength plus the header must fit in kDatagramBufferLength, as the copies
      // below check nothing further.
      if (!IsEnable() || length <= 2 || length > kMaxAudioFrameLength) return false;
      // Frames go out from the stack in the call that delivered them, never queued.
      char datagram[kDatagramBufferLength];
      DatagramWriter header(kind_, TypeOf(mediaType_, P2P_PKT_SINK_DATA));
      header.U32BE(receiverId_).U32BE(sinkId_);
      std::memcpy(datagram, header.data(), header.length());
      std::memcpy(datagram + header.length(), data, length);
      SendToReceiver(datagram, header.length() + length);
      return true;
    }
    // A frame with a nonzero first byte joins a backlog of 10 but replaces one of 11; other frames
    // are queued whatever the count.
    case P2P_MEDIA_VIDEO: {
      if (!IsEnable() || length < 4) return false;
      // A slow path resynchronises on the next key frame instead of growing without limit.
      if (data[0] != 0 && GetCount() > 10) Clear();
      break;
    }
    // No enabled check here: file blocks are taken even before the receiver's start or during its
    // pause.
    default:
      if (length <= 1) return false;
      break;
  }
  std::unique_ptr<CDataBuffer> buffer = CopyToBuffer(data, length);
  if (!buffer) return false;
  Push(std::move(buffer));
  SendQueued(*this, *this, mediaType_, hub_);
  return true;
}

int CSinkUDP::GetQueuedCount() { return GetCount(); }

void CSinkUDP::Heard() {
  lastHeardMs_.store(platform::MultimediaTimeMs());
  // Only the peer's own receiver reaches a sink (the hub checks the connect's user and socket), so
  // a call's sink hearing it is the peer heard: a muted peer's keep-alives then count on both
  // ways, its receiver's to our sink and our receiver's answered by its hub. A file sink serves a
  // transfer, not a call.
  if (mediaType_ != P2P_MEDIA_FILE) hub_.Calls().NotePeerHeard(userId_);
}

void CSinkUDP::SendToReceiver(const char* data, int length) {
  hub_.SendDatagram(data, length, address_, port_);
}

void CSinkUDP::SendAnswer(P2PPacket packet, int times) {
  const uint8_t type = TypeOf(mediaType_, packet);
  // A packet that has no type for this medium goes unanswered, so callers need not check the
  // medium first.
  if (type == peerworks::kNoType) return;
  DatagramWriter answer(kind_, type);
  answer.U32BE(receiverId_).U32BE(sinkId_);
  for (int i = 0; i < times; ++i) SendToReceiver(answer.data(), answer.length());
}

void CSinkUDP::SendConnectAck() {
  Heard();
  SendAnswer(P2P_PKT_CONNECT_ACK, 2);
}

void CSinkUDP::OnStart() {
  Heard();
  // A key frame is requested just on the switch from disabled to enabled; a repeated start is
  // acknowledged without forcing another.
  if (!enabled_.exchange(true)) keyFrameRequested_.store(true);
  SendAnswer(P2P_PKT_START_ACK, 1);
}

void CSinkUDP::OnPause() {
  Heard();
  enabled_.store(false);
  SendAnswer(P2P_PKT_PAUSE_ACK, 1);
}

void CSinkUDP::OnFileKeepAlive() {
  Heard();
  SendAnswer(P2P_PKT_FILE_KEEPALIVE_ACK, 2);
}

void CSinkUDP::OnReceiverData(const char* chunk, int length) {
  Heard();
  Input(chunk, length);
}

bool CSinkUDP::Pump() {
  FeedSession(*this, *this, mediaType_);
  // The qualified name reaches the session's own Pump; an unqualified call would recurse.
  return CSCTPSession::Pump();
}

bool CSinkUDP::IsDrained() { return GetCount() == 0 && IsIdle(); }

// A single zero byte asks for a key frame and longer messages go to the channel; an empty message
// or another single byte is ignored.
void CSinkUDP::OnMessage(const char* data, int length) {
  if (length == 1 && data[0] == 0) {
    keyFrameRequested_.store(true);
  } else if (length > 1) {
    channel_.OnSinkData(sinkId_, data, length);
  }
}

void CSinkUDP::TransmitChunk(const char* chunk, int length) {
  char datagram[kDatagramBufferLength];
  DatagramWriter header(kind_, TypeOf(mediaType_, P2P_PKT_SINK_DATA));
  header.U32BE(receiverId_).U32BE(sinkId_);
  // A chunk that does not fit behind the header is dropped whole, before either copy.
  if (length < 0 || header.length() + length > kDatagramBufferLength) return;
  std::memcpy(datagram, header.data(), header.length());
  std::memcpy(datagram + header.length(), chunk, length);
  SendToReceiver(datagram, header.length() + length);
}

CSinkTCP::CSinkTCP(CChannel& channel, ITcpSession* session)
    : CSink(channel, 0), session_(session) {}

CSinkTCP::~CSinkTCP() = default;

void CSinkTCP::Attach(uint32_t code) {
  // Set before the reply goes out, because the receiver may send its first request as soon as it
  // has the channel id.
  session_->SetNotify(this);
  DatagramWriter reply;
  reply.U32BE(code).U32BE(4).U32BE(channel_.GetChannelID());
  session_->Send(reply.data(), reply.length(), true);
}

void CSinkTCP::ReleaseConnections() {
  // Leaving the channel first stops it from handing data to a released session. The pointer is not
  // cleared, so nothing that uses session_ may be called afterwards.
  CSink::ReleaseConnections();
  session_->Release();
}

bool CSinkTCP::IsDisconnected() {
  if (session_->IsClosed()) return true;
  // Counts polls, not time, and skips those with data pending. fetch_add returns the old value: 29
  // gives 30 and sends nothing, 30 gives 31 and sends the byte. SendData also restarts the count.
  if (session_->HasPendingData() == 0 && keepAlive_.fetch_add(1) + 1 > 30) {
    keepAlive_.store(0);
    const char zero = 0;
    session_->Send(&zero, 1, false);
  }
  return false;
}

bool CSinkTCP::SendData(const char* data, int length) {
  if (data == nullptr || length <= 1) return false;
  keepAlive_.store(0);
  return session_->Send(data, length, false);
}

int CSinkTCP::GetQueuedCount() { return session_->HasPendingData(); }

bool CSinkTCP::IsDrained() { return session_->IsClosed() || session_->HasPendingData() == 0; }

bool CSinkTCP::OnReceive(const char* data, int length) {
  if (data != nullptr && length > 1) channel_.OnSinkData(sinkId_, data, length);
  return true;
}

}  // namespace velotrix
