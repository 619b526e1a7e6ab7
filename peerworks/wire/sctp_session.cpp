#include "peerworks/wire/sctp_session.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "peerworks/wire/datagram.h"
#include "platform/clock.h"

namespace velotrix {
namespace {

uint16_t SequenceOf(const uint8_t* chunk) {
  return static_cast<uint16_t>((chunk[kChunkSequenceOffset] << 8) |
                               chunk[kChunkSequenceOffset + 1]);
}

void WriteSequence(uint8_t* chunk, uint16_t sequence) {
  chunk[kChunkSequenceOffset] = static_cast<uint8_t>(sequence >> 8);
  chunk[kChunkSequenceOffset + 1] = static_cast<uint8_t>(sequence);
}

bool IsMarked(const CSCTPPacket& chunk) {
  return (chunk.bytes[kChunkTypeOffset] & SCTP_FLAG_CUMULATIVE) != 0;
}

// a is at or before b in the 16-bit circle.
bool AtOrBefore(uint16_t a, uint16_t b) { return static_cast<uint16_t>(b - a) < 32767; }

std::unique_ptr<CSCTPPacket> MakeDataChunk(const char* payload, int payloadLength, uint8_t flags) {
  auto chunk = std::make_unique<CSCTPPacket>();
  chunk->length = kChunkHeaderLength + payloadLength;
  chunk->bytes.reset(new uint8_t[chunk->length]());
  chunk->bytes[kChunkTypeOffset] = SCTP_CHUNK_DATA;
  chunk->bytes[kChunkFlagsOffset] = flags;
  std::memcpy(chunk->bytes.get() + kChunkHeaderLength, payload, payloadLength);
  return chunk;
}

}  // namespace

size_t MessageLimitOf(int mediaType) {
  switch (mediaType) {
    case P2P_MEDIA_VIDEO:
      return kVideoMessageLimit;
    case P2P_MEDIA_AUDIO:
      return kAudioMessageLimit;
    default:
      return kFileMessageLimit;
  }
}

uint32_t DecodeWindow(uint32_t advertised) {
  return std::clamp<uint32_t>(advertised & kWindowMask, kMinWindow, kMaxWindow);
}

CSCTPSession::CSCTPSession(size_t messageLimit) : messageLimit_(messageLimit) {}

CSCTPSession::~CSCTPSession() = default;

bool CSCTPSession::Open() {
  {
    CAutoLock guard(&inflightLock_);
    inflight_.clear();
    nextSequence_ = 0;
    sendWindow_ = kInitialSendWindow;
    smoothedRttMicros_ = 0;
    rttVarianceMicros_ = 0;
    retransmitMs_ = kInitialRetransmitMs;
    transmissions_ = 0;
    dueInMs_.store(kNothingDue, std::memory_order_relaxed);
  }
  {
    CAutoLock guard(&sendQueueLock_);
    toSend_.clear();
  }
  CAutoLock guard(&receiveLock_);
  outOfOrder_.clear();
  lastDelivered_ = 0xffff;
  isSynchronised_ = false;
  heldAcks_ = 0;
  reassembly_.clear();
  try {
    reassembly_.reserve(std::min<size_t>(messageLimit_, 65535));
  } catch (const std::bad_alloc&) {
    return false;
  }
  isDead_.store(false, std::memory_order_release);
  return true;
}

void CSCTPSession::Close() {
  {
    CAutoLock guard(&sendQueueLock_);
    toSend_.clear();
  }
  {
    CAutoLock guard(&inflightLock_);
    inflight_.clear();
  }
  CAutoLock guard(&receiveLock_);
  outOfOrder_.clear();
  heldAcks_ = 0;
  reassembly_.clear();
  reassembly_.shrink_to_fit();
}

bool CSCTPSession::QueueMessage(const char* data, int length) {
  if (data == nullptr || length <= 0) return false;
  const int full = length / kChunkPayloadLength;
  const int rest = length % kChunkPayloadLength;
  try {
    for (int i = 0; i < full; ++i) {
      uint8_t flags = 0;
      if (i == 0) flags |= SCTP_FLAG_FIRST;
      if (rest == 0 && i == full - 1) flags |= SCTP_FLAG_LAST;
      auto chunk = MakeDataChunk(data + i * kChunkPayloadLength, kChunkPayloadLength, flags);
      CAutoLock guard(&sendQueueLock_);
      toSend_.push_back(std::move(chunk));
    }
    if (rest > 0) {
      const uint8_t flags = SCTP_FLAG_LAST | (full == 0 ? SCTP_FLAG_FIRST : 0);
      auto chunk = MakeDataChunk(data + full * kChunkPayloadLength, rest, flags);
      CAutoLock guard(&sendQueueLock_);
      toSend_.push_back(std::move(chunk));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CSCTPSession::Pump() {
  CAutoLock guard(&inflightLock_);
  while (!inflight_.empty() && IsMarked(*inflight_.front())) inflight_.pop_front();
  {
    CAutoLock queueGuard(&sendQueueLock_);
    while (inflight_.size() < sendWindow_ && !toSend_.empty()) {
      std::unique_ptr<CSCTPPacket> next = std::move(toSend_.front());
      toSend_.pop_front();
      WriteSequence(next->bytes.get(), nextSequence_);
      ++nextSequence_;
      inflight_.push_back(std::move(next));
    }
  }
  const uint32_t now = platform::MultimediaTimeMs();
  uint32_t dueInMs = kNothingDue;
  int transmitted = 0;
  for (auto& chunk : inflight_) {
    if (IsMarked(*chunk)) continue;
    if (chunk->sends == 0) {
      chunk->timeoutMs = retransmitMs_;
      chunk->firstSentMicros = platform::MonotonicMicros();
    } else if (chunk->isRepeatDue) {
      chunk->isRepeatDue = false;  // passed over: it goes now, its time-out unchanged
    } else if (const uint32_t waited = now - chunk->lastSentMs; waited < chunk->timeoutMs) {
      dueInMs = std::min(dueInMs, chunk->timeoutMs - waited);
      continue;
    } else {
      chunk->timeoutMs = std::min(chunk->timeoutMs * 2, kMaxRetransmitMs);
    }
    chunk->lastSentMs = now;
    chunk->sendOrder = ++transmissions_;
    chunk->missedBy = 0;
    ++chunk->sends;
    dueInMs = std::min(dueInMs, chunk->timeoutMs);
    TransmitChunk(reinterpret_cast<const char*>(chunk->bytes.get()), chunk->length);
    ++transmitted;
  }
  dueInMs_.store(dueInMs, std::memory_order_relaxed);
  return transmitted > 0;
}

uint32_t CSCTPSession::GetRetransmitMs() {
  CAutoLock guard(&inflightLock_);
  return retransmitMs_;
}

void CSCTPSession::MeasureRoundTrip(const CSCTPPacket& chunk) {
  // Only a chunk sent once tells which sending its acknowledgement answers.
  if (chunk.sends != 1) return;
  const uint64_t sample = platform::MonotonicMicros() - chunk.firstSentMicros;
  if (smoothedRttMicros_ == 0) {
    smoothedRttMicros_ = std::max<uint64_t>(sample, 1);
    rttVarianceMicros_ = sample / 2;
  } else {
    const uint64_t deviation =
        sample > smoothedRttMicros_ ? sample - smoothedRttMicros_ : smoothedRttMicros_ - sample;
    rttVarianceMicros_ = (3 * rttVarianceMicros_ + deviation) / 4;
    smoothedRttMicros_ = std::max<uint64_t>((7 * smoothedRttMicros_ + sample) / 8, 1);
  }
  const uint64_t timeoutMs = (smoothedRttMicros_ + 4 * rttVarianceMicros_) / 1000;
  retransmitMs_ =
      static_cast<uint32_t>(std::clamp<uint64_t>(timeoutMs, kMinRetransmitMs, kMaxRetransmitMs));
}

void CSCTPSession::Input(const char* chunk, int length) {
  // A payload above 1040 bytes is not a chunk of this format; dropping it bounds what is kept.
  if (chunk == nullptr || length < kChunkHeaderLength || length > kMaxChunkLength) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(chunk);
  if ((bytes[kChunkTypeOffset] & kChunkReservedBits) != 0) return;
  hadInput_.store(true, std::memory_order_release);
  switch (bytes[kChunkTypeOffset] & kChunkTypeMask) {
    case SCTP_CHUNK_DATA:
      InputData(bytes, length);
      break;
    case SCTP_CHUNK_ACK:
      InputAck(bytes);
      break;
    default:
      break;
  }
}

void CSCTPSession::InputAck(const uint8_t* chunk) {
  const uint16_t sequence = SequenceOf(chunk);
  const bool cumulative = (chunk[kChunkTypeOffset] & SCTP_FLAG_CUMULATIVE) != 0;
  CAutoLock guard(&inflightLock_);
  sendWindow_ = DecodeWindow(chunk[kChunkFlagsOffset] >> kAckWindowShift);
  auto acked = std::find_if(inflight_.begin(), inflight_.end(), [&](const auto& held) {
    return SequenceOf(held->bytes.get()) == sequence;
  });
  if (cumulative) {
    // Everything up to the acknowledged one arrived.
    auto end = acked != inflight_.end() ? acked + 1 : inflight_.begin();
    if (acked == inflight_.end()) {
      while (end != inflight_.end() && AtOrBefore(SequenceOf((*end)->bytes.get()), sequence)) {
        ++end;
      }
    } else if (!IsMarked(**acked)) {
      MeasureRoundTrip(**acked);
    }
    inflight_.erase(inflight_.begin(), end);
    return;
  }
  if (acked == inflight_.end() || IsMarked(**acked)) return;
  MeasureRoundTrip(**acked);
  (*acked)->bytes[kChunkTypeOffset] |= SCTP_FLAG_CUMULATIVE;
  NotePassedOver(acked, (*acked)->sendOrder);
}

void CSCTPSession::NotePassedOver(std::deque<std::unique_ptr<CSCTPPacket>>::iterator acked,
                                  uint64_t ackedOrder) {
  // A chunk sent after this one arrived and this one has not: once as many such reports came as
  // could come (three at most, so that a little reordering is no loss), it is lost and goes again
  // at once rather than after its time-out. Its repeat is judged afresh by chunks sent after it.
  for (auto it = inflight_.begin(); it != acked; ++it) {
    CSCTPPacket& held = **it;
    if (IsMarked(held) || held.sends == 0 || held.isRepeatDue || held.sendOrder > ackedOrder) {
      continue;
    }
    int sentAfter = 0;
    for (const auto& other : inflight_) {
      if (other->sends > 0 && other->sendOrder > held.sendOrder &&
          ++sentAfter >= kFastRetransmitReports) {
        break;
      }
    }
    if (++held.missedBy >= std::max(sentAfter, 1)) held.isRepeatDue = true;
  }
}

void CSCTPSession::InputData(const uint8_t* chunk, int length) {
  const uint16_t sequence = SequenceOf(chunk);
  CAutoLock guard(&receiveLock_);
  if (IsDead()) return;
  // Only chunks a sender may have in flight are kept: at most the window the far end reads
  // from our acknowledgements, counted from the last delivered one. Anything further is not
  // stored and not acknowledged, so the sender repeats it once it fits.
  const uint32_t window = DecodeWindow(advertisedWindow_.load(std::memory_order_relaxed));
  if (!isSynchronised_) {
    if (sequence == 0) {
      isSynchronised_ = true;
      lastDelivered_ = 0xffff;
    } else {
      if (static_cast<uint16_t>(sequence - lastDelivered_) > window) return;
      if (!IsBuffered(sequence) && !Store(chunk, length)) return;
      SendAck(false, sequence);
      return;
    }
  }

  const uint16_t distance = static_cast<uint16_t>(sequence - lastDelivered_);
  if (distance == 0 || distance > 32767) {
    SendAck(true, sequence);  // delivered before: its acknowledgement was lost
    return;
  }
  if (IsBuffered(sequence)) {
    SendAck(false, sequence);
    return;
  }
  if (distance > window || !Store(chunk, length)) return;
  std::deque<std::unique_ptr<CSCTPPacket>> inOrder;
  while (!outOfOrder_.empty() && SequenceOf(outOfOrder_.front()->bytes.get()) ==
                                     static_cast<uint16_t>(lastDelivered_ + 1)) {
    lastDelivered_ = SequenceOf(outOfOrder_.front()->bytes.get());
    inOrder.push_back(std::move(outOfOrder_.front()));
    outOfOrder_.pop_front();
  }
  if (inOrder.empty()) {
    SendAck(false, sequence);  // kept until the chunks before it come
    return;
  }
  // Unless one of them breaks the message bound, which kills the session unacknowledged, the
  // delivered run waits for one cumulative acknowledgement. A long run is acknowledged before
  // its chunks are handed on, so that what the owner does with a message (a block written to
  // disk) does not hold up the sender's window.
  if (!WouldBreakBound(inOrder)) {
    heldAcks_ += static_cast<int>(inOrder.size());
    if (heldAcks_ >= kAckRunChunks) SendHeldAck();
  }
  for (const auto& next : inOrder) {
    OnInOrderChunk(*next);
    if (IsDead()) return;
  }
}

bool CSCTPSession::WouldBreakBound(const std::deque<std::unique_ptr<CSCTPPacket>>& chunks) {
  // As OnInOrderChunk goes: a first fragment while a message is open is dropped, a last one
  // ends the message.
  size_t length = reassembly_.size();
  for (const auto& chunk : chunks) {
    const int payload = chunk->length - kChunkHeaderLength;
    if (payload <= 0) continue;
    const uint8_t flags = chunk->bytes[kChunkFlagsOffset];
    if ((flags & SCTP_FLAG_FIRST) != 0 && length > 0) continue;
    if (length + static_cast<size_t>(payload) > messageLimit_) return true;
    length = (flags & SCTP_FLAG_LAST) != 0 ? 0 : length + static_cast<size_t>(payload);
  }
  return false;
}

bool CSCTPSession::IsBuffered(uint16_t sequence) {
  return std::any_of(outOfOrder_.begin(), outOfOrder_.end(),
                     [&](const auto& held) { return SequenceOf(held->bytes.get()) == sequence; });
}

bool CSCTPSession::Store(const uint8_t* chunk, int length) {
  const uint16_t sequence = SequenceOf(chunk);
  try {
    auto copy = std::make_unique<CSCTPPacket>();
    copy->length = length;
    copy->bytes.reset(new uint8_t[length]);
    std::memcpy(copy->bytes.get(), chunk, length);
    auto at = std::find_if(outOfOrder_.begin(), outOfOrder_.end(), [&](const auto& held) {
      return AtOrBefore(sequence, SequenceOf(held->bytes.get()));
    });
    outOfOrder_.insert(at, std::move(copy));
    return true;
  } catch (const std::bad_alloc&) {
    MarkDead();
    return false;
  }
}

void CSCTPSession::OnInOrderChunk(const CSCTPPacket& chunk) {
  const int payload = chunk.length - kChunkHeaderLength;
  if (payload <= 0) return;
  const uint8_t flags = chunk.bytes[kChunkFlagsOffset];
  if ((flags & SCTP_FLAG_FIRST) != 0 && !reassembly_.empty()) return;
  if (reassembly_.size() + payload > messageLimit_) {
    MarkDead();
    return;
  }
  try {
    const char* data = reinterpret_cast<const char*>(chunk.bytes.get()) + kChunkHeaderLength;
    reassembly_.insert(reassembly_.end(), data, data + payload);
  } catch (const std::bad_alloc&) {
    MarkDead();
    return;
  }
  if ((flags & SCTP_FLAG_LAST) != 0) {
    OnMessage(reassembly_.data(), static_cast<int>(reassembly_.size()));
    reassembly_.clear();
  }
}

void CSCTPSession::FlushAck() {
  CAutoLock guard(&receiveLock_);
  SendHeldAck();
}

void CSCTPSession::SendHeldAck() {
  if (heldAcks_ == 0) return;
  heldAcks_ = 0;
  SendAck(true, lastDelivered_);
}

void CSCTPSession::SendAck(bool cumulative, uint16_t sequence) {
  // A cumulative acknowledgement that waits goes first, so that the sender never counts the
  // chunks it covers as passed over by the one that follows.
  if (heldAcks_ != 0 && !(cumulative && sequence == lastDelivered_)) SendHeldAck();
  heldAcks_ = 0;
  uint8_t ack[kChunkHeaderLength] = {};
  WriteSequence(ack, sequence);
  ack[kChunkTypeOffset] = SCTP_CHUNK_ACK | (cumulative ? SCTP_FLAG_CUMULATIVE : 0);
  ack[kChunkFlagsOffset] = static_cast<uint8_t>(
      (advertisedWindow_.load(std::memory_order_relaxed) & kWindowMask) << kAckWindowShift);
  TransmitChunk(reinterpret_cast<const char*>(ack), kChunkHeaderLength);
}

void CSCTPSession::MarkDead() {
  // What was reassembled or buffered can no longer become a whole message.
  heldAcks_ = 0;
  reassembly_.clear();
  outOfOrder_.clear();
  isDead_.store(true, std::memory_order_release);
}

bool CSCTPSession::IsIdle() {
  {
    CAutoLock guard(&sendQueueLock_);
    if (!toSend_.empty()) return false;
  }
  CAutoLock guard(&inflightLock_);
  return std::all_of(inflight_.begin(), inflight_.end(),
                     [](const auto& chunk) { return IsMarked(*chunk); });
}

size_t CSCTPSession::PendingCount() {
  CAutoLock guard(&sendQueueLock_);
  return toSend_.size();
}

uint32_t CSCTPSession::GetSendWindow() {
  CAutoLock guard(&inflightLock_);
  return sendWindow_;
}

}  // namespace velotrix
