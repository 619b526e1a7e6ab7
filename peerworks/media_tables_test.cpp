// The hub's media tables, sinks and senders on the in-memory network: what the table answers to
// each row, from whom it takes it, and what the connections send.
#include <gtest/gtest.h>

#include <random>

#include "local_mcu.h"
#include "peerworks/testing/hub_fixture.h"
#include "senders.h"
#include "sinks.h"

namespace velotrix::peerworks::testing {
namespace {

// The ids sit on opposite ends: the channel id is what the hub looks up, the receiver id is the
// peer's own and comes back in what a sink sends it. Both are four-byte values with distinct
// bytes, so a swapped or byte-reversed field shows in a comparison.
constexpr uint32_t kChannel = 0x11223344;
constexpr uint32_t kReceiver = 0x0000ABCD;

// Builds the 14-byte connect row: kind, type, then receiver, channel and user as big-endian words.
// The kind and type follow the medium, so the same ids can be offered to another medium's table.
std::string Connect(uint32_t channel = kChannel, uint32_t user = HubFixture::kPeerUser,
                    int media = P2P_MEDIA_FILE) {
  return Bytes(KindOf(media), TypeOf(media, P2P_PKT_CONNECT), {kReceiver, channel, user});
}

// The offset must not exceed the length, because the subtraction is unsigned and would wrap to a
// huge size. Callers check first that the datagram exists.
uint32_t WordAt(const std::string& bytes, size_t offset) {
  DatagramReader reader(bytes.data() + offset, bytes.size() - offset);
  return reader.U32BE();
}

// Drives the table through raw datagrams alone. The peer is made known to the hub before each
// test, and a connect with the right user id still has to come from that peer's address.
class MediaTableTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    KnowPeer();
  }
  CLocalMCU& Files() { return *hub_->GetLocalMCU(P2P_MEDIA_FILE); }

  // Connects the peer's receiver to `channel`; the sink id of the answer.
  uint32_t ConnectPeer(int media = P2P_MEDIA_FILE) {
    FromPeer(Connect(kChannel, kPeerUser, media));
    const std::vector<std::string> answers = SentTo(kPeerAddress, kPeerPort);
    EXPECT_EQ(answers.size(), 2u);
    // An answer is kind, type, the receiver id in bytes 2 to 5 and the sink id in bytes 6 to 9.
    // Returning 0 for no answer keeps the index in range, since the EXPECT above does not stop the
    // test.
    return answers.empty() ? 0 : WordAt(answers[0], 6);
  }
};

TEST_F(MediaTableTest, ConnectMakesOneSinkThatAnswersTwiceAndAgainOnARepeat) {
  RecordingChannel channel(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  ASSERT_TRUE(channel.Register());
  FromPeer(Connect());
  const std::vector<std::string> answers = SentTo(kPeerAddress, kPeerPort);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], answers[1]);
  // The explicit length of 6 is needed because the text holds zero bytes; without it the string
  // would end after the second byte.
  EXPECT_EQ(answers[0].substr(0, 6), std::string("\x06\x3A\x00\x00\xAB\xCD", 6));
  EXPECT_EQ(answers[0].size(), 10u);
  // The table and the channel keep separate counts, and a connect has to show up in both.
  EXPECT_EQ(Files().SinkCount(), 1u);
  EXPECT_EQ(channel.SinkCount(), 1u);

  FromPeer(Connect());
  // The answer includes the sink id, so equal bytes prove that the repeat found the existing sink
  // and did not make another under a new id.
  EXPECT_EQ(SentTo(kPeerAddress, kPeerPort), answers);
  EXPECT_EQ(Files().SinkCount(), 1u);
}

