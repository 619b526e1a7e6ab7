// Our file channels against a peer built to the letter of the protocol's description (one block
// request at a time, one message in a session at a time, window 16, fixed time-outs, one
// acknowledgement per chunk, a sender that keeps only its last request while it waits for its
// turn and closes its file on a request at or past the end), on the in-memory network and the
// manual clock, clean and with 5% of the datagrams lost both ways: files arrive whole either way
// and within a bound of virtual time, directly and through the stand-in server's relay; and our
// two peers through a relay whose legs are built to the letter too.
#include "peerworks/testing/literal_peer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "entry_points_internal.h"
#include "file_channel_impl.h"
#include "instance_cache.h"
#include "mcu_manager.h"
#include "peerworks/testing/memory_network.h"
#include "peerworks/testing/peer_pair.h"
#include "peerworks/testing/test_environment.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"

namespace velotrix::peerworks::testing {
namespace {

constexpr uint32_t kOwnUser = 5;
constexpr uint32_t kLiteralUser = 88;

// limitMs bounds the virtual time of the transfer, so that a session that paces badly fails even
// though its file arrives: a clean one waits at most for the literal peer's once-a-second turn,
// and the losses of a fixed seed cost a few time-outs of at most a second each. (A cumulative
// acknowledgement held until its time-out, for one, takes 6 s and more.)
struct Case {
  const char* name;
  bool waiting;     // the sending side waits for its turn first
  int lossPercent;  // of every datagram, both ways
  uint64_t limitMs;
};
const Case kCases[] = {
    {"at once", false, 0, 2000},
    {"after waiting for its turn", true, 0, 2000},
    {"with 5% loss", false, 5, 6000},
};

class LiteralPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLocalMCUManager::Options options;
    options.startWorker = false;
    options.queryNatAddress = false;
    hub_ = CLocalMCUManager::Build(env_, options);
    ASSERT_TRUE(hub_ != nullptr);
    KnowPeer(peer_);
  }
  void TearDown() override {
    registry_.RemoveLocalFileChannels(kLiteralUser);
    registry_.RemoveRemoteFileChannels(kLiteralUser);
    hub_.reset();
    relay_.reset();
  }

  // The direct-link exchange with `peer` is over: each side reached the other.
  void KnowPeer(LiteralPeer& peer) {
    const int user = static_cast<int>(kLiteralUser);
    const uint32_t address = network_.AddressOfPort(peer.Port());
    env_.P2P().SetLinkState({user, address, peer.Port(), address, peer.Port(), 0});
    env_.P2P().SetLinkReached(user, static_cast<int>(address), peer.Port());
  }
  void LoseDatagrams(int percent) {
    auto engine = std::make_shared<std::mt19937>(7);
    network_.SetDropFilter([engine, percent](const Datagram&) {
      return static_cast<int>((*engine)() % 100) < percent;
    });
  }
  // Runs the hub, the peers and the network until `done` or `virtualMs` of idle time passed.
  bool Drive(const std::function<bool()>& done, uint64_t virtualMs = 600000) {
    uint64_t idleMs = 0;
    while (!done()) {
      bool busy = hub_->RunOnce();
      if (relay_ != nullptr) busy |= relay_->RunOnce();
      busy |= peer_.Pump();
      if (extraPeer_ != nullptr) busy |= extraPeer_->Pump();
      busy |= network_.Deliver() > 0;
      if (busy) continue;
      if (idleMs++ >= virtualMs) return false;
      clock_.AdvanceMs(1);
    }
    return true;
  }
  std::string Native(const std::string& name) { return home_.Path() + "/" + name; }
  // Our send to the literal `receiver` ends: the file arrives whole within `limitMs`, our side
  // says it is the `sendsDone`th sent, and its channel goes.
  void FinishSend(LiteralPeer& receiver, ILocalFileChannel& local, const std::string& source,
                  const std::string& target, uint64_t limitMs, int sendsDone) {
    ASSERT_TRUE(Drive([&] { return receiver.IsReceived(); }, limitMs));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    ASSERT_TRUE(Drive(
        [&] { return env_.Bus().Count(P2PEVT_FILE_SEND_DONE) >= static_cast<size_t>(sendsDone); }));
    registry_.RemoveLocalFileChannel(kLiteralUser, local.GetChannelID());
    extraPeer_ = nullptr;
  }
  // A case's files: a source of `size` pattern bytes for `channel`, and the name of its target;
  // datagrams lost at the case's rate from now on.
  struct CaseFiles {
    std::string source;
    std::string target;
  };
  CaseFiles PrepareCase(uint32_t channel, uint32_t size, int lossPercent) {
    CaseFiles files{Native("source-" + std::to_string(channel)),
                    Native("target-" + std::to_string(channel))};
    WritePatternFile(files.source, size, channel);
    LoseDatagrams(lossPercent);
    return files;
  }

