// The server connection against velotrix-server on loopback, with the process clock in the test's
// hand: every timer, watchdog and offline threshold is reached by advancing time, never by waiting.
#include "c2s_connection_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/deploy_settings.h"
#include "platform/file_system.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "server_double/velotrix_server.h"
#include "sockyard/testing/test_support.h"
#include "uplinker/c2s_commands.h"
#include "uplinker/testing/session_test_support.h"

namespace velotrix {
namespace {

using testing::FakeBus;
using testing::FakeCaches;
using testing::FakeNetwork;
using testing::RecordingDispatcher;
using testing::StepClock;
using testing::WaitUntil;

std::string LoginRequest(const std::string& user, const std::string& password) {
  msg::ui::Login login;
  login.set_username(user);
  login.set_userpass(password);
  login.set_status(1);
  return pb::Serialize(login);
}

// The next frame a raw server reads, as its packet; the empty packet when none came whole.
C2SPacket ReadPacket(sockyard::testing::RawSocket& server) {
  const std::string header = server.ReadExactly(4);
  if (header.size() != 4) return C2SPacket();
  const uint32_t length = (uint32_t{static_cast<uint8_t>(header[0])} << 24) |
                          (uint32_t{static_cast<uint8_t>(header[1])} << 16) |
                          (uint32_t{static_cast<uint8_t>(header[2])} << 8) |
                          uint32_t{static_cast<uint8_t>(header[3])};
  const std::string frame = server.ReadExactly(length);
  if (frame.size() != length) return C2SPacket();
  return DecodeFrame(frame.data(), frame.size(), *FrameKey::FromSettings());
}

// A raw server's answer: the packet of `text` ("<cmd=LOGIN><src=IM>") as the stream carries it.
bool WritePacket(sockyard::testing::RawSocket& server, const std::string& text) {
  C2SPacket packet;
  packet.ParseText(text);
  return server.WriteAll(sockyard::testing::Framed(EncodeFrame(packet, *FrameKey::FromSettings())));
}

std::string ChatRequest(uint32_t to, const std::string& text) {
  msg::ui::Message message;
  message.set_userid(to);
  message.set_msg(text);
  return pb::Serialize(message);
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    server::ServerOptions options;
    options.seed = *server::ParseSeed(
        "user id=1001 name=alice password=pw1\n"
        "user id=1002 name=bob password=pw2\n");
    options.frameKey = platform::DeploySetting("frame_key");
    options.recordRequests = true;  // the tests look at what came
    Result<std::unique_ptr<server::VelotrixServer>> started =
        server::VelotrixServer::Start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.message();
    server_ = std::move(*started);
    caches_.SetServer("127.0.0.1", server_->Port());

    C2SConnectionLinks links;
    links.bus = &bus_;
    links.caches = &caches_;
    links.network = &network_;
    links.dispatcher = &dispatcher_;
    connection_ = new C2SConnection(links, *FrameKey::FromSettings());
    clock_.FollowWorker(
        [this] { return connection_ != nullptr && connection_->IsWorkerRunning(); });
  }

  void TearDown() override {
    if (connection_ != nullptr) Ticking([this] { connection_->Release(); });
    connection_ = nullptr;
    server_.reset();
  }