TEST_F(MediaTableTest, ConnectThatNamesNoPeerOfAChannelGetsNothing) {
  RecordingChannel channel(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  ASSERT_TRUE(channel.Register());
  struct Case {
    const char* name;
    std::string datagram;
    uint32_t from = kPeerAddress;
  };
  const std::string good = Connect();
  // Each case departs from the good connect in one respect, so a failure points to a single check.
  // The good row has 14 bytes, which makes 13 and 15 its nearest wrong lengths.
  const Case cases[] = {
      {"unknown channel", Connect(kChannel + 1)},
      {"another user", Connect(kChannel, kPeerUser + 1)},
      {"user 0", Connect(kChannel, 0)},
      {"13 bytes", good.substr(0, 13)},
      {"15 bytes", good + "x"},
      {"video row for a file channel", Connect(kChannel, kPeerUser, P2P_MEDIA_VIDEO)},
      {"the peer's name from a stranger's address", good, kStranger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FromPeer(c.datagram, c.from);
    EXPECT_TRUE(Sent().empty());
    // Checked after every case, because a sink left behind by one row would otherwise be blamed on
    // a later one.
    EXPECT_EQ(Files().SinkCount(), 0u);
  }
}

TEST_F(MediaTableTest, RemovingAChannelDestroysItsSinks) {
  auto channel = std::make_unique<RecordingChannel>(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  ASSERT_TRUE(channel->Register());
  ConnectPeer();
  ASSERT_EQ(Files().SinkCount(), 1u);
  // Close leaves the channel object alive, so it can still be asked afterwards whether its sinks
  // are gone.
  channel->Close();
  EXPECT_EQ(Files().SinkCount(), 0u);
  EXPECT_TRUE(channel->AllSinksGone());
}

TEST_F(MediaTableTest, SinkTakesItsDatagramsOnlyFromItsReceiver) {
  RecordingChannel channel(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  ASSERT_TRUE(channel.Register());
  const uint32_t sink = ConnectPeer();
  const std::string keepAlive = Bytes(P2P_KIND_FILE, 59, {sink});
  // The first attempt has the right address with a wrong port, the second a wrong address with the
  // right port. A sink must compare both, since the sink id in the row is correct each time.
  FromPeer(keepAlive, kPeerAddress, kPeerPort + 1);
  FromPeer(keepAlive, kStranger, kPeerPort);
  EXPECT_TRUE(Sent().empty());
  FromPeer(keepAlive);
  const std::vector<std::string> acks = SentTo(kPeerAddress, kPeerPort);
  // Like the connect's answer, the acknowledgement goes out twice. It names the receiver first and
  // the sink second, while the request carried the sink id alone.
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0], Bytes(P2P_KIND_FILE, 60, {kReceiver, sink}));

  const std::string goodbye = Bytes(P2P_KIND_FILE, 63, {sink});
  FromPeer(goodbye, kStranger, kPeerPort);
  // The sink is counted before the real goodbye is sent; the final count of 0 alone could not tell
  // which of the two goodbyes removed it.
  EXPECT_EQ(Files().SinkCount(), 1u);
  FromPeer(goodbye);
  EXPECT_EQ(Files().SinkCount(), 0u);
  EXPECT_TRUE(channel.AllSinksGone());
}

// Sets up one of each thing a datagram could disturb: a channel with a sink, a sender waiting for
// its relay and a pending link to the peer. It then sends 10 kinds x 80 types x 18 lengths, 14400
// datagrams, from a stranger and checks that each is as before.
TEST_F(MediaTableTest, HostileDatagramsOfEveryKindAndTypeChangeNothing) {
  RecordingChannel channel(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  ASSERT_TRUE(channel.Register());
  // The relay's address has to be in place before ConnectRelay, which takes no address of its own.
  env_.P2P().SetMcuServers({0x0A0000C8, 0, 0, 7000});
  RecordingSenderNotify owner(*hub_, P2P_MEDIA_FILE, kChannel + 1, kPeerUser);
  ASSERT_TRUE(owner.Register());
  ASSERT_TRUE(owner.ConnectRelay());
  const uint32_t sink = ConnectPeer();
  env_.P2P().SetLinkState(
      {static_cast<int>(kPeerUser), kPeerAddress, kPeerPort, kPeerAddress, kPeerPort, 0});
  // Discards what the setup sent, so that the check at the end sees replies to the stranger's
  // datagrams alone.
  Sent();

  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(20240601);
  const size_t lengths[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 22, 28, 1058, 1059, 2000};
  int datagrams = 0;
  for (uint8_t kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 255}) {
    for (int type = 0; type < 80; ++type) {
      for (size_t length : lengths) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        bytes[0] = static_cast<char>(kind);
        // A one-byte datagram has no room for a type; writing it would run past the end of the
        // data.
        if (length > 1) bytes[1] = static_cast<char>(type);
        // Half of them carry the right ids, so only the source tells them apart.
        if (length >= 6 && datagrams % 2 == 0) {
          DatagramWriter ids;
          ids.U32BE(datagrams % 4 == 0 ? sink : kReceiver);
          // The first id follows the kind and type bytes, so it takes bytes 2 to 5. That is why a
          // row needs at least 6 bytes to carry one.
          bytes.replace(2, 4, ids.bytes());
        }
        FromPeer(bytes, kStranger, static_cast<uint16_t>(1000 + type));
        ++datagrams;
      }
    }
  }
  // Gives the hub turns to act on anything the datagrams left queued, before the state is
  // inspected.
  for (int i = 0; i < 50; ++i) Turn();
  for (const Datagram& datagram : Sent()) {
    // Probes are answered whoever sends them; nothing else goes to a stranger.
    if (datagram.bytes.size() == 5 && datagram.bytes[0] == P2P_KIND_PROBE_REPLY) continue;
    EXPECT_NE(datagram.toAddress, kStranger) << Hex(datagram.bytes);
  }
  EXPECT_EQ(Files().SinkCount(), 1u);
  EXPECT_TRUE(channel.Messages().empty());
  EXPECT_TRUE(owner.Messages().empty());
  EXPECT_TRUE(owner.Relays().empty());
  // The link is still undecided and no NAT address has been learned, so none of the random rows
  // was taken for an answer to the hub's own probing.
  EXPECT_TRUE(env_.P2P().IsLinkPending(static_cast<int>(kPeerUser)));
  EXPECT_EQ(env_.P2P().GetNatInfo().natIp, 0u);
}

// Builds sinks directly on a channel, without a connect from the peer, so that each test controls
// when a sink starts, pauses and is released.
class SinkTest : public HubFixture {
 protected:
  std::unique_ptr<CSinkUDP> MakeSink(CChannel& channel, int media) {
    auto sink =
        std::make_unique<CSinkUDP>(channel, kPeerAddress, kPeerPort, kReceiver, kPeerUser, media);
    EXPECT_TRUE(sink->Open());
    return sink;
  }
  // Takes the sink by value: its connections are released first, and the object is destroyed when
  // the parameter goes out of scope. The channel must still exist then, so tests declare it before
  // the sink.
  void Drop(std::unique_ptr<CSinkUDP> sink) { sink->ReleaseConnections(); }
};

TEST_F(SinkTest, AudioFramesGoOutAtOnceFromThreeBytesWhileEnabled) {
  RecordingChannel channel(*hub_, P2P_MEDIA_AUDIO, kChannel, kPeerUser);
  auto sink = MakeSink(channel, P2P_MEDIA_AUDIO);
  EXPECT_FALSE(sink->SendData("abc", 3));  // not enabled
  sink->OnStart();
  // Clears what OnStart sent, so the later count of one covers the audio frame alone.
  Sent();
  EXPECT_FALSE(sink->SendData("ab", 2));
  EXPECT_TRUE(SentTo(kPeerAddress, kPeerPort).empty());
  EXPECT_TRUE(sink->SendData("abc", 3));
  const std::vector<std::string> sent = SentTo(kPeerAddress, kPeerPort);
  ASSERT_EQ(sent.size(), 1u);
  // The frame is sent as it is behind a 10-byte header of kind, type, receiver and sink, 13 bytes
  // for "abc".
  EXPECT_EQ(sent[0], Bytes(P2P_KIND_AUDIO, 2, {kReceiver, sink->GetSinkID()}) + "abc");
  EXPECT_EQ(sink->GetQueuedCount(), 0);
  Drop(std::move(sink));
}

TEST_F(SinkTest, VideoBacklogIsCutAtAKeyFrameAboveTenWaiting) {
  RecordingChannel channel(*hub_, P2P_MEDIA_VIDEO, kChannel, kPeerUser);
  auto sink = MakeSink(channel, P2P_MEDIA_VIDEO);
  sink->OnStart();
  // The first byte marks a key frame when it is 1 and a plain frame when it is 0. Three bytes are
  // refused here, where audio accepts them.
  EXPECT_FALSE(sink->SendData("\x01xy", 3));
  const std::string plain(std::string(1, '\0') + "abcd");
  // Plain frames never trigger the cut, even with 50 waiting. Dropping the backlog makes sense
  // just before a key frame, because that one can be decoded without the frames ahead of it.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(sink->SendData(plain.data(), 5));
  EXPECT_EQ(sink->GetQueuedCount(), 50);
  sink->Clear();
  for (int i = 0; i < 10; ++i) sink->SendData(plain.data(), 5);
  sink->SendData("\x01key", 4);
  EXPECT_EQ(sink->GetQueuedCount(), 11);  // ten waiting: kept
  sink->SendData("\x01key", 4);
  EXPECT_EQ(sink->GetQueuedCount(), 1);  // eleven waiting: cleared first
  Drop(std::move(sink));
}

// A file sink sends without OnStart, unlike audio and video, and its smallest block is two bytes.
TEST_F(SinkTest, FileBlocksGoOutAtOnceEvenWhenNeverEnabled) {
  RecordingChannel channel(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  auto sink = MakeSink(channel, P2P_MEDIA_FILE);
  EXPECT_FALSE(sink->IsEnable());
  EXPECT_FALSE(sink->SendData("x", 1));
  Sent();
  EXPECT_TRUE(sink->SendData("xy", 2));
  // On the caller's thread, without a turn of the hub's worker.
  const std::vector<std::string> sent = SentTo(kPeerAddress, kPeerPort);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].substr(0, 10), Bytes(P2P_KIND_FILE, 61, {kReceiver, sink->GetSinkID()}));
  // The header and the payload's end are checked separately; whatever the sink puts between them
  // is left open.
  EXPECT_EQ(sent[0].substr(sent[0].size() - 2), "xy");
  Drop(std::move(sink));
}

