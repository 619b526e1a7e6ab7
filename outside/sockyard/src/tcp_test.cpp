// TCP client, server and sessions over loopback: framing, misbehaving peers, Release and callbacks.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_manual_clock.h"
#include "sockyard/sockyard.h"
#include "sockyard/tcp_client_options.h"
#include "sockyard/testing/test_support.h"

namespace sockyard::testing {
namespace {

// How long a callback holds still to show that a Release on another thread waits for it. The
// correct outcome is that the wait runs out.
constexpr auto kHoldMs = std::chrono::milliseconds(200);

// The wait for messages up to the length cap (about 35 MiB cross loopback, each way): under a
// sanitizer on a loaded machine that took 47 s, past the usual limit of a wait. Reached only when
// the link hangs.
constexpr auto kBulkWaitLimit = std::chrono::minutes(4);

bool SendText(ITcpClient* client, const std::string& bytes, bool isControl = false) {
  return client->Send(bytes.data(), static_cast<int>(bytes.size()), isControl);
}

// An echo server and a client connected to it; the client opens with control message {7, "hi"}.
class TcpLink : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()); }

  void TearDown() override {
    if (client_ != nullptr) client_.load()->Release();
  }

  // Connects and waits until the opening has been answered.
  void Open() {
    recorder_.SetOnConnect([this] { SendText(Client(), ControlMessage(7, "hi"), true); });
    client_ = CreateTcpClient(&recorder_, "127.0.0.1", server_.port(), 0, "", 0, "", "");
    ASSERT_NE(nullptr, client_.load());
    ASSERT_TRUE(recorder_.WaitForReply());
  }

  // For callbacks, which may run before CreateTcpClient has returned to the test.
  ITcpClient* Client() {
    WaitUntil([this] { return client_.load() != nullptr; });
    return client_.load();
  }

  EchoServer server_;
  ClientRecorder recorder_;
  std::atomic<ITcpClient*> client_{nullptr};
};

// The sockets of this process that a started program would inherit: "<fd> <socket:[inode]>".
std::vector<std::string> InheritableSockets() {
  std::vector<std::string> found;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return {"/proc/self/fd cannot be read"};
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[256];
    const ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof(target));
    const std::string what(target, length > 0 ? static_cast<size_t>(length) : 0);
    const int flags = ::fcntl(std::stoi(name), F_GETFD);
    if (what.starts_with("socket:") && flags >= 0 && (flags & FD_CLOEXEC) == 0) {
      found.push_back(name + " " + what);
    }
  }
  ::closedir(folder);
  return found;
}

// A listening socket, an accepted session, a client and a datagram socket: none of them is
// inherited by a program the process starts.
TEST_F(TcpLink, NoSocketIsInheritedByAStartedProgram) {
  Open();
  struct : IUdpClientNotify {
    void OnReceive(const char*, int, uint32_t, uint16_t) override {}
  } ignore;
  IUdpClient* udp = CreateUdpClient(&ignore, 0);
  ASSERT_NE(nullptr, udp);
  EXPECT_EQ(InheritableSockets(), std::vector<std::string>{});
  udp->Release();
}

TEST_F(TcpLink, ControlMessagesAreExchangedThenEachSendIsOneReceive) {
  Open();
  EXPECT_EQ(1, recorder_.connects());
  ASSERT_EQ(1u, server_.openings().size());
  EXPECT_EQ(7u, server_.openings()[0].first);
  EXPECT_EQ("hi", server_.openings()[0].second);
  EXPECT_EQ((std::pair<uint32_t, std::string>(8, "hi")), recorder_.replies()[0]);
  EXPECT_EQ(kLoopback, client_.load()->GetLocalIp());
  EXPECT_EQ(kLoopback, client_.load()->GetRemoteIp());

  // Sizes around the read chunk and the batch limits, an empty message and the cap itself.
  const std::vector<std::string> messages = {"",
                                             "x",
                                             std::string(1000, 'a'),
                                             std::string(64 * 1024 + 3, 'b'),
                                             std::string(1 << 20, 'c'),
                                             std::string(kMaxMessageLength, 'd')};
  for (const std::string& message : messages) ASSERT_TRUE(SendText(client_, message));
  ASSERT_TRUE(
      WaitUntil([&] { return recorder_.messageCount() >= messages.size(); }, kBulkWaitLimit));
  EXPECT_EQ(messages, recorder_.messages());
  EXPECT_TRUE(WaitUntil([this] { return client_.load()->HasPendingData() == 0; }, kBulkWaitLimit));
  EXPECT_FALSE(client_.load()->IsClosed());
}

