// velotrix-host's ends of a call on each route (direct, and kept apart by velotrix-server's
// --relay-route on the UDP or TCP relay): each end a user makes (hangup, decline) in each phase
// of the call (the caller's offer out, ringing, just answered, running, after crossing offers)
// reaches the other side, each side shows one end, and a new call between them rings at once.
// Real time is waited for, with generous limits: a TCP relay route is reached only after the
// client gave the unanswered UDP relay its 30 s. How long the other side took to show the end is
// printed for each case.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_road.h"

namespace velotrix::road::call_ends {
namespace {

// A call is up once both sides hear audio: past the client's 30 s on an unanswered UDP relay on
// the TCP route, with room for a loaded machine.
constexpr milliseconds kCallUpWait{120000};
// Generous room for the other side's end, which is told within 2 s on an idle machine.
constexpr milliseconds kEndWait{20000};

struct Route {
  const char* name;       // the test's name suffix
  const char* transport;  // --relay-route; empty for the direct route
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

constexpr Route kRoutes[] = {{"Direct", ""}, {"UdpRelay", "udp"}, {"TcpRelay", "tcp"}};

enum class Phase {
  kCalling,   // the offer rings on the callee's side, and the caller withdraws it
  kRinging,   // the callee ends the call that rings
  kAnswered,  // the callee answered, and an end follows at once
  kRunning,   // both hear audio
  kCrossing,  // both called at once: the offer that stands rings on one side
};

struct EndCase {
  const char* name;
  Phase phase;
  bool decline;     // else hangup
  bool callerEnds;  // else the side the call rings on
};

constexpr EndCase kCases[] = {
    {"caller withdraws its ringing offer", Phase::kCalling, false, true},
    {"callee hangs up the ringing call", Phase::kRinging, false, false},
    {"callee declines the ringing call", Phase::kRinging, true, false},
    {"callee answers and hangs up at once", Phase::kAnswered, false, false},
    {"caller hangs up as the answer comes", Phase::kAnswered, false, true},
    {"caller hangs up the running call", Phase::kRunning, false, true},
    {"callee hangs up the running call", Phase::kRunning, false, false},
    {"side whose offer gave way hangs up", Phase::kCrossing, false, false},
    {"side whose offer gave way declines", Phase::kCrossing, true, false},
    {"side whose offer stands withdraws it", Phase::kCrossing, false, true},
};

class HostCallEndsRoad : public HostRoad, public ::testing::WithParamInterface<Route> {
 protected:
  // velotrix-server on the route, on `port` and `relayPort` (0: free ones); remembers both.
  void StartServerOnRoute(const std::string& port = "0", const std::string& relayPort = "0") {
    std::vector<std::string> args = {"--port", port, "--relay-port", relayPort};
    const std::string transport = GetParam().transport;
    if (!transport.empty()) args.insert(args.end(), {"--relay-route", transport});
    StartServer({}, /*relay=*/false, {}, args);
    std::optional<std::string> relay = server_->WaitForLine("relay on", kWait);
    ASSERT_TRUE(relay.has_value());
    relayPort_ = relay->substr(relay->rfind(':') + 1);
  }

  // velotrix-server on the route, then alice and bob logged in.
  void StartOnRoute() {
    ASSERT_NO_FATAL_FAILURE(StartServerOnRoute());
    alice_ = StartHost("alice");
    bob_ = StartHost("bob");
    ASSERT_TRUE(alice_ && bob_);
    LogInAliceAndBob(*alice_, *bob_);
  }

  // Reads both hosts until either has shown a line starting with `prefix`.
  Host* WaitForEither(const std::string& prefix, milliseconds timeout) {
    return road::WaitForEither(*alice_, *bob_, prefix, timeout);
  }

  static std::string IdOf(const Host* host, const Host* alice) {
    return host == alice ? "1001" : "1002";
  }

  // Brings the call into the case's phase; sets caller_ (whose offer rings) and callee_.
  void ReachPhase(Phase phase) {
    if (phase == Phase::kCrossing) {
      alice_->Command("call 1002 audio");
      bob_->Command("call 1001 audio");
      callee_ = WaitForEither("  call from ", kWait);
      ASSERT_NE(callee_, nullptr) << alice_->Seen() << bob_->Seen();
      caller_ = callee_ == alice_.get() ? bob_.get() : alice_.get();
      return;
    }
    caller_ = alice_.get();
    callee_ = bob_.get();
    alice_->Command("call 1002 audio");
    ASSERT_TRUE(bob_->WaitFor("  call from 1001 (audio)").has_value());
    if (phase == Phase::kAnswered || phase == Phase::kRunning) bob_->Command("answer 1001");
    if (phase == Phase::kRunning) {
      ASSERT_TRUE(alice_->WaitFor("  call 1002: audio playing", kCallUpWait).has_value());
      ASSERT_TRUE(bob_->WaitFor("  call 1001: audio playing", kCallUpWait).has_value());
    }
  }