TEST_F(SinkTest, KeyFrameRequestIsOneShotAndFollowsAStartAfterAPause) {
  RecordingChannel channel(*hub_, P2P_MEDIA_VIDEO, kChannel, kPeerUser);
  auto sink = MakeSink(channel, P2P_MEDIA_VIDEO);
  sink->OnStart();
  EXPECT_TRUE(sink->IsRequestKeyFrame());
  // Asking clears the request, so whoever asks first has to act on it.
  EXPECT_FALSE(sink->IsRequestKeyFrame());
  sink->OnStart();
  // A start on a sink that is already running does not raise the request again; it takes a pause
  // in between.
  EXPECT_FALSE(sink->IsRequestKeyFrame());
  sink->OnPause();
  sink->OnStart();
  EXPECT_TRUE(sink->IsRequestKeyFrame());
  const std::vector<std::string> sent = SentTo(kPeerAddress, kPeerPort);
  // Nothing was read from the network earlier, so this holds the datagrams of all four calls in
  // order: start, start, pause, start. Index 0 therefore belongs to the first start and index 2 to
  // the pause.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], Bytes(P2P_KIND_VIDEO, 12, {kReceiver, sink->GetSinkID()}));
  EXPECT_EQ(sent[2], Bytes(P2P_KIND_VIDEO, 14, {kReceiver, sink->GetSinkID()}));
  Drop(std::move(sink));
}

