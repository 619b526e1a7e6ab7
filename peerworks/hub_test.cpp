// The local media hub: the voice engine's start-up guard, NAT probing and who may answer a probe,
// the public-address query, the TCP accept of file receivers, and building without a network.
#include <gtest/gtest.h>

#include <filesystem>

#include "mcu_manager.h"
#include "peerworks/testing/hub_fixture.h"
#include "peerworks/wire/sctp_session.h"
#include "platform/file_system.h"
#include "platform/profile_text.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "voice_engine_guard.h"

namespace velotrix::peerworks::testing {
namespace {

constexpr uint32_t kPeerPrivate = 0x0A000007;
constexpr uint16_t kPrivatePort = 6001;

class HubTest : public HubFixture {
 protected:
  // Gives the peer a link record whose public end is fixed, so a case varies just the private one.
  // ProbePeer takes its targets from this record and sends nothing for a user without one.
  void SetLink(uint32_t privateAddress, uint16_t privatePort) {
    env_.P2P().SetLinkState(
        {static_cast<int>(kPeerUser), kPeerAddress, kPeerPort, privateAddress, privatePort, 0});
  }
};

// The probe is the byte 0x02 and then the sender's id, low byte first: id 5 goes out as 05 00 00
// 00.
TEST_F(HubTest, ProbeCarriesTheOwnIdLittleEndianToBothAddresses) {
  SetLink(kPeerPrivate, kPrivatePort);
  hub_->ProbePeer(kPeerUser);
  // The length is passed because the id holds zero bytes; read as a C string, the probe would end
  // after 0x05.
  const std::string probe("\x02\x05\x00\x00\x00", 5);
  const std::vector<Datagram> sent = Sent();
  ASSERT_EQ(sent.size(), 6u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].bytes, probe);
    // One round is three probes to the public address and then three to the private one, so
    // indexes 0 to 2 are public and 3 to 5 private.
    EXPECT_EQ(sent[i].toAddress, i < 3 ? kPeerAddress : kPeerPrivate);
    EXPECT_EQ(sent[i].toPort, i < 3 ? kPeerPort : kPrivatePort);
  }
}

TEST_F(HubTest, ProbesGoToTheAddressesOfTheLinkRecord) {
  struct Case {
    const char* name;
    uint32_t privateAddress;
    uint16_t privatePort;
    size_t probes;
  };
  // Where both ends are the same, that address is probed three times, not six.
  for (const Case& c : {Case{"private differs", kPeerPrivate, kPrivatePort, 6},
                        Case{"private is public", kPeerAddress, kPeerPort, 3}}) {
    SCOPED_TRACE(c.name);
    // The first case ends with the link marked failed. Setting the record again must give the link
    // a fresh set of rounds, or the second case would see no probes.
    SetLink(c.privateAddress, c.privatePort);
    // Reading the sent datagrams also removes them, so the counts below hold one round each.
    Sent();
    for (int round = 1; round <= 3; ++round) {
      hub_->ProbePeer(kPeerUser);
      EXPECT_EQ(Sent().size(), c.probes);
    }
    // A fourth call finds the three rounds used up: it sends nothing and marks the link failed.
    hub_->ProbePeer(kPeerUser);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(env_.P2P().IsLinkFailed(static_cast<int>(kPeerUser)));
  }
  hub_->ProbePeer(kPeerUser + 1);  // no record: nothing
  EXPECT_TRUE(Sent().empty());
}

// Two of the three rounds are used before the peer answers. Five more calls then go well past the
// limit, which would fail a link that is still pending but must not undo one already reached.
TEST_F(HubTest, AReachedLinkStaysReachedAfterTheLastRound) {
  SetLink(kPeerPrivate, kPrivatePort);
  for (int round = 0; round < 2; ++round) hub_->ProbePeer(kPeerUser);
  // An answer is the byte 0x03 and the peer's id, here 0x4D, low byte first. It comes from the
  // recorded address but from another port, which the hub accepts and stores as the public port.
  FromPeer(std::string("\x03\x4D\x00\x00\x00", 5), kPeerAddress, kPeerPort + 9);
  EXPECT_TRUE(env_.P2P().IsLinkReached(static_cast<int>(kPeerUser)));
  P2PLinkState link;
  ASSERT_TRUE(env_.P2P().GetLinkState(static_cast<int>(kPeerUser), &link));
  EXPECT_EQ(link.publicPort, kPeerPort + 9);  // the port the peer's NAT really uses
  for (int round = 0; round < 5; ++round) hub_->ProbePeer(kPeerUser);
  EXPECT_TRUE(env_.P2P().IsLinkReached(static_cast<int>(kPeerUser)));
}

