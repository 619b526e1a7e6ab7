// The sender and receiver notifies: the fall-back order over the relay list, proxy forcing TCP,
// what a changed peer relay does, and the connection pointer under a timer racing the Switch.
#include "notifies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "peerworks/testing/hub_fixture.h"

namespace velotrix::peerworks::testing {
namespace {

constexpr uint32_t kNotifyChannel = 0x0C0C0C0C;
constexpr uint32_t kRelay1 = 0x0A000001;
constexpr uint32_t kRelay2 = 0x0A000002;
constexpr uint32_t kRelay3 = 0x0A000003;

class NotifyTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    for (uint32_t relay : {kRelay1, kRelay2, kRelay3}) {
      env_.P2P().SetMcuServers({relay, 0, 0, static_cast<uint16_t>(7000 + (relay & 0xF))});
    }
    network_.SetTcpClientFactory(
        [this](ITcpClientNotify* notify, const std::string&, uint16_t, int) {
          std::lock_guard<std::mutex> guard(clientsLock_);
          clients_.push_back(std::make_unique<RecordingClient>(notify));
          return clients_.back().get();
        });
  }
  void TearDown() override {
    HubFixture::TearDown();
    std::lock_guard<std::mutex> guard(clientsLock_);
    clients_.clear();
  }
  RecordingClient& LastClient() {
    std::lock_guard<std::mutex> guard(clientsLock_);
    return *clients_.back();
  }
  // The relays that got a UDP sender's connect since the last call.
  std::vector<uint32_t> UdpConnects() {
    std::vector<uint32_t> out;
    for (const Datagram& datagram : Sent()) {
      if (datagram.bytes.size() == 10 && datagram.bytes[1] == 64) out.push_back(datagram.toAddress);
    }
    return out;
  }

  std::mutex clientsLock_;
  std::vector<std::unique_ptr<RecordingClient>> clients_;
};

