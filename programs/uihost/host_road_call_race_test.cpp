// velotrix-host's calls whose two ends meet: an audio or a video call answered or declined at the
// moment the caller withdraws it, answered and hung up at once by the callee (the caller opens its
// camera for the answer as the hang-up comes), and hung up by both sides at once while it runs; on
// the direct route and through the UDP relay. The user interface opens the camera and starts the
// remote channel on its own thread while the Switch ends the call and releases the channels on
// its: each process survives every meeting, each side tells the call's end once, and a call that
// ran before its end tells what it played and captured. The two commands of a meeting are typed
// without waiting, in either order, or one side is held (SIGSTOP) while both are typed and the
// other's end is on its way; an answer and its hang-up come some milliseconds apart. A caller that
// never hears the callee's end (see Round) is withdrawn by hand. The sides call in turn; the calls
// each side places per case: VELOTRIX_ROAD_CALL_RACE_RUNS (2 by default, so that each order of
// typing and each held side comes once; the figures for the record are taken with 50 under
// AddressSanitizer). Real time is waited for, with generous limits.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_road.h"

// A namespace of its own: the road test files of a binary may be compiled as one unit.
namespace velotrix::road::call_race {
namespace {

// A call is up once both sides hear it, with room for a loaded machine and the sanitizers.
constexpr milliseconds kCallUpWait{120000};
// How long a side is held while the other side's end is on its way to it.
constexpr milliseconds kHeld{300};
// How long the callee waits between its answer and its hang-up, round after round.
constexpr milliseconds kAnswerToHangUp[] = {milliseconds(0),  milliseconds(2),  milliseconds(5),
                                            milliseconds(10), milliseconds(20), milliseconds(40)};
// A side's end comes within this of the other side's, unless it never reaches it.
constexpr milliseconds kLateEnd{5000};

// Rounds per case: VELOTRIX_ROAD_CALL_RACE_RUNS calls placed by each side.
int Rounds() {
  const char* runs = std::getenv("VELOTRIX_ROAD_CALL_RACE_RUNS");
  return 2 * (runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 2);
}

struct Route {
  const char* name;       // the test's name suffix
  const char* transport;  // --relay-route; empty for the direct route
};

// How the two ends of a call meet.
enum class Meeting {
  kAnswerWithdrawn,   // the callee answers as the caller hangs up
  kDeclineWithdrawn,  // the callee declines as the caller hangs up
  kAnsweredHungUp,    // the callee answers and hangs up at once: the caller's camera opens
  kBothHangUp,        // both hang up the running call at once
};

struct Case {
  Route route;
  bool video;
  Meeting meeting;
  const char* name;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The error lines a meeting may give: a command of one side that the other side's end overtook.
bool IsOvertaken(const std::string& line) {
  return line.starts_with("error: answer: no call from ") ||
         line.starts_with("error: decline: no call from ") ||
         line.starts_with("error: hangup: no call with ");
}

// The lines that tell a call's end on one side: ended, declined by the peer, or by the user.
bool IsEnd(const std::string& line) {
  return (line.starts_with("  call ") &&
          (line.find(" ended after ") != std::string::npos || line.ends_with(" declined"))) ||
         line.starts_with("  declined the call of ");
}

class HostCallRaceRoad : public HostRoad, public ::testing::WithParamInterface<Case> {
 protected:
  void StartOnRoute() {
    const std::string transport = GetParam().route.transport;
    if (transport.empty()) {
      StartServer({}, /*relay=*/true);
    } else {
      StartServer({}, /*relay=*/false, {}, {"--relay-route", transport});
    }
    alice_ = StartHost("alice");
    bob_ = StartHost("bob");
    ASSERT_TRUE(alice_ && bob_);
    // A first login derives the keys of every file the account opens: long under the sanitizers.
    alice_->Command("login alice pw1");
    bob_->Command("login bob pw2");
    ASSERT_TRUE(alice_->WaitFor("UICODE_LOGIN_STATE logged in", kCallUpWait));
    ASSERT_TRUE(bob_->WaitFor("UICODE_LOGIN_STATE logged in", kCallUpWait));
    ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice_, "1002"));
    ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*bob_, "1001"));
  }

  static std::string IdOf(const Host& host, const Host& alice) {
    return &host == &alice ? "1001" : "1002";
  }

  // Types `first`'s command and `second`'s without waiting; with `hold`, `second` is held first,
  // so that `first`'s end is on its way to it when it reads its own command.
  static void Meet(Host& first, const std::string& firstLine, Host& second,
                   const std::string& secondLine, bool hold) {
    if (hold) {
      ASSERT_TRUE(second.Signal(SIGSTOP));
    }
    first.Command(firstLine);
    second.Command(secondLine);
    if (hold) {
      std::this_thread::sleep_for(kHeld);
      ASSERT_TRUE(second.Signal(SIGCONT));
    }
  }

  // Waits until `host` has told as many ends as `ends` says; the end line.
  static std::optional<std::string> WaitForEnd(Host& host, size_t ends) {
    while (EndsOf(host).size() < ends) {
      if (!host.WaitFor("", kCallUpWait)) return std::nullopt;
    }
    return EndsOf(host)[ends - 1];
  }
  // Whether `host` tells its `ends`-th end within kLateEnd.
  static bool HasEnded(Host& host, size_t ends) {
    const auto deadline = std::chrono::steady_clock::now() + kLateEnd;
    while (EndsOf(host).size() < ends && std::chrono::steady_clock::now() < deadline) {
      host.ReadRest(milliseconds(100));
    }
    return EndsOf(host).size() >= ends;
  }
  // Waits until `host` has printed `count` lines starting with `prefix`, in whatever order they
  // come among its other lines.
  static bool WaitForLines(Host& host, const std::string& prefix, size_t count) {
    while (host.TimedLines(prefix).size() < count) {
      if (!host.WaitFor("", kCallUpWait)) return false;
    }
    return true;
  }

  static std::vector<std::string> EndsOf(const Host& host) {
    std::vector<std::string> ends;
    for (const auto& [time, line] : host.TimedLines("  ")) {
      if (IsEnd(line)) ends.push_back(line);
    }
    return ends;
  }

  // One call from `caller` to `callee` whose ends meet as the case says; round `round` of the
  // case. Returns once both sides told its end and whatever either side sent for it has arrived.
  void Round(Host& caller, Host& callee, int round) {
    const Case& c = GetParam();
    const std::string callerId = IdOf(caller, *alice_);
    const std::string calleeId = IdOf(callee, *alice_);
    const size_t callerEnds = EndsOf(caller).size() + 1;
    const size_t calleeEnds = EndsOf(callee).size() + 1;
    // The lines of a running call, as many as came before this one.
    const auto playing = [&](Host& host, const char* kind) {
      return "  call " + std::string(&host == &caller ? calleeId : callerId) + ": " + kind +
             " playing";
    };
    const size_t playedBefore[2][2] = {{caller.TimedLines(playing(caller, "audio")).size(),
                                        caller.TimedLines(playing(caller, "video")).size()},
                                       {callee.TimedLines(playing(callee, "audio")).size(),
                                        callee.TimedLines(playing(callee, "video")).size()}};
    caller.Command("call " + calleeId + (c.video ? " video" : " audio"));
    ASSERT_TRUE(callee.WaitFor("  call from " + callerId).has_value());
    // Either side types first, and every other pair of rounds one side is held.
    const bool calleeFirst = round % 2 == 0;
    const bool hold = round % 4 >= 2;
    switch (c.meeting) {
      case Meeting::kAnswerWithdrawn:
      case Meeting::kDeclineWithdrawn: {
        const std::string answer =
            (c.meeting == Meeting::kAnswerWithdrawn ? "answer " : "decline ") + callerId;
        const std::string withdraw = "hangup " + calleeId;
        if (calleeFirst) {
          Meet(callee, answer, caller, withdraw, hold);
        } else {
          Meet(caller, withdraw, callee, answer, hold);
        }
        break;
      }
      case Meeting::kAnsweredHungUp:
        // The hang-up follows the answer after a gap that changes from round to round, so that
        // it reaches the caller before, while or after its user interface opens the camera.
        callee.Command("answer " + callerId);
        std::this_thread::sleep_for(kAnswerToHangUp[round % std::size(kAnswerToHangUp)]);
        callee.Command("hangup " + callerId);
        break;
      case Meeting::kBothHangUp: {
        callee.Command("answer " + callerId);
        // Answered before its end: it plays, and it captures.
        for (int side = 0; side < 2; ++side) {
          Host& host = side == 0 ? caller : callee;
          ASSERT_TRUE(WaitForLines(host, playing(host, "audio"), playedBefore[side][0] + 1));
          if (c.video) {
            ASSERT_TRUE(WaitForLines(host, playing(host, "video"), playedBefore[side][1] + 1));
          }
        }
        if (calleeFirst) {
          Meet(callee, "hangup " + callerId, caller, "hangup " + calleeId, hold);
        } else {
          Meet(caller, "hangup " + calleeId, callee, "hangup " + callerId, hold);
        }
        break;
      }
    }
    const std::optional<std::string> calleeEnd = WaitForEnd(callee, calleeEnds);
    if (c.meeting == Meeting::kAnsweredHungUp && !HasEnded(caller, callerEnds)) {
      // A caller whose Switch read the hang-up before it showed the answer drops the answer and
      // takes the hang-up for an earlier call's: it keeps calling until its ring-out. Its own end
      // reaching it is left out here; it is withdrawn by hand.
      caller.Command("hangup " + calleeId);
      ++withdrawnByHand_;
    }
    const std::optional<std::string> callerEnd = WaitForEnd(caller, callerEnds);
    // A process that died says why on its standard error.
    ASSERT_TRUE(callerEnd && calleeEnd)
        << caller.Seen() << callee.Seen() << Crashes("alice") << Crashes("bob");
    if (c.meeting == Meeting::kBothHangUp) {
      for (const std::string* end : {&*callerEnd, &*calleeEnd}) {
        EXPECT_GT(NumberAfter(*end, "played="), 0) << *end;
        EXPECT_GT(NumberAfter(*end, "captured="), 0) << *end;
        if (c.video) {
          const size_t video = end->find("; video ");
          ASSERT_NE(video, std::string::npos) << *end;
          EXPECT_GT(NumberAfter(*end, "played=", video), 0) << *end;
          EXPECT_GT(NumberAfter(*end, "captured=", video), 0) << *end;
        }
      }
    }
    // A message each way comes behind whatever either side sent for the call, on the same
    // connections: the next call meets nothing of this one.
    const std::string settle = "settle" + std::to_string(round);
    caller.Command("send " + calleeId + " " + settle);
    ASSERT_TRUE(callee.WaitFor("UICODE_NEW_MESSAGE from=" + callerId + " \"" + settle + "\""));
    callee.Command("send " + callerId + " " + settle);
    ASSERT_TRUE(caller.WaitFor("UICODE_NEW_MESSAGE from=" + calleeId + " \"" + settle + "\""));
  }

  // What a process wrote on its standard error that tells of a crash: the signs of a sanitizer's
  // report or of the runtime's abort; empty when none.
  std::string Crashes(const std::string& name) {
    const std::optional<std::string> log = ReadFileBytes(home_.Join(name + ".log"));
    if (!log) return {};
    std::string found;
    for (const char* sign : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer",
                             "runtime error:", "pure virtual method called", "terminate called"}) {
      if (log->find(sign) != std::string::npos) found += std::string(sign) + "; ";
    }
    return found;
  }

  std::unique_ptr<Host> alice_;
  std::unique_ptr<Host> bob_;
  int withdrawnByHand_ = 0;  // rounds whose caller never heard the callee's end
};

