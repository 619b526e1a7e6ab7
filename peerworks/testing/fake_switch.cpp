/*
 * Plays the switch between two peers in one process: it takes the events a peer posted on its bus
 * and does to the other peer what the signalling would cause. A test calls Step repeatedly; events
 * are handled on the caller's thread, in the order posted by each peer. Link events become rounds
 * of probes, relay events reach the other peer's channels, and done or failed events are noted by
 * channel id before the channels are removed.
 */
#include "peerworks/testing/fake_switch.h"

#include "peerworks/file_channels.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix::peerworks::testing {

// Empties the first peer's queue, then the second's. What the second peer's events make the first
// one post waits for the next call, so 0 means that each queue was empty when its turn came.
int FakeSwitch::Step() {
  int handled = 0;
  for (SwitchedPeer* self : {&a_, &b_}) {
    SwitchedPeer* other = self == &a_ ? &b_ : &a_;
    std::string element;
    while (self->bus->Pop(&element)) {
      cache::Msg message;
      pb::Parse(element, &message);
      // Logged before handling, so events that nothing handles show up too. Type 20 from user 1
      // reads "1:20".
      log_.push_back(std::to_string(self->userId) + ":" + std::to_string(message.type()));
      Handle(*self, *other, message.type(), message.data());
      ++handled;
    }
  }
  return handled;
}

// Both hooks are optional. `afterProbe` can hold the exchange until the probe has landed, so the
// next step sees its effect.
void FakeSwitch::Probe(SwitchedPeer& prober, SwitchedPeer& probed) {
  if (beforeProbe) beforeProbe(prober, probed);
  prober.hub->ProbePeer(probed.userId);
  if (afterProbe) afterProbe(prober, probed);
}

void FakeSwitch::DirectLinkExchange(SwitchedPeer& starter, SwitchedPeer& answerer) {
  ++exchanges_;
  // The addresses are the peer's own, and the id says whose link this is on the other's
  // blackboard.
  auto linkOf = [](SwitchedPeer& peer) {
    P2PLinkParams params = peer.addresses();
    params.peerId = static_cast<int>(peer.userId);
    return params;
  };
  // The answerer gets P2P_START with the starter's addresses, probes and answers START_ACK.
  answerer.blackboard->SetLinkState(linkOf(starter));
  Probe(answerer, starter);
  // The starter gets START_ACK with the answerer's addresses, probes and sends P2P_CMD.
  starter.blackboard->SetLinkState(linkOf(answerer));
  Probe(starter, answerer);
  // P2P_CMD and CMD_ACK go to and fro while the starter's link is pending; each probes once
  // more, so a link that no round reaches is marked failed by the fourth.
  for (int round = 0; round < 8; ++round) {
    Probe(answerer, starter);  // P2P_CMD received
    Probe(starter, answerer);  // P2P_CMD_ACK received
    // Looks at the starter's link alone, after both have probed, so the answerer's link may still
    // be pending when the loop ends. Eight rounds are the cap if the state never changes.
    if (!starter.blackboard->IsLinkPending(static_cast<int>(answerer.userId))) break;
  }
}

void FakeSwitch::Handle(SwitchedPeer& self, SwitchedPeer& other, int type,
                        const std::string& data) {
  switch (type) {
    case P2PEVT_P2P_START:
      DirectLinkExchange(self, other);
      break;
    case P2PEVT_FILE_SEND_RELAY_READY: {
      // "file_sdp": the receiver learns the sender's relay and moves its receiver there.
      msg::p2p::ChannelInfo info;
      pb::Parse(data, &info);
      const auto channel = static_cast<uint32_t>(info.filechannelid());
      // Stored before UpdateMcu, so the new address is in place when the channel is told to move.
      // The key is the sender's id, as that is the peer from the receiver's side. Without such a
      // channel the address just stays on the blackboard.
      other.blackboard->SetIncomingChannelAddress(
          static_cast<int>(self.userId), static_cast<int>(channel),
          PeerAddress{static_cast<uint32_t>(info.ip0()), static_cast<uint32_t>(info.ip1()),
                      static_cast<uint32_t>(info.ip2()), static_cast<uint16_t>(info.port())});
      if (IRemoteFileChannel* remote =
              other.registry->FindRemoteFileChannel(self.userId, channel)) {
        remote->UpdateMcu();
      }
      break;
    }
    case P2PEVT_FILE_RECV_NO_ROUTE: {
      // "file_ack": the sender reaches for its relay.
      msg::p2p::FileChannelKey key;
      pb::Parse(data, &key);
      if (ILocalFileChannel* local = other.registry->FindLocalFileChannel(
              self.userId, static_cast<uint32_t>(key.filechannelid()))) {
        local->Connect();
      }
      break;
    }
    case P2PEVT_FILE_RECV_DONE: {
      msg::p2p::FileChannelKey key;
      pb::Parse(data, &key);
      received_.insert(static_cast<uint32_t>(key.filechannelid()));
      // Ends the receiver's side alone; the sender's channel stays until its own done event.
      self.registry->RemoveRemoteFileChannel(static_cast<uint32_t>(key.userid()),
                                             static_cast<uint32_t>(key.filechannelid()));
      break;
    }
    case P2PEVT_FILE_SEND_DONE: {
      msg::p2p::FileChannelKey key;
      pb::Parse(data, &key);
      sent_.insert(static_cast<uint32_t>(key.filechannelid()));
      self.registry->RemoveLocalFileChannel(static_cast<uint32_t>(key.userid()),
                                            static_cast<uint32_t>(key.filechannelid()));
      break;
    }
    case P2PEVT_FILE_SEND_FAILED:
    case P2PEVT_FILE_RECV_FAILED: {
      // Two layers: the outer message's type is the failure code, and its data holds the
      // serialized key of the channel. A second failure of the same channel overwrites the first
      // code.
      cache::Msg failure;
      pb::Parse(data, &failure);
      msg::p2p::FileChannelKey key;
      pb::Parse(failure.data(), &key);
      const auto peer = static_cast<uint32_t>(key.userid());
      const auto channel = static_cast<uint32_t>(key.filechannelid());
      if (type == P2PEVT_FILE_SEND_FAILED) {
        sendFailures_[channel] = failure.type();
        self.registry->RemoveLocalFileChannel(peer, channel);
      } else {
        receiveFailures_[channel] = failure.type();
        self.registry->RemoveRemoteFileChannel(peer, channel);
      }
      // The cancel that goes with every failure: the peer's side of the transfer ends too.
      other.registry->RemoveLocalFileChannel(self.userId, channel);
      other.registry->RemoveRemoteFileChannel(self.userId, channel);
      break;
    }
    case P2PEVT_PEER_FREE: {
      // The data is the freed peer's id as text. One event takes at most one waiting transfer, so
      // one free slot doesn't start several.
      const uint32_t peer = Strtoul32(data);
      PendingTransfer next;
      if (self.blackboard->PopPendingTransfer(static_cast<int>(peer), &next) == 1 &&
          next.kind == kTransferPeerFile) {
        if (ILocalFileChannel* local =
                self.registry->FindLocalFileChannel(peer, static_cast<uint32_t>(next.channelId))) {
          local->Resume();
        }
      }
      break;
    }
    default:
      if (otherEvent) otherEvent(self, other, type, data);
      break;
  }
}

}  // namespace velotrix::peerworks::testing