TEST_F(SinkTest, SilenceOfMoreThan180SecondsDisconnectsAndAClockWrapDoesNot) {
  RecordingChannel channel(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  auto sink = MakeSink(channel, P2P_MEDIA_FILE);
  // The limit is exclusive: exactly 180000 ms of silence is still alive, 180001 ms is not.
  clock_.AdvanceMs(180000);
  EXPECT_FALSE(sink->IsDisconnected());
  clock_.AdvanceMs(1);
  EXPECT_TRUE(sink->IsDisconnected());
  Drop(std::move(sink));
}

// Uses its own clock instead of the fixture's, because the time near the wrap must be set before
// the hub and the sink are created and take their first time stamps.
TEST(SinkClockWrap, AClockWrappingPastZeroNeverLooksLikeSilence) {
  velotrix::testing::ScopedManualClock clock(
      velotrix::testing::ScopedManualClock::MicrosAtTick(0xFFFFFF00));
  MemoryNetwork network;
  TestEnvironment environment(network, 5);
  CLocalMCUManager::Options options;
  // Without a worker thread the test's thread alone touches the sink while the clock moves.
  options.startWorker = false;
  auto hub = CLocalMCUManager::Build(environment, options);
  ASSERT_TRUE(hub);
  RecordingChannel channel(*hub, P2P_MEDIA_FILE, kChannel, 77);
  auto sink = std::make_unique<CSinkUDP>(channel, 1, 2, 3, 77, P2P_MEDIA_FILE);
  // The tick starts 256 below the 32-bit wrap, so the third step of 100 ms passes zero and lands
  // on 44. Comparing raw ticks would then see a huge gap; an unsigned difference gives the true
  // 300.
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceMs(100);
    EXPECT_FALSE(sink->IsDisconnected());
  }
  sink->ReleaseConnections();
}