TEST_F(TcpLink, MessagesFromManyThreadsArriveWholeAndInOrderPerThread) {
  Open();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        SendText(client_, std::to_string(t) + ":" + std::to_string(i) + std::string(i % 97, '.'));
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(recorder_.WaitForMessages(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const std::string& message : recorder_.messages()) {
    const int t = message[0] - '0';
    const std::string expected =
        std::to_string(t) + ":" + std::to_string(next[t]) + std::string(next[t] % 97, '.');
    ASSERT_EQ(expected, message);
    ++next[t];
  }
}

TEST_F(TcpLink, SendRefusesWhatWouldBreakTheFraming) {
  recorder_.SetOnConnect([this] {
    ITcpClient* client = Client();
    // Before the control message only a well-formed control message may go.
    EXPECT_FALSE(SendText(client, "plain"));
    EXPECT_FALSE(SendText(client, U32BE(1) + U32BE(9) + "short", true));
    EXPECT_FALSE(
        SendText(client, ControlMessage(1, std::string(kMaxControlBodyLength + 1, 'x')), true));
    EXPECT_FALSE(client->Send(nullptr, 8, true));
    EXPECT_FALSE(client->Send("x", -1, false));
    EXPECT_TRUE(SendText(client, ControlMessage(7, "hi"), true));
  });
  client_ = CreateTcpClient(&recorder_, "127.0.0.1", server_.port(), 0, "", 0, "", "");
  ASSERT_NE(nullptr, client_.load());
  ASSERT_TRUE(recorder_.WaitForReply());
  EXPECT_FALSE(SendText(client_, std::string(kMaxMessageLength + 1, 'x')));
  // A later control message travels as an ordinary one and arrives whole.
  const std::string late = ControlMessage(9, "later");
  EXPECT_TRUE(SendText(client_, late, true));
  ASSERT_TRUE(recorder_.WaitForMessages(1));
  EXPECT_EQ(late, recorder_.messages()[0]);
  EXPECT_EQ(1u, server_.openings().size());
}

TEST_F(TcpLink, RefusedReplyClosesTheConnection) {
  recorder_.replyResult = false;
  Open();
  EXPECT_TRUE(WaitUntil([this] { return client_.load()->IsClosed(); }));
  EXPECT_FALSE(SendText(client_, "after"));
  EXPECT_EQ(0, client_.load()->HasPendingData());
}

TEST_F(TcpLink, ReleaseFromAnotherThreadWaitsForTheRunningCallback) {
  Open();
  std::atomic<bool> inCallback{false};
  std::atomic<bool> releaseReturned{false};
  std::atomic<bool> callbackDone{false};
  std::atomic<int> callsAfterRelease{0};
  bool releaseSeenInCallback = true;
  recorder_.SetOnMessage([&](const std::string&) {
    if (releaseReturned) ++callsAfterRelease;
    if (!inCallback.exchange(true)) {
      releaseSeenInCallback = WaitUntil([&] { return releaseReturned.load(); }, kHoldMs);
      callbackDone = true;
    }
    return true;
  });
  // A stream of messages keeps callbacks coming while Release runs.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(SendText(client_, std::to_string(i)));
  ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }));
  bool callbackDoneAtReturn = false;
  std::thread releaser([&] {
    client_.load()->Release();
    callbackDoneAtReturn = callbackDone;
    releaseReturned = true;
  });
  releaser.join();
  client_ = nullptr;
  EXPECT_FALSE(releaseSeenInCallback);
  EXPECT_TRUE(callbackDoneAtReturn);
  // The server's session sees the close; the client reports nothing more.
  EXPECT_TRUE(WaitUntil([this] { return server_.LastSession()->IsClosed(); }));
  EXPECT_EQ(0, callsAfterRelease.load());
}

