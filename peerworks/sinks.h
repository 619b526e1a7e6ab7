// The two sinks of a channel: CSinkUDP answers a receiving peer that connected to the hub's UDP
// socket (its data goes through a reliable session fed from a buffer pool, audio raw), CSinkTCP
// one that connected to the hub's TCP listener (a file receiver). The hub's media table owns
// them: it makes them when a receiver connects, routes datagrams to them, pumps them from its
// worker and destroys them once they report themselves disconnected.
#pragma once

#include <atomic>
#include <cstdint>

#include "buffer_pool.h"
#include "peerworks/sink.h"
#include "peerworks/wire/datagram.h"
#include "peerworks/wire/sctp_session.h"
#include "sockyard/sockyard.h"

namespace velotrix {

class CLocalMCUManager;

// A connection that can tell whether everything handed to it has reached the far end (or can
// no longer reach it): a file sender reports its last block sent only then.
class Drainable {
 public:
  virtual bool IsDrained() = 0;

 protected:
  ~Drainable() = default;
};

// A receiver that stays silent this long (ms) is given up, as is a sender's relay.
inline constexpr uint32_t kSilenceLimitMs = 180000;

// Chunks a file connection's session keeps queued beyond its window, so that every
// acknowledgement can let the next chunk go at once, on the thread that took it, without waiting
// for the hub's worker.
inline constexpr size_t kQueuedAheadChunks = 2 * kMaxAdvertisedWindow;
// Moves messages from `pool` into `session`: for files while its queue holds fewer chunks than
// that; for video one frame at a time, when the session has nothing left to send (the frames wait
// in the pool, where the producer sees them queued and a key frame can cut the backlog).
void FeedSession(CBufferPool& pool, CSCTPSession& session, int mediaType);
// For a connection handed a message, and one at the end of a receive batch that brought it chunks
// of its far end (acknowledgements make room). Files: on the calling thread, feeds the session and
// sends what its window allows, then lets the hub's worker know when a chunk falls due (it repeats
// them). Video: wakes the worker, which feeds the next frame when the session is idle.
void SendQueued(CBufferPool& pool, CSCTPSession& session, int mediaType, CLocalMCUManager& hub);
// The end of a receive batch for a connection: when chunks came in, the acknowledgement that
// waits goes, and what the window now allows (SendQueued).
void EndInputBatch(CBufferPool& pool, CSCTPSession& session, int mediaType, CLocalMCUManager& hub);

// True when more than `limitMs` have passed since `*lastHeardMs`. When the clock reads less
// than the last-heard time (the 32-bit millisecond clock wrapped), the last-heard time becomes
// now and the answer is false.
bool IsSilentFor(std::atomic<uint32_t>* lastHeardMs, uint32_t limitMs);

class CSinkUDP final : public CSink, public CSCTPSession, public CBufferPool, public Drainable {
 public:
  // A sink for the receiver `receiverId` of user `userId` at address:port. Adds itself to
  // `channel`'s sink map. The owner opens the session.
  CSinkUDP(CChannel& channel, uint32_t address, uint16_t port, uint32_t receiverId, uint32_t userId,
           int mediaType);
  ~CSinkUDP() override;

  // Takes the sink out of its channel and closes the session.
  void ReleaseConnections() override;
  // The receiver said goodbye, fell silent for 180 s, or broke the session's bounds.
  bool IsDisconnected() override;
  // Audio goes out at once (enabled only, more than 2 bytes); video (enabled, 4 bytes or more)
  // is queued for the hub's worker; a file block (more than 1 byte) goes into the session and
  // out as far as the window allows, on the calling thread (SendQueued). False when not taken.
  bool SendData(const char* data, int length) override;
  int GetQueuedCount() override;

  // P2P_PKT_CONNECT_ACK, twice.
  void SendConnectAck();
  void OnStart();
  void OnPause();
  void OnFileKeepAlive();
  // A chunk of the receiver's session; answered and pumped at the end of the batch.
  void OnReceiverData(const char* chunk, int length);
  void EndInputBatch() { velotrix::EndInputBatch(*this, *this, mediaType_, hub_); }
  // Feeds the session from the pool (FeedSession), then pumps; true when anything was sent.
  bool Pump();
  // Nothing queued, nothing waiting for its acknowledgement.
  bool IsDrained() override;

  uint32_t GetReceiverID() const { return receiverId_; }
  bool IsFrom(uint32_t address, uint16_t port) const {
    return address == address_ && port == port_;
  }

 protected:
  void OnMessage(const char* data, int length) override;
  void TransmitChunk(const char* chunk, int length) override;

 private:
  // The receiver was heard: the sink lives on, and a call's peer counts as heard.
  void Heard();
  void SendToReceiver(const char* data, int length);
  void SendAnswer(P2PPacket packet, int times);

  CLocalMCUManager& hub_;
  const uint32_t address_;
  const uint16_t port_;
  std::atomic<uint32_t> lastHeardMs_;
  const uint32_t receiverId_;
  const int mediaType_;
  const uint8_t kind_;
};

class CSinkTCP final : public CSink, public ITcpSessionNotify, public Drainable {
 public:
  // A sink on an accepted session; adds itself to `channel`'s sink map.
  CSinkTCP(CChannel& channel, ITcpSession* session);
  ~CSinkTCP() override;

  // Makes the sink the session's notify target and answers the greeting: [code][4][channel id].
  void Attach(uint32_t code);
  // Takes the sink out of its channel and releases the session.
  void ReleaseConnections() override;
  // The session closed. Also sends the keep-alive: one zero byte after 31 idle checks.
  bool IsDisconnected() override;
  // Messages of more than one byte go out as they are.
  bool SendData(const char* data, int length) override;
  int GetQueuedCount() override;
  // Block requests of the receiver go to the channel, as a UDP sink's do.
  bool OnReceive(const char* data, int length) override;
  // The session has written everything, or closed.
  bool IsDrained() override;

 private:
  ITcpSession* const session_;  // released by ReleaseConnections
  std::atomic<uint8_t> keepAlive_{0};
};

}  // namespace velotrix
