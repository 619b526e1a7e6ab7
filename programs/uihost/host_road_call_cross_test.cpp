// velotrix-host's calls on each route (direct, and kept apart by velotrix-server's --relay-route
// on the UDP or TCP relay) when the way to the server or the order of the offers goes wrong: both
// users call each other at once (one offer rings, the smaller user id's, and the call connects),
// and the server is killed while a call rings (the answer is refused at once) or right after it
// was answered (both sides end it by the stall rule, once, unless its media already flow peer to
// peer). Real time is waited for, with
// generous limits: a TCP relay route is reached only after the client gave the unanswered UDP
// relay its 30 s, and a call whose peer is never heard gets the default minute.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ios>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_road.h"

// A namespace of its own: the road test files of a binary may be compiled as one unit.
namespace velotrix::road::call_cross {
namespace {

// A call is up once both sides hear audio: past the client's 30 s on an unanswered UDP relay on
// the TCP route, with room for a loaded machine.
constexpr milliseconds kCallUpWait{120000};
// A call never heard ends after the default minute of the stall rule and a timer second; the rest
// is room for a loaded machine.
constexpr milliseconds kNeverHeardEndWait{60000 + 30000};

struct Route {
  const char* name;       // the test's name suffix
  const char* transport;  // --relay-route; empty for the direct route
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

constexpr Route kRoutes[] = {{"Direct", ""}, {"UdpRelay", "udp"}, {"TcpRelay", "tcp"}};

class HostCallRoad : public HostRoad, public ::testing::WithParamInterface<Route> {
 protected:
  // velotrix-server on the route, then alice and bob logged in.
  void StartOnRoute() {
    const std::string transport = GetParam().transport;
    if (transport.empty()) {
      StartServer({}, /*relay=*/true);
    } else {
      StartServer({}, /*relay=*/false, {}, {"--relay-route", transport});
    }
    alice_ = StartHost("alice");
    bob_ = StartHost("bob");
    ASSERT_TRUE(alice_ && bob_);
    LogInAliceAndBob(*alice_, *bob_);
  }

  // Reads both hosts until either has shown a line starting with `prefix`.
  Host* WaitForEither(const std::string& prefix, milliseconds timeout) {
    return road::WaitForEither(*alice_, *bob_, prefix, timeout);
  }

  // Alice (1001) and bob (1002) call each other, one `gap` after the other (`aliceFirst`: she
  // does first), and both then answer. Exactly one offer rings, and no hang-up is shown for the
  // offer that yields; the call connects with audio and ends once on each side.
  void BothCallAtOnce(bool aliceFirst) {
    for (int gapMs : {0, 50, 300}) {
      SCOPED_TRACE(::testing::Message() << "gap " << gapMs << " ms");
      ASSERT_NO_FATAL_FAILURE(StartOnRoute());
      Host& first = aliceFirst ? *alice_ : *bob_;
      Host& second = aliceFirst ? *bob_ : *alice_;
      first.Command(aliceFirst ? "call 1002 audio" : "call 1001 audio");
      std::this_thread::sleep_for(milliseconds(gapMs));
      second.Command(aliceFirst ? "call 1001 audio" : "call 1002 audio");

      Host* callee = WaitForEither("  call from ", kWait);
      ASSERT_NE(callee, nullptr) << alice_->Seen() << bob_->Seen();
      Host* caller = callee == alice_.get() ? bob_.get() : alice_.get();
      const std::string calleeId = callee == alice_.get() ? "1001" : "1002";
      const std::string callerId = callee == alice_.get() ? "1002" : "1001";
      callee->Command("answer " + callerId);
      caller->Command("answer " + calleeId);
      ASSERT_TRUE(
          caller->WaitFor("  call " + calleeId + ": audio playing", kCallUpWait).has_value());
      ASSERT_TRUE(
          callee->WaitFor("  call " + callerId + ": audio playing", kCallUpWait).has_value());
      caller->Command("hangup " + calleeId);
      ASSERT_TRUE(callee->WaitFor("UICODE_AUDIO_CALL_HANGUP \"" + callerId + "\"").has_value());
      ASSERT_TRUE(caller->WaitFor("  call " + calleeId + " ended after").has_value());
      ASSERT_TRUE(callee->WaitFor("  call " + callerId + " ended after").has_value());
      caller->Quit();
      callee->Quit();

      // One ring in all, and the caller never rang: it answered nothing.
      EXPECT_EQ(callee->TimedLines("  call from ").size(), 1u) << callee->Seen();
      EXPECT_EQ(caller->TimedLines("  call from ").size(), 0u) << caller->Seen();
      EXPECT_EQ(caller->TimedLines("error: answer: no call from " + calleeId).size(), 1u)
          << caller->Seen();
      // Which offer rang is the blackboard's to settle: the smaller id's when both offers went
      // out, the other's when it was shown before the callee's own call reached its Switch (that
      // call then never leaves); either way one rang, and the caller never did.
      for (Host* host : {alice_.get(), bob_.get()}) {
        // Only the caller's hang-up, on the other side; one end and nothing that went wrong but
        // the refused answer, and a call placed while the other's rang.
        EXPECT_EQ(host->TimedLines("UICODE_AUDIO_CALL_HANGUP").size(), host == callee ? 1u : 0u)
            << host->Seen();
        EXPECT_EQ(host->TimedLines("  call ").size() - host->TimedLines("  call from ").size(), 2u)
            << host->Seen();  // "audio playing" and "ended after"
        for (const auto& [time, line] : host->TimedLines("error: ")) {
          EXPECT_TRUE(line.starts_with("error: answer: no call from ") ||
                      line.find(" is under way") != std::string::npos)
              << line;
        }
      }
      alice_.reset();
      bob_.reset();
      server_->KillNow();
      server_.reset();
    }
  }

