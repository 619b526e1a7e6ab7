// Our file channels against a peer built to the letter of the protocol's description (one block
// request at a time, one message in a session at a time, window 16, fixed time-outs, one
// acknowledgement per chunk, a sender that keeps only its last request while it waits for its
// turn and closes its file on a request at or past the end), directly on the in-memory network,
// clean and with 5% of the datagrams lost both ways: files arrive whole either way.
#include "peerworks/testing/literal_peer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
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

  velotrix::testing::ScopedManualClock clock_;
  velotrix::testing::ScopedTempHome home_;
  MemoryNetwork network_;
  TestEnvironment env_{network_, kOwnUser};
  std::unique_ptr<CLocalMCUManager> hub_;
  CP2PInstanceCache registry_;
  LiteralPeer peer_{network_, kLiteralUser};
  LiteralPeer* extraPeer_ = nullptr;
};

TEST_F(LiteralPeerTest, OurReceiverPullsWholeFilesFromALiteralSender) {
  uint32_t channel = 0x77;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ++channel;
    const uint32_t size = 50 * 4096 + 123;
    const std::string source = Native("source-" + std::to_string(channel));
    const std::string target = Native("target-" + std::to_string(channel));
    WritePatternFile(source, size, channel);
    LoseDatagrams(c.lossPercent);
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
    ASSERT_TRUE(Drive([&] { return receiver.IsReceived(); }, c.limitMs));
    EXPECT_EQ(FileMd5(target), FileMd5(source));
    ++sendsDone;
    ASSERT_TRUE(Drive(
        [&] { return env_.Bus().Count(P2PEVT_FILE_SEND_DONE) >= static_cast<size_t>(sendsDone); }));
    registry_.RemoveLocalFileChannel(kLiteralUser, local->GetChannelID());
    extraPeer_ = nullptr;
  }
  EXPECT_EQ(env_.Bus().Count(P2PEVT_FILE_SEND_FAILED), 0u);
}

}  // namespace
}  // namespace velotrix::peerworks::testing