  std::unique_ptr<Host> alice_;
  std::unique_ptr<Host> bob_;
  // `runs` runs of the server killed during a call and back.
  void ServerBackDuringACall(int runs);

  Host* caller_ = nullptr;
  Host* callee_ = nullptr;
  std::string relayPort_;
};

// Each end in each phase: the side that ends shows its end, the other side the end it was told,
// one each; a new call then rings at once.
TEST_P(HostCallEndsRoad, EveryEndReachesTheOtherSideOnce) {
  for (const EndCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartOnRoute());
    ASSERT_NO_FATAL_FAILURE(ReachPhase(c.phase));
    Host* ender = c.callerEnds ? caller_ : callee_;
    Host* other = c.callerEnds ? callee_ : caller_;
    const std::string enderId = IdOf(ender, alice_.get());
    const std::string otherId = IdOf(other, alice_.get());
    if (c.phase == Phase::kAnswered && c.callerEnds) {
      ASSERT_TRUE(caller_->WaitFor("UICODE_AUDIO_CALL_ACCEPT").has_value());
    }
    const std::string enderLine =
        c.decline ? "  declined the call of " + otherId : "  call " + otherId + " ended after";
    const std::string otherLine =
        c.decline ? "  call " + enderId + " declined" : "  call " + enderId + " ended after";
    const auto start = std::chrono::steady_clock::now();
    ender->Command((c.decline ? "decline " : "hangup ") + otherId);
    ASSERT_TRUE(other->WaitFor(otherLine, kEndWait).has_value());
    const auto tookMs =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ figure ] " << GetParam().name << ", " << c.name << ": other side ended after "
              << tookMs << " ms\n";
    EXPECT_TRUE(ender->WaitFor(enderLine).has_value());
    // Room for a second end line, which must not come.
    ender->ReadRest(milliseconds(300));
    other->ReadRest(milliseconds(300));
    EXPECT_EQ(ender->TimedLines(enderLine).size(), 1u) << ender->Seen();
    EXPECT_EQ(other->TimedLines(otherLine).size(), 1u) << other->Seen();

    // A new call between them rings at once, and is declined.
    alice_->Command("call 1002 audio");
    EXPECT_TRUE(bob_->WaitFor("  call from 1001 (audio)").has_value());
    bob_->Command("decline 1001");
    EXPECT_TRUE(alice_->WaitFor("  call 1002 declined").has_value());