TEST_F(NotifyTest, SenderWalksTheRelayListAlternatingUdpAndTcp) {
  RecordingSenderNotify notify(*hub_, P2P_MEDIA_FILE, kNotifyChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  ASSERT_TRUE(notify.ConnectRelay());
  EXPECT_EQ(UdpConnects(), std::vector<uint32_t>{kRelay1});
  clock_.AdvanceMs(30001);  // never answered
  notify.CheckRelay();
  EXPECT_EQ(UdpConnects(), std::vector<uint32_t>{kRelay1});  // the last check repeats it
  ASSERT_EQ(network_.TcpRequests().size(), 1u);
  EXPECT_EQ(network_.TcpRequests()[0].host, "10.0.0.2");
  EXPECT_EQ(network_.TcpRequests()[0].port, 7002);
  EXPECT_EQ(network_.TcpRequests()[0].proxyType, 0);
  LastClient().closed = true;
  notify.CheckRelay();
  EXPECT_EQ(UdpConnects(), std::vector<uint32_t>{kRelay3});
  EXPECT_EQ(network_.TcpRequests().size(), 1u);
  EXPECT_TRUE(notify.HasSender());
}

TEST_F(NotifyTest, ProxyForcesTcpOnEveryRetry) {
  ProxyRecord proxy;
  proxy.type = 3;
  proxy.host = "127.0.0.1";
  proxy.port = 1080;
  env_.SetProxy(proxy);
  RecordingSenderNotify notify(*hub_, P2P_MEDIA_FILE, kNotifyChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  ASSERT_TRUE(notify.ConnectRelay());
  for (int retry = 0; retry < 3; ++retry) {
    LastClient().closed = true;
    notify.CheckRelay();
  }
  const std::vector<MemoryNetwork::TcpRequest> requests = network_.TcpRequests();
  ASSERT_EQ(requests.size(), 4u);
  const char* hosts[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1"};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].host, hosts[i]);
    EXPECT_EQ(requests[i].proxyType, 3);
  }
}

class ReceiverNotifyTest : public NotifyTest {
 protected:
  // A notify that gave up the direct path (the link failed) and waits for the peer's relay.
  void FailDirect(RecordingReceiverNotify& notify) {
    ASSERT_TRUE(notify.ConnectDirect());
    env_.P2P().SetLinkState(
        {static_cast<int>(kPeerUser), kPeerAddress, kPeerPort, kPeerAddress, kPeerPort, 0});
    env_.P2P().SetLinkFailed(static_cast<int>(kPeerUser));
    clock_.AdvanceMs(1000);
    notify.CheckReceiver();
    clock_.AdvanceMs(5000);
    ASSERT_TRUE(notify.CheckReceiver());
    ASSERT_FALSE(notify.IsDirectMode());
  }
};

TEST_F(ReceiverNotifyTest, SameRelayInAnotherOrderIsNoChange) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_FILE, kNotifyChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  FailDirect(notify);
  EXPECT_FALSE(notify.HasReceiver());
  EXPECT_TRUE(notify.UpdateRelay(0, 0, 0, 9000));                 // ignored
  EXPECT_TRUE(notify.UpdateRelay(0x0B000001, 0x0B000002, 0, 0));  // ignored
  EXPECT_FALSE(notify.HasReceiver());
  EXPECT_TRUE(notify.UpdateRelay(0x0B000001, 0x0B000002, 0x0B000003, 9000));
  EXPECT_TRUE(notify.HasReceiver());
  Sent();
  EXPECT_FALSE(notify.UpdateRelay(0x0B000003, 0x0B000001, 0x0B000002, 9000));
  EXPECT_TRUE(notify.HasReceiver());
  EXPECT_TRUE(Sent().empty());  // the receiver stayed: no new connect
}

TEST_F(ReceiverNotifyTest, RelayLearntInDirectModeIsUsedAfterTheFallBack) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_FILE, kNotifyChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  ASSERT_TRUE(notify.ConnectDirect());
  EXPECT_FALSE(notify.UpdateRelay(0x0B000001, 0, 0, 9000));
  EXPECT_TRUE(notify.IsDirectMode());
  EXPECT_TRUE(notify.HasReceiver());
  env_.P2P().SetLinkState(
      {static_cast<int>(kPeerUser), kPeerAddress, kPeerPort, kPeerAddress, kPeerPort, 0});
  env_.P2P().SetLinkFailed(static_cast<int>(kPeerUser));
  clock_.AdvanceMs(1000);
  notify.CheckReceiver();
  clock_.AdvanceMs(5000);
  Sent();
  ASSERT_TRUE(notify.CheckReceiver());
  EXPECT_TRUE(notify.HasReceiver());
  // Relay mode over UDP: the connect names the peer's relay and goes through relay 1.
  bool connected = false;
  for (const Datagram& datagram : Sent()) {
    if (datagram.bytes.size() == 22 && datagram.toAddress == kRelay1) connected = true;
  }
  EXPECT_TRUE(connected);
}

TEST_F(ReceiverNotifyTest, ReceiverThatReachedThePeerIsReplacedByADirectOne) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_FILE, kNotifyChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  ASSERT_TRUE(notify.ConnectDirect());
  env_.P2P().SetLinkState(
      {static_cast<int>(kPeerUser), kPeerAddress, kPeerPort, kPeerAddress, kPeerPort, 0});
  env_.P2P().SetLinkReached(static_cast<int>(kPeerUser), kPeerAddress, kPeerPort);
  clock_.AdvanceMs(1000);
  notify.CheckReceiver();
  std::vector<std::string> connects = SentTo(kPeerAddress, kPeerPort);
  ASSERT_EQ(connects.size(), 1u);
  DatagramReader reader(connects[0].data() + 2, 4);
  FromPeer(Bytes(P2P_KIND_FILE, 58, {reader.U32BE(), 0x44}));
  ASSERT_EQ(notify.Connected().size(), 1u);
  clock_.AdvanceMs(180001);  // the peer fell silent
  ASSERT_TRUE(notify.CheckReceiver());
  EXPECT_TRUE(notify.IsDirectMode());
  EXPECT_TRUE(notify.HasReceiver());
}