  velotrix::testing::ScopedManualClock clock_;
  velotrix::testing::ScopedTempHome home_;
  MemoryNetwork network_;
  TestEnvironment env_{network_, kOwnUser};
  std::unique_ptr<CLocalMCUManager> hub_;
  CP2PInstanceCache registry_;
  LiteralPeer peer_{network_, kLiteralUser};
  LiteralPeer* extraPeer_ = nullptr;
  std::unique_ptr<server::MediaRelay> relay_;  // none unless a test starts it
};

TEST_F(LiteralPeerTest, OurReceiverPullsWholeFilesFromALiteralSender) {
  uint32_t channel = 0x77;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ++channel;
    const uint32_t size = 50 * 4096 + 123;
    const auto [source, target] = PrepareCase(channel, size, c.lossPercent);
    ASSERT_TRUE(peer_.Serve(source, channel, c.waiting));
    FileChannelRecord record;
    record.channelId = channel;
    record.fileLength = size;
    record.fileName = "source";
    record.localPath = SystemPath(target);
    record.type = P2P_FILE_USER;
    env_.P2P().SetIncomingChannel(static_cast<int>(kLiteralUser), static_cast<int>(channel),
                                  record);
    IRemoteFileChannel* remote =
        MakeRemoteFileChannel(*hub_, registry_, kLiteralUser, channel, P2P_FILE_USER);
    ASSERT_NE(remote, nullptr);
    remote->Start();
    const size_t doneBefore = env_.Bus().Count(P2PEVT_FILE_RECV_DONE);
    if (c.waiting) {
      // A sender that waits keeps only the last of our open requests.
      ASSERT_TRUE(Drive([&] { return peer_.RequestsSeen() >= 16; }));
      Drive([] { return false; }, 5000);
      peer_.Resume();
    }
    ASSERT_TRUE(
        Drive([&] { return env_.Bus().Count(P2PEVT_FILE_RECV_DONE) > doneBefore; }, c.limitMs));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    EXPECT_TRUE(peer_.IsServedToTheEnd());
    registry_.RemoveRemoteFileChannel(kLiteralUser, channel);
  }
  EXPECT_EQ(env_.Bus().Count(P2PEVT_FILE_RECV_FAILED), 0u);
}

// The reason of the first P2PEVT_FILE_RECV_FAILED on the bus from its `from`th message on; 0
// while there is none.
int FirstReceiveFailure(RecordingBus& bus, size_t from) {
  const std::vector<BusMessage> messages = bus.Messages();
  for (size_t i = from; i < messages.size(); ++i) {
    const BusMessage& message = messages[i];
    if (message.type != P2PEVT_FILE_RECV_FAILED) continue;
    cache::Msg failure;
    pb::Parse(message.data, &failure);
    return failure.type();
  }
  return 0;
}