// Answering a probe and believing it are separate matters: a five-byte probe gets two replies
// whoever sent it, but the link is marked reached only if the id and the source address both fit
// the peer's record. An answer gets no reply, and a datagram of another length is dropped.
TEST_F(HubTest, ProbeMarksTheLinkReachedOnlyFromAnAddressOfThePeersRecord) {
  SetLink(kPeerPrivate, kPrivatePort);
  const std::string probe("\x02\x4D\x00\x00\x00", 5);
  const std::string reply("\x03\x05\x00\x00\x00", 5);
  struct Case {
    const char* name;
    std::string datagram;
    uint32_t address;
    size_t replies;
  };
  const Case ignored[] = {
      {"stranger", probe, kStranger, 2},
      {"names another peer", std::string("\x02\x4E\x00\x00\x00", 5), kPeerAddress, 2},
      {"answer from a stranger", std::string("\x03\x4D\x00\x00\x00", 5), kStranger, 0},
      {"four bytes", probe.substr(0, 4), kPeerAddress, 0},
      {"six bytes", probe + "x", kPeerAddress, 0},
  };
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.name);
    FromPeer(c.datagram, c.address, kPeerPort);
    EXPECT_EQ(SentTo(c.address, kPeerPort), std::vector<std::string>(c.replies, reply));
    // The cases share one record, so the link must still be pending after each of them; otherwise
    // the last step would prove nothing.
    EXPECT_TRUE(env_.P2P().IsLinkPending(static_cast<int>(kPeerUser)));
  }
  // Port 7777 is not the recorded private port. The address alone decides, and the replies go back
  // to the port the probe came from.
  FromPeer(probe, kPeerPrivate, 7777);
  EXPECT_EQ(SentTo(kPeerPrivate, 7777), (std::vector<std::string>{reply, reply}));
  EXPECT_TRUE(env_.P2P().IsLinkReached(static_cast<int>(kPeerUser)));
}

TEST_F(HubTest, TcpGreetingOtherThanAFileReceiversGetsNoSink) {
  RecordingChannel channel(*hub_, P2P_MEDIA_FILE, 0x11223344, kPeerUser);
  ASSERT_TRUE(channel.Register());
  RecordingSession session;
  const std::string body("\x11\x22\x33\x44\x00\x00", 6);
  // The four bytes 11 22 33 44 name the registered channel, high byte first, so an unknown id is
  // not what refuses these calls. The first call carries two bytes too many, the second has 12 in
  // place of 13.
  EXPECT_FALSE(hub_->OnReceive(&session, 13, body.data(), 6));
  EXPECT_FALSE(hub_->OnReceive(&session, 12, body.data(), 4));
  // The idle server of the in-memory network knows no session: refused too.
  EXPECT_FALSE(hub_->OnReceive(&session, 13, body.data(), 4));
  EXPECT_EQ(hub_->GetLocalMCU(P2P_MEDIA_FILE)->SinkCount(), 0u);
  EXPECT_TRUE(session.sent.empty());
}

// Members are built in the order they are declared and destroyed in reverse: env_ is handed
// network_, so network_ must come before it.
class NatQueryTest : public ::testing::Test {
 protected:
  velotrix::testing::ScopedManualClock clock_;
  MemoryNetwork network_;
  TestEnvironment env_{network_, 5};
};

