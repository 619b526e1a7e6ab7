// Muted calls (no microphone, no camera) between two peers on the in-memory network with the
// stand-in server's relay, driven from the test's thread on the manual clock: with 5% of the
// datagrams lost, a call whose peers send no media stays up for an hour on every route (direct,
// through the relay's UDP legs, through its TCP legs), and once a peer vanishes the other ends the
// call at the stall limit from when it last heard it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "av_channel_impl.h"
#include "call_facts.h"
#include "media/media_ledger.h"
#include "peerworks/testing/peer_pair.h"
#include "public/bus_codes.h"

namespace velotrix::peerworks::testing {
namespace {

constexpr uint64_t kStepMs = 100;
constexpr uint64_t kHourMs = 3600 * 1000;
constexpr int kLossPercent = 5;

enum class Route { kDirect, kRelayUdp, kRelayTcp };

std::string NameOf(const ::testing::TestParamInfo<Route>& info) {
  switch (info.param) {
    case Route::kDirect:
      return "Direct";
    case Route::kRelayUdp:
      return "RelayUdp";
    case Route::kRelayTcp:
      return "RelayTcp";
  }
  return "";
}

class MutedCallTest : public MemoryPeerPair, public ::testing::WithParamInterface<Route> {
 protected:
  struct Side {
    CLocalMCUManager* hub = nullptr;
    TestEnvironment* env = nullptr;
    CP2PInstanceCache* registry = nullptr;
    uint32_t far = 0;
    CLocalAVChannel* local = nullptr;
    CRemoteAVChannel* remote = nullptr;
  };

  void SetUp() override {
    media::ResetLedger();
    MemoryPeerPair::SetUp();
    server::RelayOptions options;
    // Without UDP legs every connection to the relay ends up on TCP.
    options.udpLegs = GetParam() != Route::kRelayTcp;
    options.onLeg = [this](const std::string& leg) {
      std::lock_guard<std::mutex> guard(legsLock_);
      legs_.push_back(leg);
    };
    StartRelay(options);
    ASSERT_NE(relay_, nullptr);
    network_.SetTcpConnects(true);
    senderAddress_ = network_.AddressOfPort(senderHub_->GetLocalPort());
    receiverAddress_ = network_.AddressOfPort(receiverHub_->GetLocalPort());
    // The relay routes: no datagram gets from one peer's hub to the other's.
    const bool apart = GetParam() != Route::kDirect;
    network_.SetDropFilter([this, apart](const Datagram& datagram) {
      const uint32_t vanished = vanished_.load();
      if (vanished != 0 && (datagram.fromAddress == vanished || datagram.toAddress == vanished)) {
        return true;
      }
      if (apart && IsBetweenThePeers(datagram)) return true;
      if (lossPercent_.load() == 0 || static_cast<int>(loss_() % 100) >= lossPercent_.load()) {
        return false;
      }
      lostDatagrams_.fetch_add(1);
      return true;
    });
    switch_->otherEvent = [](SwitchedPeer& self, SwitchedPeer& other, int type,
                             const std::string&) {
      if (type != P2PEVT_AUDIO_RELAY_CHANGED) return;
      // The run item of the call: the other side learns this side's relay and moves to it.
      McuCallInfo own;
      self.blackboard->GetLocalMcuInfo(static_cast<int>(other.userId), &own);
      other.blackboard->SetPeerAudioMcu(
          static_cast<int>(self.userId),
          {own.audioMcuIp0, own.audioMcuIp1, own.audioMcuIp2, own.audioMcuPort});
      if (IRemoteAVChannel* remote = other.registry->FindRemoteAVChannel(self.userId)) {
        remote->UpdateAudioMcu();
      }
    };
    a_ = Side{senderHub_.get(), &senderEnv_, &senderRegistry_, kReceiver};
    b_ = Side{receiverHub_.get(), &receiverEnv_, &receiverRegistry_, kSender};
  }

  void TearDown() override {
    for (Side* side : {&a_, &b_}) {
      if (side->registry == nullptr) continue;
      side->registry->RemoveLocalAVChannel(side->far);
      side->registry->RemoveRemoteAVChannel(side->far);
    }
    MemoryPeerPair::TearDown();
    EXPECT_EQ(media::LiveMediaThreads(), 0);
    EXPECT_EQ(media::LiveMediaObjects(), 0);
  }

  bool IsBetweenThePeers(const Datagram& datagram) const {
    return (datagram.fromAddress == senderAddress_ && datagram.toAddress == receiverAddress_) ||
           (datagram.fromAddress == receiverAddress_ && datagram.toAddress == senderAddress_);
  }

