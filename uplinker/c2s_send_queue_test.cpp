#include "c2s_send_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/pbGenerated/testing/hex_test_util.h"
#include "public/text_join.h"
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
    if (sent == SendResult::kSent) {
      frames.emplace_back(data, length);
      wire.emplace_back(data, length);
    }
    return sent;
  }
  SendResult SendFrameNow(const char* data, int length) override {
    if (onSendNow) onSendNow();
    if (sendNowResult == SendResult::kSent) {
      framesNow.emplace_back(data, length);
      wire.emplace_back(data, length);
    }
    return sendNowResult;
  }
  uint32_t GetLocalIp() override { return 0; }
  bool OnTcpReady() override { return true; }
  void OnLoginAnswered() override {}
  void OnLoginAccepted() override {}
  void OnClientClosed() override {}
  void OnClientSendQueueEmpty() override {}

  SendResult result = SendResult::kSent;
  std::function<void()> onSend;
  std::vector<std::string> frames;
  // What SendFrameNow answers; by default the frame is left to the worker.
  SendResult sendNowResult = SendResult::kConnectionDown;
  std::function<void()> onSendNow;
  std::vector<std::string> framesNow;  // taken by SendFrameNow
  std::vector<std::string> wire;       // taken either way, in order
  bool useTurn = false;
  LoginTurn turn;
};

class SendQueue : public ::testing::Test {
 protected:
  // The "cmd" of each frame sent so far by the worker (or, with `now`, from the pushing thread).
  std::vector<std::string> SentCmds(bool now = false) {
    std::vector<std::string> cmds;
    for (const std::string& frame : now ? link_.framesNow : link_.frames) {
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
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kWaitsForLink);
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kWaitsForLink);
  EXPECT_EQ(queue_.Count(), 2u);
  link_.result = SendResult::kSent;
  SendAll();
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"A", "B"}));
}

// While the library holds its bound of frames, the packet in hand stays first in line and the ones
// pushed meanwhile queue behind it; once the library has room they all go, in order, none lost.
TEST_F(SendQueue, PacketsBeyondTheLibrarysBoundWaitInOrder) {
  Push("A");
  Push("B");
  Push("C");
  int sends = 0;
  link_.onSend = [&] { link_.result = ++sends >= 2 ? SendResult::kBusy : SendResult::kSent; };
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kSent);
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kFull);
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kFull);
  Push("D");
  EXPECT_EQ(queue_.Count(), 3u);
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"A"}));
  link_.onSend = nullptr;
  link_.result = SendResult::kSent;
  SendAll();
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(SendQueue, LoginOfANewConnectionGoesBeforeWhatWaited) {
  Push("MESSAGE");
  link_.result = SendResult::kConnectionDown;
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kWaitsForLink);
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
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kWaitsForLink);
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
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kWaitsForLink);
  link_.onSend = [this] {
    link_.onSend = nullptr;
    link_.turn.MarkOpened();
    queue_.PushSessionLogin(LoginRequest("second"), link_.turn.MarkReady());
  };
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kWaitsForLink);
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