// Behind a network that drops every datagram, each relay connection of a call that tried UDP
// waits 30 s for an answer. The call's channels share what one learned: once its audio sender's
// UDP relay went unanswered, the receiver that follows the peer's relay takes TCP, at once when
// the relay arrives later, within a second when it came earlier and its UDP connection still
// waits; so the peer's audio comes within 35 s, not after a second 30 s. A file transfer learns
// on its own.
TEST_F(ReceiverNotifyTest, CallChannelsWaitForAnUnansweredUdpRelayOnce) {
  struct Case {
    const char* name;
    int mediaType;
    int relayAt;      // the second the peer's relay arrives
    int tcpAtLatest;  // the second by which the receiver went to TCP; 0: it stays on UDP
  };
  for (const Case& row : {Case{"call, relay after the sender gave UDP up", P2P_MEDIA_AUDIO, 33, 33},
                          Case{"call, relay before", P2P_MEDIA_AUDIO, 20, 32},
                          Case{"file transfer", P2P_MEDIA_FILE, 33, 0}}) {
    SCOPED_TRACE(row.name);
    const size_t tcpBefore = network_.TcpRequests().size();
    RecordingSenderNotify sender(*hub_, row.mediaType, kNotifyChannel, kPeerUser);
    RecordingReceiverNotify receiver(*hub_, row.mediaType, kNotifyChannel + 1, kPeerUser);
    ASSERT_TRUE(sender.Register());
    ASSERT_TRUE(receiver.Register());
    ASSERT_TRUE(sender.ConnectRelay());
    FailDirect(receiver);  // 6 s
    int senderTcpAt = 0;
    int receiverTcpAt = 0;
    bool receiverUdp = false;
    for (int second = 7; second <= 45; ++second) {
      clock_.AdvanceMs(1000);
      if (second == row.relayAt) {
        EXPECT_TRUE(receiver.UpdateRelay(0x0B000001, 0, 0, 9000));
      }
      sender.CheckRelay();
      receiver.CheckReceiver();
      for (const Datagram& datagram : Sent()) {
        // The receiver's relay connect (the sender's is 10 bytes).
        if (datagram.toAddress == kRelay1 && datagram.bytes.size() > 10) receiverUdp = true;
      }
      const size_t tcp = network_.TcpRequests().size() - tcpBefore;
      if (tcp >= 1 && senderTcpAt == 0) senderTcpAt = second;
      if (tcp >= 2 && receiverTcpAt == 0) receiverTcpAt = second;
    }
    // The own sender gave the UDP relay up after 30 s and went on with TCP.
    EXPECT_GE(senderTcpAt, 30);
    EXPECT_LE(senderTcpAt, 32);
    if (row.tcpAtLatest != 0) {
      EXPECT_GE(receiverTcpAt, row.relayAt);
      EXPECT_LE(receiverTcpAt, row.tcpAtLatest);
      EXPECT_EQ(receiverUdp, row.relayAt < senderTcpAt);
    } else {
      EXPECT_EQ(receiverTcpAt, 0);
      EXPECT_TRUE(receiverUdp);
    }
    receiver.ReleaseReceiver();
    sender.Close();
    hub_->Calls().Forget(kPeerUser);
  }
}

// The Switch changing the relay while the channel's timer replaces a dying receiver and the
// network answers through it: every receiver is released once and none is used after.
TEST_F(ReceiverNotifyTest, SwitchAndTimerReplacingTheReceiverAtOnceReleaseEachOnce) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_FILE, kNotifyChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  FailDirect(notify);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) notify.SendBack("request!", 8);
  });
  std::thread timer([&] {
    for (int i = 0; i < 300; ++i) {
      notify.CheckReceiver();
      network_.Deliver();
    }
  });
  for (int i = 0; i < 300; ++i) {
    notify.UpdateRelay(0x0B000001 + (i % 3), 0, 0, 9000);
    if (i % 50 == 0) clock_.AdvanceMs(31000);
  }
  timer.join();
  done = true;
  sender.join();
  SUCCEED();
}

}  // namespace
}  // namespace velotrix::peerworks::testing
