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
// Pacing (the wire stays as it is): Pump fills the whole send window at once; the
// retransmission time-out follows the measured round trip (smoothed round trip and its variance,
// between a floor and 1000 ms; 200 ms before the first measurement) and doubles with each repeat
// of a chunk; a chunk that three acknowledgements of chunks sent after it passed over (all of
// them, when fewer went after it) is sent again at once, and again whenever acknowledgements of
// chunks sent after that repeat pass it over. The window advertised stays within what the
// acknowledgement's five bits carry (16..31), and the send window starts at 16, the least a peer
// reads, until the first acknowledgement.
//
// Acknowledgements: chunks that arrive in order are answered together, by one cumulative
// acknowledgement of the last one delivered, at the end of the owner's receive batch (FlushAck)
// or once kAckRunChunks of them wait, whichever comes first; a chunk out of order or a repeat is
// answered at once, by its own number, after any cumulative one that waits. Input does not pump:
// the owner pumps once after a batch of chunks (an acknowledgement makes room in the window).
//
// Threads: QueueMessage and Pump on the owner's pumping thread (or any), Input and FlushAck on the
// network's receive thread, Close on whoever ends the connection. The to-send queue, the in-flight
// list and the receive half each have their own lock; Pump takes the to-send lock inside the
// in-flight lock, and OnMessage runs under the receive lock. TransmitChunk runs under the
// in-flight lock (Pump) or the receive lock (acknowledgements): it must not call back into the
// session.
#pragma once

#include <algorithm>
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

// Where the header's fields sit: the sequence number (two bytes), the type byte and the flag byte.
inline constexpr int kChunkSequenceOffset = 0;
inline constexpr int kChunkTypeOffset = 2;
inline constexpr int kChunkFlagsOffset = 3;
// The type byte: the type in bits 0-4, bits 6-7 zero in every chunk.
inline constexpr uint8_t kChunkTypeMask = 0x1F;
inline constexpr uint8_t kChunkReservedBits = 0xC0;
// An ACK's flag byte carries the window in bits 3-7.
inline constexpr int kAckWindowShift = 3;
inline constexpr uint8_t kWindowMask = 0x1F;

inline constexpr uint8_t SCTP_CHUNK_DATA = 0;
inline constexpr uint8_t SCTP_CHUNK_ACK = 1;
inline constexpr uint8_t SCTP_FLAG_CUMULATIVE = 0x20;  // byte 2, ACK; marks an acknowledged DATA
inline constexpr uint8_t SCTP_FLAG_LAST = 0x02;        // byte 3, DATA
inline constexpr uint8_t SCTP_FLAG_FIRST = 0x04;       // byte 3, DATA

// The bounds a received window is clamped to. Only five bits of a window travel, so a peer that
// writes 0 (its 160, say) is read as 16, and 31 is the most a window can say.
inline constexpr uint32_t kMinWindow = 16;
inline constexpr uint32_t kMaxWindow = 160;
inline constexpr uint32_t kMaxAdvertisedWindow = 31;
// The send window before the first acknowledgement, and the window a session advertises.
inline constexpr uint32_t kInitialSendWindow = kMinWindow;
inline constexpr uint8_t kDefaultAdvertisedWindow = kMaxAdvertisedWindow;

// Retransmission time-outs in milliseconds: before the first measured round trip, the least and
// the most.
inline constexpr uint32_t kInitialRetransmitMs = 200;
inline constexpr uint32_t kMinRetransmitMs = 20;
inline constexpr uint32_t kMaxRetransmitMs = 1000;
// Acknowledgements of chunks sent after a chunk after which it counts as lost and goes again;
// fewer when fewer chunks went after it (the last chunks of a short message).
inline constexpr int kFastRetransmitReports = 3;
// In-order chunks that wait for one cumulative acknowledgement at most: half the least window a
// sender reads, so that a sender whose window is full never waits for the end of a batch.
inline constexpr int kAckRunChunks = 8;
// No chunk waits for a time-out.
inline constexpr uint32_t kNothingDue = 0xFFFFFFFF;

// The largest message an owner takes from its peer: a file block with its header, a video frame.
inline constexpr size_t kFileMessageLimit = 8 + 4096;
inline constexpr size_t kVideoMessageLimit = 1024 * 1024;
inline constexpr size_t kAudioMessageLimit = 2048;
// The limit of a connection of this media type (P2P_MEDIA_AUDIO, _VIDEO, _FILE; any other value
// reads as a file connection), the same at a peer and at the relay.
size_t MessageLimitOf(int mediaType);

// The window a peer reads from an advertised one: its low five bits, clamped to 16..160.
uint32_t DecodeWindow(uint32_t advertised);

