// Receivers on the in-memory network: the direct receiver's wait for the NAT probes and its
// time-outs, the keep-alive, whom an answer is taken from, the relay choice and the TCP relay
// receiver's greeting and reply.
#include "receivers.h"

#include <gtest/gtest.h>

#include "peerworks/testing/hub_fixture.h"
#include "public/bus_codes.h"

namespace velotrix::peerworks::testing {
namespace {

constexpr uint32_t kReceiverChannel = 0x01020304;
constexpr uint32_t kPeerPublic = 0x01010101;
constexpr uint16_t kPublicPort = 6000;

// Reads four bytes at the offset as a big-endian word. The remaining length is an unsigned
// subtraction, so the offset must not exceed the size. In a connect, offset 2 gives the receiver's
// id, 6 the channel and 10 the user.
uint32_t ReceivedWordAt(const std::string& bytes, size_t offset) {
  DatagramReader reader(bytes.data() + offset, bytes.size() - offset);
  return reader.U32BE();
}

// Takes a receiver through its life by hand: ConnectDirect, then the link's addresses, then Reach,
// then one Second, which is when the connect goes out. Tests that feed answers back call Register
// on the notify first.
class DirectReceiverTest : public HubFixture {
 protected:
  // Gives the peer's public and private addresses without marking the link reached, so on its own
  // it leaves the probes pending.
  void SetLink(uint32_t privateAddress, uint16_t privatePort) {
    env_.P2P().SetLinkState(
        {static_cast<int>(kPeerUser), kPeerPublic, kPublicPort, privateAddress, privatePort, 0});
  }
  void Reach() { env_.P2P().SetLinkReached(static_cast<int>(kPeerUser), kPeerPublic, kPublicPort); }
  // One channel-timer second: the clock moves and the notify checks its receiver.
  bool Second(RecordingReceiverNotify& notify) {
    // The clock moves before the check, so the check already sees the whole second as passed. True
    // comes back when the receiver is given up, as the first test expects of the fifth check after
    // a failed link.
    clock_.AdvanceMs(1000);
    return notify.CheckReceiver();
  }
};

TEST_F(DirectReceiverTest, PendingLinkNeverTimesOutAFailedOneAfterFourSeconds) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_FILE, kReceiverChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  ASSERT_TRUE(notify.ConnectDirect());
  // Starting the direct path posts a single event whose data is the peer's user id as decimal
  // text, the same 77 that ends the audio connect to a relay as 0x4D.
  const std::vector<BusMessage> posted = env_.Bus().TakeNew();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].type, P2PEVT_P2P_START);
  EXPECT_EQ(posted[0].data, "77");

  // The addresses are known but Reach is not called: 300 seconds of checks must neither give the
  // receiver up nor send anything.
  SetLink(kPeerPublic, kPublicPort);
  for (int second = 0; second < 300; ++second) ASSERT_FALSE(Second(notify)) << second;
  EXPECT_TRUE(Sent().empty());  // nothing to connect to before the link is reached

  env_.P2P().SetLinkFailed(static_cast<int>(kPeerUser));
  // Only the failure starts the countdown. The checks at 1000, 2000, 3000 and 4000 ms after it
  // still return false, and the one at 5000 ms returns true, however long the link was pending
  // before.
  for (int second = 1; second <= 4; ++second) EXPECT_FALSE(Second(notify)) << second;
  EXPECT_TRUE(Second(notify));
  // The direct path never reached the peer: relay mode, and without a peer relay no receiver.
  EXPECT_FALSE(notify.HasReceiver());
  EXPECT_FALSE(notify.IsDirectMode());
}

