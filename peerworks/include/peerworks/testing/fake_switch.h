// FakeSwitch: what the Switch and the server do between two peers for a file sent peer to peer,
// in the order the Switch does it: the direct-link exchange with its probe rounds when a direct
// receiver starts, the sender's relay ("file_sdp") to the receiver, the receiver's "no route"
// to the sender, the end of each side's channel (done or failed; a target that cannot be
// written cancels the sender's side), and the next waiting transfer when a slot is free. It reads
// both peers' buses and calls only the library's interfaces (the registry, the channels,
// ILocalMcuMgr::ProbePeer) and the blackboards. Used from one test thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "peerworks/local_mcu_mgr.h"
#include "peerworks/p2p_instance_cache.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"

namespace velotrix::peerworks::testing {

// One peer as the Switch sees it.
struct SwitchedPeer {
  uint32_t userId = 0;
  ICacheP2P* blackboard = nullptr;
  IMessagePump* bus = nullptr;  // read with Pop: the Switch's request queue
  ILocalMcuMgr* hub = nullptr;
  IP2PInstanceCache* registry = nullptr;
  // The addresses this peer reports in its direct-link messages (public and private).
  std::function<P2PLinkParams()> addresses;
};

class FakeSwitch {
 public:
  FakeSwitch(SwitchedPeer a, SwitchedPeer b) : a_(std::move(a)), b_(std::move(b)) {}

  // Run around each probe round of the direct-link exchange (to deliver the probes, or wait for
  // them); nothing unless set.
  std::function<void(SwitchedPeer& prober, SwitchedPeer& probed)> beforeProbe;
  std::function<void(SwitchedPeer& prober, SwitchedPeer& probed)> afterProbe;
  // Handles the events the switch itself leaves alone (the calls' relay changes, say); `self`
  // posted the event.
  std::function<void(SwitchedPeer& self, SwitchedPeer& other, int type, const std::string& data)>
      otherEvent;

  // Handles what both buses hold; the number of events handled.
  int Step();

  // Finished transfers, by channel id, and the released ones.
  bool IsSent(uint32_t channelId) const { return sent_.count(channelId) != 0; }
  bool IsReceived(uint32_t channelId) const { return received_.count(channelId) != 0; }
  // The reason a side of the transfer failed with; 0 while it has not.
  int SendFailure(uint32_t channelId) const { return Find(sendFailures_, channelId); }
  int ReceiveFailure(uint32_t channelId) const { return Find(receiveFailures_, channelId); }
  int Exchanges() const { return exchanges_; }
  // The events of both buses, as "<user>:<code>", in the order handled.
  const std::vector<std::string>& Log() const { return log_; }

 private:
  void Handle(SwitchedPeer& self, SwitchedPeer& other, int type, const std::string& data);
  // The exchange P2P_START, START_ACK, CMD, CMD_ACK between `starter` (whose receiver started)
  // and `answerer`, each received step probing once more.
  void DirectLinkExchange(SwitchedPeer& starter, SwitchedPeer& answerer);
  void Probe(SwitchedPeer& prober, SwitchedPeer& probed);
  static int Find(const std::map<uint32_t, int>& failures, uint32_t channelId) {
    auto it = failures.find(channelId);
    return it == failures.end() ? 0 : it->second;
  }

  SwitchedPeer a_;
  SwitchedPeer b_;
  std::set<uint32_t> sent_;
  std::set<uint32_t> received_;
  std::map<uint32_t, int> sendFailures_;
  std::map<uint32_t, int> receiveFailures_;
  int exchanges_ = 0;
  std::vector<std::string> log_;
};

}  // namespace velotrix::peerworks::testing