TEST_F(TcpLink, ReleaseInsideItsOwnCallbackReturnsAndClosesAfterIt) {
  Open();
  std::atomic<int> calls{0};
  std::atomic<bool> released{false};
  std::atomic<bool> returning{false};
  recorder_.SetOnMessage([&](const std::string&) {
    ++calls;
    if (!released.exchange(true)) {
      Client();
      client_.exchange(nullptr)->Release();
      returning = true;  // the last touch of the test's state
    }
    return true;
  });
  // The server sends the burst, so that no thread of the test touches the client while it frees
  // itself; none of the messages after the first is delivered.
  ITcpSession* session = server_.LastSession();
  for (int i = 0; i < 50; ++i) session->Send("m", 1, false);  // fails once the close is seen
  ASSERT_TRUE(WaitUntil([&] { return returning.load(); }));
  EXPECT_TRUE(WaitUntil([this] { return server_.LastSession()->IsClosed(); }));
  EXPECT_EQ(1, calls.load());
}

TEST(TcpClient, CreateRefusesUnusableArguments) {
  ClientRecorder recorder;
  const struct {
    const char* name;
    ITcpClientNotify* notify;
    std::string host;
    uint16_t port;
    int proxyType;
    std::string proxyHost;
    uint16_t proxyPort;
  } cases[] = {
      {"no notify", nullptr, "127.0.0.1", 1, 0, "", 0},
      {"empty host", &recorder, "", 1, 0, "", 0},
      {"port 0", &recorder, "127.0.0.1", 0, 0, "", 0},
      {"proxy type 4", &recorder, "127.0.0.1", 1, 4, "127.0.0.1", 1},
      {"proxy type -1", &recorder, "127.0.0.1", 1, -1, "127.0.0.1", 1},
      {"proxy without host", &recorder, "127.0.0.1", 1, kProxySocks5, "", 1},
      {"proxy without port", &recorder, "127.0.0.1", 1, kProxyHttp, "127.0.0.1", 0},
      {"header injection", &recorder, "h\r\nX: 1", 1, kProxyHttp, "127.0.0.1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, CreateTcpClient(c.notify, c.host, c.port, c.proxyType, c.proxyHost,
                                       c.proxyPort, "", ""));
  }
}

TEST(TcpClient, UnreachableHostClosesWithoutOnConnect) {
  uint16_t freePort = 0;
  {
    RawListener listener;  // closed again at once: nothing listens on the port
    ASSERT_TRUE(listener.ok());
    freePort = listener.port();
  }
  ClientRecorder recorder;
  ITcpClient* client = CreateTcpClient(&recorder, "127.0.0.1", freePort, 0, "", 0, "", "");
  ASSERT_NE(nullptr, client);
  EXPECT_TRUE(WaitUntil([client] { return client->IsClosed(); }));
  EXPECT_EQ(0, recorder.connects());
  EXPECT_FALSE(SendText(client, ControlMessage(1, ""), true));
  client->Release();
}

TEST(TcpClient, StalledProxyEndsAtTheOpenTimeOut) {
  velotrix::testing::ScopedManualClock clock;
  RawListener proxy;  // accepts, reads the greeting, never answers
  ASSERT_TRUE(proxy.ok());
  ClientRecorder recorder;
  TcpClientOptions options;
  options.openTimeoutMs = 50;
  ITcpClient* client = CreateTcpClientWithOptions(&recorder, "10.9.9.9", 5000, kProxySocks5,
                                                  "127.0.0.1", proxy.port(), "", "", options);
  ASSERT_NE(nullptr, client);
  RawSocket accepted = proxy.Accept();
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(std::string("\x05\x01\x00", 3), accepted.ReadExactly(3));
  clock.AdvanceMs(50);  // the time-out was set before the greeting went out
  EXPECT_TRUE(WaitUntil([client] { return client->IsClosed(); }));
  EXPECT_TRUE(accepted.WaitForClose());
  // Still opening: sending is not possible yet.
  EXPECT_FALSE(SendText(client, ControlMessage(1, ""), true));
  EXPECT_EQ(0, recorder.connects());
  client->Release();
}