// The public address comes first in the sent list, which is why the checks on the first datagram
// hold in all four cases.
TEST_F(DirectReceiverTest, ConnectGoesToThePrivateAddressOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    uint32_t privateAddress;
    uint16_t privatePort;
    size_t connects;
  };
  // A second connect needs a private address that is set and differs in address or port. Port 6001
  // against 6000 is enough; a private address of 0 gets none although it differs from the public
  // one.
  for (const Case& c :
       {Case{"same", kPeerPublic, kPublicPort, 1}, Case{"other port", kPeerPublic, 6001, 2},
        Case{"other address", 0x0A000007, kPublicPort, 2}, Case{"no private address", 0, 0, 1}}) {
    SCOPED_TRACE(c.name);
    RecordingReceiverNotify notify(*hub_, P2P_MEDIA_FILE, kReceiverChannel, kPeerUser);
    ASSERT_TRUE(notify.ConnectDirect());
    SetLink(c.privateAddress, c.privatePort);
    Reach();
    // Sent hands over what has gone out so far and empties the list. Dropping the result here
    // leaves just the connects of the next check to be counted.
    Sent();
    Second(notify);
    const std::vector<Datagram> sent = Sent();
    ASSERT_EQ(sent.size(), c.connects);
    EXPECT_EQ(sent[0].toAddress, kPeerPublic);
    // Two bytes of kind and type, then three words: receiver id, channel and own user, so 2 + 3 *
    // 4 = 14.
    EXPECT_EQ(sent[0].bytes.size(), 14u);
    EXPECT_EQ(ReceivedWordAt(sent[0].bytes, 6), kReceiverChannel);
    EXPECT_EQ(ReceivedWordAt(sent[0].bytes, 10), kOwnUser);
  }
}

TEST_F(DirectReceiverTest, AnswerIsTakenOnlyFromAnAddressThatWasSentTheConnect) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_VIDEO, kReceiverChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  ASSERT_TRUE(notify.ConnectDirect());
  SetLink(kPeerPublic, kPublicPort);
  Reach();
  Second(notify);
  const std::vector<Datagram> connect = Sent();
  ASSERT_EQ(connect.size(), 1u);
  // The id the receiver chose for itself travels at offset 2 of the connect. An answer has to
  // carry it back as its first word, followed by the sink's own id.
  const uint32_t receiver = ReceivedWordAt(connect[0].bytes, 2);
  const std::string ack = Bytes(P2P_KIND_VIDEO, 10, {receiver, 0x5A5A});
  // One answer has the wrong address with the right port, the other the right address with the
  // next port. Both must match, and a refused answer causes no reply either.
  FromPeer(ack, kStranger, kPublicPort);
  FromPeer(ack, kPeerPublic, kPublicPort + 1);
  EXPECT_TRUE(notify.Connected().empty());
  EXPECT_TRUE(Sent().empty());

  FromPeer(ack, kPeerPublic, kPublicPort);
  EXPECT_EQ(notify.Connected(), std::vector<uint32_t>{kPeerPublic});
  // The state goes out at once: START twice to the sink.
  const std::string start = Bytes(P2P_KIND_VIDEO, 11, {0x5A5A});
  EXPECT_EQ(SentTo(kPeerPublic, kPublicPort), (std::vector<std::string>{start, start}));
}

// The state goes again every third of the call stall limit, in whole seconds of the channel's
// timer (at most 31), so that a muted peer is heard within the limit even when two keep-alives
// in a row are lost.
TEST_F(DirectReceiverTest, KeepAliveComesEveryThirdOfTheStallLimit) {
  struct Case {
    uint32_t limitMs;
    int seconds;
  };
  // A third of 60000 ms is 20 s and of 6000 ms 2 s. A third of 2000 ms is under a second and is
  // raised to 1; a third of 100000 ms is over 33 s and is held at 31.
  for (const Case& c : {Case{60000, 20}, Case{6000, 2}, Case{2000, 1}, Case{100000, 31}}) {
    SCOPED_TRACE(c.limitMs);
    env_.SetCallStallLimitMs(c.limitMs);
    RecordingReceiverNotify notify(*hub_, P2P_MEDIA_AUDIO, kReceiverChannel, kPeerUser);
    ASSERT_TRUE(notify.Register());
    ASSERT_TRUE(notify.ConnectDirect());
    SetLink(kPeerPublic, kPublicPort);
    Reach();
    Second(notify);
    const uint32_t receiver = ReceivedWordAt(Sent()[0].bytes, 2);
    FromPeer(
        Bytes(P2P_KIND_AUDIO, TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_CONNECT_ACK), {receiver, 0x5A5A}),
        kPeerPublic, kPublicPort);
    const std::string start =
        Bytes(P2P_KIND_AUDIO, TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_START), {0x5A5A});
    // This first pair answers the acknowledgement itself. The wait for the next pair is counted in
    // checks from here.
    ASSERT_EQ(SentTo(kPeerPublic, kPublicPort), (std::vector<std::string>{start, start}));
    // Three rounds show that the count starts again after each pair. With a 6000 ms limit a round
    // is one silent check and then one that sends; with 2000 ms every check sends.
    for (int round = 0; round < 3; ++round) {
      for (int check = 1; check < c.seconds; ++check) {
        Second(notify);
        ASSERT_TRUE(SentTo(kPeerPublic, kPublicPort).empty()) << round << " " << check;
      }
      Second(notify);
      EXPECT_EQ(SentTo(kPeerPublic, kPublicPort), (std::vector<std::string>{start, start}));
    }
    // The receiver goes before the next case sets another limit. Whatever its release sent is then
    // dropped, or the next case would read a leftover datagram as its connect.
    notify.ReleaseReceiver();
    Sent();
  }
}