  // Runs `call`, which waits for the worker to end, while time moves on 10 ms at a time, so that
  // the worker's sleep ends as it would in real time.
  void Ticking(const std::function<void()>& call) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
      call();
      done = true;
    });
    while (!done) {
      clock_.Tick(10);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    caller.join();
  }

  // Requests the server received, as "src cmd", on connection `session` (0: all).
  std::vector<std::string> ServerSaw(uint64_t session = 0) {
    std::vector<std::string> names;
    for (const server::ReceivedRequest& r : server_->Received()) {
      if (session == 0 || r.session == session) {
        names.push_back(r.packet.GetSrc() + " " + r.packet.GetCmd());
      }
    }
    return names;
  }

  // Connects as alice and waits until the login road has come back, the library has finished
  // writing the login, and the worker sleeps.
  void LogIn() {
    ASSERT_TRUE(connection_->Connect(LoginRequest("alice", "pw1")));
    ASSERT_TRUE(dispatcher_.WaitForCmd("ASS_DOMAIN_KEY_END"));
    ASSERT_TRUE(WaitUntil([&] { return network_.LibraryPendingData() == 0; }));
    ASSERT_TRUE(clock_.WaitForSleeper());
  }

  // Advances `stepMs` at a time until `condition` holds, giving the network a moment of real time
  // between steps (the worker sleeps until its next duty, so a step rarely waits for a pass of
  // it); false after `maxSteps`.
  bool AdvanceUntil(const std::function<bool()>& condition, uint64_t stepMs = 10,
                    int maxSteps = 3000) {
    for (int i = 0; i < maxSteps; ++i) {
      if (condition()) return true;
      clock_.AdvanceMs(stepMs);
      if (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
  }

  // For a server that refuses every connection: waits until the worker has released each attempt
  // the server closed (a close wakes it in real time) and sleeps again, so that only the clock
  // wakes it next; then advances the clock.
  void AdvanceSettledMs(uint64_t ms) {
    ASSERT_TRUE(WaitUntil([&] { return network_.LiveClients() == 0; }));
    ASSERT_TRUE(clock_.WaitForSleeper());
    clock_.AdvanceMs(ms);
  }

  // Waits for a reconnect attempt, in steps of a second (attempts may be a minute apart), then for
  // its login to be answered, in short steps that give the network real time; an attempt that
  // fails meanwhile starts the wait again.
  bool AdvanceUntilReconnected() {
    const int before = bus_.Count(SRVNOTE_RECONNECTED);
    for (int round = 0; round < 5; ++round) {
      const size_t clients = network_.Clients().size();
      if (!AdvanceUntil(
              [&] { return network_.Clients().size() > clients || !network_.NewestClientClosed(); },
              1000, 100)) {
        return false;
      }
      // The login goes out and comes back in real time; the worker notices on a pass.
      for (int step = 0; step < 3000; ++step) {
        if (bus_.Count(SRVNOTE_RECONNECTED) > before) return true;
        clock_.AdvanceMs(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return false;
  }

  // The keep-alive goes once the silence has passed 30 000 ms, not while the library still
  // holds data, and a frame sent restarts the silence.
  void KeepAliveFollowsSilence() {
    LogIn();
    connection_->StopWatchdog();
    const uint32_t loginSentMs = clock_.NowMs();
    EXPECT_EQ(network_.KeepAlives(), 0);

    // The worker wakes for the keep-alive when the silence has passed 30 000 ms.
    clock_.AdvanceMs(29990);
    clock_.AdvanceMs(10);  // exactly the limit: not yet
    EXPECT_EQ(network_.KeepAlives(), 0);
    clock_.AdvanceMs(10);
    ASSERT_EQ(network_.KeepAlives(), 1);
    EXPECT_EQ(network_.Sends().back().atMicros / 1000, loginSentMs + 30010u);
    ASSERT_TRUE(WaitUntil([&] { return server_->KeepAlives() == 1; }));
    // The server having the byte does not mean the library has counted its write as done.
    ASSERT_TRUE(WaitUntil([&] { return network_.LibraryPendingData() == 0; }));

    // While the library still holds data to send, no keep-alive is added; it goes once the library
    // has written it (here faked, so found at the worker's next look at the network).
    network_.pendingData = 1;
    clock_.AdvanceMs(30010);
    EXPECT_EQ(network_.KeepAlives(), 1);
    network_.pendingData = 0;
    clock_.AdvanceMs(C2SConnection::kNetworkCheckMs);
    EXPECT_EQ(network_.KeepAlives(), 2);

    // A frame sent restarts the silence.
    connection_->SendRequest(C2S_FETCH_FRIEND_LIST, "");
    clock_.AdvanceMs(10);
    ASSERT_TRUE(WaitUntil([&] { return ServerSaw().size() == 2; }));
    clock_.AdvanceMs(29990);
    EXPECT_EQ(network_.KeepAlives(), 2);
  }

  void Script(const std::string& text) { server_->SetScript(*server::ParseScript(text)); }

  StepClock clock_;
  platform::ScopedClock clockScope_{&clock_};
  FakeBus bus_;
  FakeCaches caches_;
  FakeNetwork network_;
  RecordingDispatcher dispatcher_;
  std::unique_ptr<server::VelotrixServer> server_;
  C2SConnection* connection_ = nullptr;
};

TEST_F(Session, ConnectsOpensAndLogsIn) {
  LogIn();
  EXPECT_EQ(dispatcher_.Names(),
            (std::vector<std::string>{"IM LOGIN", "IM LOCAL_USER_INFO", "IM ASS_DOMAIN_KEY_END"}));
  EXPECT_EQ(dispatcher_.Packets()[0].GetInt("ret"), 0);
  const std::vector<server::ReceivedRequest> received = server_->Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].packet.GetString("username"), "alice");
  EXPECT_EQ(received[0].packet.GetString("userpass"), "pw1");
  EXPECT_EQ(caches_.localIp, 0x7F000001);
  EXPECT_TRUE(connection_->IsWorkerRunning());

  // The opening went as a control message, the login as a frame that hides the password.
  const std::vector<FakeNetwork::Sent> sends = network_.Sends();
  ASSERT_GE(sends.size(), 2u);
  EXPECT_TRUE(sends[0].isControl);
  EXPECT_EQ(sends[0].bytes, std::string(8, '\0'));
  EXPECT_FALSE(sends[1].isControl);
  EXPECT_EQ(sends[1].bytes.find("pw1"), std::string::npos);

  // A live connection is kept: no second client; a new request replaces the stored one, an empty
  // one keeps it.
  EXPECT_TRUE(connection_->Connect(""));
  EXPECT_EQ(connection_->GetLoginRequest(), LoginRequest("alice", "pw1"));
  EXPECT_TRUE(connection_->Connect(LoginRequest("bob", "pw2")));
  EXPECT_EQ(connection_->GetLoginRequest(), LoginRequest("bob", "pw2"));
  EXPECT_EQ(network_.Clients().size(), 1u);
}

TEST_F(Session, ConnectFailsCleanlyWithoutNetworkServerOrClient) {
  const struct {
    const char* name;
    bool alive;
    const char* host;
    bool usePort;
    bool refuse;
  } cases[] = {
      {"network down", false, "127.0.0.1", true, false},
      {"no host", true, "", true, false},
      {"port 0", true, "127.0.0.1", false, false},
      {"no client", true, "127.0.0.1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network_.alive = c.alive;
    network_.refuseClients = c.refuse;
    caches_.SetServer(c.host, c.usePort ? server_->Port() : 0);
    EXPECT_FALSE(connection_->Connect(LoginRequest("alice", "pw1")));
    EXPECT_EQ(network_.LiveClients(), 0);
  }
  clock_.AdvanceMs(120000);
  EXPECT_TRUE(bus_.Elements().empty());
  EXPECT_FALSE(connection_->IsWorkerRunning());
}

TEST_F(Session, HandsTheProxySettingsToTheClientUnchanged) {
  network_.refuseClients = true;
  for (int type = 0; type <= 3; ++type) {
    SCOPED_TRACE(type);
    ProxyRecord proxy;
    proxy.type = type;
    proxy.host = "proxy" + std::to_string(type) + ".example";
    proxy.port = static_cast<uint16_t>(3128 + type);
    proxy.user = "u" + std::to_string(type);
    proxy.password = "p>" + std::to_string(type);
    proxy.domain = "not used";
    caches_.SetProxy(proxy);
    EXPECT_FALSE(connection_->Connect(LoginRequest("alice", "pw1")));
    const FakeNetwork::ClientArgs args = network_.Clients().back();
    EXPECT_EQ(args.host, "127.0.0.1");
    EXPECT_EQ(args.port, server_->Port());
    EXPECT_EQ(args.proxyType, type);
    EXPECT_EQ(args.proxyHost, proxy.host);
    EXPECT_EQ(args.proxyPort, proxy.port);
    EXPECT_EQ(args.proxyUser, proxy.user);
    EXPECT_EQ(args.proxyPassword, proxy.password);
  }
}

TEST_F(Session, KeepAliveFollowsThirtySecondsOfSilence) { KeepAliveFollowsSilence(); }

// A woken worker delayed in real time (a loaded machine) still makes each pass before the test
// looks: every advance waits for it.
TEST_F(Session, KeepAliveFollowsSilenceWithTheWorkerDelayed) {
  clock_.DelayWakes(std::chrono::milliseconds(2));
  KeepAliveFollowsSilence();
}

// The worker sleeps between passes, but a request ends its sleep: requests leave at once and in
// order while the clock stands still.
TEST_F(Session, QueuedRequestsLeaveAtOnceWhileTheClockStandsStill) {
  LogIn();
  const uint32_t startMs = clock_.NowMs();
  for (const char* text : {"one", "two", "three"}) {
    connection_->SendRequest(C2S_MESSAGE, ChatRequest(1002, text));
  }
  ASSERT_TRUE(WaitUntil([&] { return ServerSaw().size() == 4; }));
  EXPECT_EQ(ServerSaw(),
            (std::vector<std::string>{"IM LOGIN", "IM MESSAGE", "IM MESSAGE", "IM MESSAGE"}));
  const std::vector<server::ReceivedRequest> received = server_->Received();
  EXPECT_EQ(received[3].packet.GetString("msg"), "three");
  ASSERT_TRUE(clock_.WaitForSleeper());
  EXPECT_EQ(clock_.NowMs(), startMs);
}

// Once logged in, a packet pushed while nothing waits is written from the pushing thread; one the
// library has no room for waits for the worker, which sends it once there is room.
TEST_F(Session, PacketLeavesFromThePushingThreadWhileTheLibraryHasRoom) {
  LogIn();
  connection_->SendRequest(C2S_MESSAGE, ChatRequest(1002, "at once"));
  std::vector<FakeNetwork::Sent> sends = network_.Sends();
  ASSERT_FALSE(sends.empty());
  EXPECT_EQ(sends.back().thread, std::this_thread::get_id());
  EXPECT_EQ(connection_->QueuedPackets(), 0u);

  network_.pendingData = C2SConnection::kMaxLibraryFrames;
  connection_->SendRequest(C2S_MESSAGE, ChatRequest(1002, "later"));
  EXPECT_EQ(network_.Sends().size(), sends.size());
  EXPECT_EQ(connection_->QueuedPackets(), 1u);
  network_.pendingData = 0;
  ASSERT_TRUE(AdvanceUntil([&] { return network_.Sends().size() > sends.size(); }));
  sends = network_.Sends();
  EXPECT_NE(sends.back().thread, std::this_thread::get_id());
  ASSERT_TRUE(WaitUntil([&] { return ServerSaw().size() == 3; }));
  EXPECT_EQ(server_->Received()[2].packet.GetString("msg"), "later");
}

// A server that stops reading: the library is given frames only up to its bound, the rest wait in
// the send queue; once the server reads again, the library's empty queue wakes the worker, and
// every frame arrives once, in order, while the clock stands still.
TEST_F(Session, FramesBeyondTheLibrarysBoundWaitInOrderUntilItHasWrittenThem) {
  sockyard::testing::RawListener listener;
  ASSERT_TRUE(listener.ok());
  caches_.SetServer("127.0.0.1", listener.port());
  ASSERT_TRUE(connection_->Connect(LoginRequest("alice", "pw1")));
  sockyard::testing::RawSocket server = listener.Accept();
  ASSERT_EQ(server.ReadExactly(8), std::string(8, '\0'));
  ASSERT_TRUE(server.WriteAll(sockyard::testing::ControlMessage(0, "")));
  connection_->StopWatchdog();

  // Until the kernel's buffers are full, the library holds its bound and packets wait here.
  const std::string block(16 * 1024, 'x');
  uint32_t pushed = 0;
  while (pushed < 5000 && !(network_.LibraryPendingData() >= C2SConnection::kMaxLibraryFrames &&
                            connection_->QueuedPackets() >= 20)) {
    C2SPacket packet("FS", "UPLOAD_DATA", 1001, 1001);
    packet.SetUInt("seq", pushed++);
    packet.SetAttachment(block.data(), block.size());
    connection_->SendPacket(packet);
    if (pushed % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(connection_->QueuedPackets(), 20u);
  EXPECT_LE(network_.LibraryPendingData(), C2SConnection::kMaxLibraryFrames);

  // The login first, then every frame once, in order.
  EXPECT_EQ(ReadPacket(server).GetCmd(), "LOGIN");
  for (uint32_t seq = 0; seq < pushed; ++seq) {
    const C2SPacket packet = ReadPacket(server);
    ASSERT_EQ(packet.GetCmd(), "UPLOAD_DATA") << "frame " << seq << " of " << pushed;
    ASSERT_EQ(packet.GetUInt("seq"), seq);
  }
  EXPECT_TRUE(WaitUntil([&] { return connection_->QueuedPackets() == 0; }));
}

// Nothing leaves before the login of its connection: a pass of the worker that finds the queue
// held up as the connection becomes ready (a push under way; here the stop of a log-out) sends
// no keep-alive, though the silence is long past its limit (the clock starts at 1000 s).
TEST_F(Session, KeepAliveNeverLeavesBeforeTheLoginOfItsConnection) {
  std::atomic<bool> stopped{false};
  network_.onAliveCheck = [&] {
    // The worker's first look at the connection, before it sends what is queued; the opening has
    // been written, so the library holds nothing.
    if (!connection_->IsWorkerRunning() || stopped.exchange(true)) return;
    ASSERT_TRUE(WaitUntil([&] { return network_.LibraryPendingData() == 0; }));
    connection_->SetStopFlag(true);
  };
  ASSERT_TRUE(connection_->Connect(LoginRequest("alice", "pw1")));
  ASSERT_TRUE(WaitUntil([&] { return stopped && !connection_->IsWorkerRunning(); }));
  network_.onAliveCheck = nullptr;  // no thread asks any more: the worker has ended
  const std::vector<FakeNetwork::Sent> sends = network_.Sends();
  ASSERT_EQ(sends.size(), 1u) << network_.KeepAlives() << " keep-alive(s)";
  EXPECT_TRUE(sends[0].isControl);  // the opening
}

TEST_F(Session, LoginWatchdogFiresOnceAfterSixtySeconds) {
  LogIn();
  clock_.AdvanceMs(60000);  // exactly the limit: not yet
  EXPECT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 0);
  clock_.AdvanceMs(10);
  ASSERT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 1);
  cache::Msg error;
  ASSERT_TRUE(pb::Parse(bus_.DataOf(SRVNOTE_LOGIN_FAILED)[0], &error));
  EXPECT_EQ(error.type(), LOGINERR_TIMEOUT);
  EXPECT_EQ(error.data(), " ");
  clock_.AdvanceMs(120000);
  EXPECT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 1);
}

TEST_F(Session, StoppedWatchdogStaysQuiet) {
  LogIn();
  connection_->StopWatchdog();
  clock_.AdvanceMs(60010);
  clock_.AdvanceMs(60010);
  EXPECT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 0);
}

TEST_F(Session, ConnectTimerReportsAServerThatNeverAnswers) {
  Script("silence-opening\n");
  ASSERT_TRUE(connection_->Connect(LoginRequest("alice", "pw1")));
  ASSERT_TRUE(WaitUntil([&] { return server_->Openings() == 1; }));
  clock_.AdvanceMs(59999);
  EXPECT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 0);
  clock_.AdvanceMs(1);
  ASSERT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 1);
  cache::Msg error;
  ASSERT_TRUE(pb::Parse(bus_.DataOf(SRVNOTE_LOGIN_FAILED)[0], &error));
  EXPECT_EQ(error.type(), LOGINERR_TIMEOUT);
  // The timer stopped itself; a first connection that never became ready is not retried.
  clock_.AdvanceMs(180000);
  EXPECT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 1);
  EXPECT_FALSE(connection_->IsWorkerRunning());
  EXPECT_EQ(network_.Clients().size(), 1u);
}