// A raw peer plays the server, to break the rules the echo server keeps.
class TcpClientAgainstRawServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(listener_.ok()); }

  // Connects `recorder`'s client, accepts it, and reads its opening (eight zero bytes).
  ITcpClient* Open(ClientRecorder* recorder) {
    opening_ = nullptr;
    recorder->SetOnConnect([this] {
      WaitUntil([this] { return opening_.load() != nullptr; });
      SendText(opening_.load(), std::string(8, '\0'), true);
    });
    opening_ = CreateTcpClient(recorder, "127.0.0.1", listener_.port(), 0, "", 0, "", "");
    EXPECT_NE(nullptr, opening_.load());
    peer_ = listener_.Accept();
    EXPECT_EQ(std::string(8, '\0'), peer_.ReadExactly(8));
    return opening_;
  }

  std::atomic<ITcpClient*> opening_{nullptr};  // the client being opened, for its OnConnect
  RawListener listener_;
  RawSocket peer_;
};

TEST_F(TcpClientAgainstRawServer, PeerClosingMidMessageIsADisconnect) {
  ClientRecorder recorder;
  ITcpClient* client = Open(&recorder);
  ASSERT_TRUE(peer_.WriteAll(ControlMessage(0, "") + Framed("whole") + U32BE(100) + "part"));
  ASSERT_TRUE(recorder.WaitForMessages(1));
  peer_.Close();
  EXPECT_TRUE(WaitUntil([client] { return client->IsClosed(); }));
  EXPECT_EQ(std::vector<std::string>{"whole"}, recorder.messages());
  client->Release();
}

TEST_F(TcpClientAgainstRawServer, OpeningAnswerSplitAcrossWritesIsOneReply) {
  ClientRecorder recorder;
  ITcpClient* client = Open(&recorder);
  const std::string reply = ControlMessage(0x01020304, "body") + Framed("m");
  for (char byte : reply) ASSERT_TRUE(peer_.WriteAll(std::string(1, byte)));
  ASSERT_TRUE(recorder.WaitForMessages(1));
  ASSERT_EQ(1u, recorder.replies().size());
  EXPECT_EQ(0x01020304u, recorder.replies()[0].first);
  EXPECT_EQ("body", recorder.replies()[0].second);
  EXPECT_EQ("m", recorder.messages()[0]);
  client->Release();
}

// The messages of one read are followed by one OnReceiveEnd, whether they came in one write or a
// byte at a time; a read that completes no message tells no end.
TEST_F(TcpClientAgainstRawServer, EachReadsMessagesEndWithOneReadEnd) {
  ClientRecorder recorder;
  ITcpClient* client = Open(&recorder);
  ASSERT_TRUE(peer_.WriteAll(ControlMessage(0, "") + Framed("a") + Framed("b") + Framed("c")));
  ASSERT_TRUE(recorder.WaitForMessages(3));
  // Each next message is written once the one before it came.
  for (const char* text : {"d", "e"}) {
    const size_t before = recorder.messageCount();
    for (char byte : Framed(text)) ASSERT_TRUE(peer_.WriteAll(std::string(1, byte)));
    ASSERT_TRUE(recorder.WaitForMessages(before + 1));
  }
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<size_t> ends = recorder.readEnds();
    return !ends.empty() && ends.back() == 5;
  }));
  const std::vector<size_t> ends = recorder.readEnds();
  for (size_t at = 0; at < ends.size(); ++at) {
    EXPECT_GT(ends[at], at == 0 ? 0 : ends[at - 1]) << ::testing::PrintToString(ends);
  }
  for (const size_t count : {3u, 4u, 5u}) {
    EXPECT_NE(std::find(ends.begin(), ends.end(), count), ends.end())
        << count << " in " << ::testing::PrintToString(ends);
  }
  client->Release();
}