TEST_F(LiteralPeerTest, LiteralSenderWhoseFileShrinksIsAskedAgainOrGivenUpNeverFlooded) {
  // Cut below the position asked for, the literal sender answers each request with an empty
  // block (a read that fails), which is asked again, a second apart, until the stall bound;
  // cut within a block, it answers with a short one, which fails at once.
  struct Case {
    uint32_t channel;
    off_t cutTo;
    int reason;
  };
  for (const Case& c : {Case{0x81, 0, FILE_FAILURE_STALLED},
                        Case{0x82, 30 * 4096 + 100, FILE_FAILURE_SHORT_BLOCK}}) {
    SCOPED_TRACE(c.reason);
    const size_t from = env_.Bus().Messages().size();
    std::string name = "shrinking-";
    name += std::to_string(c.channel);
    const std::string source = Native(name);
    WritePatternFile(source, 50 * 4096, c.channel);
    ASSERT_TRUE(peer_.Serve(source, c.channel, false));
    FileChannelRecord record;
    record.channelId = c.channel;
    record.fileLength = 50 * 4096;
    record.fileName = name;
    record.localPath = SystemPath(Native(name + "-in"));
    record.type = P2P_FILE_USER;
    const int peer = static_cast<int>(kLiteralUser);
    env_.P2P().SetIncomingChannel(peer, static_cast<int>(c.channel), record);
    IRemoteFileChannel* remote =
        MakeRemoteFileChannel(*hub_, registry_, kLiteralUser, c.channel, P2P_FILE_USER);
    ASSERT_NE(remote, nullptr);
    remote->Start();
    // Blocks taken, not the recorded position: that one is what the writer's disk thread has
    // written, and it may lag so far that the cut comes after the block it is meant to hit.
    CFileWriter& writer = static_cast<CRemoteFileChannel*>(remote)->Notify().Writer();
    ASSERT_TRUE(Drive([&] { return writer.BlocksTaken() >= 8; }));
    ASSERT_EQ(::truncate(source.c_str(), c.cutTo), 0);
    const uint32_t cutAtMs = platform::MultimediaTimeMs();
    const size_t requestsBefore = peer_.RequestsSeen();
    ASSERT_TRUE(Drive([&] { return FirstReceiveFailure(env_.Bus(), from) != 0; }, 120000));
    EXPECT_EQ(FirstReceiveFailure(env_.Bus(), from), c.reason);
    const uint32_t failedAfterMs = platform::MultimediaTimeMs() - cutAtMs;
    // At most the open requests asked again once a second for the minute.
    EXPECT_LE(peer_.RequestsSeen() - requestsBefore, 16u * 64);
    if (c.reason == FILE_FAILURE_STALLED) {
      EXPECT_GE(failedAfterMs, 55000u);
      EXPECT_LE(failedAfterMs, 62000u);
    } else {
      EXPECT_LE(failedAfterMs, 2000u);
    }
    registry_.RemoveRemoteFileChannel(kLiteralUser, c.channel);
  }
}

TEST_F(LiteralPeerTest, LiteralReceiverPullsWholeFilesFromOurSender) {
  int sendsDone = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const uint32_t size = 30 * 4096 + 7;
    const std::string source = Native(std::string("source-") + c.name);
    const std::string target = Native(std::string("target-") + c.name);
    WritePatternFile(source, size, static_cast<uint32_t>(sendsDone) + 1);
    LoseDatagrams(c.lossPercent);
    const int peer = static_cast<int>(kLiteralUser);
    if (c.waiting) {
      // Another transfer to the peer holds its only slot.
      env_.SetTransferMax(1);
      env_.P2P().CountTransfer(peer, 999, true, true);
    }
    ILocalFileChannel* local =
        MakeLocalFileChannel(*hub_, registry_, kLiteralUser, 0, P2P_FILE_USER);
    ASSERT_NE(local, nullptr);
    ASSERT_TRUE(local->OpenFile(SystemPath(source)));
    local->Connect();
    LiteralPeer receiver(network_, kLiteralUser);
    extraPeer_ = &receiver;
    // Our hub knows the receiving peer's hub by its link record.
    KnowPeer(receiver);
    ASSERT_TRUE(receiver.Pull(local->GetChannelID(), network_.AddressOfPort(hub_->GetLocalPort()),
                              hub_->GetLocalPort(), target, size));
    if (c.waiting) {
      ASSERT_TRUE(Drive([&] { return PendingTransfers(env_.P2P(), kLiteralUser) == 1; }));
      Drive([] { return false; }, 5000);
      env_.P2P().CountTransfer(peer, 999, true, false);
      local->Resume();
    }
    ASSERT_NO_FATAL_FAILURE(FinishSend(receiver, *local, source, target, c.limitMs, ++sendsDone));
  }
  EXPECT_EQ(env_.Bus().Count(P2PEVT_FILE_SEND_FAILED), 0u);
}