// A server that refuses the connection is told at the connect timer's next look, not after the
// whole time-out, and once.
TEST_F(Session, RefusedConnectionIsReportedWithoutWaitingForTheTimeOut) {
  const uint16_t port = server_->Port();
  server_.reset();  // nothing listens there now
  caches_.SetServer("127.0.0.1", port);
  ASSERT_TRUE(connection_->Connect(LoginRequest("alice", "pw1")));
  ASSERT_TRUE(WaitUntil([&] { return network_.NewestClientClosed(); }));
  clock_.AdvanceMs(C2SConnection::kConnectCheckMs - 1);
  EXPECT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 0);
  clock_.AdvanceMs(1);
  ASSERT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 1);
  cache::Msg error;
  ASSERT_TRUE(pb::Parse(bus_.DataOf(SRVNOTE_LOGIN_FAILED)[0], &error));
  EXPECT_EQ(error.type(), LOGINERR_TIMEOUT);
  clock_.AdvanceMs(120000);
  EXPECT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 1);
  EXPECT_FALSE(connection_->IsWorkerRunning());
}

TEST_F(Session, AnsweredConnectionStopsTheConnectTimer) {
  LogIn();
  connection_->StopWatchdog();
  clock_.AdvanceMs(60000);
  clock_.AdvanceMs(60000);
  EXPECT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 0);
}