TEST_F(TcpClientAgainstRawServer, HostileLengthsCloseTheConnection) {
  const struct {
    const char* name;
    std::string bytes;
    size_t replies;
  } cases[] = {
      {"control body above the cap", U32BE(0) + U32BE(kMaxControlBodyLength + 1), 0},
      {"control body length all ones", U32BE(0) + U32BE(0xFFFFFFFF) + "x", 0},
      {"message above the cap", ControlMessage(0, "") + U32BE(kMaxMessageLength + 1), 1},
      {"message length all ones", ControlMessage(0, "") + U32BE(0xFFFFFFFF) + "xyz", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRecorder recorder;
    ITcpClient* client = Open(&recorder);
    ASSERT_TRUE(peer_.WriteAll(c.bytes));
    EXPECT_TRUE(WaitUntil([client] { return client->IsClosed(); }));
    EXPECT_TRUE(peer_.WaitForClose());
    EXPECT_EQ(c.replies, recorder.replies().size());
    EXPECT_TRUE(recorder.messages().empty());
    client->Release();
  }
}

TEST_F(TcpClientAgainstRawServer, ClearSendQueueDropsWholeMessagesOnly) {
  ClientRecorder recorder;
  ITcpClient* client = Open(&recorder);
  // The peer reads nothing yet, so once the kernel's buffers are full the messages wait here.
  const std::string filler(4096, 'f');
  int sent = 0;
  while (client->HasPendingData() < 200 && sent < 100000) {
    ASSERT_TRUE(SendText(client, std::to_string(sent++) + filler));
  }
  ASSERT_GE(client->HasPendingData(), 200);
  client->ClearSendQueue();
  ASSERT_TRUE(SendText(client, "last"));
  // What arrives is a prefix of the sequence, every message whole, then "last".
  int next = 0;
  for (;;) {
    const std::string header = peer_.ReadExactly(4);
    ASSERT_EQ(4u, header.size());
    const uint32_t length = (uint32_t{static_cast<uint8_t>(header[0])} << 24) |
                            (uint32_t{static_cast<uint8_t>(header[1])} << 16) |
                            (uint32_t{static_cast<uint8_t>(header[2])} << 8) |
                            uint32_t{static_cast<uint8_t>(header[3])};
    const std::string message = peer_.ReadExactly(length);
    if (message == "last") break;
    ASSERT_EQ(std::to_string(next) + filler, message);
    ++next;
  }
  EXPECT_LT(next, sent);
  EXPECT_TRUE(WaitUntil([client] { return client->HasPendingData() == 0; }));
  client->Release();
}

// A user that holds messages back while the library has many hears when it has written them all,
// and hears of the close without polling; a Release is not told.
TEST_F(TcpClientAgainstRawServer, TellsOfAnEmptySendQueueAndOfTheClose) {
  ClientRecorder recorder;
  ITcpClient* client = Open(&recorder);
  recorder.client = client;
  ASSERT_TRUE(peer_.WriteAll(ControlMessage(0, "")));
  ASSERT_TRUE(recorder.WaitForReply());
  // The peer reads nothing yet: once the kernel's buffers are full the messages wait here.
  const std::string filler(4096, 'f');
  int sent = 0;
  while (client->HasPendingData() < 100 && sent < 100000) {
    ASSERT_TRUE(SendText(client, std::to_string(sent++) + filler));
  }
  ASSERT_GE(client->HasPendingData(), 100);
  const int emptiesBefore = recorder.emptySendQueues;
  // Under load the queue may have emptied into the kernel's buffers before the count was taken:
  // one more message makes an empty queue follow the count either way.
  ASSERT_TRUE(SendText(client, std::to_string(sent++) + filler));
  for (int read = 0; read < sent; ++read) {
    const std::string header = peer_.ReadExactly(4);
    ASSERT_EQ(4u, header.size());
    const uint32_t length = (uint32_t{static_cast<uint8_t>(header[0])} << 24) |
                            (uint32_t{static_cast<uint8_t>(header[1])} << 16) |
                            (uint32_t{static_cast<uint8_t>(header[2])} << 8) |
                            uint32_t{static_cast<uint8_t>(header[3])};
    ASSERT_EQ(peer_.ReadExactly(length), std::to_string(read) + filler);
  }
  EXPECT_TRUE(WaitUntil([&] { return recorder.emptySendQueues > emptiesBefore; }));
  EXPECT_EQ(recorder.pendingWhenEmpty, 0);
  EXPECT_EQ(recorder.closes, 0);

  peer_.Close();
  EXPECT_TRUE(WaitUntil([&] { return recorder.closes == 1; }));
  EXPECT_TRUE(client->IsClosed());
  client->Release();
  EXPECT_EQ(recorder.closes, 1);

  ClientRecorder released;
  ITcpClient* other = Open(&released);
  other->Release();
  EXPECT_EQ(released.closes, 0);
}

TEST_F(TcpClientAgainstRawServer, ReleaseInsideOnConnectClosesOnceTheCallbackReturns) {
  ClientRecorder recorder;
  std::atomic<bool> returning{false};
  recorder.SetOnConnect([this, &returning] {
    WaitUntil([this] { return opening_.load() != nullptr; });
    opening_.load()->Release();
    returning = true;  // the last touch of the test's state
  });
  opening_ = CreateTcpClient(&recorder, "127.0.0.1", listener_.port(), 0, "", 0, "", "");
  ASSERT_NE(nullptr, opening_.load());
  peer_ = listener_.Accept();
  ASSERT_TRUE(peer_.ok());
  // The socket closes after the callback has returned: no opening, no reply, no message.
  EXPECT_TRUE(peer_.WaitForClose());
  EXPECT_TRUE(WaitUntil([&returning] { return returning.load(); }));
  EXPECT_EQ(1, recorder.connects());
  EXPECT_TRUE(recorder.replies().empty());
}

TEST(TcpServer, HostileOpeningsCloseTheSessionWithoutACallback) {
  EchoServer server;
  ASSERT_TRUE(server.ok());
  const std::string cases[] = {
      U32BE(13) + U32BE(kMaxControlBodyLength + 1),
      U32BE(13) + U32BE(0xFFFFFFFF) + "abcd",
  };
  for (const std::string& bytes : cases) {
    RawSocket peer = RawSocket::Connect(server.port());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.WriteAll(bytes));
    EXPECT_TRUE(peer.WaitForClose());
  }
  EXPECT_TRUE(server.openings().empty());
}

