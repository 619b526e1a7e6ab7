// LiteralSession: the reliable session of the peer-to-peer datagrams built to the letter of the
// protocol's description, written from the description alone rather than from CSCTPSession, so
// that a way in which ours differs from it shows up in tests: one chunk enters the window per
// pump and at most four go out, a chunk is repeated 200 ms after it went, doubling to 1000 ms,
// every data chunk gets its own acknowledgement, and the window advertised is 160 (its five bits
// read as 16). The literal peer and the relay's literal UDP legs use it. Not thread-safe: its
// owner serialises every call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <utility>

#include "platform/clock.h"

namespace velotrix::server {
class LiteralSession {
 public:
  // Puts one chunk on the wire.
  using Transmit = std::function<void(const std::string& chunk)>;
  // Hands on one whole message, in order.
  using Deliver = std::function<void(const std::string& message)>;
  // Chunks: a 12-byte header and up to 1040 payload bytes.
  static constexpr int kHeader = 12;
  static constexpr int kPayload = 1040;

  LiteralSession(Transmit transmit, Deliver deliver)
      : transmit_(std::move(transmit)), deliver_(std::move(deliver)) {}

  void QueueMessage(const std::string& message) {
    const size_t n = message.size() / kPayload;
    const size_t r = message.size() % kPayload;
    for (size_t i = 0; i < n; ++i) {
      uint8_t flags = i == 0 ? kFirst : 0;
      if (r == 0 && i == n - 1) flags |= kLast;
      toSend_.push_back(MakeData(message.substr(i * kPayload, kPayload), flags));
    }
    if (r > 0) {
      toSend_.push_back(MakeData(message.substr(n * kPayload), kLast | (n == 0 ? kFirst : 0)));
    }
  }

  bool Pump() {
    while (!inflight_.empty() && IsMarked(inflight_.front())) inflight_.pop_front();
    if (inflight_.size() < sendWindow_ && !toSend_.empty()) {
      Chunk next = std::move(toSend_.front());
      toSend_.pop_front();
      next.bytes[0] = static_cast<char>(nextSequence_ >> 8);
      next.bytes[1] = static_cast<char>(nextSequence_);
      ++nextSequence_;
      inflight_.push_back(std::move(next));
    }
    const uint32_t now = platform::MultimediaTimeMs();
    int transmitted = 0;
    for (Chunk& chunk : inflight_) {
      if (IsMarked(chunk) || now - chunk.lastSentMs < chunk.timeoutMs) continue;
      chunk.lastSentMs = now;
      chunk.timeoutMs = std::min<uint32_t>(chunk.timeoutMs * 2, 1000);
      transmit_(chunk.bytes);
      if (++transmitted == 4) break;
    }
    return transmitted > 0;
  }

  // Nothing queued, nothing waiting for its acknowledgement.
  bool IsIdle() const {
    return toSend_.empty() && std::all_of(inflight_.begin(), inflight_.end(),
                                          [](const Chunk& chunk) { return IsMarked(chunk); });
  }

  void Input(const std::string& chunk) {
    if (chunk.size() < kHeader || (static_cast<uint8_t>(chunk[2]) & 0xC0) != 0) return;
    switch (static_cast<uint8_t>(chunk[2]) & 0x1F) {
      case kData:
        InputData(chunk);
        break;
      case kAck:
        InputAck(chunk);
        break;
      default:
        break;
    }
  }

 private:
  static constexpr uint8_t kData = 0;
  static constexpr uint8_t kAck = 1;
  static constexpr uint8_t kCumulative = 0x20;
  static constexpr uint8_t kLast = 0x02;
  static constexpr uint8_t kFirst = 0x04;

  static uint16_t SequenceOf(const std::string& chunk) {
    return static_cast<uint16_t>((static_cast<uint8_t>(chunk[0]) << 8) |
                                 static_cast<uint8_t>(chunk[1]));
  }
  // a is at or before b on the 16-bit circle.
  static bool AtOrBefore(uint16_t a, uint16_t b) { return static_cast<uint16_t>(b - a) < 32767; }