TEST_F(DirectReceiverTest, DataAndMessagesBackTravelOnlyWithTheAnsweringSink) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_AUDIO, kReceiverChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  ASSERT_TRUE(notify.ConnectDirect());
  SetLink(kPeerPublic, kPublicPort);
  Reach();
  Second(notify);
  const uint32_t receiver = ReceivedWordAt(Sent()[0].bytes, 2);
  // This acknowledgement makes 9 the answering sink. Of the three data rows after it, the first
  // names sink 8 and the second comes from the wrong port, so only the last, with both right, is
  // delivered.
  FromPeer(Bytes(P2P_KIND_AUDIO, 1, {receiver, 9}), kPeerPublic, kPublicPort);
  FromPeer(Bytes(P2P_KIND_AUDIO, 2, {receiver, 8}) + "xyz", kPeerPublic, kPublicPort);
  FromPeer(Bytes(P2P_KIND_AUDIO, 2, {receiver, 9}) + "abc", kPeerPublic, kPublicPort + 1);
  FromPeer(Bytes(P2P_KIND_AUDIO, 2, {receiver, 9}) + "abc", kPeerPublic, kPublicPort);
  EXPECT_EQ(notify.Data(), std::vector<std::string>{"abc"});
  // Drops the START rows that the acknowledgement caused, so that the check below sees only what
  // SendBack produces.
  Sent();
  notify.SendBack("x", 1);  // one byte: nothing
  // Several turns give a queued message the chance to leave, so an empty list means it was refused
  // and not merely late.
  for (int i = 0; i < 5; ++i) Turn();
  EXPECT_TRUE(Sent().empty());
}

// What the acknowledgement's five bits carry: 16..31, so every window goes out as meant.
TEST_F(DirectReceiverTest, AdvertisedWindowScalesAndStaysWithinSixteenTo31) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_VIDEO, kReceiverChannel, kPeerUser);
  struct Case {
    uint8_t from;
    bool grow;
    uint8_t to;
  };
  // 24 grows to 30, while 26 and 31 end at the upper bound of 31. 20 and 30 both shrink to the
  // lower bound of 16. 160 does not fit in five bits and comes out as 31.
  for (const Case& c : {Case{31, true, 31}, Case{24, true, 30}, Case{20, false, 16},
                        Case{30, false, 16}, Case{26, true, 31}, Case{160, true, 31}}) {
    // The receiver is ended by Release and not by delete, so it is held by a plain pointer and not
    // touched afterwards.
    auto* receiver = new CReceiverP2P(notify, kReceiverChannel, kPeerUser, P2P_MEDIA_VIDEO);
    receiver->SetAdvertisedWindow(c.from);
    receiver->AdjustWindow(c.grow);
    EXPECT_EQ(receiver->GetAdvertisedWindow(), c.to) << int(c.from) << " " << c.grow;
    receiver->Release();
  }
}

