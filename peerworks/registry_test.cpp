// The channel registry, and the exports driving a transfer between the process's hub, built
// with an injected environment, and a second peer in the same process.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "entry_points_internal.h"
#include "instance_cache.h"
#include "peerworks/testing/peer_pair.h"

namespace velotrix::peerworks::testing {
namespace {

// File channels that count their releases.
class CountedLocal final : public ILocalFileChannel {
 public:
  // The counter belongs to the test and may be shared by several channels, so it must outlive
  // them.
  explicit CountedLocal(int* releases) : releases_(releases) {}
  bool Connect() override { return true; }
  bool OpenFile(std::string) override { return true; }
  void Resume() override {}
  uint32_t GetFileSize() override { return 0; }
  void GetFileName(std::string&) override {}
  uint32_t GetChannelID() override { return 0; }
  // Only counts and deletes nothing, so the channels can live on the test's stack, be compared by
  // address after removal, and show a second release as a higher count.
  void Release() override { ++*releases_; }

 private:
  int* releases_;
};

class CountedRemote final : public IRemoteFileChannel {
 public:
  // Shares its counter in the same way as the local fake.
  explicit CountedRemote(int* releases) : releases_(releases) {}
  void Start() override {}
  void UpdateMcu() override {}
  void Release() override { ++*releases_; }