TEST_F(Session, ShortLossLogsInAgainBeforeTheChatSentMeanwhile) {
  LogIn();
  connection_->StopWatchdog();
  caches_.netStatus = 2;  // the Switch's mark of a completed login

  server_->DropSessions();
  ASSERT_TRUE(WaitUntil([&] { return bus_.Count(SRVNOTE_CONNECTION_LOST) == 1; }));
  connection_->SendRequest(C2S_MESSAGE, ChatRequest(1002, "during the loss"));
  ASSERT_TRUE(AdvanceUntil([&] { return ServerSaw(2).size() >= 2; }));
  // Back once the new login is accepted.
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Count(SRVNOTE_RECONNECTED) == 1; }));

  EXPECT_EQ(ServerSaw(2), (std::vector<std::string>{"IM LOGIN", "IM MESSAGE"}));
  EXPECT_EQ(server_->KeptMessages(1002), 1u);
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), 1);
  EXPECT_EQ(caches_.netStatus, 4);  // reconnecting shortly after a loss while online
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_SHORT), 0);
  EXPECT_EQ(network_.Clients().size(), 2u);
  // The watchdog is armed again for the new login.
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Count(SRVNOTE_LOGIN_FAILED) == 1; }, 1000, 100));
}

// A loss ends when the repeated login is accepted, after the end of its answer was handled (its
// handler marks the link logged in), not at the login's first answer: whoever is told of the
// return finds the link usable. Meanwhile the loss's notices leave that mark alone.
TEST_F(Session, LossEndsOnceTheRepeatedLoginIsAccepted) {
  sockyard::testing::RawListener listener;
  ASSERT_TRUE(listener.ok());
  caches_.SetServer("127.0.0.1", listener.port());
  // A raw server's side of a connection up to the login: the opening answered, the login read.
  const auto serveUpToTheLogin = [&](sockyard::testing::RawSocket* server) {
    *server = listener.Accept();
    ASSERT_EQ(server->ReadExactly(8), std::string(8, '\0'));
    ASSERT_TRUE(server->WriteAll(sockyard::testing::ControlMessage(0, "")));
    ASSERT_EQ(ReadPacket(*server).GetCmd(), "LOGIN");
  };
  const auto dispatched = [&](const std::string& name) {
    const std::vector<std::string> names = dispatcher_.Names();
    return std::count(names.begin(), names.end(), name);
  };
  ASSERT_TRUE(connection_->Connect(LoginRequest("alice", "pw1")));
  sockyard::testing::RawSocket first;
  ASSERT_NO_FATAL_FAILURE(serveUpToTheLogin(&first));
  ASSERT_TRUE(WritePacket(first, "<cmd=LOGIN><src=IM><ret=0>"));
  ASSERT_TRUE(WritePacket(first, "<cmd=ASS_DOMAIN_KEY_END><src=IM>"));
  ASSERT_TRUE(WaitUntil([&] { return dispatched("IM ASS_DOMAIN_KEY_END") == 1; }));
  connection_->StopWatchdog();
  caches_.netStatus = 2;  // the Switch's mark of a completed login

  first.Close();
  ASSERT_TRUE(WaitUntil([&] { return bus_.Count(SRVNOTE_CONNECTION_LOST) == 1; }));
  sockyard::testing::RawSocket second;
  ASSERT_NO_FATAL_FAILURE(serveUpToTheLogin(&second));
  ASSERT_TRUE(WritePacket(second, "<cmd=LOGIN><src=IM><ret=0>"));
  ASSERT_TRUE(WaitUntil([&] { return dispatched("IM LOGIN") == 2; }));
  EXPECT_EQ(caches_.netStatus, 4);  // reconnecting shortly after a loss while online
  // The answer's handlers store the mark before the end of the answer comes.
  caches_.netStatus = 2;
  // Past a few of the worker's looks at the network.
  EXPECT_FALSE(AdvanceUntil([&] { return bus_.Count(SRVNOTE_RECONNECTED) > 0; }, 100, 30));
  EXPECT_EQ(caches_.netStatus, 2);

  ASSERT_TRUE(WritePacket(second, "<cmd=ASS_DOMAIN_KEY_END><src=IM>"));
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Count(SRVNOTE_RECONNECTED) == 1; }));
  EXPECT_EQ(dispatched("IM ASS_DOMAIN_KEY_END"), 2);
  EXPECT_EQ(caches_.netStatus, 2);
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_SHORT), 0);
}