TEST(RelayChoice, OwnServerUnlessUnusableOrSharedWithThePeersRelay) {
  // Only two of the three addresses are set. The expected lists hold two entries, so an address of
  // 0 is left out of a route.
  const RelayAddress peer{0x0A000001, 0x0A000002, 0, 7000};
  struct Case {
    const char* name;
    RelayAddress own;
    bool toPeerRelay;
    std::vector<uint32_t> addresses;
    uint16_t port;
  };
  // The own server counts as unusable with port 0 or with no address at all. One shared address is
  // enough to choose the peer's relay, even in another slot and with another port: 0x0A000002 is
  // the peer's second address and the own server's first. In the last case the repeated 0x0B000001
  // is contacted once.
  const Case cases[] = {
      {"own unusable: port 0", {0x0B000001, 0, 0, 0}, true, {0x0A000001, 0x0A000002}, 7000},
      {"own unusable: no address", {0, 0, 0, 8000}, true, {0x0A000001, 0x0A000002}, 7000},
      {"shared address", {0x0A000002, 0x0B000001, 0, 8000}, true, {0x0A000001, 0x0A000002}, 7000},
      {"own server",
       {0x0B000001, 0x0B000001, 0x0B000002, 8000},
       false,
       {0x0B000001, 0x0B000002},
       8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RelayRoute route = ChooseRelay(peer, c.own);
    EXPECT_EQ(route.toPeerRelay, c.toPeerRelay);
    EXPECT_EQ(route.addresses, c.addresses);
    EXPECT_EQ(route.port, c.port);
    // A route through the own server must name the peer's relay, since that server has to learn
    // where to go on to. A route straight to the peer's relay does not name it.
    EXPECT_EQ(route.named == peer, !c.toPeerRelay);
  }
}

class RelayReceiverTest : public HubFixture {
 protected:
  static constexpr uint32_t kPeerRelay = 0x0A0000C8;
  static constexpr uint32_t kOwnRelay = 0x0B0000C8;
  static constexpr uint16_t kRelayPort = 7000;
};

TEST_F(RelayReceiverTest, UdpConnectNamesThePeersRelayWhenItGoesThroughTheOwnServer) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_FILE, kReceiverChannel, kPeerUser);
  auto* file = new CReceiverUDP(notify, kReceiverChannel, kPeerUser, P2P_MEDIA_FILE);
  // The two relays share no address, so the connect goes to the own server on its port 8000. Its
  // last three words are the peer's relay addresses.
  ASSERT_TRUE(file->Connect({kPeerRelay, 0, 0, kRelayPort}, {kOwnRelay, 0, 0, 8000}));
  std::vector<Datagram> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].toAddress, kOwnRelay);
  EXPECT_EQ(sent[0].toPort, 8000);
  EXPECT_EQ(sent[0].bytes,
            Bytes(P2P_KIND_FILE, 57, {file->GetReceiverID(), kReceiverChannel, kPeerRelay, 0, 0}));
  // No sink has answered this receiver, so its release sends nothing: the next list holds the
  // audio connect alone.
  file->Release();

  auto* audio = new CReceiverUDP(notify, kReceiverChannel, kPeerUser, P2P_MEDIA_AUDIO);
  // Both sides use the same relay here, so the connect goes to the peer's port 7000 and not to the
  // own 8000.
  ASSERT_TRUE(audio->Connect({kPeerRelay, 0, 0, kRelayPort}, {kPeerRelay, 0, 0, 8000}));
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].toAddress, kPeerRelay);
  EXPECT_EQ(sent[0].toPort, kRelayPort);
  EXPECT_EQ(sent[0].bytes.size(), 28u);
  // After ten bytes of header, receiver id and channel come 14 zero bytes, as no relay is named,
  // and then the peer's user id: 10 + 14 + 4 = 28. The explicit length 4 is needed because the
  // literal starts with zero bytes, where a plain C string would end.
  EXPECT_EQ(sent[0].bytes.substr(10), std::string(14, '\0') + std::string("\x00\x00\x00\x4D", 4));
  audio->Release();
}