  // Each side makes its local channel, the other learns its channel ids and makes the remote
  // one; both start, no capture opened. Returns once each side's audio has a receiver that
  // asked for it.
  bool PlaceCall() {
    for (Side* side : {&a_, &b_}) {
      side->local = static_cast<CLocalAVChannel*>(
          MakeLocalAVChannel(*side->hub, *side->registry, side->far, CALL_TYPE_AUDIO));
      if (side->local == nullptr) return false;
    }
    for (Side* side : {&a_, &b_}) {
      const Side& other = side == &a_ ? b_ : a_;
      McuCallInfo info;
      other.env->P2P().GetLocalMcuInfo(static_cast<int>(other.far), &info);
      info.callType = CALL_TYPE_AUDIO;
      side->env->P2P().SetPeerMcuInfo(static_cast<int>(side->far), info);
      side->remote = static_cast<CRemoteAVChannel*>(
          MakeRemoteAVChannel(*side->hub, *side->registry, info.videoChannelId, info.audioChannelId,
                              side->far, CALL_TYPE_AUDIO));
      if (side->remote == nullptr) return false;
    }
    for (Side* side : {&a_, &b_}) {
      side->local->Start();
      side->remote->Start(nullptr);
    }
    return Run(120000, [&] {
      return a_.local->Audio().IsAnySinkEnabled() && b_.local->Audio().IsAnySinkEnabled();
    });
  }

  // Runs the hubs (the vanished one no more), the relay, the network and the switch until nothing
  // moves, then moves the clock on by kStepMs; until `done` holds (true) or `virtualMs` passed.
  bool Run(uint64_t virtualMs, const std::function<bool()>& done) {
    for (uint64_t passedMs = 0;; passedMs += kStepMs) {
      bool busy = true;
      while (busy) {
        busy = senderHub_->RunOnce();
        if (vanished_.load() == 0) busy |= receiverHub_->RunOnce();
        busy |= relay_->RunOnce();
        busy |= network_.Deliver() > 0;
        busy |= switch_->Step() > 0;
      }
      if (done()) return true;
      if (passedMs >= virtualMs) return false;
      clock_.AdvanceMs(kStepMs);
    }
  }

  // Whether a leg of `prefix` ("udp receiver audio") joined the relay.
  bool HasLeg(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(legsLock_);
    for (const std::string& leg : legs_) {
      if (leg.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Each side's audio goes the way the route says.
  void ExpectRoute() {
    const bool direct = GetParam() == Route::kDirect;
    EXPECT_EQ(receiverEnv_.P2P().IsLinkReached(static_cast<int>(kSender)), direct);
    EXPECT_EQ(a_.remote->Audio().IsDirectMode(), direct);
    EXPECT_EQ(b_.remote->Audio().IsDirectMode(), direct);
    EXPECT_EQ(relay_->ReceiverLegs(), direct ? 0u : 2u);
    if (GetParam() == Route::kRelayUdp) {
      EXPECT_TRUE(HasLeg("udp receiver audio"));
      EXPECT_TRUE(HasLeg("udp sender audio"));
    }
    if (GetParam() == Route::kRelayTcp) {
      EXPECT_TRUE(HasLeg("tcp receiver audio"));
      EXPECT_TRUE(HasLeg("tcp sender audio"));
      EXPECT_FALSE(HasLeg("udp "));
    }
  }

  size_t Lost(Side& side) { return side.env->Bus().Count(P2PEVT_CALL_PEER_LOST); }

  std::mutex legsLock_;
  std::vector<std::string> legs_;
  uint32_t senderAddress_ = 0;
  uint32_t receiverAddress_ = 0;
  std::atomic<int> lossPercent_{0};
  std::mt19937 loss_{1};  // drawn under the network's lock
  std::atomic<uint64_t> lostDatagrams_{0};
  std::atomic<uint32_t> vanished_{0};  // a hub address cut off from everything; 0: none
  Side a_;
  Side b_;
};

TEST_P(MutedCallTest, StaysUpForAnHourAtFivePercentLossAndEndsAtTheLimitOnceThePeerVanishes) {
  ASSERT_TRUE(PlaceCall());
  ExpectRoute();

  lossPercent_.store(kLossPercent);
  EXPECT_FALSE(Run(kHourMs, [&] { return Lost(a_) + Lost(b_) > 0; }))
      << "lost by the caller " << Lost(a_) << ", by the callee " << Lost(b_);
  // The TCP route carries no datagram once the call runs.
  EXPECT_EQ(lostDatagrams_.load() > 0, GetParam() != Route::kRelayTcp);
  ExpectRoute();

  // The callee vanishes: its timers stop, its hub no longer runs and no datagram reaches it or
  // comes from it; what it has on its way still arrives.
  b_.local->CTimer::Stop();
  b_.remote->CTimer::Stop();
  network_.Deliver();
  vanished_.store(receiverAddress_);
  const uint64_t vanishedMs = CallFacts::NowMs();
  const uint32_t limitMs = senderEnv_.CallStallLimitMs();
  ASSERT_TRUE(Run(2 * limitMs, [&] { return Lost(a_) > 0; }));
  const uint64_t lostMs = CallFacts::NowMs();
  const std::optional<uint64_t> heardMs = senderHub_->Calls().PeerLastHeardMs(kReceiver);
  ASSERT_TRUE(heardMs.has_value());
  // Nothing counts as the peer heard once it is gone, and the limit runs from the last time it was.
  EXPECT_LE(*heardMs, vanishedMs);
  EXPECT_GT(lostMs - *heardMs, limitMs);
  EXPECT_LE(lostMs - *heardMs, limitMs + 1000 + kStepMs);
  Run(10000, [] { return false; });
  EXPECT_EQ(Lost(a_), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, MutedCallTest,
                         ::testing::Values(Route::kDirect, Route::kRelayUdp, Route::kRelayTcp),
                         NameOf);

}  // namespace
}  // namespace velotrix::peerworks::testing