TEST_F(Session, UnreachableServerIsReportedAtItsThresholdsOncePerLoss) {
  LogIn();
  connection_->StopWatchdog();
  caches_.netStatus = 2;

  Script("refuse\n");
  server_->DropSessions();
  ASSERT_TRUE(AdvanceUntil([&] { return caches_.netStatus == 4; }));
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECTION_LOST), 1);  // at the loss itself
  AdvanceSettledMs(20000);                            // about 20 s after the loss
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_SHORT), 0);
  AdvanceSettledMs(20000);  // about 40 s
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_SHORT), 1);
  EXPECT_EQ(caches_.netStatus, 1);
  AdvanceSettledMs(30000);
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_SHORT), 1);
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_LONG), 0);
  AdvanceSettledMs(3600000);
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_LONG), 1);
  AdvanceSettledMs(3600000);
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_LONG), 1);
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), 0);
  // The worker's reconnect attempts arm no connect timer.
  EXPECT_EQ(bus_.Count(SRVNOTE_LOGIN_FAILED), 0);

  // Back: one 110 and a new login; the next loss reports again. The attempts are a minute apart
  // by now.
  Script("");
  ASSERT_TRUE(AdvanceUntilReconnected());
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), 1);
  ASSERT_TRUE(AdvanceUntil([&] { return ServerSaw().size() == 2; }));
  EXPECT_EQ(ServerSaw(), (std::vector<std::string>{"IM LOGIN", "IM LOGIN"}));
  Script("refuse\n");
  server_->DropSessions();
  const int reconnectsBefore = bus_.Count(SRVNOTE_RECONNECTED);
  // Past the short notice's threshold in one step, once the worker has seen the loss: the notice
  // comes whenever its pass runs, as the clock stands inside the notice's window.
  AdvanceSettledMs(40000);
  ASSERT_TRUE(WaitUntil([&] { return bus_.Count(SRVNOTE_OFFLINE_SHORT) == 2; }));
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), reconnectsBefore);
  EXPECT_EQ(bus_.Count(SRVNOTE_CONNECTION_LOST), 2);  // once per loss
}