TEST(TcpServer, RefusedSessionIsClosed) {
  EchoServer server;
  ASSERT_TRUE(server.ok());
  server.acceptSessions = false;
  RawSocket peer = RawSocket::Connect(server.port());
  ASSERT_TRUE(peer.WriteAll(ControlMessage(13, "abcdef")));
  EXPECT_TRUE(peer.WaitForClose());
  ASSERT_EQ(1u, server.openings().size());
  EXPECT_EQ(13u, server.openings()[0].first);
}

TEST(TcpServer, CheckSessionsClosesConnectionsThatNeverOpen) {
  EchoServer server;
  ASSERT_TRUE(server.ok());
  RawSocket opening = RawSocket::Connect(server.port());
  RawSocket silent = RawSocket::Connect(server.port());
  ASSERT_TRUE(opening.ok() && silent.ok());
  // A full exchange on a third connection shows that the first two have been accepted.
  RawSocket probe = RawSocket::Connect(server.port());
  ASSERT_TRUE(probe.WriteAll(ControlMessage(1, "")));
  ASSERT_EQ(ControlMessage(2, ""), probe.ReadExactly(8));

  for (int i = 0; i < kOpeningCheckLimit; ++i) server.server()->CheckSessions();
  ASSERT_TRUE(opening.WriteAll(ControlMessage(5, "")));
  ASSERT_EQ(ControlMessage(6, ""), opening.ReadExactly(8));
  server.server()->CheckSessions();
  EXPECT_TRUE(silent.WaitForClose());
  // Sessions that opened are the user's, whatever the count.
  ASSERT_TRUE(opening.WriteAll(Framed("still here")));
  EXPECT_EQ(Framed("still here"), opening.ReadExactly(14));
}

// Records HasSession as seen from inside the accepting callback.
class SessionKeeper : public ITcpServerNotify {
 public:
  bool OnReceive(ITcpSession* session, uint32_t, const char*, int) override {
    hasSessionInCallback = server->HasSession(session);
    this->session = session;
    const std::string reply = ControlMessage(1, "");
    session->Send(reply.data(), static_cast<int>(reply.size()), true);
    return true;
  }
  ITcpServer* server = nullptr;
  std::atomic<ITcpSession*> session{nullptr};
  std::atomic<bool> hasSessionInCallback{false};
};

TEST(TcpServer, HasSessionKnowsOnlyItsOwnOpenUnreleasedSessions) {
  SessionKeeper keeper;
  uint16_t port = 0;
  keeper.server = CreateServerOnFreePort(&keeper, &port);
  ASSERT_NE(nullptr, keeper.server);
  RawSocket peer = RawSocket::Connect(port);
  ASSERT_TRUE(peer.WriteAll(ControlMessage(13, "")));
  ASSERT_EQ(ControlMessage(1, ""), peer.ReadExactly(8));
  EXPECT_TRUE(keeper.hasSessionInCallback);
  ITcpSession* session = keeper.session;
  EXPECT_TRUE(keeper.server->HasSession(session));
  EXPECT_FALSE(keeper.server->HasSession(reinterpret_cast<ITcpSession*>(&keeper)));
  EXPECT_FALSE(keeper.server->HasSession(nullptr));
  peer.Close();
  EXPECT_TRUE(WaitUntil([&] { return session->IsClosed(); }));
  EXPECT_FALSE(keeper.server->HasSession(session));
  session->Release();
  EXPECT_FALSE(keeper.server->HasSession(session));
  keeper.server->Release();
}