// One chunk held by a session.
struct CSCTPPacket {
  std::unique_ptr<uint8_t[]> bytes;
  int length = 0;
  uint32_t lastSentMs = 0;
  uint32_t timeoutMs = kInitialRetransmitMs;  // from the last sending
  uint64_t firstSentMicros = 0;               // for the round trip of a chunk sent once
  int sends = 0;
  uint64_t sendOrder = 0;    // the session's transmission count at its last sending
  int missedBy = 0;          // acknowledgements of chunks sent after it that passed it over
  bool isRepeatDue = false;  // to go again at the next pump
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
  // Moves chunks into the window while it has room, transmits the new ones and repeats those due
  // (time-out, or passed over). True when anything was transmitted.
  bool Pump();
  // Milliseconds from the last Pump until a chunk in flight is due again; kNothingDue when none
  // waits. For the owner's worker, which sleeps no longer than that.
  uint32_t DueInMs() const { return dueInMs_.load(std::memory_order_relaxed); }
  // The retransmission time-out a new chunk gets now.
  uint32_t GetRetransmitMs();

  // One chunk from the far end (the payload of the owner's datagram). Corrupt chunks are ignored.
  // An in-order chunk's acknowledgement may wait for FlushAck; nothing is pumped.
  void Input(const char* chunk, int length);
  // The end of the owner's receive batch: the cumulative acknowledgement that waits goes now.
  void FlushAck();
  // Whether a chunk came in since the last call (the owner then flushes and pumps).
  bool TakeInput() { return hadInput_.exchange(false, std::memory_order_acq_rel); }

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
  // Kept within 16..31, what the acknowledgement's five bits carry.
  void SetAdvertisedWindow(uint8_t window) {
    advertisedWindow_.store(
        static_cast<uint8_t>(std::clamp<uint32_t>(window, kMinWindow, kMaxAdvertisedWindow)),
        std::memory_order_relaxed);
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
  // An acknowledgement of a chunk last sent as `ackedOrder` passed over the chunks before it
  // that are still unacknowledged: those sent earlier count it, and go again once lost.
  void NotePassedOver(std::deque<std::unique_ptr<CSCTPPacket>>::iterator acked, uint64_t ackedOrder)
      VELOTRIX_REQUIRES(inflightLock_);
  // One round trip measured: updates the smoothed round trip, its variance and the time-out.
  void MeasureRoundTrip(const CSCTPPacket& chunk) VELOTRIX_REQUIRES(inflightLock_);
  void SendAck(bool cumulative, uint16_t sequence) VELOTRIX_REQUIRES(receiveLock_);
  // Sends the cumulative acknowledgement that waits, if one does.
  void SendHeldAck() VELOTRIX_REQUIRES(receiveLock_);
  void OnInOrderChunk(const CSCTPPacket& chunk) VELOTRIX_REQUIRES(receiveLock_);
  // Whether handing these chunks on in order would make a message longer than the limit.
  bool WouldBreakBound(const std::deque<std::unique_ptr<CSCTPPacket>>& chunks)
      VELOTRIX_REQUIRES(receiveLock_);
  void MarkDead() VELOTRIX_REQUIRES(receiveLock_);

  const size_t messageLimit_;

  CCritSec sendQueueLock_;  // inside inflightLock_ when both are held
  std::deque<std::unique_ptr<CSCTPPacket>> toSend_ VELOTRIX_GUARDED_BY(sendQueueLock_);

  CCritSec inflightLock_;
  // Sent and not released, in sequence order.
  std::deque<std::unique_ptr<CSCTPPacket>> inflight_ VELOTRIX_GUARDED_BY(inflightLock_);
  uint16_t nextSequence_ VELOTRIX_GUARDED_BY(inflightLock_) = 0;
  uint32_t sendWindow_ VELOTRIX_GUARDED_BY(inflightLock_) = kInitialSendWindow;
  // Round trip in microseconds, smoothed, and its variance; 0 before the first measurement.
  uint64_t smoothedRttMicros_ VELOTRIX_GUARDED_BY(inflightLock_) = 0;
  uint64_t rttVarianceMicros_ VELOTRIX_GUARDED_BY(inflightLock_) = 0;
  uint32_t retransmitMs_ VELOTRIX_GUARDED_BY(inflightLock_) = kInitialRetransmitMs;
  // Chunks transmitted, repeats included: orders the sendings.
  uint64_t transmissions_ VELOTRIX_GUARDED_BY(inflightLock_) = 0;
  std::atomic<uint32_t> dueInMs_{kNothingDue};

  CCritSec receiveLock_;
  // Received and not delivered, in sequence order; at most the advertised window of them.
  std::deque<std::unique_ptr<CSCTPPacket>> outOfOrder_ VELOTRIX_GUARDED_BY(receiveLock_);
  uint16_t lastDelivered_ VELOTRIX_GUARDED_BY(receiveLock_) = 0xffff;
  bool isSynchronised_ VELOTRIX_GUARDED_BY(receiveLock_) = false;
  // The message being reassembled; never longer than messageLimit_.
  std::vector<char> reassembly_ VELOTRIX_GUARDED_BY(receiveLock_);
  // In-order chunks delivered since the last cumulative acknowledgement (of lastDelivered_).
  int heldAcks_ VELOTRIX_GUARDED_BY(receiveLock_) = 0;
  std::atomic<bool> hadInput_{false};

  std::atomic<uint8_t> advertisedWindow_{kDefaultAdvertisedWindow};
  std::atomic<bool> isDead_{false};
};

}  // namespace velotrix
