// CSCTPSession: the reliable, ordered message channel of one UDP connection (a sink, a sender, a
// receiver, or a relay's leg). It cuts messages into numbered chunks, keeps a window of them in
// flight, retransmits each until it is acknowledged, puts received chunks back in order and
// reassembles the messages. It never touches the network: the owner puts each chunk on the wire
// (TransmitChunk) and feeds in each chunk that arrives (Input).
//
// Chunk: 12-byte header, then 1 to 1040 payload bytes; multi-byte fields big-endian.
//   bytes 0-1  sequence number (DATA), or the sequence number acknowledged (ACK)
//   byte 2     bits 0-4 type (0 DATA, 1 ACK); bit 5 cumulative (ACK); bits 6-7 zero
//   byte 3     bit 1 last fragment, bit 2 first fragment (DATA); bits 3-7 window (ACK)
//   bytes 4-11 zero
// A 1041-byte message travels as 00 00 00 04 00.. + 1040 bytes, then 00 01 00 02 00.. + 1 byte.
//
// Threads: QueueMessage and Pump on the owner's pumping thread (or any), Input on the network's
// receive thread, Close on whoever ends the connection. The to-send queue, the in-flight list and
// the receive half each have their own lock; Pump takes the to-send lock inside the in-flight
// lock, and OnMessage runs under the receive lock. TransmitChunk runs under the in-flight lock
// (Pump) or the receive lock (acknowledgements): it must not call back into the session.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix {

inline constexpr int kChunkHeaderLength = 12;
inline constexpr int kChunkPayloadLength = 1040;
inline constexpr int kMaxChunkLength = kChunkHeaderLength + kChunkPayloadLength;

inline constexpr uint8_t SCTP_CHUNK_DATA = 0;
inline constexpr uint8_t SCTP_CHUNK_ACK = 1;
inline constexpr uint8_t SCTP_FLAG_CUMULATIVE = 0x20;  // byte 2, ACK; marks an acknowledged DATA
inline constexpr uint8_t SCTP_FLAG_LAST = 0x02;        // byte 3, DATA
inline constexpr uint8_t SCTP_FLAG_FIRST = 0x04;       // byte 3, DATA

// The window a session starts with (send and advertised) and the bounds a received window is
// clamped to. Only five bits of a window travel, so 160 reads as 16 at the far end.
inline constexpr uint32_t kDefaultWindow = 160;
inline constexpr uint32_t kMinWindow = 16;
inline constexpr uint32_t kMaxWindow = 160;

// Retransmission time-out of a new chunk and its upper bound, in milliseconds.
inline constexpr uint32_t kInitialRetransmitMs = 100;
inline constexpr uint32_t kMaxRetransmitMs = 1000;

// The largest message an owner takes from its peer: a file block with its header, a video frame.
inline constexpr size_t kFileMessageLimit = 8 + 4096;
inline constexpr size_t kVideoMessageLimit = 1024 * 1024;
inline constexpr size_t kAudioMessageLimit = 2048;

// The window a peer reads from an advertised one: its low five bits, clamped to 16..160.
uint32_t DecodeWindow(uint32_t advertised);

// One chunk held by a session.
struct CSCTPPacket {
  std::unique_ptr<uint8_t[]> bytes;
  int length = 0;
  uint32_t lastSentMs = 0;  // 0 before the first sending
  uint32_t timeoutMs = kInitialRetransmitMs;
};

class CSCTPSession {
 public:
  // `messageLimit`: the longest message the far end may send (reassembly and buffering bound).
  explicit CSCTPSession(size_t messageLimit);
  virtual ~CSCTPSession();
  CSCTPSession(const CSCTPSession&) = delete;
  CSCTPSession& operator=(const CSCTPSession&) = delete;

  // Starts (or restarts) the session: every queue empty, sequence numbers from 0, not yet
  // synchronised, not dead. False when the reassembly buffer cannot be allocated.
  bool Open();
  // Frees every chunk queued, in flight or buffered.
  void Close();
  // Cuts the message into chunks at the end of the to-send queue. False for null data, a length
  // of 0 or less, or a failed allocation (chunks queued before it stay).
  bool QueueMessage(const char* data, int length);
  // Moves at most one chunk into the window and (re)transmits at most four due chunks. True when
  // anything was transmitted.
  bool Pump();
  // One chunk from the far end (the payload of the owner's datagram). Corrupt chunks are ignored.
  void Input(const char* chunk, int length);

  // Nothing queued and nothing in flight that waits for its acknowledgement: the owner may queue
  // the next message.
  bool IsIdle();
  // Chunks in the to-send queue.
  size_t PendingCount();
  // The far end broke the bounds (a message above the limit) or memory ran out: the owner
  // replaces the connection. Cleared by Open.
  bool IsDead() const { return isDead_.load(std::memory_order_acquire); }

  uint32_t GetSendWindow();
  uint8_t GetAdvertisedWindow() const { return advertisedWindow_.load(std::memory_order_relaxed); }
  void SetAdvertisedWindow(uint8_t window) {
    advertisedWindow_.store(window, std::memory_order_relaxed);
  }

 protected:
  // One whole message, in order; runs on the thread of Input under the receive lock. `data` is
  // valid during the call only.
  virtual void OnMessage(const char* data, int length) = 0;
  // Put one chunk on the wire; `chunk` is valid during the call only.
  virtual void TransmitChunk(const char* chunk, int length) = 0;

 private:
  void InputData(const uint8_t* chunk, int length);
  bool IsBuffered(uint16_t sequence) VELOTRIX_REQUIRES(receiveLock_);
  // Keeps a copy in sequence order; false (the session dead) when memory ran out.
  bool Store(const uint8_t* chunk, int length) VELOTRIX_REQUIRES(receiveLock_);
  void InputAck(const uint8_t* chunk);
  void SendAck(bool cumulative, uint16_t sequence) VELOTRIX_REQUIRES(receiveLock_);
  void OnInOrderChunk(const CSCTPPacket& chunk) VELOTRIX_REQUIRES(receiveLock_);
  void MarkDead() VELOTRIX_REQUIRES(receiveLock_);

  const size_t messageLimit_;

  CCritSec sendQueueLock_;  // inside inflightLock_ when both are held
  std::deque<std::unique_ptr<CSCTPPacket>> toSend_ VELOTRIX_GUARDED_BY(sendQueueLock_);

  CCritSec inflightLock_;
  // Sent and not released, in sequence order.
  std::deque<std::unique_ptr<CSCTPPacket>> inflight_ VELOTRIX_GUARDED_BY(inflightLock_);
  uint16_t nextSequence_ VELOTRIX_GUARDED_BY(inflightLock_) = 0;
  uint32_t sendWindow_ VELOTRIX_GUARDED_BY(inflightLock_) = kDefaultWindow;

  CCritSec receiveLock_;
  // Received and not delivered, in sequence order; at most the advertised window of them.
  std::deque<std::unique_ptr<CSCTPPacket>> outOfOrder_ VELOTRIX_GUARDED_BY(receiveLock_);
  uint16_t lastDelivered_ VELOTRIX_GUARDED_BY(receiveLock_) = 0xffff;
  bool isSynchronised_ VELOTRIX_GUARDED_BY(receiveLock_) = false;
  // The message being reassembled; never longer than messageLimit_.
  std::vector<char> reassembly_ VELOTRIX_GUARDED_BY(receiveLock_);

  std::atomic<uint8_t> advertisedWindow_{static_cast<uint8_t>(kDefaultWindow)};
  std::atomic<bool> isDead_{false};
};

}  // namespace velotrix
