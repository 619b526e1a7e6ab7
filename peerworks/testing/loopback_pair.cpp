/*
 * Runs two whole peers in one process, joined by a local relay and a fake switch, to test file
 * transfers from end to end. MakePeers gives each peer its hub, with optional NAT and fault layers
 * beneath, and needs the relay that SetUp started. Offer opens a file on the sender, records the
 * channel with both peers and starts both ends; RunUntil then steps the switch until a condition
 * holds or the time is up.
 */
#include "peerworks/testing/loopback_pair.h"

#include <thread>

#include "peerworks/testing/peer_pair.h"
#include "platform/testing/wait_until.h"
#include "stowbase/cache_p2p.h"

namespace velotrix::peerworks::testing {
namespace {

using velotrix::testing::WaitUntil;

constexpr uint32_t kLoopback = 0x7F000001;

}  // namespace

LoopbackPeer::LoopbackPeer(uint32_t userId, uint16_t relayPort, const LoopbackPeerOptions& options)
    : userId_(userId) {
  NetworkFactory* network = &NetworkFactory::Sockyard();
  if (options.nat) {
    nat_ = std::make_unique<NatStandIn>(*network, *options.nat);
    network = nat_.get();
  }
  // Wraps whatever network stands at this point, so with both options a datagram meets the faults
  // first and the NAT after them.
  if (options.faults) {
    shim_ = std::make_unique<FaultShim>(*network, *options.faults);
    network = shim_.get();
  }
  environment_ = std::make_unique<TestEnvironment>(*network, userId);
  environment_->SetProxy(options.proxy);
  environment_->SetSystemSetting(options.setting);
  environment_->P2P().SetLocalIp(static_cast<int>(kLoopback));
  // Relay port 0 means no relay: no server is named, and the hub isn't told to query its NAT
  // address.
  if (relayPort != 0) environment_->P2P().SetMcuServers({kLoopback, 0, 0, relayPort});
  CLocalMCUManager::Options hubOptions;
  hubOptions.queryNatAddress = relayPort != 0;
  hub_ = CLocalMCUManager::Build(*environment_, hubOptions);
}

// The hub goes first, while the environment it was built on still exists.
LoopbackPeer::~LoopbackPeer() { hub_.reset(); }

void LoopbackPeer::ReleaseChannels(uint32_t peer) {
  registry_.RemoveLocalFileChannels(peer);
  registry_.RemoveRemoteFileChannels(peer);
}

// Hands out raw pointers into this peer, so the result must not be used after the peer is gone.
SwitchedPeer LoopbackPeer::Switched() {
  TestEnvironment* environment = environment_.get();
  CLocalMCUManager* hub = hub_.get();
  // The addresses a peer reports: its public address once the relay told it, else its local
  // one; the private address is its own socket's.
  auto addresses = [environment, hub] {
    // Read anew on each call, because the relay's answer may come after the switch was made.
    const NatInfo nat = environment->P2P().GetNatInfo();
    P2PLinkParams params;
    params.privateIp = kLoopback;
    params.privatePort = hub->GetLocalPort();
    // A natIp of 0 means not known yet; the public pair then equals the private one.
    params.publicIp = nat.natIp != 0 ? nat.natIp : params.privateIp;
    params.publicPort = nat.natIp != 0 ? nat.natUdpPort : params.privatePort;
    return params;
  };
  return SwitchedPeer{userId_,    &environment_->P2P(), &environment_->Bus(),
                      hub_.get(), &registry_,           addresses};
}

void LoopbackPair::SetUp() {
  scope_.emplace(&clock_);
  Result<std::unique_ptr<server::MediaRelay>> relay = server::MediaRelay::Start({});
  ASSERT_TRUE(relay.ok()) << relay.message();
  relay_ = std::move(*relay);
}

void LoopbackPair::TearDown() {
  // Channels go while both hubs still live. The switch holds pointers into the peers and is
  // dropped before them, and the relay stays until neither peer can use it.
  if (sender_) sender_->ReleaseChannels(kReceiver);
  if (receiver_) receiver_->ReleaseChannels(kSender);
  switch_.reset();
  sender_.reset();
  receiver_.reset();
  relay_.reset();
  scope_.reset();
}

void LoopbackPair::MakePeers(const LoopbackPeerOptions& sender,
                             const LoopbackPeerOptions& receiver) {
  sender_ = std::make_unique<LoopbackPeer>(kSender, relay_->Port(), sender);
  receiver_ = std::make_unique<LoopbackPeer>(kReceiver, relay_->Port(), receiver);
  ASSERT_TRUE(sender_->ok() && receiver_->ok());
  // Both learn their public address from the relay before they tell it to each other.
  if (sender.nat || receiver.nat) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          return sender_->Env().P2P().GetNatInfo().natIp != 0 &&
                 receiver_->Env().P2P().GetNatInfo().natIp != 0;
        },
        std::chrono::seconds(60)));
  }
  switch_ = std::make_unique<FakeSwitch>(sender_->Switched(), receiver_->Switched());
  // Between probe rounds the datagrams of the round have their chance: two peers behind
  // symmetric NATs never reach each other, so the round is over once its probes arrived at
  // the far NAT; any other pair is over once the prober reached the far end.
  const bool unreachable = sender.nat == NatType::kSymmetric && receiver.nat == NatType::kSymmetric;
  // Both hooks share this count: beforeProbe stores the far NAT's arrivals, afterProbe compares
  // against it. probeState_ owns it, while the hooks hold the bare pointer.
  auto* arrivedBefore = new uint64_t(0);
  probeState_.reset(arrivedBefore);
  switch_->beforeProbe = [this, arrivedBefore](SwitchedPeer&, SwitchedPeer& probed) {
    LoopbackPeer& far = probed.userId == kSender ? *sender_ : *receiver_;
    *arrivedBefore = far.Nat() != nullptr ? far.Nat()->Arrived() : 0;
  };
  switch_->afterProbe = [this, unreachable, arrivedBefore](SwitchedPeer& prober,
                                                           SwitchedPeer& probed) {
    P2PLinkState link;
    if (!prober.blackboard->GetLinkState(static_cast<int>(probed.userId), &link) ||
        link.probeCount > 3) {
      return;  // this round sent nothing
    }
    LoopbackPeer& far = probed.userId == kSender ? *sender_ : *receiver_;
    if (unreachable) {
      // Six probes are expected when the private and public endpoints differ, three when they are
      // the same. With 40 arrivals before the round, the wait ends at 46 or 43. Nat() can be used
      // unchecked here, since unreachable requires a NAT on both peers.
      const uint64_t probes =
          link.privateIp != link.publicIp || link.privatePort != link.publicPort ? 6 : 3;
      WaitUntil([&] { return far.Nat()->Arrived() >= *arrivedBefore + probes; },
                std::chrono::seconds(60));
    } else {
      WaitUntil([&] { return prober.blackboard->IsLinkReached(static_cast<int>(probed.userId)); },
                std::chrono::seconds(60));
    }
  };
}