// A server that resets every connection gets attempts spaced by a growing, capped delay, not one
// per worker pass; a login starts the spacing afresh.
TEST_F(Session, ReconnectAttemptsBackOffUntilALoginIsAnswered) {
  LogIn();
  connection_->StopWatchdog();
  Script("refuse\n");
  // Moves time on in steps, letting each attempt fail (in real time) before the next step, so
  // that only the connection's own spacing decides when the next one starts.
  const auto passes = [&](int count, uint64_t stepMs) {
    for (int i = 0; i < count; ++i) AdvanceSettledMs(stepMs);
  };
  const size_t before = network_.Clients().size();
  server_->DropSessions();
  // The first attempt goes at once: the close wakes the worker while the clock stands still.
  ASSERT_TRUE(WaitUntil([&] { return network_.Clients().size() == before + 1; }));
  // Then after about 1, 2, 4 and 8 s, each less up to half at random: four or five attempts in
  // ten seconds.
  passes(1000, 10);
  const size_t inTenSeconds = network_.Clients().size() - before;
  EXPECT_GE(inTenSeconds, 4u);
  EXPECT_LE(inTenSeconds, 5u);
  // An hour later the spacing is at its cap: between 30 and 60 s.
  passes(3600, 1000);
  const size_t inTheHour = network_.Clients().size() - before - inTenSeconds;
  EXPECT_GE(inTheHour, 55u);
  EXPECT_LE(inTheHour, 125u);
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), 0);

  Script("");
  ASSERT_TRUE(AdvanceUntilReconnected());
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), 1);
  connection_->StopWatchdog();
  // Logged in again: the next loss is attempted at once.
  Script("refuse\n");
  const size_t beforeSecondLoss = network_.Clients().size();
  server_->DropSessions();
  EXPECT_TRUE(WaitUntil([&] { return network_.Clients().size() == beforeSecondLoss + 1; }));
}

// A server that answers the opening and drops every connection at its login never brings the
// connection back: no "reconnected" notice, and the offline notices come at their thresholds
// measured from the first loss.
TEST_F(Session, ConnectionDroppedAtEveryLoginStaysOneLoss) {
  LogIn();
  connection_->StopWatchdog();
  caches_.netStatus = 2;
  Script("on IM LOGIN drop\n");
  const size_t before = server_->Connections();
  server_->DropSessions();
  ASSERT_TRUE(AdvanceUntil([&] { return server_->Connections() >= before + 3; }, 100, 600));
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), 0);
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Count(SRVNOTE_OFFLINE_SHORT) == 1; }, 100, 400));
  EXPECT_EQ(caches_.netStatus, 1);
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Count(SRVNOTE_OFFLINE_LONG) == 1; }, 1000, 3700));
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_SHORT), 1);
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), 0);

  Script("");
  ASSERT_TRUE(AdvanceUntilReconnected());
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), 1);
}