  struct Chunk {
    std::string bytes;
    uint32_t lastSentMs = 0;
    uint32_t timeoutMs = 100;
  };
  static bool IsMarked(const Chunk& chunk) {
    return (static_cast<uint8_t>(chunk.bytes[2]) & kCumulative) != 0;
  }
  static Chunk MakeData(const std::string& payload, uint8_t flags) {
    Chunk chunk;
    chunk.bytes.assign(kHeader, '\0');
    chunk.bytes[3] = static_cast<char>(flags);
    chunk.bytes += payload;
    return chunk;
  }

  void InputAck(const std::string& chunk) {
    const uint16_t s = SequenceOf(chunk);
    const bool cumulative = (static_cast<uint8_t>(chunk[2]) & kCumulative) != 0;
    sendWindow_ = std::clamp<uint32_t>(static_cast<uint8_t>(chunk[3]) >> 3, 16, 160);
    for (auto it = inflight_.begin(); it != inflight_.end();) {
      const uint16_t own = SequenceOf(it->bytes);
      if (own == s) {
        if (cumulative) {
          inflight_.erase(it);
        } else {
          it->bytes[2] = static_cast<char>(static_cast<uint8_t>(it->bytes[2]) | kCumulative);
        }
        break;
      }
      if (!AtOrBefore(own, s)) {
        ++it;  // after the acknowledged one
      } else if (cumulative) {
        it = inflight_.erase(it);
      } else {
        ++it;
      }
    }
    Pump();
  }

  void InputData(const std::string& chunk) {
    const uint16_t s = SequenceOf(chunk);
    if (!isSynchronised_) {
      if (s == 0) {
        isSynchronised_ = true;
        lastDelivered_ = 0xffff;
      } else {
        if (!IsBuffered(s)) Insert(chunk);
        SendAck(false, s);
        return;
      }
    }
    const uint16_t distance = static_cast<uint16_t>(s - lastDelivered_);
    if (s == lastDelivered_ || distance > 32767) {
      SendAck(true, s);
      return;
    }
    if (IsBuffered(s)) {
      SendAck(false, s);
      return;
    }
    Insert(chunk);
    while (!outOfOrder_.empty() &&
           SequenceOf(outOfOrder_.front()) == static_cast<uint16_t>(lastDelivered_ + 1)) {
      lastDelivered_ = SequenceOf(outOfOrder_.front());
      OnInOrderChunk(outOfOrder_.front());
      outOfOrder_.pop_front();
    }
    SendAck(static_cast<uint16_t>(lastDelivered_ - s) < 32767, s);
  }

  bool IsBuffered(uint16_t s) const {
    return std::any_of(outOfOrder_.begin(), outOfOrder_.end(),
                       [&](const std::string& held) { return SequenceOf(held) == s; });
  }
  void Insert(const std::string& chunk) {
    const uint16_t s = SequenceOf(chunk);
    auto at = std::find_if(outOfOrder_.begin(), outOfOrder_.end(), [&](const std::string& held) {
      return AtOrBefore(s, SequenceOf(held));
    });
    outOfOrder_.insert(at, chunk);
  }
  void OnInOrderChunk(const std::string& chunk) {
    if (chunk.size() == kHeader) return;
    const uint8_t flags = static_cast<uint8_t>(chunk[3]);
    if ((flags & kFirst) != 0 && !reassembly_.empty()) return;
    reassembly_.append(chunk, kHeader, std::string::npos);
    if ((flags & kLast) != 0) {
      std::string message;
      message.swap(reassembly_);
      deliver_(message);
    }
  }
  void SendAck(bool cumulative, uint16_t s) {
    std::string ack(kHeader, '\0');
    ack[0] = static_cast<char>(s >> 8);
    ack[1] = static_cast<char>(s);
    ack[2] = static_cast<char>(kAck | (cumulative ? kCumulative : 0));
    ack[3] = static_cast<char>((kAdvertisedWindow & 0x1F) << 3);
    transmit_(ack);
  }

  static constexpr uint8_t kAdvertisedWindow = 160;
  const Transmit transmit_;
  const Deliver deliver_;
  std::deque<Chunk> toSend_;
  std::deque<Chunk> inflight_;
  uint16_t nextSequence_ = 0;
  uint32_t sendWindow_ = 160;
  std::list<std::string> outOfOrder_;
  uint16_t lastDelivered_ = 0xffff;
  bool isSynchronised_ = false;
  std::string reassembly_;
};

}  // namespace velotrix::server