TEST_F(RelayReceiverTest, UdpFileReceiverKeepsItsRelayAliveWithTheAudioStartRow) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_FILE, kReceiverChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  auto* receiver = new CReceiverUDP(notify, kReceiverChannel, kPeerUser, P2P_MEDIA_FILE);
  // An empty own relay is unusable, so the connect goes to the peer's relay and the answer must
  // come from there.
  ASSERT_TRUE(receiver->Connect({kPeerRelay, 0, 0, kRelayPort}, {}));
  Sent();
  FromPeer(Bytes(P2P_KIND_FILE, 58, {receiver->GetReceiverID(), 0x33}), kPeerRelay, kRelayPort);
  EXPECT_EQ(notify.Connected(), std::vector<uint32_t>{kPeerRelay});
  const std::string start = Bytes(P2P_KIND_FILE, 4, {0x33});
  EXPECT_EQ(SentTo(kPeerRelay, kRelayPort), (std::vector<std::string>{start, start}));
  // Disabling reports the new state at once, twice, just as the acknowledgement did with START.
  receiver->SetEnable(false);
  const std::string pause = Bytes(P2P_KIND_FILE, 6, {0x33});
  EXPECT_EQ(SentTo(kPeerRelay, kRelayPort), (std::vector<std::string>{pause, pause}));
  receiver->Release();
  // The goodbye goes three times, since a datagram may be lost and a released receiver cannot send
  // it again. It is addressed to the sink id from the acknowledgement.
  const std::string goodbye = Bytes(P2P_KIND_FILE, 63, {0x33});
  EXPECT_EQ(SentTo(kPeerRelay, kRelayPort), (std::vector<std::string>{goodbye, goodbye, goodbye}));
}

TEST_F(RelayReceiverTest, UdpReceiverIsAnsweredOnlyByTheRelayItContacted) {
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_VIDEO, kReceiverChannel, kPeerUser);
  ASSERT_TRUE(notify.Register());
  auto* receiver = new CReceiverUDP(notify, kReceiverChannel, kPeerUser, P2P_MEDIA_VIDEO);
  ASSERT_TRUE(receiver->Connect({kPeerRelay, 0, 0, kRelayPort}, {kOwnRelay, 0, 0, 8000}));
  const uint32_t id = receiver->GetReceiverID();
  Sent();
  // The connect went to the own server: the peer's relay is not where the answer comes from.
  const std::string ack = Bytes(P2P_KIND_VIDEO, 10, {id, 0x44});
  // Wrong address, wrong port, and the peer's relay, which was named in the connect but not
  // contacted. None of them may set the sink id.
  FromPeer(ack, kStranger, 8000);
  FromPeer(ack, kOwnRelay, 8001);
  FromPeer(ack, kPeerRelay, kRelayPort);
  EXPECT_TRUE(notify.Connected().empty());
  EXPECT_EQ(receiver->GetSinkID(), 0u);
  EXPECT_TRUE(Sent().empty());
  FromPeer(ack, kOwnRelay, 8000);
  EXPECT_EQ(notify.Connected(), std::vector<uint32_t>{kOwnRelay});
  Sent();

  // One chunk of a whole frame: taken only from the relay's address and port.
  std::string chunk(12, '\0');
  // Twelve header bytes precede the payload. With both the first and the last flag set, this one
  // chunk is a complete message and needs no others to be delivered.
  chunk[3] = static_cast<char>(SCTP_FLAG_FIRST | SCTP_FLAG_LAST);
  chunk += "frame";
  // Each row is well formed for this receiver, so only its source can get it refused. The first
  // offers another sink id, 0x45, which would replace 0x44 if it were taken.
  const std::string rows[] = {
      Bytes(P2P_KIND_VIDEO, 10, {id, 0x45}), Bytes(P2P_KIND_VIDEO, 12, {id, 0x44}),
      Bytes(P2P_KIND_VIDEO, 14, {id, 0x44}), Bytes(P2P_KIND_VIDEO, 15, {id, 0x44}) + chunk};
  for (const auto& [address, port] : {std::pair<uint32_t, uint16_t>{kStranger, 8000},
                                      std::pair<uint32_t, uint16_t>{kOwnRelay, 8001}}) {
    for (const std::string& bytes : rows) FromPeer(bytes, address, port);
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(notify.Data().empty());
  EXPECT_EQ(receiver->GetSinkID(), 0x44u);
  EXPECT_EQ(notify.Connected().size(), 1u);
  // The same chunk from the right address and port is delivered, which proves that the earlier
  // refusals were due to the source.
  FromPeer(rows[3], kOwnRelay, 8000);
  EXPECT_EQ(notify.Data(), std::vector<std::string>{"frame"});
  receiver->Release();
}