TEST_F(SinkTest, TcpSinkHandsBlockRequestsToItsChannelOnly) {
  RecordingChannel channel(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  RecordingSession session;
  auto sink = std::make_unique<CSinkTCP>(channel, &session);
  // A second sink on the same channel, there to show that a request arriving on the TCP sink is
  // not passed on to it.
  auto other = MakeSink(channel, P2P_MEDIA_FILE);
  sink->Attach(kTcpReceiverGreetingFile);
  ASSERT_EQ(session.sent.size(), 1u);
  // The greeting ends with the channel id in big-endian order, which tells the far end what this
  // connection belongs to.
  EXPECT_EQ(Hex(session.sent[0].first), "00 00 00 0D 00 00 00 04 11 22 33 44");
  EXPECT_TRUE(session.sent[0].second);
  EXPECT_EQ(session.notify, sink.get());

  const std::string request("\x00\x10\x00\x00\x00\x10\x00\x00", 8);
  sink->OnReceive(request.data(), 8);
  // A lone zero byte is what the sink itself sends to keep the session alive, so one coming in
  // must not reach the channel as a request.
  sink->OnReceive("\x00", 1);
  EXPECT_EQ(channel.Messages(), std::vector<std::string>{request});
  EXPECT_EQ(session.sent.size(), 1u);  // nothing echoed back
  EXPECT_EQ(other->GetQueuedCount(), 0);

  // The keep-alive is paced by the number of checks, not by time: the clock stands still, 30
  // checks send nothing and the 31st sends one byte. Calling IsDisconnected more often would
  // therefore send more.
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(sink->IsDisconnected());
  EXPECT_EQ(session.sent.size(), 1u);
  EXPECT_FALSE(sink->IsDisconnected());
  ASSERT_EQ(session.sent.size(), 2u);
  EXPECT_EQ(session.sent[1].first, std::string(1, '\0'));
  session.closed = true;
  EXPECT_TRUE(sink->IsDisconnected());
  sink->ReleaseConnections();
  EXPECT_TRUE(session.released);
  Drop(std::move(other));
}

// Two relay addresses let a test tell which one was contacted or answered. Zero entries in a
// relay's address list are unused.
class SenderTest : public HubFixture {
 protected:
  static constexpr uint32_t kRelay0 = 0x0A0000C8;
  static constexpr uint32_t kRelay1 = 0x0A0000C9;
  static constexpr uint16_t kRelayPort = 7000;
};

TEST_F(SenderTest, UdpSenderConnectsToEachDistinctRelayAddress) {
  RecordingSenderNotify owner(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  ASSERT_TRUE(owner.Register());
  CSender* sender =
      hub_->GetLocalMCU(P2P_MEDIA_FILE)
          ->CreateSenderUDP(owner, kChannel, RelayAddress{kRelay0, kRelay1, kRelay0, kRelayPort});
  ASSERT_NE(sender, nullptr);
  auto* udp = dynamic_cast<CSenderUDP*>(sender);
  ASSERT_NE(udp, nullptr);
  const std::vector<Datagram> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].toAddress, kRelay0);
  EXPECT_EQ(sent[1].toAddress, kRelay1);
  // The connect carries the sender's own id after the channel id; the relay puts that id first in
  // its rows, which is how they find their sender.
  EXPECT_EQ(sent[0].bytes, Bytes(P2P_KIND_FILE, 64, {kChannel, udp->GetSenderID()}));
  sender->ReleaseConnections();
}

