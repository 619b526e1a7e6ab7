// LiteralPeer: the far end of a file transfer built to the letter of the protocol's description,
// for tests of how our side gets on with such a peer. It keeps its own small reliable layer and
// block reader and writer, written from the description alone rather than from our classes, so
// that a way in which ours differ from it shows up: its sessions are LiteralSession's, and one
// message is in a session at a time. As a receiver it asks for one block at a time and writes
// what comes where it says; as a sender it keeps only the last request while it waits for its
// turn, closes its file on a request at or past the end and sends each block to every receiver
// connected. It speaks directly (answering a direct receiver as a peer's sink does, connecting to
// a hub as a peer's direct receiver does) or through a relay (as a relay sender or a relay
// receiver does).
//
// Threads: datagrams arrive on the network's thread; Pump is its worker's turn, taken by the
// test's thread (in-memory network). One lock guards everything.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer_environment.h"
#include "server_double/literal_session.h"

namespace velotrix::peerworks::testing {

class LiteralPeer final : public IUdpClientNotify {
 public:
  // A socket of its own on `network`, which outlives the peer.
  LiteralPeer(NetworkFactory& network, uint32_t userId);
  ~LiteralPeer();
  LiteralPeer(const LiteralPeer&) = delete;
  LiteralPeer& operator=(const LiteralPeer&) = delete;

  uint16_t Port() const { return port_; }

  // Sending side: serves the file at `nativePath` as channel `channelId` to receivers that
  // connect to it directly; waits for its turn (keeping the last request) until Resume when
  // `waiting`. False when the file cannot be opened.
  bool Serve(const std::string& nativePath, uint32_t channelId, bool waiting);
  // As Serve, pushed to the relay at address:port as its sender of the channel.
  bool ServeThroughRelay(const std::string& nativePath, uint32_t channelId, uint32_t relayAddress,
                         uint16_t relayPort);
  void Resume();
  // Receiving side: pulls channel `channelId` of the hub at address:port into `nativeTarget`, a
  // file of `total` bytes.
  bool Pull(uint32_t channelId, uint32_t hubAddress, uint16_t hubPort,
            const std::string& nativeTarget, uint32_t total);
  // As Pull, through the relay at address:port.
  bool PullThroughRelay(uint32_t channelId, uint32_t relayAddress, uint16_t relayPort,
                        const std::string& nativeTarget, uint32_t total);

  // One turn of the peer's worker: once a second its housekeeping (a connect repeated until
  // answered, the keep-alives), then each session fed with its next message when it has none,
  // and pumped. True when anything was sent.
  bool Pump();

  bool IsReceived();
  // The sender's file was read to its end (and closed).
  bool IsServedToTheEnd();
  // Block requests the sender got.
  size_t RequestsSeen();

  void OnReceive(const char* data, int length, uint32_t address, uint16_t port) override;

 private:
  using Session = server::LiteralSession;
  class Link;
  class Reader;
  class Writer;
  enum class Role { kNone, kDirectSink, kRelaySender, kDirectReceiver, kRelayReceiver };

  void Send(const std::string& bytes, uint32_t address, uint16_t port);
  bool ServeLocked(const std::string& nativePath, uint32_t channelId, bool waiting);
  void Housekeeping();
  void SendConnect();
  void OnBlock(const std::string& block);
  void OnRequest(const std::string& request);

  NetworkFactory& network_;
  const uint32_t userId_;
  IUdpClient* socket_ = nullptr;
  uint16_t port_ = 0;

  std::mutex lock_;  // guards the members below against the network's delivery
  Role role_ = Role::kNone;
  uint32_t channelId_ = 0;
  uint32_t farAddress_ = 0;  // the hub or the relay
  uint16_t farPort_ = 0;
  uint32_t farId_ = 0;  // the sink id or the relay session id, once answered
  std::unique_ptr<Reader> reader_;
  std::unique_ptr<Writer> writer_;
  // Sending side: one per receiver connected (through a relay: the one towards the relay).
  // Receiving side: the one towards the hub or the relay, once answered.
  std::vector<std::unique_ptr<Link>> links_;
  uint32_t lastHousekeepingMs_ = 0;
  int keepAliveCount_ = 0;
  size_t requests_ = 0;
};

}  // namespace velotrix::peerworks::testing