bool LoopbackPair::RunUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  return WaitUntil(
      [&] {
        // One step before each check, so done sees the state this step left behind.
        switch_->Step();
        return done();
      },
      limit);
}

// Returns the channel id, or 0 when a channel can't be made or the file can't be opened.
uint32_t LoopbackPair::Offer(const std::string& path, const std::string& target, int16_t kind) {
  ILocalFileChannel* local =
      MakeLocalFileChannel(sender_->Hub(), sender_->Registry(), kReceiver, 0, kind);
  if (local == nullptr || !local->OpenFile(SystemPath(path))) return 0;
  std::string name;
  local->GetFileName(name);
  FileChannelRecord record;
  record.channelId = local->GetChannelID();
  record.fileName = name;
  record.fileLength = local->GetFileSize();
  record.localPath = SystemPath(path);
  record.type = static_cast<uint32_t>(kind);
  sender_->Env().P2P().SetOutgoingChannel(kReceiver, static_cast<int>(record.channelId), record);
  // The same record serves the receiver, with the sender's source path replaced by the place to
  // save to.
  record.localPath = SystemPath(target);
  receiver_->Env().P2P().SetIncomingChannel(kSender, static_cast<int>(record.channelId), record);
  IRemoteFileChannel* remote = MakeRemoteFileChannel(receiver_->Hub(), receiver_->Registry(),
                                                     kSender, record.channelId, kind);
  if (remote == nullptr) return 0;
  local->Connect();
  remote->Start();
  return record.channelId;
}

bool LoopbackPair::Transfer(const std::string& path, const std::string& target, int16_t kind) {
  const uint32_t channel = Offer(path, target, kind);
  if (channel == 0) return false;
  // Waits for both ends, as one side may finish before the other.
  return RunUntil([&] { return switch_->IsSent(channel) && switch_->IsReceived(channel); });
}

bool LoopbackPair::DirectLinkReached() {
  return receiver_->Env().P2P().IsLinkReached(static_cast<int>(kSender));
}

}  // namespace velotrix::peerworks::testing