// The user's messages outlive a Clear (a log-out): held in order, the one under way at the Clear
// before those that waited behind it. One typed meanwhile is held behind them: resumed, they go
// before it (other packets queued meanwhile go first); given up with their notices, it goes
// alone. A refused one is told at once.
TEST_F(SendQueue, UsersMessagesAreHeldByClearAndOneTypedMeanwhileGoesBehindThem) {
  const auto pushMessage = [this](const std::string& text) {
    queue_.PushUserMessage(C2S_MESSAGE, pb::Serialize([&] {
                             msg::ui::Message message;
                             message.set_msg(text);
                             return message;
                           }()),
                           UnsentNotice{1006, text});
  };
  const auto sentTexts = [this] {
    std::vector<std::string> texts;
    for (const std::string& frame : link_.frames) {
      texts.push_back(DecodeFrame(frame.data(), frame.size(), key_).GetString("msg"));
    }
    return texts;
  };
  for (const bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "dropped");
    link_.frames.clear();
    pushMessage("under way");
    Push("OTHER");
    pushMessage("waiting");
    // The connection goes down while the first is handed over, and the queue is cleared then.
    link_.result = SendResult::kConnectionDown;
    link_.onSend = [this] { queue_.Clear(); };
    EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kDropped);
    link_.onSend = nullptr;
    EXPECT_EQ(queue_.Count(), 0u);
    EXPECT_EQ(queue_.HeldCount(), 2u);
    link_.result = SendResult::kSent;
    link_.sendNowResult = SendResult::kSent;  // a connection that would take it at once
    pushMessage("typed after");
    EXPECT_EQ(link_.framesNow, std::vector<std::string>{});
    EXPECT_EQ(queue_.HeldCount(), 3u);
    link_.sendNowResult = SendResult::kConnectionDown;
    Push("AFTER");
    if (resume) {
      queue_.ResumeHeld();
      SendAll();
      EXPECT_EQ(sentTexts(), (std::vector<std::string>{"", "under way", "waiting", "typed after"}));
    } else {
      const std::vector<UnsentNotice> dropped = queue_.DropHeld();
      ASSERT_EQ(dropped.size(), 2u);
      EXPECT_EQ(dropped[0].data, "under way");
      EXPECT_EQ(dropped[1].data, "waiting");
      SendAll();
      EXPECT_EQ(sentTexts(), (std::vector<std::string>{"", "typed after"}));
    }
    EXPECT_EQ(queue_.HeldCount(), 0u);
  }
  // One the library refuses can never go: its notice is kept for the connection to tell.
  pushMessage("too long");
  link_.result = SendResult::kRefused;
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kDropped);
  const std::vector<UnsentNotice> refused = queue_.TakeDropped();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].data, "too long");
  EXPECT_TRUE(queue_.TakeDropped().empty());
}

// Every message of the user's is named until the connection has it: queued while the link is
// down, under way (it may come back), held by a Clear and typed behind the held ones; those
// written and other packets never.
TEST_F(SendQueue, UnsentNoticesNameEachMessageUntilTheConnectionHasIt) {
  const auto pushMessage = [this](const std::string& text) {
    queue_.PushUserMessage(C2S_MESSAGE, std::string(), UnsentNotice{1006, text});
  };
  const auto unsent = [this] {
    std::vector<std::string> texts;
    for (const UnsentNotice& notice : queue_.UnsentNotices()) texts.push_back(notice.data);
    return texts;
  };
  using Texts = std::vector<std::string>;
  pushMessage("first");  // the link is down
  Push("OTHER");
  pushMessage("second");
  EXPECT_EQ(unsent(), (Texts{"first", "second"}));
  Texts duringSend;
  link_.onSend = [&] { duringSend = unsent(); };
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kSent);
  EXPECT_EQ(duringSend, (Texts{"first", "second"}));
  link_.onSend = nullptr;
  EXPECT_EQ(unsent(), Texts{"second"});

  queue_.Clear();
  pushMessage("typed after");
  EXPECT_EQ(unsent(), (Texts{"second", "typed after"}));
  queue_.ResumeHeld();
  EXPECT_EQ(unsent(), (Texts{"second", "typed after"}));
  SendAll();
  EXPECT_EQ(unsent(), Texts{});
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
    for (int i = 0; i < kPerThread; ++i) Push(JoinText(name, i));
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

// A wait whose deadline has passed only looks whether the worker was signalled, and consumes the
// signal.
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
    EXPECT_EQ(queue_.WaitUntil(0), c.signalled);
    EXPECT_FALSE(queue_.WaitUntil(0));
  }
  queue_.Shutdown();
  Push("after the end");
  EXPECT_FALSE(queue_.WaitUntil(0));
}

// A packet pushed while nothing waits leaves from the pushing thread, and the worker is not
// woken for it.
TEST_F(SendQueue, PacketGoesFromThePushersThreadWhileNothingWaits) {
  link_.sendNowResult = SendResult::kSent;
  Push("A");
  Push("B");
  EXPECT_EQ(SentCmds(/*now=*/true), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(queue_.Count(), 0u);
  EXPECT_FALSE(queue_.WaitUntil(0));
  EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kEmpty);
}

