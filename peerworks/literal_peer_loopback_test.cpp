// Our file channels against the peer built to the letter of the protocol's description, through
// the stand-in server's UDP relay on real loopback sockets, clean and with 5% of the datagrams lost
// both ways: the literal peer as the relay's sender to our relay receiver, and as a relay receiver
// of our relay sender; and our two peers through a relay whose UDP legs are the literal session.
// Time runs on a scaled clock, as for the other loopback tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peerworks/testing/fault_shim.h"
#include "peerworks/testing/literal_peer.h"
#include "peerworks/testing/loopback_pair.h"
#include "peerworks/testing/peer_pair.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "server_double/relay.h"

namespace velotrix::peerworks::testing {
namespace {

constexpr uint32_t kRelayOwnUser = 5;
constexpr uint32_t kRelayLiteralUser = 88;
constexpr uint32_t kRelayHost = 0x7F000001;
constexpr auto kRelayTestLimit = std::chrono::seconds(120);

struct LossCase {
  const char* name;
  int lossPercent;
};
const LossCase kLossCases[] = {{"clean", 0}, {"with 5% loss", 5}};

class LiteralPeerRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_.emplace(&clock_);
    Result<std::unique_ptr<server::MediaRelay>> relay = server::MediaRelay::Start({});
    ASSERT_TRUE(relay.ok()) << relay.message();
    relay_ = std::move(*relay);
  }
  void TearDown() override {
    literal_.reset();
    literalShim_.reset();
    if (ours_) ours_->ReleaseChannels(kRelayLiteralUser);
    ours_.reset();
    relay_.reset();
    scope_.reset();
  }

  // Our peer and the literal one, each losing `lossPercent` of what it sends.
  void MakePeers(int lossPercent) {
    LoopbackPeerOptions options;
    FaultPlan plan;
    plan.dropPercent = lossPercent;
    options.faults = plan;
    ours_ = std::make_unique<LoopbackPeer>(kRelayOwnUser, relay_->Port(), options);
    ASSERT_TRUE(ours_->ok());
    plan.seed = 2;
    literalShim_ = std::make_unique<FaultShim>(NetworkFactory::Sockyard(), plan);
    literal_ = std::make_unique<LiteralPeer>(*literalShim_, kRelayLiteralUser);
    ASSERT_NE(literal_->Port(), 0);
    literal_->Start();
  }
  bool Await(const std::function<bool()>& done) {
    return velotrix::testing::WaitUntil(done, kRelayTestLimit);
  }
  std::string Native(const std::string& name) { return home_.Path() + "/" + name; }

  ScaledClock clock_{LoopbackPair::kClockFactor};
  std::optional<platform::ScopedClock> scope_;
  velotrix::testing::ScopedTempHome home_;
  std::unique_ptr<server::MediaRelay> relay_;
  std::unique_ptr<LoopbackPeer> ours_;
  std::unique_ptr<FaultShim> literalShim_;
  std::unique_ptr<LiteralPeer> literal_;
};

TEST_F(LiteralPeerRelayTest, OurRelayReceiverPullsWholeFilesFromALiteralRelaySender) {
  uint32_t channel = 0x60;
  for (const LossCase& c : kLossCases) {
    SCOPED_TRACE(c.name);
    ++channel;
    MakePeers(c.lossPercent);
    const uint32_t size = 20 * 4096 + 99;
    const std::string source = Native("source-" + std::to_string(channel));
    const std::string target = Native("target-" + std::to_string(channel));
    WritePatternFile(source, size, channel);
    ASSERT_TRUE(literal_->ServeThroughRelay(source, channel, kRelayHost, relay_->Port()));
    ASSERT_TRUE(Await([&] { return relay_->SenderLegs() == 1; }));
    // The direct way to the literal peer failed; the sender's relay is known.
    TestEnvironment& env = ours_->Env();
    const int peer = static_cast<int>(kRelayLiteralUser);
    env.P2P().SetLinkState({peer, kRelayHost, literal_->Port(), kRelayHost, literal_->Port(), 0});
    for (int round = 0; round < 4; ++round) ours_->Hub().ProbePeer(kRelayLiteralUser);
    ASSERT_TRUE(env.P2P().IsLinkFailed(peer));
    FileChannelRecord record;
    record.channelId = channel;
    record.fileLength = size;
    record.fileName = "source";
    record.localPath = SystemPath(target);
    record.type = P2P_FILE_USER;
    record.peerAddress = PeerAddress{kRelayHost, 0, 0, relay_->Port()};
    env.P2P().SetIncomingChannel(peer, static_cast<int>(channel), record);
    IRemoteFileChannel* remote = MakeRemoteFileChannel(ours_->Hub(), ours_->Registry(),
                                                       kRelayLiteralUser, channel, P2P_FILE_USER);
    ASSERT_NE(remote, nullptr);
    remote->Start();
    remote->UpdateMcu();
    ASSERT_TRUE(Await([&] {
      return env.Bus().Count(P2PEVT_FILE_RECV_DONE) > 0 ||
             env.Bus().Count(P2PEVT_FILE_RECV_FAILED) > 0;
    }));
    EXPECT_EQ(env.Bus().Count(P2PEVT_FILE_RECV_FAILED), 0u);
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    EXPECT_TRUE(literal_->IsServedToTheEnd());
    TearDown();
    SetUp();
  }
}

