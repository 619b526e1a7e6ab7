// velotrix-host's calls and files through the media relay, the two hosts kept from reaching each
// other directly by velotrix-server (--relay-route), and a contact that vanishes meanwhile: killed,
// or frozen until the server drops its silent connection. Real time is waited for, with generous
// limits: a TCP relay route is reached only after the client gives up the unanswered UDP relay
// (30 s), and a frozen contact is noticed only after the server's silence limit.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_road.h"

namespace velotrix::road {
namespace {

// Past the client's 30 s on an unanswered UDP relay, with room for a loaded machine.
constexpr milliseconds kRelayWait{120000};

struct RelayRoute {
  const char* name;       // the test's name suffix
  const char* transport;  // --relay-route, and the receiving legs' transport
};

void PrintTo(const RelayRoute& route, std::ostream* out) { *out << route.name; }

class HostRelayRoad : public HostRoad {
 protected:
  void StartKeptApart(const std::string& transport, std::vector<std::string> extraArgs = {}) {
    extraArgs.insert(extraArgs.begin(), {"--relay-route", transport});
    StartServer({}, /*relay=*/false, {}, extraArgs);
  }

  // Whether the server printed a leg line starting with `leg` ("tcp receiver file"), reading its
  // lines until one comes.
  bool WaitForLeg(const std::string& leg, milliseconds timeout = kRelayWait) {
    const std::string prefix = "relay leg: " + leg;
    for (const std::string& line : serverLines_) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return server_->WaitForLine(prefix, timeout, &serverLines_).has_value();
  }

  // Every leg line the server printed so far.
  std::vector<std::string> Legs() {
    while (std::optional<std::string> line = server_->ReadLine(milliseconds(0))) {
      serverLines_.push_back(*line);
    }
    std::vector<std::string> legs;
    for (const std::string& line : serverLines_) {
      if (line.rfind("relay leg: ", 0) == 0) legs.push_back(line);
    }
    return legs;
  }

  std::vector<std::string> serverLines_;
};

class HostRelayRouteRoad : public HostRelayRoad,
                           public ::testing::WithParamInterface<RelayRoute> {};

// Alice and bob talk and bob sends alice a file, all through the relay; bob's process is killed
// mid-transfer. The server's offline notice ends alice's call as bob's hang-up would and fails
// her transfer, keeping its resume files; she can call bob again once he is back.
TEST_P(HostRelayRouteRoad, KilledContactEndsTheCallAndTheTransferOnTheOtherSide) {
  const std::string transport = GetParam().transport;
  StartKeptApart(transport);
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);

  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  alice->Command("call 1002 audio");
  ASSERT_TRUE(bob->WaitFor("  call from 1001 (audio)").has_value());
  bob->Command("answer 1001");
  ASSERT_TRUE(alice->WaitFor("  call 1002: audio playing", kRelayWait).has_value());
  ASSERT_TRUE(bob->WaitFor("  call 1001: audio playing", kRelayWait).has_value());

  // Large enough to be under way for a while: the test freezes bob once a quarter is in.
  const std::string source = home_.Join("big.bin");
  std::ofstream(source, std::ios::binary).close();
  std::filesystem::resize_file(source, 64u << 20);
  bob->Command("sendfile 1001 " + source);
  const std::string channel = ChannelIn(bob->WaitFor("  offered channel="));
  ASSERT_EQ(ChannelIn(alice->WaitFor("UICODE_FILE_REQUEST")), channel);
  const std::string target = home_.Join("alice-big.bin");
  alice->Command("accept 1002 " + channel + " " + target);
  ASSERT_TRUE(alice->WaitFor("progress received channel=" + channel, kRelayWait).has_value());
  // Frozen first, so that the transfer cannot end between the line and the kill.
  ASSERT_TRUE(bob->Signal(SIGSTOP));
  bob->Crash();