// What the connection cannot take at once waits first in line for the worker, which is woken; a
// frame it refuses is dropped.
TEST_F(SendQueue, PacketNotTakenAtOnceIsLeftToTheWorker) {
  const struct {
    SendResult answer;
    size_t queued;
  } kCases[] = {
      {SendResult::kConnectionDown, 1},
      {SendResult::kBusy, 1},
      {SendResult::kRefused, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    link_.frames.clear();
    link_.sendNowResult = c.answer;
    Push("A");
    EXPECT_EQ(queue_.Count(), c.queued);
    EXPECT_EQ(queue_.WaitUntil(0), c.queued > 0);
    SendAll();
    EXPECT_EQ(SentCmds().size(), c.queued);
  }
}

// Once a packet waits, the ones pushed after it wait behind it even when the connection would
// take them at once.
TEST_F(SendQueue, PacketsBehindAWaitingOneKeepTheirTurn) {
  Push("A");  // left to the worker
  link_.sendNowResult = SendResult::kSent;
  Push("B");
  EXPECT_TRUE(link_.framesNow.empty());
  SendAll();
  Push("C");  // nothing waits any more
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(SentCmds(/*now=*/true), (std::vector<std::string>{"C"}));
}

// A packet pushed while another is being handed over from a pushing thread waits for it, and is
// sent by the worker once that send ends; a Clear during that send drops the packet in hand.
TEST_F(SendQueue, PushDuringAPushersSendWaitsForIt) {
  link_.sendNowResult = SendResult::kSent;
  bool pushed = false;
  link_.onSendNow = [&] {
    if (std::exchange(pushed, true)) return;
    Push("B");
    EXPECT_EQ(queue_.SendNext(), C2SSendQueue::Outcome::kEmpty);  // A is still under way
  };
  Push("A");
  EXPECT_TRUE(queue_.WaitUntil(0));
  SendAll();
  EXPECT_EQ(SentCmds(/*now=*/true), (std::vector<std::string>{"A"}));
  EXPECT_EQ(SentCmds(), (std::vector<std::string>{"B"}));

  link_.sendNowResult = SendResult::kConnectionDown;
  link_.onSendNow = [this] { queue_.Clear(); };
  Push("C");
  EXPECT_EQ(queue_.Count(), 0u);
}

// Pushers and the worker at once: one frame is handed over at a time, each thread's packets
// leave in their order, and every packet leaves once.
TEST_F(SendQueue, PushersAndTheWorkerHandOverOneFrameAtATime) {
  constexpr int kPerThread = 2000;
  std::atomic<int> handing{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  auto enter = [&] {
    if (handing.fetch_add(1) != 0) overlapped = true;
    // Every third frame is refused at once for a while, so the worker takes part.
    link_.sendNowResult = calls.fetch_add(1) % 3 == 0 ? SendResult::kBusy : SendResult::kSent;
    handing.fetch_sub(1);
  };
  link_.onSendNow = enter;
  link_.onSend = [&] {
    if (handing.fetch_add(1) != 0) overlapped = true;
    handing.fetch_sub(1);
  };
  std::atomic<bool> pushing{true};
  std::thread worker([&] {
    while (pushing || queue_.Count() > 0) {
      queue_.WaitUntil(platform::MonotonicMicros() + 1000);
      SendAll();
    }
  });
  auto pusher = [this](char name) {
    for (int i = 0; i < kPerThread; ++i) Push(JoinText(name, i));
  };
  std::thread a(pusher, 'a');
  std::thread b(pusher, 'b');
  a.join();
  b.join();
  pushing = false;
  worker.join();
  EXPECT_FALSE(overlapped);
  std::map<char, int> next{{'a', 0}, {'b', 0}};
  for (const std::string& frame : link_.wire) {
    const std::string cmd = DecodeFrame(frame.data(), frame.size(), key_).GetCmd();
    EXPECT_EQ(cmd.substr(1), std::to_string(next[cmd[0]])) << cmd;
    ++next[cmd[0]];
  }
  EXPECT_EQ(next['a'], kPerThread);
  EXPECT_EQ(next['b'], kPerThread);
}

}  // namespace
}  // namespace velotrix