TEST_F(NatQueryTest, RelayServerOneTellsThePublicAddressOnce) {
  constexpr uint32_t kRelay = 0x0A0000C8;
  env_.P2P().SetMcuServers({kRelay, 0, 0, 7000});
  CLocalMCUManager::Options options;
  // Without the worker the hub moves on only when the test calls RunOnce, so what is sent can be
  // tied to one step of the clock.
  options.startWorker = false;
  auto hub = CLocalMCUManager::Build(env_, options);
  ASSERT_TRUE(hub);
  const uint32_t hubAddress = network_.AddressOfPort(hub->GetLocalPort());
  clock_.AdvanceMs(1001);
  hub->RunOnce();
  std::vector<Datagram> sent = network_.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, std::string(1, '\x07'));
  EXPECT_EQ(sent[0].toAddress, kRelay);
  // After the 0x07 come the address and the port, high byte first: 01 02 03 04 is 0x01020304, and
  // 1F 90 is 0x1F * 256 + 0x90 = 8080.
  const std::string answer("\x07\x01\x02\x03\x04\x1F\x90", 7);
  auto from = [&](const std::string& bytes, uint32_t address, uint16_t port) {
    network_.Inject({address, port, hubAddress, hub->GetLocalPort(), bytes});
    network_.Deliver();
  };
  // Each of these three differs from the accepted answer in one point: the sender's address, its
  // port, or a missing last byte. The address must still be 0 after them.
  from(answer, kRelay + 1, 7000);
  from(answer, kRelay, 7001);
  from(answer.substr(0, 6), kRelay, 7000);
  EXPECT_EQ(env_.P2P().GetNatInfo().natIp, 0u);
  from(answer, kRelay, 7000);
  EXPECT_EQ(env_.P2P().GetNatInfo().natIp, 0x01020304u);
  EXPECT_EQ(env_.P2P().GetNatInfo().natUdpPort, 8080);
  EXPECT_FALSE(hub->IsQueryingNatAddress());
  // Another full second passes, enough for the first query to have gone out, and nothing is sent
  // because the answer ended the querying.
  clock_.AdvanceMs(1001);
  hub->RunOnce();
  EXPECT_TRUE(network_.TakeSent().empty());
}

// A network whose UDP sockets cannot be had.
class NoUdpNetwork final : public NetworkFactory {
 public:
  IUdpClient* CreateUdpClient(IUdpClientNotify*, uint16_t) override { return nullptr; }
  ITcpServer* CreateTcpServer(ITcpServerNotify*, uint16_t) override { return nullptr; }
  ITcpClient* CreateTcpClient(ITcpClientNotify*, const std::string&, uint16_t, int,
                              const std::string&, uint16_t, const std::string&,
                              const std::string&) override {
    return nullptr;
  }
};

// Build must have its socket before it starts an engine: when it fails there is no hub left to
// stop one.
TEST(HubBuild, NoSocketMeansNoHubAndNoEngineStarted) {
  NoUdpNetwork network;
  TestEnvironment environment(network, 5);
  EXPECT_EQ(CLocalMCUManager::Build(environment, {}), nullptr);
  EXPECT_EQ(environment.Media().vocalisStarts, 0);
  EXPECT_EQ(environment.Media().audioStarts, 0);
}

class VoiceGuardTest : public ::testing::Test {
 protected:
  std::string Folder() { return home_.Path() + "/user"; }
  std::string GuardFile() { return Folder() + "/gips.ini"; }
  std::string ReadGuard() {
    Result<std::string> text = platform::ReadWholeFile(platform::PathText::FromNative(GuardFile()));
    return text.ok() ? *text : "<none>";
  }
  velotrix::testing::ScopedTempHome home_;
};

// Media engines that read the guard file while the voice engine starts.
class GuardWatchingMedia final : public MediaEngines {
 public:
  explicit GuardWatchingMedia(std::string path) : path_(std::move(path)) {}
  void InitVocalis() override {
    Result<std::string> text = platform::ReadWholeFile(platform::PathText::FromNative(path_));
    seenDuringStart = text.ok() ? *text : "<none>";
    ++starts;
  }
  void UnInitVocalis() override {}
  void InitAudioIO(bool) override {}
  void UnInitAudioIO() override {}
  std::string seenDuringStart;
  int starts = 0;

 private:
  std::string path_;
};

// The 0 is on disk before the engine starts and the 1 replaces it once the start has returned. A
// start that brings the process down therefore leaves the 0 behind, and the next run skips the
// engine.
TEST_F(VoiceGuardTest, FirstStartWritesZeroStartsTheEngineThenWritesOne) {
  GuardWatchingMedia media(GuardFile());
  EXPECT_TRUE(StartVoiceEngineGuarded(Folder(), media));
  EXPECT_EQ(media.starts, 1);
  // The default of -1 matters: had there been no guard file during the start, this would read -1
  // and not 0.
  EXPECT_EQ(platform::ReadProfileInt(media.seenDuringStart, "GIPS", "INIT", -1), 0);
  EXPECT_EQ(ReadGuard(), "[GIPS]\r\nINIT=1\r\n");
}