TEST_F(LiteralPeerRelayTest, LiteralRelayReceiverPullsWholeFilesFromOurRelaySender) {
  for (const LossCase& c : kLossCases) {
    SCOPED_TRACE(c.name);
    MakePeers(c.lossPercent);
    const uint32_t size = 20 * 4096 + 5;
    const std::string source = Native(std::string("source-") + c.name);
    const std::string target = Native(std::string("target-") + c.name);
    WritePatternFile(source, size, 3);
    ILocalFileChannel* local =
        MakeLocalFileChannel(ours_->Hub(), ours_->Registry(), kRelayLiteralUser, 0, P2P_FILE_USER);
    ASSERT_NE(local, nullptr);
    ASSERT_TRUE(local->OpenFile(SystemPath(source)));
    local->Connect();
    // The literal receiver's requests reach our sender only once it is the relay's sender.
    ASSERT_TRUE(Await([&] { return relay_->SenderLegs() == 1; }));
    ASSERT_TRUE(literal_->PullThroughRelay(local->GetChannelID(), kRelayHost, relay_->Port(),
                                           target, size));
    ASSERT_TRUE(Await([&] { return literal_->IsReceived(); }));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    TestEnvironment& env = ours_->Env();
    EXPECT_TRUE(Await([&] { return env.Bus().Count(P2PEVT_FILE_SEND_DONE) == 1; }));
    EXPECT_EQ(env.Bus().Count(P2PEVT_FILE_SEND_FAILED), 0u);
    TearDown();
    SetUp();
  }
}

// Our two peers, whose NATs let no direct path through, meet through a relay whose UDP legs pace
// and acknowledge as the protocol's description says (one message at a time, one chunk into the
// window per pump, an acknowledgement for every chunk, fixed time-outs).
class LiteralRelayLegTest : public LoopbackPair {
 protected:
  void SetUp() override {
    LoopbackPair::SetUp();
    server::RelayOptions options;
    options.literalUdpLegs = true;
    options.onLeg = [this](const std::string& leg) {
      std::lock_guard<std::mutex> guard(legsLock_);
      legs_.push_back(leg);
    };
    relay_.reset();
    Result<std::unique_ptr<server::MediaRelay>> relay = server::MediaRelay::Start(options);
    ASSERT_TRUE(relay.ok()) << relay.message();
    relay_ = std::move(*relay);
  }
  // Whether a file leg of `role` ("sender", "receiver") joined over UDP.
  bool HasUdpFileLeg(const std::string& role) {
    std::lock_guard<std::mutex> guard(legsLock_);
    const std::string prefix = "udp " + role + " file ";
    return std::any_of(legs_.begin(), legs_.end(),
                       [&](const std::string& leg) { return leg.rfind(prefix, 0) == 0; });
  }

  std::mutex legsLock_;
  std::vector<std::string> legs_;
};

TEST_F(LiteralRelayLegTest, FilesCrossWholeBetweenOurPeersCleanAndWithLoss) {
  for (const LossCase& c : kLossCases) {
    SCOPED_TRACE(c.name);
    LoopbackPeerOptions options;
    options.nat = NatType::kSymmetric;
    FaultPlan plan;
    plan.seed = 71;
    plan.dropPercent = c.lossPercent;
    options.faults = plan;
    LoopbackPeerOptions receiver = options;
    receiver.faults->seed = 72;
    MakePeers(options, receiver);
    const std::string source = Native("source-" + std::to_string(c.lossPercent));
    const std::string target = Native("target-" + std::to_string(c.lossPercent));
    WritePatternFile(source, 60 * 4096 + 11, 9);
    ASSERT_TRUE(Transfer(source, target));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    EXPECT_TRUE(receiver_->Env().P2P().IsLinkFailed(static_cast<int>(kSender)));
    EXPECT_GT(relay_->ForwardedMessages(), 0u);
    // Both peers met literal legs.
    EXPECT_TRUE(HasUdpFileLeg("sender"));
    EXPECT_TRUE(HasUdpFileLeg("receiver"));
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace velotrix::peerworks::testing
