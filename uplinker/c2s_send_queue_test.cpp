#include "c2s_send_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/pbGenerated/testing/hex_test_util.h"
#include "uplinker/c2s_commands.h"

namespace velotrix {
namespace {

constexpr char kQueueKey[] = "0123456789abcdefghijklmnopqrstuv";

// A connection whose answer to each send the test chooses; it keeps what it was handed. With
// `useTurn` it also lets frames go in the order a real connection does.
class QueueLink final : public C2SLink {
 public:
  SendResult SendRaw(const char*, int, bool) override { return SendResult::kSent; }
  SendResult SendFrame(const char* data, int length, uint64_t loginOf) override {
    if (onSend) onSend();
    SendResult sent = result;
    if (useTurn && sent == SendResult::kSent) {
      switch (turn.Check(loginOf)) {
        case LoginTurn::Verdict::kStale:
          return SendResult::kStale;
        case LoginTurn::Verdict::kWait:
          return SendResult::kConnectionDown;
        case LoginTurn::Verdict::kGo:
          turn.MarkSent(loginOf);
          break;
      }
    }
    if (sent == SendResult::kSent) frames.emplace_back(data, length);
    return sent;
  }
  uint32_t GetLocalIp() override { return 0; }
  bool OnTcpReady() override { return true; }
  void OnLoginAnswered() override {}

  SendResult result = SendResult::kSent;
  std::function<void()> onSend;
  std::vector<std::string> frames;
  bool useTurn = false;
  LoginTurn turn;
};

class SendQueue : public ::testing::Test {
 protected:
  // The "cmd" of each frame sent so far.
  std::vector<std::string> SentCmds() {
    std::vector<std::string> cmds;
    for (const std::string& frame : link_.frames) {
      cmds.push_back(DecodeFrame(frame.data(), frame.size(), key_).GetCmd());
    }
    return cmds;
  }

  void Push(const std::string& cmd) { queue_.PushPacket(C2SPacket("IM", cmd, 7, 7)); }

  static std::string LoginRequest(const std::string& user) {
    msg::ui::Login login;
    login.set_username(user);
    login.set_userpass("secret");
    return pb::Serialize(login);
  }

  void SendAll() {
    while (queue_.SendNext() != C2SSendQueue::Outcome::kEmpty) {
    }
  }

  const FrameKey key_ = *FrameKey::FromText(kQueueKey);
  QueueLink link_;
  C2SSendQueue queue_{&link_, nullptr, key_};
};

TEST_F(SendQueue, EmptyQueueSendsNothing) {
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kEmpty);
  EXPECT_TRUE(link_.frames.empty());
}

TEST_F(SendQueue, PacketsLeaveInOrderAsScrambledFrames) {
  Push("A");
  queue_.PushRequest(C2S_FETCH_FRIEND_LIST, "");
  Push("C");
  SendAll();
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"A", "FETCH_FRIEND_LIST", "C"}));
  // Scrambled on the wire: the text is not there in the clear.
  EXPECT_EQ(link_.frames[0].find("<cmd=A>"), std::string::npos);
}

TEST_F(SendQueue, IndexWithoutBuilderIsTheEmptyFrame) {
  for (int command : {2, 51, 88, 98, -1}) {
    SCOPED_TRACE(command);
    link_.frames.clear();
    queue_.PushRequest(command, "payload");
    EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kSent);
    ASSERT_EQ(link_.frames.size(), 1u);
    EXPECT_EQ(pb::test_util::ToHex(link_.frames[0]), "00 00 00 01 00");
  }
}

TEST_F(SendQueue, PacketOfADroppedConnectionWaitsFirstInLine) {
  Push("A");
  Push("B");
  link_.result = SendResult::kConnectionDown;
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kKept);
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kKept);
  EXPECT_EQ(queue_.Count(), 2u);
  link_.result = SendResult::kSent;
  SendAll();
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(SendQueue, LoginOfANewConnectionGoesBeforeWhatWaited) {
  Push("MESSAGE");
  link_.result = SendResult::kConnectionDown;
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kKept);
  queue_.PushSessionLogin(LoginRequest("alice"), 1);
  link_.result = SendResult::kSent;
  SendAll();
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"LOGIN", "MESSAGE"}));
}

TEST_F(SendQueue, OnlyTheNewestConnectionsLoginIsSent) {
  queue_.PushSessionLogin(LoginRequest("first"), 1);
  Push("MESSAGE");
  queue_.PushSessionLogin(LoginRequest("second"), 2);
  SendAll();
  ASSERT_EQ(SentCmds(), (std::vector<std::string>{"LOGIN", "MESSAGE"}));
  EXPECT_EQ(DecodeFrame(link_.frames[0].data(), link_.frames[0].size(), key_).GetString("username"),
            "second");
}

TEST_F(SendQueue, LoginThatFailedMeetsANewerOne) {
  queue_.PushSessionLogin(LoginRequest("first"), 1);
  Push("MESSAGE");
  // The connection drops while the first login is being sent, and the next one becomes ready
  // before the send returns: the first login is not needed any more.
  link_.result = SendResult::kConnectionDown;
  link_.onSend = [this] {
    link_.onSend = nullptr;
    queue_.PushSessionLogin(LoginRequest("second"), 2);
  };
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kDropped);
  link_.result = SendResult::kSent;
  SendAll();
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"LOGIN", "MESSAGE"}));

  // A packet that failed goes behind the newer login, not before it.
  link_.frames.clear();
  Push("CHAT");
  link_.result = SendResult::kConnectionDown;
  link_.onSend = [this] {
    link_.onSend = nullptr;
    queue_.PushSessionLogin(LoginRequest("third"), 3);
  };
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kKept);
  link_.result = SendResult::kSent;
  SendAll();
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"LOGIN", "CHAT"}));
}

