// velotrix-host's calls through the media relay (the hosts kept from reaching each other directly
// by velotrix-server's --relay-route) that lose their way: the relay killed, the relay back after
// 5 s, the callee frozen and let go again, and a callee that sends nothing (microphone and camera
// off) while it is there. The hosts run with a short call stall limit (the client setting
// "call_stall_limit_seconds"), so that each case takes seconds on its own; a TCP relay route is
// still reached only after the client gave the unanswered UDP relay its 30 s. Real time is waited
// for, with generous limits.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_road.h"

namespace velotrix::road {
namespace {

// The hosts' call stall limit (s).
constexpr int kStallLimitSeconds = 4;
// A call is up once both sides hear audio: past the client's 30 s on an unanswered UDP relay on
// the TCP route, with room for a loaded machine.
constexpr milliseconds kCallUpWait{120000};
// A call ends within the stall limit and a timer second; the rest is room for a loaded machine.
constexpr milliseconds kEndWait{kStallLimitSeconds * 1000 + 20000};

struct RelayRoute {
  const char* name;       // the test's name suffix
  const char* transport;  // --relay-route
};

void PrintTo(const RelayRoute& route, std::ostream* out) { *out << route.name; }

class HostCallEndRoad : public HostRoad, public ::testing::WithParamInterface<RelayRoute> {
 protected:
  // velotrix-server kept apart on the route, on `port` and `relayPort` (0: free ones); remembers
  // both ports.
  void StartRelayServer(const std::string& port = "0", const std::string& relayPort = "0") {
    StartServer({}, /*relay=*/false, {},
                {"--relay-route", GetParam().transport, "--port", port, "--relay-port", relayPort});
    std::optional<std::string> relay = server_->WaitForLine("relay on", kWait);
    ASSERT_TRUE(relay.has_value());
    relayPort_ = relay->substr(relay->rfind(':') + 1);
  }

  // Alice and bob logged in, with the short stall limit.
  void StartHosts() {
    const std::string conf =
        WriteConf("call_stall_limit_seconds = " + std::to_string(kStallLimitSeconds));
    alice_ = StartHost("alice", {{"VELOTRIX_CONF", conf}});
    bob_ = StartHost("bob", {{"VELOTRIX_CONF", conf}});
    ASSERT_TRUE(alice_ && bob_);
    LogInAliceAndBob(*alice_, *bob_);
  }

  // Alice calls bob (audio, or audio and video), bob answers, and both hear each other.
  void CallUp(bool video) {
    alice_->Command(std::string("call 1002 ") + (video ? "video" : "audio"));
    ASSERT_TRUE(bob_->WaitFor("  call from 1001").has_value());
    bob_->Command("answer 1001");
    ASSERT_TRUE(alice_->WaitFor("  call 1002: audio playing", kCallUpWait).has_value());
    ASSERT_TRUE(bob_->WaitFor("  call 1001: audio playing", kCallUpWait).has_value());
  }

  // Waits until alice's contact list shows bob online (after both logged in again, in either
  // order). Her own login must be done too: UICODE_RECONNECTED comes once her login is accepted,
  // before the lists it fetches again. The status she sends after them is answered with
  // UICODE_OWN_INFO_CHANGED.
  void WaitUntilAliceSeesBobOnline() {
    if (alice_->TimedLines("UICODE_OWN_INFO_CHANGED").empty()) {
      ASSERT_TRUE(alice_->WaitFor("UICODE_OWN_INFO_CHANGED", kCallUpWait).has_value());
    }
    WaitUntilOnline(*alice_, "1002");
  }

  // Alice calls bob again: the call rings on bob's side (no call is open there), and bob declines.
  void CallAgainRings() {
    alice_->Command("call 1002 audio");
    ASSERT_TRUE(bob_->WaitFor("  call from 1001 (audio)", kWait).has_value()) << alice_->Seen();
    bob_->Command("decline 1001");
    EXPECT_TRUE(alice_->WaitFor("  call 1002 declined").has_value());
    EXPECT_EQ(bob_->Seen().find("error: call:"), std::string::npos) << bob_->Seen();
  }

  std::unique_ptr<Host> alice_;
  std::unique_ptr<Host> bob_;
  std::string relayPort_;
};

// The server and its relay are killed mid-call: nothing of the peer comes any more on any route,
// and both sides hang up within the stall limit.
TEST_P(HostCallEndRoad, RelayKilledEndsTheCallOnBothSides) {
  StartRelayServer();
  StartHosts();
  CallUp(/*video=*/false);
  server_->KillNow();
  EXPECT_TRUE(alice_->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1002\"", kEndWait).has_value());
  EXPECT_TRUE(bob_->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1001\"", kEndWait).has_value());
  EXPECT_TRUE(alice_->WaitFor("  call 1002 ended after").has_value());
  EXPECT_TRUE(bob_->WaitFor("  call 1001 ended after").has_value());
  EXPECT_EQ(alice_->Quit(), 0);
  EXPECT_EQ(bob_->Quit(), 0);
}