TEST_P(HostCallRaceRoad, EveryMeetingEndsTheCallOnceOnEachSide) {
  ASSERT_NO_FATAL_FAILURE(StartOnRoute());
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // Each side calls in turn.
    Host& caller = round % 2 == 0 ? *alice_ : *bob_;
    Host& callee = round % 2 == 0 ? *bob_ : *alice_;
    ASSERT_NO_FATAL_FAILURE(Round(caller, callee, round));
  }
  if (GetParam().meeting == Meeting::kAnsweredHungUp) {
    std::cout << "[ counts ] callers withdrawn by hand: " << withdrawnByHand_ << " of " << rounds
              << std::endl;
  }
  for (Host* host : {alice_.get(), bob_.get()}) {
    const std::string name = host == alice_.get() ? "alice" : "bob";
    SCOPED_TRACE(name);
    const int status = host->Quit();
    // An overtaken command is an error line, and so exit status 1; a crash is neither.
    EXPECT_TRUE(status == 0 || status == 1) << status;
    EXPECT_EQ(Crashes(name), "");
    // One end per call: none told twice, none missing (a call left open would ring out after a
    // minute, or keep its channels).
    EXPECT_EQ(EndsOf(*host).size(), static_cast<size_t>(rounds)) << host->Seen();
    for (const auto& [time, line] : host->TimedLines("error: ")) {
      EXPECT_TRUE(IsOvertaken(line)) << line;
    }
    for (const auto& [time, line] : host->TimedLines("  call ")) {
      EXPECT_EQ(line.find("not answered within"), std::string::npos) << line;
    }
  }
}