TEST(TcpServer, ReleaseClosesEverySessionLeft) {
  auto server = std::make_unique<EchoServer>();
  ASSERT_TRUE(server->ok());
  RawSocket first = RawSocket::Connect(server->port());
  RawSocket second = RawSocket::Connect(server->port());
  ASSERT_TRUE(first.WriteAll(ControlMessage(1, "")));
  ASSERT_EQ(ControlMessage(2, ""), first.ReadExactly(8));
  server->ReleaseServerFirst();  // the handed-out session is freed with it
  EXPECT_TRUE(first.WaitForClose());
  EXPECT_TRUE(second.WaitForClose());
}

// A session notify that can hold its first callback and release its session from inside.
class HoldingSessionNotify : public ITcpServerNotify, public ITcpSessionNotify {
 public:
  bool OnReceive(ITcpSession* session, uint32_t, const char*, int) override {
    this->session = session;
    session->SetNotify(this);
    const std::string reply = ControlMessage(1, "");
    session->Send(reply.data(), static_cast<int>(reply.size()), true);
    return true;
  }
  bool OnReceive(const char*, int) override {
    ++calls;
    if (releaseReturned) ++callsAfterRelease;
    if (releaseInside && !inCallback.exchange(true)) {
      session.load()->Release();
      return true;
    }
    if (!releaseInside && !inCallback.exchange(true)) {
      releaseSeenInCallback = WaitUntil([this] { return releaseReturned.load(); }, kHoldMs);
      callbackDone = true;
    }
    return true;
  }

  bool releaseInside = false;
  std::atomic<ITcpSession*> session{nullptr};
  std::atomic<bool> inCallback{false};
  std::atomic<bool> releaseReturned{false};
  std::atomic<bool> callbackDone{false};
  std::atomic<bool> releaseSeenInCallback{true};
  std::atomic<int> calls{0};
  std::atomic<int> callsAfterRelease{0};
};

class TcpSessionRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = CreateServerOnFreePort(&notify_, &port_);
    ASSERT_NE(nullptr, server_);
    peer_ = RawSocket::Connect(port_);
    ASSERT_TRUE(peer_.WriteAll(ControlMessage(13, "")));
    ASSERT_EQ(ControlMessage(1, ""), peer_.ReadExactly(8));
  }
  void TearDown() override { server_->Release(); }

  std::string Burst() {
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += Framed(std::to_string(i));
    return burst;
  }

  HoldingSessionNotify notify_;
  ITcpServer* server_ = nullptr;
  uint16_t port_ = 0;
  RawSocket peer_;
};

TEST_F(TcpSessionRelease, FromAnotherThreadWaitsForTheRunningCallback) {
  ASSERT_TRUE(peer_.WriteAll(Burst()));
  ASSERT_TRUE(WaitUntil([this] { return notify_.inCallback.load(); }));
  bool callbackDoneAtReturn = false;
  std::thread releaser([this, &callbackDoneAtReturn] {
    notify_.session.load()->Release();
    callbackDoneAtReturn = notify_.callbackDone;
    notify_.releaseReturned = true;
  });
  releaser.join();
  EXPECT_FALSE(notify_.releaseSeenInCallback);
  EXPECT_TRUE(callbackDoneAtReturn);
  EXPECT_TRUE(peer_.WaitForClose());
  EXPECT_EQ(0, notify_.callsAfterRelease.load());
}

TEST_F(TcpSessionRelease, FromInsideItsCallbackStopsDeliveryAndCloses) {
  notify_.releaseInside = true;
  ASSERT_TRUE(peer_.WriteAll(Burst()));
  EXPECT_TRUE(peer_.WaitForClose());
  EXPECT_EQ(1, notify_.calls.load());
}

}  // namespace
}  // namespace sockyard::testing