TEST_F(Session, NetworkDownIsReportedAtOnceAndStaysSoUntilTheConnectionReturns) {
  LogIn();
  connection_->StopWatchdog();
  caches_.netStatus = 2;

  network_.alive = false;
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Count(SRVNOTE_OFFLINE_SHORT) == 1; }));
  EXPECT_EQ(caches_.netStatus, 1);
  EXPECT_EQ(network_.LiveClients(), 0);
  clock_.AdvanceMs(3600000);
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_LONG), 1);

  // The network is back but the server is not: the loss stays one of a downed network, so no
  // further notice comes.
  Script("refuse\n");
  network_.alive = true;
  clock_.AdvanceMs(40000);
  clock_.AdvanceMs(3600000);
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_SHORT), 1);
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_LONG), 1);

  Script("");
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Count(SRVNOTE_RECONNECTED) == 1; }));
  ASSERT_TRUE(AdvanceUntil([&] { return ServerSaw().size() == 2; }));
  EXPECT_EQ(ServerSaw(), (std::vector<std::string>{"IM LOGIN", "IM LOGIN"}));
}

TEST_F(Session, DisconnectDropsTheQueueAndTheNextConnectionStartsAfresh) {
  LogIn();
  connection_->StopWatchdog();
  Ticking([this] { connection_->Disconnect(); });
  EXPECT_FALSE(connection_->IsWorkerRunning());
  EXPECT_EQ(network_.LiveClients(), 0);

  connection_->SendRequest(C2S_MESSAGE, ChatRequest(1002, "queued while disconnected"));
  EXPECT_EQ(connection_->QueuedPackets(), 1u);
  connection_->SetStopFlag(false);
  ASSERT_TRUE(connection_->Connect(""));
  ASSERT_TRUE(
      WaitUntil([&] { return !ServerSaw().empty() && ServerSaw().back() == "IM MESSAGE"; }));
  EXPECT_EQ(ServerSaw(server_->Received().back().session),
            (std::vector<std::string>{"IM LOGIN", "IM MESSAGE"}));

  // What was queued before a Disconnect is gone.
  Ticking([this] { connection_->Disconnect(); });
  connection_->SendRequest(C2S_MESSAGE, ChatRequest(1002, "dropped"));
  connection_->Disconnect();
  EXPECT_EQ(connection_->QueuedPackets(), 0u);
}

// The user's messages that have not left when the connection closes (here: it is offline) are
// set aside in order, every other packet is dropped; resumed, they go after the next login, in
// order; dropped, their notices come back.
TEST_F(Session, DisconnectSetsTheUsersUnsentMessagesAsideForResumeOrDrop) {
  LogIn();
  connection_->StopWatchdog();
  const auto notice = [](const std::string& text) { return UnsentNotice{1006, text}; };
  for (const bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "dropped");
    connection_->GoOffline();
    connection_->SendUserMessage(C2S_MESSAGE, ChatRequest(1002, "first"), notice("first"));
    connection_->SendRequest(C2S_MESSAGE_REPLY, "7");
    connection_->SendUserMessage(C2S_MESSAGE, ChatRequest(1002, "second"), notice("second"));
    Ticking([this] { connection_->Disconnect(); });
    EXPECT_EQ(connection_->QueuedPackets(), 0u);
    EXPECT_EQ(connection_->HeldMessages(), 2u);
    if (!resume) {
      const std::vector<UnsentNotice> dropped = connection_->DropHeldMessages();
      ASSERT_EQ(dropped.size(), 2u);
      EXPECT_EQ(dropped[0].data, "first");
      EXPECT_EQ(dropped[1].data, "second");
      EXPECT_EQ(connection_->HeldMessages(), 0u);
      continue;
    }
    connection_->SendRequest(C2S_MESSAGE_REPLY, "8");  // queued after the close: goes first
    connection_->ResumeHeldMessages();
    EXPECT_EQ(connection_->QueuedPackets(), 3u);
    connection_->SetStopFlag(false);
    ASSERT_TRUE(connection_->Connect(""));
    ASSERT_TRUE(WaitUntil([&] {
      return server_->Received().size() >= 5 &&
             server_->Received().back().packet.GetString("msg") == "second";
    }));
    const std::vector<server::ReceivedRequest> received = server_->Received();
    const uint64_t session = received.back().session;
    EXPECT_EQ(ServerSaw(session), (std::vector<std::string>{"IM LOGIN", "IM MESSAGE_REPLY",
                                                            "IM MESSAGE", "IM MESSAGE"}));
    EXPECT_EQ(received[received.size() - 2].packet.GetString("msg"), "first");
    ASSERT_TRUE(dispatcher_.WaitForCmd("ASS_DOMAIN_KEY_END"));
  }
}

// A log-out waits for what is queued to be written before it closes: the mark comes once the
// library holds nothing unwritten (looked at again on the worker's next pass), and at once while
// nothing can be written.
TEST_F(Session, SentMarkComesOnceAllIsWrittenOrWhenNothingCanBe) {
  LogIn();
  connection_->StopWatchdog();
  constexpr int kMark = 9001;
  network_.pendingData = 1;  // the library has not written everything yet
  connection_->SendRequest(C2S_MESSAGE_REPLY, "7");
  connection_->PostWhenSent(kMark, "1");
  ASSERT_TRUE(WaitUntil([&] { return ServerSaw().size() == 2; }));
  clock_.AdvanceMs(5000);
  EXPECT_EQ(bus_.Count(kMark), 0);

  network_.pendingData = 0;
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Count(kMark) == 1; }));
  EXPECT_EQ(ServerSaw().back(), "IM MESSAGE_REPLY");

  connection_->GoOffline();
  connection_->SendRequest(C2S_MESSAGE_REPLY, "8");
  connection_->PostWhenSent(kMark, "2");
  ASSERT_TRUE(WaitUntil([&] { return bus_.Count(kMark) == 2; }));

  // No worker: at once.
  Ticking([this] { connection_->Disconnect(); });
  connection_->PostWhenSent(kMark, "3");
  EXPECT_EQ(bus_.Count(kMark), 3);
}