  std::unique_ptr<Host> alice_;
  std::unique_ptr<Host> bob_;
};

TEST_P(HostCallRoad, BothCallAtOnceAliceFirstAndOneCallConnects) { BothCallAtOnce(true); }

TEST_P(HostCallRoad, BothCallAtOnceBobFirstAndOneCallConnects) { BothCallAtOnce(false); }

// The server is killed while alice's call rings on bob's side and her file waits for his answer:
// once his host has seen the link go, his answers are refused at once (they would reach nobody),
// while his refusals end the offers here.
TEST_P(HostCallRoad, AnswerWhileTheServerIsGoneIsRefusedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartOnRoute());
  alice_->Command("call 1002 audio");
  ASSERT_TRUE(bob_->WaitFor("  call from 1001 (audio)").has_value());
  const std::string source = home_.Join("offer.bin");
  std::ofstream(source, std::ios::binary) << std::string(4096, 'o');
  alice_->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(bob_->WaitFor("UICODE_FILE_REQUEST"));
  ASSERT_FALSE(channel.empty());

  server_->KillNow();
  const std::string down = ": the connection to the server is down (try again once it is back)";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (bob_->Run("answer 9999") != std::vector<std::string>{"error: answer" + down}) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << bob_->Seen();
    std::this_thread::sleep_for(milliseconds(100));
  }
  // The link's own line ("connection: lost") comes when the host next looks at it, and the login's
  // counts once its fetches ended or fell silent (a slow build: after the kill): either may be
  // among these commands' lines.
  const auto run = [&](const std::string& line) {
    std::vector<std::string> printed = bob_->Run(line);
    std::erase_if(printed, [](const std::string& l) {
      return l.starts_with("connection: ") || l.starts_with("login: no end came ") ||
             l.starts_with("  unread ");
    });
    return printed;
  };
  EXPECT_EQ(run("answer 1001"), std::vector<std::string>{"error: answer" + down});
  EXPECT_EQ(run("accept 1001 " + channel + " " + home_.Join("in.bin")),
            std::vector<std::string>{"error: accept" + down});
  EXPECT_EQ(run("decline 1001"), std::vector<std::string>{"  declined the call of 1001"});
  EXPECT_TRUE(ErrorsIn(bob_->Run("reject 1001 " + channel)).empty());
  EXPECT_EQ(bob_->Quit(), 1);  // the refused answers
  alice_->Quit();
}

// The server is killed right after bob's answer reached alice. A call whose media do not flow
// yet (any relay route, and the direct route while it is being found) is never heard again, and
// both sides end it by the stall rule, each with one end. On the direct route the media may
// already flow peer to peer, on one side or both: that call rightly goes on past the stall limit,
// and each side's own hang-up ends it once.
TEST_P(HostCallRoad, CallAnsweredAsTheServerGoesEndsOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(StartOnRoute());
  alice_->Command("call 1002 audio");
  ASSERT_TRUE(bob_->WaitFor("  call from 1001 (audio)").has_value());
  bob_->Command("answer 1001");
  ASSERT_TRUE(alice_->WaitFor("UICODE_AUDIO_CALL_ACCEPT").has_value());
  server_->KillNow();

  const std::string aliceEnd = "  call 1002 ended after";
  const std::string bobEnd = "  call 1001 ended after";
  const bool isEnded = WaitForEither(aliceEnd, kNeverHeardEndWait) != nullptr ||
                       WaitForEither(bobEnd, milliseconds(1)) != nullptr;
  if (isEnded) {
    SCOPED_TRACE("the call was never heard after the server went: ended by the stall rule");
    // The side that ended second stopped hearing the first only then.
    EXPECT_TRUE(alice_->TimedLines(aliceEnd).size() == 1u ||
                alice_->WaitFor(aliceEnd, kNeverHeardEndWait).has_value());
    EXPECT_TRUE(bob_->TimedLines(bobEnd).size() == 1u ||
                bob_->WaitFor(bobEnd, kNeverHeardEndWait).has_value());
    for (Host* host : {alice_.get(), bob_.get()}) {
      const std::string end = host == alice_.get() ? aliceEnd : bobEnd;
      host->Quit();
      EXPECT_EQ(host->TimedLines(end).size(), 1u) << host->Seen();
      // The stall rule's notice, or the re-login's own hang-up where that ended the call first (a
      // free port the killed server left may be taken by another run's server, which knows the
      // accounts).
      const size_t notices = host->TimedLines("UICODE_AUDIO_CALL_HANGUP").size();
      const size_t reloginEnds =
          host->TimedLines("  call " + std::string(host == alice_.get() ? "1002" : "1001") +
                           ": nothing of it plays now that the server is back")
              .size();
      EXPECT_LE(notices, 1u) << host->Seen();
      EXPECT_GE(notices + reloginEnds, 1u) << host->Seen();
    }
    return;
  }
  SCOPED_TRACE("the media flowed peer to peer after the server went: the call goes on");
  ASSERT_STREQ(GetParam().name, "Direct") << alice_->Seen() << bob_->Seen();
  // A side plays once its own direct path is set up. The server's end may cut that side's
  // exchange of addresses short: its path then waits for good and it plays nothing, while the
  // peer, whose path reached it, keeps the call heard. One side at least plays: a call heard by
  // neither ends by the stall rule.
  size_t playing = 0;
  for (Host* host : {alice_.get(), bob_.get()}) {
    const std::string peer = host == alice_.get() ? "1002" : "1001";
    const size_t shown = host->TimedLines("  call " + peer + ": audio playing").size();
    EXPECT_LE(shown, 1u) << host->Seen();
    playing += shown;
    host->Command("hangup " + peer);
    const std::optional<std::string> end = host->WaitFor("  call " + peer + " ended after");
    ASSERT_TRUE(end.has_value());
    // Heard all along: it ran past the stall limit, with audio played where it was shown.
    const std::string::size_type after = end->find(" ended after ") + 13;
    EXPECT_GT(std::stod(end->substr(after)), 60.0) << *end;
    EXPECT_EQ(end->find(" audio played=0 ") == std::string::npos, shown == 1u) << *end;
  }
  EXPECT_GE(playing, 1u) << alice_->Seen() << bob_->Seen();
  for (Host* host : {alice_.get(), bob_.get()}) {
    const std::string peer = host == alice_.get() ? "1002" : "1001";
    host->Quit();
    EXPECT_EQ(host->TimedLines("  call " + peer + " ended after").size(), 1u) << host->Seen();
    EXPECT_TRUE(host->TimedLines("UICODE_AUDIO_CALL_HANGUP").empty()) << host->Seen();
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, HostCallRoad, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velotrix::road::call_cross