 private:
  int* releases_;
};

TEST(InstanceCache, RemovingOneRemoteChannelKeepsThePeersOther) {
  CP2PInstanceCache registry;
  int releases = 0;
  CountedRemote first(&releases);
  CountedRemote second(&releases);
  // Channels are kept by peer and channel id together; both entries here belong to peer 7 and
  // differ only in the id.
  registry.AddRemoteFileChannel(7, 1, &first);
  registry.AddRemoteFileChannel(7, 2, &second);
  EXPECT_EQ(registry.CountRemoteFileChannels(7), 2);
  registry.RemoveRemoteFileChannel(7, 1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(registry.CountRemoteFileChannels(7), 1);
  EXPECT_EQ(registry.FindRemoteFileChannel(7, 1), nullptr);
  EXPECT_EQ(registry.FindRemoteFileChannel(7, 2), &second);
  registry.RemoveRemoteFileChannel(7, 1);  // gone already: nothing released
  EXPECT_EQ(releases, 1);
}

TEST(InstanceCache, RemovingAPeersLocalChannelsReleasesEachOnce) {
  CP2PInstanceCache registry;
  int releases = 0;
  CountedLocal first(&releases);
  CountedLocal second(&releases);
  CountedLocal otherPeer(&releases);
  registry.AddLocalFileChannel(7, 1, &first);
  registry.AddLocalFileChannel(7, 2, &second);
  // The same channel id as peer 7's first channel, under another peer. It must survive the
  // removal, so the count stops at 2 and not 3.
  registry.AddLocalFileChannel(8, 1, &otherPeer);
  registry.RemoveLocalFileChannels(7);
  EXPECT_EQ(releases, 2);
  EXPECT_EQ(registry.CountLocalFileChannels(7), 0);
  EXPECT_EQ(registry.FindLocalFileChannel(7, 1), nullptr);
  EXPECT_EQ(registry.FindLocalFileChannel(7, 2), nullptr);
  EXPECT_EQ(registry.FindLocalFileChannel(8, 1), &otherPeer);
  EXPECT_EQ(registry.FindLocalAVChannel(7), nullptr);
  // The counter's address merely stands for a window that was not registered.
  EXPECT_EQ(registry.FindVideoWindow(&releases), nullptr);
}

// The peers a session's end walks: each peer with a channel either way once, a peer whose last
// channel went no more.
TEST(InstanceCache, FileChannelPeersListsEachPeerWithAChannelOnce) {
  CP2PInstanceCache registry;
  int releases = 0;
  CountedLocal local(&releases);
  CountedLocal gone(&releases);
  CountedRemote remote(&releases);
  CountedRemote samePeer(&releases);
  // Peer 9 gets a channel each way and peer 3 a single one that is removed first. The peers go in
  // as 9, 3, 7, 9 and come out once each in ascending order.
  registry.AddLocalFileChannel(9, 1, &local);
  registry.AddLocalFileChannel(3, 1, &gone);
  registry.AddRemoteFileChannel(7, 2, &remote);
  registry.AddRemoteFileChannel(9, 3, &samePeer);
  EXPECT_EQ(registry.FileChannelPeers(), (std::vector<uint32_t>{3, 7, 9}));
  registry.RemoveLocalFileChannel(3, 1);
  EXPECT_EQ(registry.FileChannelPeers(), (std::vector<uint32_t>{7, 9}));
  // Peer 9 stays listed until both its remote and its local channels are gone, so both removals
  // are needed before the list can be empty.
  registry.RemoveRemoteFileChannels(9);
  registry.RemoveLocalFileChannels(9);
  registry.RemoveRemoteFileChannel(7, 2);
  EXPECT_TRUE(registry.FileChannelPeers().empty());
}

// Two peers in one process: the sender uses the process-wide hub and registry that the exports
// work on, the receiver a hub and a registry of its own. Both environments share one in-memory
// network.
class ExportsTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSender = 5;
  static constexpr uint32_t kReceiver = 77;

  void SetUp() override {
    CLocalMCUManager::Options options;
    // Without a worker thread the hubs move only when the test calls RunOnce, so the transfer runs
    // in step with the manual clock.
    options.startWorker = false;
    options.queryNatAddress = false;
    // Must come before the first GetLocalMcuMgr, which makes the process's hub from this
    // environment and these options.
    SetProcessEnvironment(&senderEnv_, options);
    receiverHub_ = CLocalMCUManager::Build(receiverEnv_, options);
    ASSERT_TRUE(receiverHub_);
  }
  void TearDown() override {
    // Channels go before the hubs they work on. The process's hub is only peeked at, so a test
    // that already released it does not get a new one here. The environment is taken back once no
    // hub uses it.
    receiverRegistry_.RemoveRemoteFileChannels(kSender);
    if (ILocalMcuMgr* hub = PeekProcessHub()) {
      GetP2PInstanceCache()->RemoveLocalFileChannels(kReceiver);
      hub->Release();
    }
    SetProcessEnvironment(nullptr, CLocalMCUManager::Options());
    receiverHub_.reset();
  }

  velotrix::testing::ScopedManualClock clock_;
  velotrix::testing::ScopedTempHome home_;
  // The order of the members matters: they are destroyed from the last to the first, so the
  // receiver's hub goes before its environment, and both environments before the network they
  // refer to.
  MemoryNetwork network_;
  TestEnvironment senderEnv_{network_, kSender};
  TestEnvironment receiverEnv_{network_, kReceiver};
  std::unique_ptr<CLocalMCUManager> receiverHub_;
  CP2PInstanceCache receiverRegistry_;
};

TEST_F(ExportsTest, FileTravelsFromTheExportedChannelsToASecondPeer) {
  ILocalMcuMgr* hub = GetLocalMcuMgr();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(GetLocalMcuMgr(), hub);
  CLocalMCUManager* senderHub = PeekProcessHub();
  ASSERT_EQ(static_cast<ILocalMcuMgr*>(senderHub), hub);
  // The call factories register what they make; a call type they do not know makes nothing.
  ILocalAVChannel* call = CreateLocalAVChannel(kReceiver, CALL_TYPE_AUDIO);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(GetP2PInstanceCache()->FindLocalAVChannel(kReceiver), call);
  GetP2PInstanceCache()->RemoveLocalAVChannel(kReceiver);
  // A refused type must return null and not an object that nobody has registered.
  EXPECT_EQ(CreateLocalAVChannel(kReceiver, 3), nullptr);
  EXPECT_EQ(CreateRemoteAVChannel(1, 2, kReceiver, 0), nullptr);

  const std::string source = home_.Path() + "/source";
  const std::string target = home_.Path() + "/target";
  // 70000 bytes are more than one UDP datagram can hold, so the file has to cross in many pieces
  // and be put together in order.
  WritePatternFile(source, 70000, 11);
  ILocalFileChannel* local = CreateLocalFileChannel(kReceiver, 0, P2P_FILE_USER);
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(local->OpenFile(SystemPath(source)));
  const uint32_t channel = local->GetChannelID();
  EXPECT_EQ(GetP2PInstanceCache()->FindLocalFileChannel(kReceiver, channel), local);

  // Describes the incoming file to the receiver's side, under the same channel id that the
  // sender's channel chose. The target path decides where the bytes are written.
  FileChannelRecord record;
  record.channelId = channel;
  record.fileName = "source";
  record.fileLength = local->GetFileSize();
  record.localPath = SystemPath(target);
  record.type = P2P_FILE_USER;
  receiverEnv_.P2P().SetIncomingChannel(kSender, static_cast<int>(channel), record);

  // Returns a function, so the port is read when the link is made and not now. Public and private
  // addresses are equal, so a direct connect goes out only once.
  auto addressesOf = [this](CLocalMCUManager* peerHub) {
    return [this, peerHub] {
      P2PLinkParams params;
      params.publicIp = params.privateIp = network_.AddressOfPort(peerHub->GetLocalPort());
      params.publicPort = params.privatePort = peerHub->GetLocalPort();
      return params;
    };
  };
  FakeSwitch fakeSwitch(
      SwitchedPeer{kSender, &senderEnv_.P2P(), &senderEnv_.Bus(), hub, GetP2PInstanceCache(),
                   addressesOf(senderHub)},
      SwitchedPeer{kReceiver, &receiverEnv_.P2P(), &receiverEnv_.Bus(), receiverHub_.get(),
                   &receiverRegistry_, addressesOf(receiverHub_.get())});
  fakeSwitch.afterProbe = [this](SwitchedPeer&, SwitchedPeer&) { network_.Deliver(); };
  // The receiver's hub and registry are passed in, because the process-wide ones belong to the
  // sender.
  IRemoteFileChannel* remote =
      MakeRemoteFileChannel(*receiverHub_, receiverRegistry_, kSender, channel, P2P_FILE_USER);
  ASSERT_NE(remote, nullptr);
  local->Connect();
  remote->Start();
  // Counts only idle milliseconds: a round that did any work costs nothing. The loop ends when
  // both sides report the file done, or after 60000 rounds in which nothing moved.
  for (int idleMs = 0;
       idleMs < 60000 && !(fakeSwitch.IsSent(channel) && fakeSwitch.IsReceived(channel));) {
    bool busy = senderHub->RunOnce();
    // The results are joined with |= so that every part gets its turn each round; a || would skip
    // the rest as soon as one was busy.
    busy |= receiverHub_->RunOnce();
    busy |= network_.Deliver() > 0;
    busy |= fakeSwitch.Step() > 0;
    if (!busy) {
      clock_.AdvanceMs(1);
      ++idleMs;
    }
  }
  EXPECT_TRUE(fakeSwitch.IsSent(channel));
  EXPECT_TRUE(fakeSwitch.IsReceived(channel));
  EXPECT_EQ(FileMd5(target), FileMd5(source));
  // The finished sender channel has left the registry by itself, so the test must not use the
  // local pointer any more.
  EXPECT_EQ(GetP2PInstanceCache()->FindLocalFileChannel(kReceiver, channel), nullptr);

  // One Release ends the hub although it was fetched twice: fetching adds no reference.
  hub->Release();
  EXPECT_EQ(PeekProcessHub(), nullptr);
}

}  // namespace
}  // namespace velotrix::peerworks::testing
