// Receivers: the connection through which a receiver notify pulls one stream (audio, video, or
// the blocks of a file) and sends back the little that flows the other way (block requests,
// key-frame requests). CReceiverP2P goes straight to the peer over the hub's UDP socket once the
// NAT probes reached it; CReceiverUDP goes through a relay over the hub's socket; CReceiverTCP
// through a relay over its own TCP connection (and the configured proxy).
//
// Threads: the hub calls the datagram handlers on the network's receive thread under its
// receiver-table lock, and pumps from its worker; the owner calls CheckTimeout, SetEnable,
// SendData and Release from its timer and caller threads; TCP callbacks run on the library's
// thread. Fields shared between them are atomics; queues have their own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "buffer_pool.h"
#include "peerworks/wire/datagram.h"
#include "peerworks/wire/sctp_session.h"
#include "public/crit_sec.h"
#include "senders.h"
#include "sockyard/sockyard.h"

namespace velotrix {

class CLocalMCUManager;
class CReceiverNotify;

class CReceiver {
 public:
  // A fresh receiver id; enabled; no sink yet. `owner` and its hub outlive the receiver.
  CReceiver(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId, int mediaType);
  CReceiver(const CReceiver&) = delete;
  CReceiver& operator=(const CReceiver&) = delete;

  // Says goodbye where the transport has one, leaves the hub and frees the receiver; no handler
  // runs on it afterwards.
  virtual void Release() = 0;
  // Called once a second by the owner: true when the connection is dead.
  virtual bool CheckTimeout() = 0;
  // Start (true) or pause the stream.
  virtual void SetEnable(bool enable) = 0;
  virtual bool IsEnable();
  virtual uint32_t GetChannelID();
  virtual uint32_t GetReceiverID();
  // The far end's id; 0 until it answered.
  virtual uint32_t GetSinkID();
  // A message back to the sender (more than one byte).
  virtual void SendData(const char* data, int length) = 0;
  virtual void RequestKeyFrame() = 0;
  virtual void AdjustWindow(bool grow) = 0;

  // A direct receiver got its first answer from the peer.
  bool HasReached() const { return reached_.load(); }
  // The far end (the peer's sink, or a relay) answered the connect.
  virtual bool IsAnswered() { return IsConnected(); }

 protected:
  virtual ~CReceiver();
  bool IsConnected() const { return sinkId_.load() != 0; }

  CReceiverNotify& owner_;
  CLocalMCUManager& hub_;
  std::atomic<bool> enabled_{true};
  const uint32_t channelId_;
  const uint32_t peerUserId_;
  std::atomic<uint32_t> sinkId_{0};
  std::atomic<bool> reached_{false};
  const uint32_t receiverId_;
  const int mediaType_;
  const uint8_t kind_;
};

// What the direct and the UDP relay receivers share: the hub's datagrams, the reliable session
// fed from a buffer pool, the far end's address and the keep-alive.
class DatagramReceiver : public CReceiver, public CSCTPSession, public CBufferPool {
 public:
  DatagramReceiver(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId, int mediaType);

  // Says P2P_PKT_DISCONNECT, leaves the hub's table, closes and deletes the receiver.
  void Release() override;

  // The hub's handlers, with the sink id of the datagram and its source.
  // The first answer the receiver accepts connects it; later ones from that far end refresh it.
  void OnConnectAck(uint32_t sinkId, uint32_t address, uint16_t port);
  void OnStartAck(uint32_t sinkId, uint32_t address, uint16_t port);
  void OnPauseAck(uint32_t sinkId, uint32_t address, uint16_t port);
  void OnFileKeepAliveAck(uint32_t sinkId, uint32_t address, uint16_t port);
  virtual void OnSinkData(uint32_t sinkId, const char* payload, int length, uint32_t address,
                          uint16_t port) = 0;

  // Feeds the session from the pool (FeedSession), then pumps; true when anything was sent.
  bool Pump();
  // The end of a receive batch: the chunks that came are answered, and what waits is pumped.
  void EndInputBatch() { velotrix::EndInputBatch(*this, *this, mediaType_, hub_); }
  void SendData(const char* data, int length) override;
  void RequestKeyFrame() override;
  // The advertised window x 1.25 (grow) or x 0.5, low 8 bits, clamped to 16..31.
  void AdjustWindow(bool grow) override;

 protected:
  void OnMessage(const char* data, int length) override;
  void TransmitChunk(const char* chunk, int length) override;

  // The sink id, address and port are those of the far end that answered.
  bool Matches(uint32_t sinkId, uint32_t address, uint16_t port) const;
  void Refresh();
  // The far end answered: refreshed, and the owner hears of its peer when the far end is the
  // peer's own hub (a relay's answers tell nothing of the peer).
  void Heard();
  virtual bool FarEndIsThePeer() const = 0;
  void SendToFarEnd(const char* data, int length);
  // [kind][type][receiver id][sink id]-less rows towards the far end: [kind][type][sink id].
  void SendToSink(uint8_t type, int times);
  // One keep-alive check: sends the stream's state again after a third of the call stall limit
  // in checks (20 at the default minute), at most 31.
  void KeepAlive();
  virtual void SendState() = 0;
  // Gives up when silent past `limitMs`: forgets the far end and returns true.
  bool TimedOut(uint32_t limitMs);
  // Whether the first answer may come from `address`; called before the receiver is connected.
  virtual bool AcceptsFirstAnswer(uint32_t address, uint16_t port) = 0;
  // Called once the first answer connected the receiver and its owner was told.
  virtual void OnAnswered() {}

