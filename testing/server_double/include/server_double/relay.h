// MediaRelay: the stand-in for the messenger's media relay servers. One UDP socket and one TCP
// listener on the same port of every IPv4 interface. A sender (the peer that owns a stream)
// connects over UDP (P2P_PKT_MCU_CONNECT) or TCP (greeting 2, 7, 12); receivers connect over UDP
// (the relay form of P2P_PKT_CONNECT) or TCP (greeting 3, 8, 13) naming the channel. Whole
// messages go from the sender to every receiver of the channel and from each receiver back to the
// sender; a UDP leg carries them in a reliable session of its own (audio from a sender raw), so
// UDP and TCP legs mix. It also answers the public-address query (P2P_KIND_NAT_ADDR) with the
// asker's address as the relay sees it. Every named relay address is served by this relay.
// Every public operation is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"

class ITcpServer;
class ITcpServerNotify;
class IUdpClient;
class IUdpClientNotify;

namespace velotrix::server {

struct RelayOptions {
  // The one IPv4 address it binds (0x7F000001: loopback, the stand-in server's own; 0: every
  // interface).
  uint32_t address = 0x7F000001;
  uint16_t port = 0;  // 0: a free port, which Port() tells
  // False: the connects of UDP legs go unanswered, as where only TCP gets through to the relay
  // (the public-address query is still answered), so that every leg ends up on TCP.
  bool udpLegs = true;
  // True: each UDP leg's reliable session is LiteralSession (server_double/literal_session.h),
  // paced as the protocol's description has it, and takes one message at a time, so that peers
  // meet a relay leg that does no more than the description asks.
  bool literalUdpLegs = false;
  // Told of each leg that joins ("tcp sender file channel=17"), on a network thread with the
  // relay's lock held; null: nobody.
  std::function<void(const std::string&)> onLeg;
  // Where the UDP socket and the TCP listener come from, both or neither (the listener on the
  // socket's port); null: Sockyard's, on `address`. A test on an in-memory network gives its own
  // (Address() then tells only what `address` holds).
  std::function<IUdpClient*(IUdpClientNotify* notify, uint16_t port)> makeUdp;
  std::function<ITcpServer*(ITcpServerNotify* notify, uint16_t port)> makeTcp;
  // False: no worker thread; the owner takes its turns (RunOnce), as a test on a manual clock
  // does.
  bool startWorker = true;
};

class MediaRelay {
 public:
  // Binds UDP and TCP on the port and starts the worker; an error when either cannot be bound.
  static Result<std::unique_ptr<MediaRelay>> Start(RelayOptions options);
  // Stop.
  ~MediaRelay();
  MediaRelay(const MediaRelay&) = delete;
  MediaRelay& operator=(const MediaRelay&) = delete;

  // The address and the port it is bound to.
  uint32_t Address() const;
  uint16_t Port() const;
  // Closes every leg, the socket and the listener. Idempotent.
  void Stop();
  // One turn of the worker, for a relay started without one: once a second the housekeeping
  // (silent and closed legs dropped), then every leg pumped. True when a leg sent anything. From
  // one thread at a time.
  bool RunOnce();

  // Legs connected now, and whole messages passed on so far.
  size_t SenderLegs() const;
  size_t ReceiverLegs() const;
  uint64_t ForwardedMessages() const;

  class Core;

 private:
  explicit MediaRelay(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

}  // namespace velotrix::server