// Through the stand-in server's relay: the literal peer as the relay's sender to our relay
// receiver, and as a relay receiver of our relay sender, timed from when our relay connection is
// made. The relay's own sessions acknowledge each batch they take, as ours do, so a clean
// transfer needs no time-out at all; one whose acknowledgements wait (until a run is full, or
// until the literal peer repeats a chunk a second later) takes 4 s and more.
const Case kRelayCases[] = {
    {"at once", false, 0, 2000},
    {"with 5% loss", false, 5, 3000},
};

class LiteralPeerRelayTest : public LiteralPeerTest {
 protected:
  void SetUp() override {
    LiteralPeerTest::SetUp();
    relay_ = StartMemoryRelay(network_, {});
    ASSERT_NE(relay_, nullptr);
    relayAddress_ = network_.AddressOfPort(relay_->Port());
    env_.P2P().SetMcuServers({relayAddress_, 0, 0, relay_->Port()});
    // The direct way to the literal peer failed.
    env_.P2P().SetLinkFailed(static_cast<int>(kLiteralUser));
  }

  uint32_t relayAddress_ = 0;
};

TEST_F(LiteralPeerRelayTest, OurRelayReceiverPullsWholeFilesFromALiteralRelaySender) {
  uint32_t channel = 0x60;
  for (const Case& c : kRelayCases) {
    SCOPED_TRACE(c.name);
    ++channel;
    const uint32_t size = 20 * 4096 + 99;
    const auto [source, target] = PrepareCase(channel, size, c.lossPercent);
    LiteralPeer sender(network_, kLiteralUser);
    extraPeer_ = &sender;
    const size_t legsBefore = relay_->SenderLegs();
    ASSERT_TRUE(sender.ServeThroughRelay(source, channel, relayAddress_, relay_->Port()));
    ASSERT_TRUE(Drive([&] { return relay_->SenderLegs() == legsBefore + 1; }));
    FileChannelRecord record;
    record.channelId = channel;
    record.fileLength = size;
    record.fileName = "source";
    record.localPath = SystemPath(target);
    record.type = P2P_FILE_USER;
    record.peerAddress = PeerAddress{relayAddress_, 0, 0, relay_->Port()};
    env_.P2P().SetIncomingChannel(static_cast<int>(kLiteralUser), static_cast<int>(channel),
                                  record);
    IRemoteFileChannel* remote =
        MakeRemoteFileChannel(*hub_, registry_, kLiteralUser, channel, P2P_FILE_USER);
    ASSERT_NE(remote, nullptr);
    remote->Start();
    remote->UpdateMcu();
    const size_t doneBefore = env_.Bus().Count(P2PEVT_FILE_RECV_DONE);
    // Our receiver gives up the direct way first.
    const size_t receiversBefore = relay_->ReceiverLegs();
    ASSERT_TRUE(Drive([&] { return relay_->ReceiverLegs() > receiversBefore; }));
    ASSERT_TRUE(
        Drive([&] { return env_.Bus().Count(P2PEVT_FILE_RECV_DONE) > doneBefore; }, c.limitMs));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    EXPECT_TRUE(sender.IsServedToTheEnd());
    registry_.RemoveRemoteFileChannel(kLiteralUser, channel);
    extraPeer_ = nullptr;
  }
  EXPECT_EQ(env_.Bus().Count(P2PEVT_FILE_RECV_FAILED), 0u);
}

TEST_F(LiteralPeerRelayTest, LiteralRelayReceiverPullsWholeFilesFromOurRelaySender) {
  int sendsDone = 0;
  for (const Case& c : kRelayCases) {
    SCOPED_TRACE(c.name);
    const uint32_t size = 20 * 4096 + 5;
    const std::string source = Native(std::string("source-") + c.name);
    const std::string target = Native(std::string("target-") + c.name);
    WritePatternFile(source, size, 3);
    LoseDatagrams(c.lossPercent);
    ILocalFileChannel* local =
        MakeLocalFileChannel(*hub_, registry_, kLiteralUser, 0, P2P_FILE_USER);
    ASSERT_NE(local, nullptr);
    ASSERT_TRUE(local->OpenFile(SystemPath(source)));
    // The sender of the case before said goodbye to the relay.
    ASSERT_TRUE(Drive([&] { return relay_->SenderLegs() == 0; }));
    local->Connect();
    // The literal receiver's requests reach our sender only once it is the relay's sender.
    ASSERT_TRUE(Drive([&] { return relay_->SenderLegs() == 1; }));
    LiteralPeer receiver(network_, kLiteralUser);
    extraPeer_ = &receiver;
    ASSERT_TRUE(receiver.PullThroughRelay(local->GetChannelID(), relayAddress_, relay_->Port(),
                                          target, size));
    ASSERT_NO_FATAL_FAILURE(FinishSend(receiver, *local, source, target, c.limitMs, ++sendsDone));
  }
  EXPECT_EQ(env_.Bus().Count(P2PEVT_FILE_SEND_FAILED), 0u);
}