  std::atomic<uint32_t> farAddress_{0};
  std::atomic<uint16_t> farPort_{0};
  std::atomic<uint32_t> lastHeardMs_;
  std::atomic<uint8_t> keepAlive_{100};
};

class CReceiverP2P final : public DatagramReceiver {
 public:
  CReceiverP2P(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId, int mediaType);

  // Opens the session, joins the hub's table and asks for a direct link (P2PEVT_P2P_START with
  // the peer's id). False when the session cannot be opened.
  bool Connect();
  // Before the answer: sends P2P_PKT_CONNECT to the peer's addresses once the link is reached;
  // never dies while the link is pending, 4 s after it failed, 30 s after it was reached.
  // Answered: the keep-alive, and death after 180 s of silence.
  bool CheckTimeout() override;
  void SetEnable(bool enable) override;

  void OnSinkData(uint32_t sinkId, const char* payload, int length, uint32_t address,
                  uint16_t port) override;

 private:
  ~CReceiverP2P() override;
  void SendConnect(uint32_t address, uint16_t port);
  void SendState() override;
  // The first answer from an address that was sent P2P_PKT_CONNECT is taken; it marks the link
  // reached.
  bool AcceptsFirstAnswer(uint32_t address, uint16_t port) override;
  void OnAnswered() override;
  bool FarEndIsThePeer() const override { return true; }
  bool WasSentConnect(uint32_t address, uint16_t port);

  CCritSec targetsLock_;
  // Where P2P_PKT_CONNECT went; an answer from anywhere else is not the peer's.
  std::vector<std::pair<uint32_t, uint16_t>> targets_ VELOTRIX_GUARDED_BY(targetsLock_);
};

class CReceiverUDP final : public DatagramReceiver {
 public:
  CReceiverUDP(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId, int mediaType);

  // Keeps the peer's relay and the own relay server, opens the session, joins the hub's table
  // and sends the connect. False when the session cannot be opened.
  bool Connect(const RelayAddress& peerRelay, const RelayAddress& ownRelay);
  // Before the answer: the connect again, and death 30 s after construction. Answered: the
  // keep-alive, and death after 180 s of silence.
  bool CheckTimeout() override;
  void SetEnable(bool enable) override;

  void OnSinkData(uint32_t sinkId, const char* payload, int length, uint32_t address,
                  uint16_t port) override;

 private:
  ~CReceiverUDP() override;
  void SendConnect();
  // The first answer is taken only from an address the connect went to, at its port.
  bool AcceptsFirstAnswer(uint32_t address, uint16_t port) override;
  bool FarEndIsThePeer() const override { return false; }
  void SendState() override;

  RelayAddress peerRelay_;  // written by Connect before the receiver is in the hub's table
  RelayAddress ownRelay_;
};

class CReceiverTCP final : public CReceiver, public ITcpClientNotify {
 public:
  CReceiverTCP(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId, int mediaType);

  // Connects to the relay the relay choice names, through the configured proxy. False when the
  // peer's relay is unknown or no client can be made.
  bool Connect(const RelayAddress& peerRelay, const RelayAddress& ownRelay);
  // True once the connection closed; no time limit. Sends the state after as many idle checks
  // as a datagram receiver's keep-alive waits.
  bool CheckTimeout() override;
  void SetEnable(bool enable) override;
  void Release() override;
  void SendData(const char* data, int length) override;
  void RequestKeyFrame() override;
  void AdjustWindow(bool grow) override {}
  // The relay accepted the greeting (a 4-byte reply names no sink).
  bool IsAnswered() override { return isAnswered_.load(); }

  void OnConnect() override;
  bool OnConnectReply(uint32_t code, const char* body, int length) override;
  bool OnReceive(const char* data, int length) override;

 private:
  ~CReceiverTCP() override;
  void SendStateByte();

  TcpClientSlot client_;
  std::atomic<uint8_t> keepAlive_{0};
  std::atomic<bool> isAnswered_{false};
  RelayAddress peerRelay_;  // written by Connect before the client exists
  RelayAddress ownRelay_;
};

// The relay choice of a relay receiver: straight to the peer's relay when the own relay server is
// unusable or shares an address with it (the connect then names no relay), else through the own
// server, naming the peer's relay in the connect.
struct RelayRoute {
  bool toPeerRelay = false;
  // Where the connect goes: the distinct non-zero addresses and the port.
  std::vector<uint32_t> addresses;
  uint16_t port = 0;
  // What the connect names (zeros when it goes to the peer's relay itself).
  RelayAddress named;
};
RelayRoute ChooseRelay(const RelayAddress& peerRelay, const RelayAddress& ownRelay);

}  // namespace velotrix