TEST_F(Session, GoingOfflineClosesTheConnectionUntilTheNextConnect) {
  LogIn();
  connection_->StopWatchdog();
  connection_->GoOffline();
  EXPECT_EQ(caches_.netStatus, 3);
  EXPECT_EQ(network_.LiveClients(), 0);
  clock_.AdvanceMs(60000);
  EXPECT_EQ(network_.Clients().size(), 1u);  // the idle worker does not reconnect
  EXPECT_EQ(bus_.Count(SRVNOTE_OFFLINE_SHORT), 0);

  ASSERT_TRUE(connection_->Connect(""));
  ASSERT_TRUE(AdvanceUntil([&] { return ServerSaw().size() == 2; }));
  EXPECT_EQ(ServerSaw(), (std::vector<std::string>{"IM LOGIN", "IM LOGIN"}));
}

TEST_F(Session, HostileFramesNeitherCrashNorStallTheReceiver) {
  LogIn();
  connection_->StopWatchdog();
  const FrameKey key = *FrameKey::FromSettings();
  // `plain` frames are scrambled first, so that the receiver sees them as written here.
  const struct {
    const char* name;
    std::string bytes;
    bool plain;
  } cases[] = {
      {"empty message", "", false},
      {"one byte", "\x7f", false},
      {"length field only", std::string("\0\0\0\5", 4), false},
      {"eight bytes of noise", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", false},
      {"length claims 4 GiB", std::string("\xff\xff\xff\xff<a=1>\0", 10), true},
      {"length beyond the end", std::string("\0\0\0\x40<a=1>\0", 10), true},
      {"length zero, then bytes", std::string("\0\0\0\0<a=1>\0", 10), true},
      {"text without its NUL", std::string("\0\0\0\6<a=1>x", 10), true},
      {"NUL early in the text", std::string("\0\0\0\x0c<a\0=1><b=2>", 15) + '\0', true},
      {"unfinished item", std::string("\0\0\0\x0f<cmd=LOGIN><src", 18) + '\0', true},
      {"no item at all", std::string("\0\0\0\x09>>>===<<<", 13) + '\0', true},
      {"unscrambled text", std::string("\0\0\0\x14<cmd=LOGIN><src=IM>", 23) + '\0', false},
      {"a megabyte of noise", std::string(1 << 20, '\x5a'), false},
      {"many small items",
       std::string("\0\0\x9c\x41", 4) +
           [] {
             std::string items;
             for (int i = 0; i < 8000; ++i) items += "<k" + std::to_string(i) + "=v>";
             return items.substr(0, 0x9c40);
           }() +
           '\0',
       true},
  };
  int sentinel = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    if (c.plain) key.Scramble(bytes.data(), bytes.size());
    server_->SendRawToAll(bytes);
    C2SPacket ping("IM", "PING_" + std::to_string(++sentinel), 0, 0);
    server_->SendToAll(ping);
    ASSERT_TRUE(dispatcher_.WaitForCmd(ping.GetCmd()));
  }
  EXPECT_EQ(network_.Clients().size(), 1u);
  EXPECT_EQ(bus_.Count(SRVNOTE_RECONNECTED), 0);
}

TEST_F(Session, ReleaseWhileConnectingOrReconnectingIsClean) {
  Script("silence-opening\n");
  ASSERT_TRUE(connection_->Connect(LoginRequest("alice", "pw1")));
  connection_->Release();  // no worker yet: nothing to wait for
  connection_ = nullptr;
  EXPECT_EQ(network_.LiveClients(), 0);
}

TEST(ProcessConnection, OneObjectUntilReleasedAndNoneWithoutAFrameKey) {
  C2SConnection* first = C2SConnection::ProcessInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(C2SConnection::ProcessInstance(), first);
  first->Release();  // never connected: no worker to wait for
  C2SConnection* second = C2SConnection::ProcessInstance();
  ASSERT_NE(second, nullptr);
  second->Release();

  testing::ScopedTempHome home;
  const std::string conf = home.Join("velotrix.conf");
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(conf), "frame_key = short\n",
                                       platform::NewEntries::kOwnerWritesOnly));
  const char* previous = std::getenv("VELOTRIX_CONF");
  const std::string saved = previous == nullptr ? "" : previous;
  setenv("VELOTRIX_CONF", conf.c_str(), 1);
  platform::ReloadDeploySettingsForTesting();
  EXPECT_EQ(C2SConnection::ProcessInstance(), nullptr);
  setenv("VELOTRIX_CONF", saved.c_str(), 1);
  platform::ReloadDeploySettingsForTesting();
}

}  // namespace
}  // namespace velotrix