TEST_F(SenderTest, UnansweredSenderRepeatsItsConnectAndIsGivenUpAfter30Seconds) {
  RecordingSenderNotify owner(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  ASSERT_TRUE(owner.Register());
  CSender* sender = hub_->GetLocalMCU(P2P_MEDIA_FILE)
                        ->CreateSenderUDP(owner, kChannel, RelayAddress{kRelay0, 0, 0, kRelayPort});
  ASSERT_NE(sender, nullptr);
  Sent();
  // One connect per second of waiting is expected on top of the first, which was discarded above.
  // At 30000 ms the sender is still waiting; the extra millisecond below takes it over the limit.
  for (int second = 1; second <= 30; ++second) {
    clock_.AdvanceMs(1000);
    EXPECT_FALSE(sender->IsDisconnected()) << second;
    EXPECT_EQ(SentTo(kRelay0, kRelayPort).size(), 1u);
  }
  clock_.AdvanceMs(1);
  EXPECT_TRUE(sender->IsDisconnected());
  sender->ReleaseConnections();
}

TEST_F(SenderTest, FirstRelayAnswerWinsAndTheSenderSaysGoodbyeThreeTimes) {
  RecordingSenderNotify owner(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  ASSERT_TRUE(owner.Register());
  auto* sender = dynamic_cast<CSenderUDP*>(
      hub_->GetLocalMCU(P2P_MEDIA_FILE)
          ->CreateSenderUDP(owner, kChannel, RelayAddress{kRelay0, 0, 0, kRelayPort}));
  ASSERT_NE(sender, nullptr);
  const uint32_t id = sender->GetSenderID();
  FromPeer(Bytes(P2P_KIND_FILE, 65, {id, 0x5151, 0}), kRelay0, kRelayPort);
  FromPeer(Bytes(P2P_KIND_FILE, 65, {id, 0x6262, 0}), kRelay1, kRelayPort);
  // The second answer changes neither the session id nor the relay reported to the owner, which
  // hears of a relay once.
  EXPECT_EQ(sender->GetRelaySessionID(), 0x5151u);
  EXPECT_EQ(owner.Relays(), std::vector<uint32_t>{kRelay0});
  FromPeer(Bytes(P2P_KIND_FILE, 68, {id}), kRelay0, kRelayPort);
  Sent();
  sender->ReleaseConnections();
  const std::vector<std::string> goodbye = SentTo(kRelay0, kRelayPort);
  ASSERT_EQ(goodbye.size(), 3u);
  // The goodbye names the relay's session id, not the sender's own. With three copies, one lost
  // datagram does not hide it from the relay.
  EXPECT_EQ(goodbye[0], Bytes(P2P_KIND_FILE, 70, {0x5151}));
}

TEST_F(SenderTest, RelayRowsCountOnlyFromTheRelayContactedAndThenFromItsSessionAlone) {
  // One DATA chunk holding a whole 8-byte message, as a relay's session carries a request.
  std::string chunk(12, '\0');
  // Byte 3 holds the flags. First and last together mark a message that fits in one chunk, so it
  // can be delivered without waiting for more.
  chunk[3] = static_cast<char>(SCTP_FLAG_FIRST | SCTP_FLAG_LAST);
  chunk += std::string(8, 'r');
  for (int media : {P2P_MEDIA_AUDIO, P2P_MEDIA_VIDEO, P2P_MEDIA_FILE}) {
    SCOPED_TRACE(media);
    const uint32_t channel = kChannel + static_cast<uint32_t>(media);
    RecordingSenderNotify owner(*hub_, media, channel, kPeerUser);
    ASSERT_TRUE(owner.Register());
    auto* sender = dynamic_cast<CSenderUDP*>(hub_->GetLocalMCU(media)->CreateSenderUDP(
        owner, channel, RelayAddress{kRelay0, kRelay1, 0, kRelayPort}));
    ASSERT_NE(sender, nullptr);
    const uint32_t id = sender->GetSenderID();
    const uint8_t kind = KindOf(media);
    auto row = [&](P2PPacket packet, std::initializer_list<uint32_t> words) {
      // Not every medium has every packet; a missing one becomes an empty string instead of a row
      // with a meaningless type.
      const uint8_t type = TypeOf(media, packet);
      return type == kNoType ? std::string() : Bytes(kind, type, words);
    };
    // Before the relay answered: its addresses at its port only.
    FromPeer(row(P2P_PKT_MCU_CONNECT_ACK, {id, 0x6666, 0}), kStranger, kRelayPort);
    FromPeer(row(P2P_PKT_MCU_CONNECT_ACK, {id, 0x6666, 0}), kRelay0, kRelayPort + 1);
    EXPECT_EQ(sender->GetRelaySessionID(), 0u);
    // The second address answers, so the first, which was also contacted, becomes an outsider from
    // here on.
    FromPeer(row(P2P_PKT_MCU_CONNECT_ACK, {id, 0x5151, 0}), kRelay1, kRelayPort);
    ASSERT_EQ(sender->GetRelaySessionID(), 0x5151u);
    Sent();

    // After: the session's address and port only, another of the relay's addresses included.
    const std::string rows[] = {
        row(P2P_PKT_MCU_CONNECT_ACK, {id, 0x6666, 0}),
        row(P2P_PKT_MCU_START, {id, 9}),
        row(P2P_PKT_MCU_PAUSE, {id}),
        row(P2P_PKT_MCU_FILE_KEEPALIVE, {id}),
        row(P2P_PKT_MCU_BACKDATA, {id}) + chunk,
    };
    // A stranger at the relay's port, the relay's other address, and the right address with a
    // wrong port: each misses the session's source in one part.
    const std::pair<uint32_t, uint16_t> strangers[] = {
        {kStranger, kRelayPort}, {kRelay0, kRelayPort}, {kRelay1, kRelayPort + 1}};
    for (const auto& [address, port] : strangers) {
      for (const std::string& bytes : rows) {
        if (bytes.size() > 6) FromPeer(bytes, address, port);
      }
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(sender->GetRelaySessionID(), 0x5151u);
    EXPECT_FALSE(sender->IsEnable());
    EXPECT_TRUE(owner.Messages().empty());
    EXPECT_EQ(owner.Relays(), std::vector<uint32_t>{kRelay1});

    // The same rows from the session are taken.
    for (const std::string& bytes : rows) {
      if (bytes.size() > 6) FromPeer(bytes, kRelay1, kRelayPort);
    }
    EXPECT_FALSE(SentTo(kRelay1, kRelayPort).empty());
    // The owner gets the 8 payload bytes without the 12-byte chunk header, and gets them once.
    EXPECT_EQ(owner.Messages(), std::vector<std::string>{std::string(8, 'r')});
    sender->ReleaseConnections();
  }
}

// Both senders use the same relay address and port, so the sender id is all that tells their rows
// apart.
TEST_F(SenderTest, SenderIdsDifferAmongLiveSenders) {
  RecordingSenderNotify a(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  RecordingSenderNotify b(*hub_, P2P_MEDIA_FILE, kChannel + 1, kPeerUser);
  ASSERT_TRUE(a.Register());
  ASSERT_TRUE(b.Register());
  CLocalMCU& table = *hub_->GetLocalMCU(P2P_MEDIA_FILE);
  const RelayAddress relay{kRelay0, 0, 0, kRelayPort};
  auto* first = dynamic_cast<CSenderUDP*>(table.CreateSenderUDP(a, kChannel, relay));
  auto* second = dynamic_cast<CSenderUDP*>(table.CreateSenderUDP(b, kChannel + 1, relay));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->GetSenderID(), second->GetSenderID());
  EXPECT_NE(first->GetSenderID(), 0u);
  EXPECT_EQ(table.CreateSenderUDP(a, kChannel + 2, relay), nullptr);  // no such channel
  first->ReleaseConnections();
  second->ReleaseConnections();
}

TEST_F(SenderTest, RelayStartIsAnsweredAndCountsAsAPercentageFrom301Frames) {
  env_.P2P().SetMcuServers({kRelay0, 0, 0, kRelayPort});
  RecordingSenderNotify owner(*hub_, P2P_MEDIA_VIDEO, kChannel, kPeerUser);
  ASSERT_TRUE(owner.Register());
  ASSERT_TRUE(owner.ConnectRelay());
  const std::vector<std::string> connect = SentTo(kRelay0, kRelayPort);
  ASSERT_EQ(connect.size(), 1u);
  // ConnectRelay does not hand the sender out, so its id is read from the connect: two header
  // bytes and the channel id come before it.
  const uint32_t id = WordAt(connect[0], 6);
  FromPeer(Bytes(P2P_KIND_VIDEO, 28, {id, 0x77, 0}), kRelay0, kRelayPort);
  FromPeer(Bytes(P2P_KIND_VIDEO, 29, {id, 200}), kRelay0, kRelayPort);
  EXPECT_EQ(SentTo(kRelay0, kRelayPort),
            std::vector<std::string>{Bytes(P2P_KIND_VIDEO, 30, {0x77})});
  EXPECT_EQ(owner.GetStartValue(), 200u);
  const std::string frame(std::string(1, '\0') + "abcd");
  for (int i = 0; i < 300; ++i) owner.Broadcast(frame.data(), 5);
  // After 300 frames the percentage is still 0. After 400 it relates the relay's start value to
  // the frames sent: 200 of 400 is 50.
  EXPECT_EQ(owner.GetStartPercent(), 0u);
  for (int i = 0; i < 100; ++i) owner.Broadcast(frame.data(), 5);
  EXPECT_EQ(owner.GetStartPercent(), 50u);
}

TEST_F(HubFixture, ChannelBaseCountsQueuedDataOverEnabledSinksOnly) {
  // Video frames wait in the sinks' pools until the hub's worker pumps them.
  RecordingChannel channel(*hub_, P2P_MEDIA_VIDEO, kChannel, kPeerUser);
  // A channel that never had a sink does not count as having lost them all; otherwise it would
  // look finished before anyone connected.
  EXPECT_FALSE(channel.AllSinksGone());
  EXPECT_EQ(channel.GetMinQueuedCount(), 0);
  auto a = std::make_unique<CSinkUDP>(channel, 1, 1, 1, kPeerUser, P2P_MEDIA_VIDEO);
  auto b = std::make_unique<CSinkUDP>(channel, 2, 2, 2, kPeerUser, P2P_MEDIA_VIDEO);
  const std::string frame("\0abc", 4);
  EXPECT_EQ(channel.GetMinQueuedCount(), 0);  // none enabled
  a->OnStart();
  b->OnStart();
  for (int i = 0; i < 5; ++i) a->SendData(frame.data(), 4);
  for (int i = 0; i < 9; ++i) b->SendData(frame.data(), 4);
  // The least loaded sink decides: 5 and 9 waiting give 5.
  EXPECT_EQ(channel.GetMinQueuedCount(), 5);
  a->OnPause();
  a->Clear();
  b->Clear();
  for (int i = 0; i < 7; ++i) b->SendData(frame.data(), 4);
  // The paused sink's queue is empty, so counting it would give 0; the 7 shows that it is left
  // out.
  EXPECT_EQ(channel.GetMinQueuedCount(), 7);
  EXPECT_TRUE(channel.IsAnySinkEnabled());
  a->ReleaseConnections();
  EXPECT_FALSE(channel.AllSinksGone());
  b->ReleaseConnections();
  EXPECT_TRUE(channel.AllSinksGone());
}

}  // namespace
}  // namespace velotrix::peerworks::testing