TEST_F(SendQueue, FrameTakenJustBeforeANewConnectionWaitsForItsLogin) {
  link_.useTurn = true;
  link_.turn.MarkOpened();
  queue_.PushSessionLogin(LoginRequest("first"), link_.turn.MarkReady());
  SendAll();
  // The connection drops; a chat waits. The next connection answers its opening while the worker
  // holds the chat between taking it off the queue and sending it.
  link_.turn.Reset();
  Push("MESSAGE");
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kKept);
  link_.onSend = [this] {
    link_.onSend = nullptr;
    link_.turn.MarkOpened();
    queue_.PushSessionLogin(LoginRequest("second"), link_.turn.MarkReady());
  };
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kKept);
  SendAll();
  ASSERT_EQ(SentCmds(), (std::vector<std::string>{"LOGIN", "LOGIN", "MESSAGE"}));
  EXPECT_EQ(DecodeFrame(link_.frames[1].data(), link_.frames[1].size(), key_).GetString("username"),
            "second");
}

TEST(LoginTurn, FramesGoOnlyAfterTheLoginOfTheirConnection) {
  LoginTurn turn;
  using V = LoginTurn::Verdict;
  EXPECT_EQ(turn.Check(0), V::kWait);  // no connection yet
  turn.MarkOpened();
  EXPECT_EQ(turn.Check(0), V::kWait);  // opened, not answered
  const uint64_t first = turn.MarkReady();
  EXPECT_EQ(turn.Check(0), V::kWait);  // answered, login not sent
  EXPECT_EQ(turn.Check(first), V::kGo);
  turn.MarkSent(first);
  EXPECT_EQ(turn.Check(0), V::kGo);

  // Lost; an answer delivered late by a client without an opening readies nothing.
  turn.Reset();
  const uint64_t late = turn.MarkReady();
  EXPECT_EQ(turn.Check(late), V::kWait);
  EXPECT_EQ(turn.Check(first), V::kStale);
  turn.MarkOpened();
  const uint64_t second = turn.MarkReady();
  EXPECT_EQ(turn.Check(late), V::kStale);
  EXPECT_EQ(turn.Check(0), V::kWait);
  EXPECT_EQ(turn.Check(second), V::kGo);
  turn.MarkSent(second);
  EXPECT_EQ(turn.Check(0), V::kGo);
}

TEST_F(SendQueue, RefusedPacketIsDroppedAndTheNextGoes) {
  Push("HUGE");
  Push("B");
  link_.result = SendResult::kRefused;
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kDropped);
  link_.result = SendResult::kSent;
  SendAll();
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"B"}));
}

TEST_F(SendQueue, ClearDuringASendIsNotUndone) {
  Push("A");
  Push("B");
  link_.result = SendResult::kConnectionDown;
  link_.onSend = [this] { queue_.Clear(); };
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kDropped);
  EXPECT_EQ(queue_.Count(), 0u);
  link_.onSend = nullptr;
  Push("AFTER");
  link_.result = SendResult::kSent;
  SendAll();
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"AFTER"}));
}

TEST_F(SendQueue, ShutDownQueueTakesNothing) {
  Push("A");
  queue_.Shutdown();
  Push("B");
  queue_.PushRequest(C2S_FETCH_FRIEND_LIST, "");
  queue_.PushSessionLogin(LoginRequest("alice"), 1);
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kEmpty);
}

TEST_F(SendQueue, EachThreadsPacketsKeepTheirOrder) {
  constexpr int kPerThread = 200;
  auto pusher = [this](char name) {
  // g++ 12 at -O3 warns on text + a temporary string: a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < kPerThread; ++i) Push(std::string(1, name) + std::to_string(i));
#pragma GCC diagnostic pop
  };
  std::thread a(pusher, 'a');
  std::thread b(pusher, 'b');
  a.join();
  b.join();
  SendAll();
  int nextA = 0;
  int nextB = 0;
  for (const std::string& cmd : SentCmds()) {
    int& next = cmd[0] == 'a' ? nextA : nextB;
    EXPECT_EQ(cmd.substr(1), std::to_string(next));
    ++next;
  }
  EXPECT_EQ(nextA, kPerThread);
  EXPECT_EQ(nextB, kPerThread);
}

// A wait of 0 ms only looks whether the worker was signalled, and consumes the signal.
TEST_F(SendQueue, EveryPushSignalsTheWorkerOnceUntilItsNextWait) {
  const struct {
    const char* what;
    std::function<void()> act;
    bool signalled;
  } kCases[] = {
      {"nothing", [] {}, false},
      {"PushPacket", [this] { Push("A"); }, true},
      {"PushRequest", [this] { queue_.PushRequest(C2S_FETCH_FRIEND_LIST, ""); }, true},
      {"PushSessionLogin", [this] { queue_.PushSessionLogin(LoginRequest("alice"), 1); }, true},
      {"two pushes", [this] { Push("A"), Push("B"); }, true},
      {"Wake", [this] { queue_.Wake(); }, true},
      {"SendNext", [this] { queue_.SendNext(); }, false},
      {"Clear", [this] { queue_.Clear(); }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_EQ(queue_.WaitForPush(0), c.signalled);
    EXPECT_FALSE(queue_.WaitForPush(0));
  }
  queue_.Shutdown();
  Push("after the end");
  EXPECT_FALSE(queue_.WaitForPush(0));
}

}  // namespace
}  // namespace velotrix