// An existing guard lets the engine start only with INIT equal to 1 under GIPS; letter case,
// spaces around the equals sign and bare newlines make no difference. A 1 in another section or an
// empty file counts as 0, while a file that does not exist lets the engine start, as the test
// above shows.
TEST_F(VoiceGuardTest, AGuardLeftAtZeroSkipsTheEngineAndStaysAsItIs) {
  struct Case {
    std::string text;
    int starts;
  };
  for (const Case& c : {Case{"[GIPS]\r\nINIT=0\r\n", 0}, Case{"[gips]\ninit = 1\n", 1},
                        Case{"[Other]\nINIT=1\n", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(Folder()),
                                            platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(GuardFile()), c.text,
                                         platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    GuardWatchingMedia media(GuardFile());
    EXPECT_EQ(StartVoiceEngineGuarded(Folder(), media), c.starts == 1);
    EXPECT_EQ(media.starts, c.starts);
    // The text must be unchanged even where the engine started: a guard already at 1 keeps its own
    // spelling and line ends.
    EXPECT_EQ(ReadGuard(), c.text);
  }
}

TEST(HubBuild, HubStartsAndStopsTheMediaEnginesWithTheGuard) {
  velotrix::testing::ScopedTempHome home;
  velotrix::testing::ScopedManualClock clock;
  MemoryNetwork network;
  TestEnvironment environment(network, 5);
  environment.SetGuardFolder(home.Path() + "/user");
  CLocalMCUManager::Options options;
  options.startWorker = false;
  auto hub = CLocalMCUManager::Build(environment, options);
  ASSERT_TRUE(hub);
  EXPECT_EQ(environment.Media().vocalisStarts, 1);
  EXPECT_EQ(environment.Media().audioStarts, 1);
  // The cast brings the hub's port to the same signed form before comparing; a port of 40000 would
  // be -25536 there.
  EXPECT_EQ(environment.P2P().GetLocalUdpPort(), static_cast<short>(hub->GetLocalPort()));
  // The environment outlives the hub, so its counters can still be read after the hub's destructor
  // has stopped the engines.
  hub.reset();
  EXPECT_EQ(environment.Media().vocalisStops, 1);
  EXPECT_EQ(environment.Media().audioStops, 1);
}

// A file channel that answers every message with a block of three chunks to the sink it came
// through, as a file sender answers a block request.
class AnsweringChannel final : public CChannel {
 public:
  using CChannel::CChannel;
  // Closing here, while the object is still an AnsweringChannel, matters because once this
  // destructor is done a virtual call would no longer reach the OnSinkData below.
  ~AnsweringChannel() override { Close(); }
  void OnSinkData(uint32_t sinkId, const char*, int) override {
    const std::string block(3000, 'b');
    SendTo(sinkId, block.data(), static_cast<int>(block.size()));
  }
};

// The worker of a hub that runs it, on the manual clock.
class HubWorkerTest : public HubFixture {
 protected:
  static constexpr uint32_t kChannel = 0x11223344;
  static constexpr uint32_t kReceiver = 0xABCD;

  // gtest runs the constructor before SetUp, so the flag is already set when HubFixture::SetUp
  // runs.
  HubWorkerTest() { startWorker_ = true; }
  void SetUp() override {
    HubFixture::SetUp();
    KnowPeer();
  }
  // Until the worker, after more than `turns` turns, waits for its next deadline.
  bool AwaitWaiting(uint64_t turns) {
    return velotrix::testing::WaitUntil(
        [&] {
          // Both halves are needed: the turn count rules out a wait planned before the event under
          // test, and the deadline shows that the worker has finished its turn and settled.
          return hub_->WorkerTurns() > turns && hub_->PlannedWakeMicros() != platform::kNoDeadline;
        },
        std::chrono::seconds(30));
  }
  // How long the waiting worker means to wait (ms).
  uint64_t WaitsForMs() { return (hub_->PlannedWakeMicros() - platform::MonotonicMicros()) / 1000; }
  // Connects the peer's receiver of `media` to the channel; the sink id of the answer.
  uint32_t ConnectPeer(int media) {
    FromPeer(Bytes(peerworks::KindOf(media), peerworks::TypeOf(media, P2P_PKT_CONNECT),
                   {kReceiver, kChannel, kPeerUser}));
    const std::vector<std::string> answers = SentTo(kPeerAddress, kPeerPort);
    if (answers.empty()) return 0;
    // The sink id is bytes 6 to 9 of the answer, high byte first. 0 stands for no answer, which is
    // why callers check for it.
    DatagramReader reader(answers[0].data() + 6, 4);
    return reader.U32BE();
  }
  // Until the peer was sent `count` datagrams of `type` in all since the last call.
  bool AwaitSent(uint8_t type, size_t count) {
    // The count lives outside the polled lambda because each look removes what it reads: one
    // datagram at the first look and two at the next must add up to three. Datagrams of other
    // types are dropped on the way.
    size_t seen = 0;
    return velotrix::testing::WaitUntil(
        [&] {
          for (const std::string& bytes : SentTo(kPeerAddress, kPeerPort)) {
            if (bytes.size() > 1 && static_cast<uint8_t>(bytes[1]) == type) ++seen;
          }
          return seen >= count;
        },
        std::chrono::seconds(30));
  }
};

TEST_F(HubWorkerTest, IdleWorkerWaitsForItsHousekeepingSecondOnTheClock) {
  ASSERT_TRUE(AwaitWaiting(0));
  const uint64_t turns = hub_->WorkerTurns();
  EXPECT_EQ(WaitsForMs(), 1001u);  // just past the second
  // 500 ms falls short of the 1001 ms deadline, so no turn may happen; the 501 ms below complete
  // it.
  clock_.AdvanceMs(500);
  EXPECT_EQ(hub_->WorkerTurns(), turns);
  clock_.AdvanceMs(501);
  ASSERT_TRUE(AwaitWaiting(turns));
  EXPECT_EQ(WaitsForMs(), 1001u);
}

TEST_F(HubWorkerTest, AFrameQueuedOnAChannelWakesTheWorkerWhichSendsIt) {
  RecordingChannel channel(*hub_, P2P_MEDIA_VIDEO, kChannel, kPeerUser);
  ASSERT_TRUE(channel.Register());
  const uint32_t sink = ConnectPeer(P2P_MEDIA_VIDEO);
  ASSERT_NE(sink, 0u);
  FromPeer(Bytes(P2P_KIND_VIDEO, peerworks::TypeOf(P2P_MEDIA_VIDEO, P2P_PKT_START), {sink}));
  // The worker must be asleep before the frame is queued, or a turn already under way could send
  // it and the wake-up would go untested.
  ASSERT_TRUE(AwaitWaiting(0));
  Sent();
  // A key frame of two chunks: the worker, not the producer, feeds it to the session.
  const std::string frame = std::string(1, '\1') + std::string(1999, 'f');
  // The clock stands still from here on, so the worker's own deadline cannot come; the frame gets
  // out only if queuing it wakes the worker.
  channel.Broadcast(frame.data(), static_cast<int>(frame.size()));
  EXPECT_TRUE(AwaitSent(peerworks::TypeOf(P2P_MEDIA_VIDEO, P2P_PKT_SINK_DATA), 2));
}

TEST_F(HubWorkerTest, ADatagramThatBringsARepeatForwardWakesTheWorkerWhichRepeatsOnTime) {
  AnsweringChannel channel(*hub_, P2P_MEDIA_FILE, kChannel, kPeerUser);
  ASSERT_TRUE(channel.Register());
  const uint32_t sink = ConnectPeer(P2P_MEDIA_FILE);
  ASSERT_NE(sink, 0u);
  ASSERT_TRUE(AwaitWaiting(0));
  const uint64_t turns = hub_->WorkerTurns();
  // If the worker were due to wake sooner than the repeat anyway, the test could pass without any
  // wake-up.
  ASSERT_GT(WaitsForMs(), kInitialRetransmitMs);
  // A request in one chunk: the block goes out on the receive thread, and its chunks are due
  // again before the worker meant to wake.
  std::string request(12, '\0');
  // First and last flag together make this chunk a whole message, so the channel gets it without
  // waiting for more. The chunk is 12 header bytes and 8 of data.
  request[3] = static_cast<char>(SCTP_FLAG_FIRST | SCTP_FLAG_LAST);
  request += std::string(8, 'r');
  FromPeer(Bytes(P2P_KIND_FILE, 62, {sink}) + request);
  ASSERT_TRUE(AwaitSent(61, 4));  // the acknowledgement and the block's three chunks
  // A further turn with the clock unmoved shows that the datagram itself woke the worker, which
  // then planned the earlier deadline.
  ASSERT_TRUE(AwaitWaiting(turns));
  EXPECT_LE(WaitsForMs(), kInitialRetransmitMs);
  // Unacknowledged, they go again when they fall due.
  clock_.AdvanceMs(kInitialRetransmitMs);
  // Three, not four: the block's chunks are repeated, the acknowledgement is not waited for again.
  EXPECT_TRUE(AwaitSent(61, 3));
}

}  // namespace
}  // namespace velotrix::peerworks::testing