// Our two peers, between whose hubs no datagram passes, meet through a relay whose UDP legs pace
// and acknowledge as the protocol's description says (one message at a time, one chunk into the
// window per pump, an acknowledgement for every chunk, fixed time-outs), clean and with 5% of the
// datagrams lost, each transfer within a bound of virtual time.
class LiteralRelayLegTest : public MemoryPeerPair {
 protected:
  void SetUp() override {
    MemoryPeerPair::SetUp();
    server::RelayOptions options;
    options.literalUdpLegs = true;
    options.onLeg = [this](const std::string& leg) {
      std::lock_guard<std::mutex> guard(legsLock_);
      legs_.push_back(leg);
    };
    StartRelay(options);
    ASSERT_NE(relay_, nullptr);
    const uint32_t senderAddress = network_.AddressOfPort(senderHub_->GetLocalPort());
    const uint32_t receiverAddress = network_.AddressOfPort(receiverHub_->GetLocalPort());
    network_.SetDropFilter([=, this](const Datagram& datagram) {
      const bool between =
          (datagram.fromAddress == senderAddress && datagram.toAddress == receiverAddress) ||
          (datagram.fromAddress == receiverAddress && datagram.toAddress == senderAddress);
      return between || static_cast<int>(loss_() % 100) < lossPercent_.load();
    });
  }
  // How many file legs of `role` ("sender", "receiver") joined over UDP.
  size_t UdpFileLegs(const std::string& role) {
    std::lock_guard<std::mutex> guard(legsLock_);
    const std::string prefix = "udp " + role + " file ";
    return std::count_if(legs_.begin(), legs_.end(),
                         [&](const std::string& leg) { return leg.rfind(prefix, 0) == 0; });
  }

  std::mutex legsLock_;
  std::vector<std::string> legs_;
  std::atomic<int> lossPercent_{0};
  std::mt19937 loss_{71};  // drawn under the network's lock
};

// Timed from when both peers' relay legs joined: a clean transfer waits at most for a second's
// turn, the losses of the fixed seed cost a few of the legs' fixed time-outs; a session that
// holds its acknowledgements back makes each literal leg wait for its time-out, 13 s and more.
const Case kLiteralLegCases[] = {
    {"at once", false, 0, 4000},
    {"with 5% loss", false, 5, 10000},
};

TEST_F(LiteralRelayLegTest, FilesCrossWholeBetweenOurPeersCleanAndWithLoss) {
  for (const Case& c : kLiteralLegCases) {
    SCOPED_TRACE(c.name);
    lossPercent_.store(c.lossPercent);
    const std::string source = Native("source-" + std::to_string(c.lossPercent));
    const std::string target = Native("target-" + std::to_string(c.lossPercent));
    WritePatternFile(source, 60 * 4096 + 11, 9);
    ILocalFileChannel* local = Offer(source, target);
    ASSERT_NE(local, nullptr);
    const uint32_t channel = local->GetChannelID();
    const size_t sendersBefore = UdpFileLegs("sender");
    const size_t receiversBefore = UdpFileLegs("receiver");
    ASSERT_NE(Accept(channel), nullptr);
    // Both peers meet literal legs once the direct way failed.
    ASSERT_TRUE(Drive([&] {
      return UdpFileLegs("sender") > sendersBefore && UdpFileLegs("receiver") > receiversBefore;
    }));
    ASSERT_TRUE(
        Drive([&] { return switch_->IsSent(channel) && switch_->IsReceived(channel); }, c.limitMs));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    EXPECT_TRUE(receiverEnv_.P2P().IsLinkFailed(static_cast<int>(kSender)));
    EXPECT_GT(relay_->ForwardedMessages(), 0u);
  }
}

}  // namespace
}  // namespace velotrix::peerworks::testing