    ender->Quit();
    other->Quit();
    // The hang-up told is the only end notice, on the other side only.
    const bool isHangUp = !c.decline;
    EXPECT_EQ(other->TimedLines("UICODE_AUDIO_CALL_HANGUP").size(), isHangUp ? 1u : 0u)
        << other->Seen();
    EXPECT_TRUE(ender->TimedLines("UICODE_AUDIO_CALL_HANGUP").empty()) << ender->Seen();
    for (Host* host : {alice_.get(), bob_.get()}) {
      for (const auto& [time, line] : host->TimedLines("error: ")) {
        // Offers that did not quite cross: one rang before the other side's call was placed.
        EXPECT_TRUE(c.phase == Phase::kCrossing && line.find(" is under way") != std::string::npos)
            << host->Seen();
      }
    }
    alice_.reset();
    bob_.reset();
    server_->KillNow();
    server_.reset();
  }
}

// Bob's host is stopped while alice offers a call and a file and withdraws both, so that he reads
// each offer together with its withdrawal, 20 rounds: the call never rings, an offer line never
// lacks the file's name and size, and the call alice makes next rings.
TEST_P(HostCallEndsRoad, OfferReadWithItsWithdrawalIsNeverShown) {
  if (std::string(GetParam().name) != "Direct") GTEST_SKIP() << "the route plays no part";
  ASSERT_NO_FATAL_FAILURE(StartOnRoute());
  const std::string source = home_.Join("offer.bin");
  std::ofstream(source, std::ios::binary) << std::string(4096, 'o');
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_TRUE(bob_->Signal(SIGSTOP));
    alice_->Command("call 1002 audio");
    alice_->Command("sendfile 1002 " + source);
    const std::optional<std::string> offered = alice_->WaitFor("  offered channel=");
    ASSERT_TRUE(offered.has_value());
    const std::string prefix = "  offered channel=";  // then "N user=M"
    const std::string channel =
        offered->substr(prefix.size(), offered->find(' ', prefix.size()) - prefix.size());
    alice_->Command("hangup 1002");
    alice_->Command("cancel 1002 " + channel);
    ASSERT_TRUE(alice_->WaitFor("  call 1002 ended after").has_value());
    // Room for both withdrawals to reach bob's connection before he reads again: alice's end
    // line comes before her host sent them, and an end that came later rightly rings first.
    std::this_thread::sleep_for(milliseconds(100 + round % 4 * 100));
    ASSERT_TRUE(bob_->Signal(SIGCONT));

    alice_->Command("call 1002 audio");
    ASSERT_TRUE(bob_->WaitFor("  call from 1001 (audio)").has_value()) << bob_->Seen();
    bob_->Command("decline 1001");
    ASSERT_TRUE(alice_->WaitFor("  call 1002 declined").has_value()) << bob_->Seen();
  }
  alice_->Quit();
  EXPECT_EQ(bob_->Quit(), 0) << bob_->Seen();
  // Only the 20 calls made after the withdrawals rang. A file offer the Switch passed on before
  // it read the withdrawal may show, always with its name and size.
  EXPECT_EQ(bob_->TimedLines("  call from ").size(), 20u) << bob_->Seen();
  for (const auto& [time, line] : bob_->TimedLines("  offer ")) {
    EXPECT_TRUE(line.starts_with("  offer \"offer.bin\" 4096 bytes: ")) << line;
  }
}

// The server (and its relay) is killed during a call and back on the same ports a second later,
// VELOTRIX_ROAD_SERVER_BACK_RUNS runs (2 by default; the figures for the record are taken with 10
// per route): 5 s after both sides are logged in again, either both ended the call or both hold
// it with its media flowing; a side that came back first and ended it while the other was offline
// is never left alone with it.
void HostCallEndsRoad::ServerBackDuringACall(int runs) {
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    ASSERT_NO_FATAL_FAILURE(StartOnRoute());
    ASSERT_NO_FATAL_FAILURE(ReachPhase(Phase::kRunning));
    const std::string port = port_;
    const std::string relayPort = relayPort_;
    server_->KillNow();
    server_.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_NO_FATAL_FAILURE(StartServerOnRoute(port, relayPort));
    ASSERT_TRUE(alice_->WaitFor("UICODE_RECONNECTED", kCallUpWait).has_value());
    ASSERT_TRUE(bob_->WaitFor("UICODE_RECONNECTED", kCallUpWait).has_value());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    bool ended[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
      Host* host = side == 0 ? alice_.get() : bob_.get();
      const std::string peer = side == 0 ? "1002" : "1001";
      host->ReadRest(milliseconds(100));
      ended[side] = !host->TimedLines("  call " + peer + " ended after").empty();
      std::cout << "[ figure ] " << GetParam().name << " run " << run << ", " << peer
                << "'s contact: " << (ended[side] ? "ended" : "media flow") << "\n";
    }
    EXPECT_EQ(ended[0], ended[1]) << alice_->Seen() << bob_->Seen();
    if (!ended[0] && !ended[1]) {
      // Both hear each other again: alice's hang-up ends it on both sides.
      alice_->Command("hangup 1002");
      EXPECT_TRUE(alice_->WaitFor("  call 1002 ended after").has_value());
      EXPECT_TRUE(bob_->WaitFor("  call 1001 ended after").has_value());
    }
    for (Host* host : {alice_.get(), bob_.get()}) {
      const std::string peer = host == alice_.get() ? "1002" : "1001";
      host->Quit();
      EXPECT_EQ(host->TimedLines("  call " + peer + " ended after").size(), 1u) << host->Seen();
      EXPECT_TRUE(host->TimedLines("error: ").empty()) << host->Seen();
    }
    alice_.reset();
    bob_.reset();
    server_->KillNow();
    server_.reset();
  }
}

TEST_P(HostCallEndsRoad, ServerBackDuringACallLeavesNoCallUnderWayOnOneSideOnly) {
  const char* runs = std::getenv("VELOTRIX_ROAD_SERVER_BACK_RUNS");
  ServerBackDuringACall(runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 2);
}

INSTANTIATE_TEST_SUITE_P(Routes, HostCallEndsRoad, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velotrix::road::call_ends