// The server and its relay go for 5 s and come back on the same ports: the call, unheard longer
// than the stall limit, is over on both sides, the hosts reconnect, and alice's next call
// rings on bob's side.
TEST_P(HostCallEndRoad, RelayBackAfterFiveSecondsLeavesNoCallOpen) {
  StartRelayServer();
  StartHosts();
  CallUp(/*video=*/false);
  const std::string port = port_;
  const std::string relayPort = relayPort_;
  server_->KillNow();
  server_.reset();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  StartRelayServer(port, relayPort);
  EXPECT_TRUE(alice_->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1002\"", kEndWait).has_value());
  EXPECT_TRUE(bob_->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1001\"", kEndWait).has_value());
  ASSERT_TRUE(alice_->WaitFor("UICODE_RECONNECTED", kCallUpWait).has_value());
  ASSERT_TRUE(bob_->WaitFor("UICODE_RECONNECTED", kCallUpWait).has_value());
  WaitUntilAliceSeesBobOnline();
  CallAgainRings();
  EXPECT_EQ(alice_->Quit(), 0);
  EXPECT_EQ(bob_->Quit(), 0);
}

// Bob's process is frozen (SIGSTOP): alice hangs up within the stall limit. Let go again, bob
// ends the call alice ended, and her next call rings on his side.
TEST_P(HostCallEndRoad, FrozenCalleeIsHungUpAndEndsTheCallWhenResumed) {
  StartRelayServer();
  StartHosts();
  CallUp(/*video=*/false);
  ASSERT_TRUE(bob_->Signal(SIGSTOP));
  EXPECT_TRUE(alice_->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1002\"", kEndWait).has_value());
  EXPECT_TRUE(alice_->WaitFor("  call 1002 ended after").has_value());
  std::this_thread::sleep_for(std::chrono::seconds(kStallLimitSeconds));
  ASSERT_TRUE(bob_->Signal(SIGCONT));
  EXPECT_TRUE(bob_->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1001\"", kEndWait).has_value());
  EXPECT_TRUE(bob_->WaitFor("  call 1001 ended after").has_value());
  CallAgainRings();
  EXPECT_EQ(alice_->Quit(), 0);
  EXPECT_EQ(bob_->Quit(), 0);
}

// Bob turns his microphone and camera off for three times the stall limit (120 s on the default
// limit of 60 s would be twice): he is still there, so the call stays up on both sides until
// alice hangs up.
TEST_P(HostCallEndRoad, MutedCalleeKeepsTheCallUp) {
  StartRelayServer();
  StartHosts();
  CallUp(/*video=*/true);
  bob_->Command("media 1001 local audio off");
  bob_->Command("media 1001 local video off");
  std::this_thread::sleep_for(std::chrono::seconds(3 * kStallLimitSeconds));
  bob_->Command("media 1001 local audio on");
  bob_->Command("media 1001 local video on");
  // Taken while the call runs, before alice's hang-up can reach bob.
  ASSERT_TRUE(bob_->WaitFor("> media 1001 local video on").has_value());
  alice_->Command("hangup 1002");
  EXPECT_TRUE(bob_->WaitFor("UICODE_HANGUP_AVCALL \"1001\"").has_value());
  // Both ends kept the call through the whole silence: ended by alice, not by a stall.
  for (Host* host : {alice_.get(), bob_.get()}) {
    std::optional<std::string> ended = host->WaitFor(
        host == alice_.get() ? "  call 1002 ended after " : "  call 1001 ended after ");
    ASSERT_TRUE(ended.has_value());
    EXPECT_GE(std::atof(ended->c_str() + ended->find("after ") + 6), 3.0 * kStallLimitSeconds)
        << *ended;
  }
  EXPECT_EQ(alice_->Seen().find("HANGUP"), std::string::npos) << alice_->Seen();
  EXPECT_EQ(bob_->Seen().find("HANGUP"), bob_->Seen().rfind("HANGUP")) << bob_->Seen();
  // Nothing went wrong with the commands (a wrong one would make the exit status 1).
  EXPECT_EQ(alice_->Quit(), 0) << alice_->Seen();
  EXPECT_EQ(bob_->Quit(), 0) << bob_->Seen();
}

INSTANTIATE_TEST_SUITE_P(Routes, HostCallEndRoad,
                         ::testing::Values(RelayRoute{"UdpRelay", "udp"},
                                           RelayRoute{"TcpRelay", "tcp"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velotrix::road
