// The relay senders of a channel: a sink that pushes the channel's data to a relay server instead
// of a peer. CSenderUDP talks to the relay through the hub's UDP socket with a reliable session
// (audio raw); CSenderTCP opens its own TCP connection, through the configured proxy. A sender
// notify owns its one sender and replaces it when it fails; ReleaseConnections frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "buffer_pool.h"
#include "peerworks/sink.h"
#include "peerworks/wire/datagram.h"
#include "peerworks/wire/sctp_session.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "sinks.h"
#include "sockyard/sockyard.h"

namespace velotrix {

class CLocalMCUManager;
class CSenderNotify;

// The relay of a sender: three IPv4 addresses (0: none) and a port.
struct RelayAddress {
  uint32_t ip0 = 0;
  uint32_t ip1 = 0;
  uint32_t ip2 = 0;
  uint16_t port = 0;
  bool operator==(const RelayAddress&) const = default;
};

class CSender : public CSink {
 public:
  // Adds itself to `channel`'s sink map (user id 0). `owner` outlives the sender.
  CSender(CChannel& channel, CSenderNotify& owner);
  ~CSender() override;

  // The value of the relay's last start; 0 where the transport has none.
  virtual uint32_t GetStartValue();
  virtual bool SetRelayAddress(uint32_t ip0, uint32_t ip1, uint32_t ip2, uint16_t port);
  virtual void SetAllowed(bool allowed);
  virtual bool IsAllowed();
  virtual void Start();
  virtual void Pause();
  virtual void DoSend(const char* data, int length) = 0;
  // Frames passed to DoSend.
  virtual uint32_t GetSentCount();
  virtual void GetRelayAddress(uint32_t* ip0, uint32_t* ip1, uint32_t* ip2, uint16_t* port);
  RelayAddress GetRelay();

  // DoSend, then counts the frame whatever DoSend did. True.
  bool SendData(const char* data, int length) override;

 protected:
  // What the relay passed on came from the peer's receiver (its start or pause, or a message):
  // the peer is there even when it sends no media of its own.
  void NotePeerHeard();

  CSenderNotify& owner_;
  std::atomic<bool> allowed_{true};
  std::atomic<bool> started_{false};
  std::atomic<uint32_t> sentCount_{0};
  std::atomic<uint32_t> ip0_{0};
  std::atomic<uint32_t> ip1_{0};
  std::atomic<uint32_t> ip2_{0};
  std::atomic<uint16_t> port_{0};
};

class CSenderUDP final : public CSender, public CSCTPSession, public CBufferPool, public Drainable {
 public:
  // `senderId` is unique among the hub's live senders (the hub chooses it).
  CSenderUDP(CChannel& channel, CSenderNotify& owner, int mediaType, uint32_t senderId,
             const RelayAddress& relay);

  // Takes the relay address given at construction, opens the session and sends
  // P2P_PKT_MCU_CONNECT; false (session closed) when the session cannot be opened.
  bool Connect();
  // The relay's connect answer: the first one from an address the connect went to, at the relay
  // port, wins; the same session id again from the session's address refreshes.
  void OnMcuConnectAck(uint32_t sessionId, uint32_t address, uint16_t port);
  // The relay answered and address:port is where its session speaks from.
  bool IsFromSession(uint32_t address, uint16_t port) const;
  void OnMcuStart(uint32_t value);
  // The relay's pause.
  void Pause() override;
  void OnMcuFileKeepAlive();
  // A chunk of the relay's session; answered and pumped at the end of the batch.
  void OnBackData(const char* chunk, int length);
  void EndInputBatch() { velotrix::EndInputBatch(*this, *this, mediaType_, hub_); }
  // Feeds the session from the pool (FeedSession), then pumps; true when anything was sent.
  bool Pump();
  uint32_t GetSenderID() const { return senderId_; }
  uint32_t GetRelaySessionID() const { return sessionId_.load(); }

  // Leaves the hub's sender table and the channel, says goodbye to the relay (three times, when
  // it answered), closes the session and frees the sender.
  void ReleaseConnections() override;
  // Allowed, started and answered by the relay.
  bool IsEnable() override;
  // Not answered: sends P2P_PKT_MCU_CONNECT again and gives up 30 s after construction.
  // Answered: gives up after 180 s without a message from the relay. Also when the session broke
  // its bounds.
  bool IsDisconnected() override;
  int GetQueuedCount() override;
  uint32_t GetStartValue() override;
  void DoSend(const char* data, int length) override;
  // A relay that never answered gets nothing; else nothing queued or unacknowledged.
  bool IsDrained() override;

 protected:
  void OnMessage(const char* data, int length) override;
  void TransmitChunk(const char* chunk, int length) override;

 private:
  ~CSenderUDP() override;
  void SendMcuConnect();
  // One of the relay's addresses at its port: where P2P_PKT_MCU_CONNECT went.
  bool IsRelayAddress(uint32_t address, uint16_t port);
  void SendToRelay(const char* data, int length);
  void SendSessionPacket(P2PPacket packet, int times);
  void Refresh();

  CLocalMCUManager& hub_;
  const RelayAddress construction_;
  const int mediaType_;
  const uint8_t kind_;
  const uint32_t senderId_;
  std::atomic<uint32_t> sessionAddress_{0};  // the relay that answered; 0 until then
  std::atomic<uint16_t> sessionPort_{0};
  std::atomic<uint32_t> sessionId_{0};
  std::atomic<uint32_t> lastHeardMs_;
  std::atomic<uint32_t> startValue_{0};
};

// A TCP client that the connection's callbacks may use as soon as it exists: Create holds the
// slot's lock while the library makes the client, so a callback that runs before Create has
// returned waits for the pointer instead of finding none.
class TcpClientSlot {
 public:
  template <typename Factory>
  ITcpClient* Create(Factory&& factory) {
    CAutoLock guard(&lock_);
    client_ = factory();
    return client_;
  }
  ITcpClient* Get() {
    CAutoLock guard(&lock_);
    return client_;
  }
  // Empties the slot; the caller releases what it gets.
  ITcpClient* Take() {
    CAutoLock guard(&lock_);
    ITcpClient* client = client_;
    client_ = nullptr;
    return client;
  }

 private:
  CCritSec lock_;
  ITcpClient* client_ VELOTRIX_GUARDED_BY(lock_) = nullptr;
};

class CSenderTCP final : public CSender, public ITcpClientNotify, public Drainable {
 public:
  CSenderTCP(CChannel& channel, CSenderNotify& owner, int mediaType, const RelayAddress& relay);

  // Takes the relay address given at construction and connects to its first address through
  // the configured proxy; false when no client can be made.
  bool Connect();
  void OnConnect() override;
  bool OnConnectReply(uint32_t code, const char* body, int length) override;
  bool OnReceive(const char* data, int length) override;

  // Leaves the channel, releases the client and frees the sender.
  void ReleaseConnections() override;
  // A client exists, allowed and started (by the relay's control byte).
  bool IsEnable() override;
  // The client closed; false while none exists. Also sends the keep-alive.
  bool IsDisconnected() override;
  int GetQueuedCount() override;
  void DoSend(const char* data, int length) override;
  bool IsDrained() override;

 private:
  ~CSenderTCP() override;

  CLocalMCUManager& hub_;
  const RelayAddress construction_;
  const int mediaType_;
  TcpClientSlot client_;
  std::atomic<uint8_t> keepAlive_{0};
};

}  // namespace velotrix