  // What went through the relay: both calls' audio and the file, each leg on the route's
  // transport (a file sender starts on TCP on either route).
  EXPECT_TRUE(WaitForLeg(transport + " sender audio"));
  EXPECT_TRUE(WaitForLeg(transport + " receiver audio"));
  EXPECT_TRUE(WaitForLeg(transport + " receiver file channel=" + channel));
  EXPECT_TRUE(WaitForLeg("tcp sender file channel=" + channel));
  if (transport == "tcp") {
    for (const std::string& leg : Legs()) EXPECT_EQ(leg.find(" udp "), std::string::npos) << leg;
  }

  EXPECT_TRUE(alice->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1002\"").has_value());
  std::optional<std::string> failed = alice->WaitFor("UICODE_FILE_RECV_FAILED channel=" + channel);
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->find("reason=\"the contact went offline\""), std::string::npos) << *failed;
  EXPECT_TRUE(alice->WaitFor("error: accept: the file of channel " + channel).has_value());
  EXPECT_TRUE(alice->WaitFor("  call 1002 ended after").has_value());
  // The next offer of the same file goes on where this one stopped.
  EXPECT_TRUE(std::filesystem::exists(target + ".tmp"));
  EXPECT_TRUE(std::filesystem::exists(target + ".bak"));
  EXPECT_EQ(alice->Seen().find("UICODE_FILE_RECEIVED"), std::string::npos) << alice->Seen();

  // Bob comes back: the contact can be called again (not "a call ... is under way").
  bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(bob);
  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  alice->Command("call 1002 audio");
  ASSERT_TRUE(bob->WaitFor("  call from 1001 (audio)").has_value());
  bob->Command("decline 1001");
  EXPECT_TRUE(alice->WaitFor("  call 1002 declined").has_value());
  EXPECT_EQ(alice->Quit(), 1);  // the file she accepted failed
  EXPECT_EQ(bob->Quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, HostRelayRouteRoad,
                         ::testing::Values(RelayRoute{"UdpRelay", "udp"},
                                           RelayRoute{"TcpRelay", "tcp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bob's process is frozen (SIGSTOP), not killed: his connection stays open but silent, and only
// the server's silence limit takes him offline. That notice ends alice's call through the relay
// and fails her offer to him; bob, let go again, shuts down cleanly.
TEST_F(HostRelayRoad, FrozenContactIsDroppedBySilenceAndEndsTheCallOnTheOtherSide) {
  // Above the clients' 30 s keep-alive, so that alice, who sends nothing else, stays.
  StartKeptApart("udp", {"--silence-limit", "40"});
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(alice && bob);
  ASSERT_NO_FATAL_FAILURE(CallUpAudio(*alice, *bob));
  EXPECT_TRUE(WaitForLeg("udp receiver audio", kWait));
  const std::string source = home_.Join("offer.bin");
  std::ofstream(source, std::ios::binary) << std::string(64 * 1024, 'o');
  alice->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(alice->WaitFor("  offered channel="));
  ASSERT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), channel);

  ASSERT_TRUE(bob->Signal(SIGSTOP));
  // The silence limit, and up to as long again for the server's check and a loaded machine.
  EXPECT_TRUE(alice->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1002\"", kRelayWait).has_value());
  std::optional<std::string> failed = alice->WaitFor("UICODE_FILE_SEND_FAILED channel=" + channel);
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->find("reason=\"the contact went offline\""), std::string::npos) << *failed;
  EXPECT_TRUE(alice->WaitFor("error: sendfile: the file of channel " + channel).has_value());
  // The call's summary line and the file's failure come in either order.
  if (alice->TimedLines("  call 1002 ended after").empty()) {
    EXPECT_TRUE(alice->WaitFor("  call 1002 ended after").has_value());
  }

  ASSERT_TRUE(bob->Signal(SIGCONT));
  EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
  EXPECT_EQ(alice->Quit(), 1);  // her offer failed
}

}  // namespace
}  // namespace velotrix::road