TEST_F(RelayReceiverTest, TcpReceiverGreetsItsRelayAndTakesAReplyOfFourOrEightBytes) {
  std::vector<std::unique_ptr<RecordingClient>> clients;
  // The vector owns the clients and the receiver gets plain pointers. A client therefore outlives
  // the receiver's Release and can still be asked whether it was released; growing the vector
  // moves the owners, not the clients.
  network_.SetTcpClientFactory([&](ITcpClientNotify* notify, const std::string&, uint16_t, int) {
    clients.push_back(std::make_unique<RecordingClient>(notify));
    return clients.back().get();
  });
  RecordingReceiverNotify notify(*hub_, P2P_MEDIA_FILE, kReceiverChannel, kPeerUser);
  struct Case {
    std::string reply;
    bool accepted;
    uint32_t sinkId;
    size_t controls;
  };
  DatagramWriter four;
  four.U32BE(kReceiverChannel);
  DatagramWriter eight;
  eight.U32BE(kReceiverChannel).U32BE(0x99);
  DatagramWriter wrong;
  wrong.U32BE(kReceiverChannel + 1);
  // Four bytes that repeat the channel are accepted without a sink id. Eight bytes carry the sink
  // id 0x99 as well, and then one control message follows at once. Another channel number or a
  // length of six is refused.
  for (const Case& c : {Case{four.bytes(), true, 0, 0}, Case{eight.bytes(), true, 0x99, 1},
                        Case{wrong.bytes(), false, 0, 0}, Case{"abcdef", false, 0, 0}}) {
    SCOPED_TRACE(Hex(c.reply));
    auto* receiver = new CReceiverTCP(notify, kReceiverChannel, kPeerUser, P2P_MEDIA_FILE);
    ASSERT_TRUE(receiver->Connect({kPeerRelay, 0, 0, kRelayPort}, {kOwnRelay, 0, 0, 8000}));
    RecordingClient& client = *clients.back();
    EXPECT_EQ(network_.TcpRequests().back().host, "11.0.0.200");
    client.notify->OnConnect();
    ASSERT_EQ(client.sent.size(), 1u);
    // Four bytes of greeting code 13, the body length 16, then the body: the channel and the
    // peer's relay addresses, of which two are zero. The peer's relay is named because the
    // connection goes to the own server.
    EXPECT_EQ(Hex(client.sent[0].first),
              "00 00 00 0D 00 00 00 10 01 02 03 04 0A 00 00 C8 00 00 00 00 00 00 00 00");
    // The notify is shared by all cases and keeps its list, so each case compares with the count
    // before its own reply.
    const size_t connectedBefore = notify.Connected().size();
    EXPECT_EQ(client.notify->OnConnectReply(13, c.reply.data(), static_cast<int>(c.reply.size())),
              c.accepted);
    EXPECT_EQ(notify.Connected().size(), connectedBefore + (c.accepted ? 1 : 0));
    EXPECT_EQ(receiver->GetSinkID(), c.sinkId);
    EXPECT_EQ(client.sent.size(), 1 + c.controls);
    // A single byte is not sent as data; two bytes are, in every case, the refused replies
    // included.
    receiver->SendData("x", 1);
    EXPECT_EQ(client.sent.size(), 1 + c.controls);
    receiver->SendData("xy", 2);
    EXPECT_EQ(client.sent.back().first, "xy");
    receiver->Release();
    EXPECT_TRUE(client.released);
  }
}

}  // namespace
}  // namespace velotrix::peerworks::testing