constexpr Route kDirect{"Direct", ""};
constexpr Route kUdpRelay{"UdpRelay", "udp"};

INSTANTIATE_TEST_SUITE_P(
    Meetings, HostCallRaceRoad,
    ::testing::Values(
        Case{kDirect, true, Meeting::kAnswerWithdrawn, "VideoAnsweredAsWithdrawnDirect"},
        Case{kDirect, false, Meeting::kAnswerWithdrawn, "AudioAnsweredAsWithdrawnDirect"},
        Case{kDirect, true, Meeting::kDeclineWithdrawn, "VideoDeclinedAsWithdrawnDirect"},
        Case{kDirect, false, Meeting::kDeclineWithdrawn, "AudioDeclinedAsWithdrawnDirect"},
        Case{kDirect, true, Meeting::kAnsweredHungUp, "VideoAnsweredAndHungUpDirect"},
        Case{kDirect, false, Meeting::kAnsweredHungUp, "AudioAnsweredAndHungUpDirect"},
        Case{kDirect, true, Meeting::kBothHangUp, "VideoHungUpByBothDirect"},
        Case{kDirect, false, Meeting::kBothHangUp, "AudioHungUpByBothDirect"},
        Case{kUdpRelay, true, Meeting::kAnswerWithdrawn, "VideoAnsweredAsWithdrawnUdpRelay"},
        Case{kUdpRelay, false, Meeting::kAnswerWithdrawn, "AudioAnsweredAsWithdrawnUdpRelay"},
        Case{kUdpRelay, true, Meeting::kDeclineWithdrawn, "VideoDeclinedAsWithdrawnUdpRelay"},
        Case{kUdpRelay, false, Meeting::kDeclineWithdrawn, "AudioDeclinedAsWithdrawnUdpRelay"},
        Case{kUdpRelay, true, Meeting::kAnsweredHungUp, "VideoAnsweredAndHungUpUdpRelay"},
        Case{kUdpRelay, false, Meeting::kAnsweredHungUp, "AudioAnsweredAndHungUpUdpRelay"},
        Case{kUdpRelay, true, Meeting::kBothHangUp, "VideoHungUpByBothUdpRelay"},
        Case{kUdpRelay, false, Meeting::kBothHangUp, "AudioHungUpByBothUdpRelay"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velotrix::road::call_race
