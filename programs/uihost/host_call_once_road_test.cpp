// A call that ends by the stall limit on one side while the other side's hang-up is on its way:
// each host shows one hang-up and one recent-list update for it, whichever of its ends comes
// first. Bob's process is frozen (SIGSTOP) until alice's short stall limit (the client setting
// "call_stall_limit_seconds") has ended the call on her side; let go again, he finds her hang-up
// waiting and his own stall limit reached at once. Real time is waited for, with generous limits;
// what is counted is what each host showed up to the end of its run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_road.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::call_once {
namespace {

// The hosts' call stall limit (s).
constexpr int kStallLimitSeconds = 4;
// A call ends within the stall limit and a timer second; the rest is room for a loaded machine.
constexpr milliseconds kEndWait{kStallLimitSeconds * 1000 + 20000};

// The result codes `host` showed since the first `from` of them, counted by code.
int CountCodes(const Host& host, size_t from, const std::string& code) {
  const std::vector<std::string> codes = host.Codes();
  const auto begin = codes.begin() + static_cast<std::ptrdiff_t>(std::min(from, codes.size()));
  return static_cast<int>(std::count(begin, codes.end(), code));
}

TEST_F(HostRoad, CallEndedByTheStallLimitShowsOneHangUpOnEachSide) {
  StartServer({}, /*relay=*/true);
  const std::string conf =
      WriteConf("call_stall_limit_seconds = " + std::to_string(kStallLimitSeconds));
  std::unique_ptr<Host> alice = StartHost("alice", {{"VELOTRIX_CONF", conf}});
  std::unique_ptr<Host> bob = StartHost("bob", {{"VELOTRIX_CONF", conf}});
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");
  ASSERT_NO_FATAL_FAILURE(CallUpAudio(*alice, *bob));
  ASSERT_TRUE(bob->WaitFor("  call 1001: audio playing").has_value());
  const size_t aliceFrom = alice->Codes().size();
  const size_t bobFrom = bob->Codes().size();

  ASSERT_TRUE(bob->Signal(SIGSTOP));
  EXPECT_TRUE(alice->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1002\"", kEndWait).has_value());
  EXPECT_TRUE(alice->WaitFor("  call 1002 ended after").has_value());
  ASSERT_TRUE(bob->Signal(SIGCONT));
  EXPECT_TRUE(bob->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1001\"", kEndWait).has_value());
  EXPECT_TRUE(bob->WaitFor("  call 1001 ended after").has_value());

  // Whatever one host sent the other about the call left before its message, on the same
  // connection: each message is shown after every end of the call that reached its host.
  bob->Command("send 1001 after the call");
  ASSERT_TRUE(alice->WaitFor("UICODE_NEW_MESSAGE from=1002").has_value());
  alice->Command("send 1002 after the call");
  ASSERT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001").has_value());
  EXPECT_EQ(alice->Quit(), 0) << alice->Seen();
  EXPECT_EQ(bob->Quit(), 0) << bob->Seen();

  // Up to the end of the run, one hang-up, and one recent-list update for the call besides those
  // of the two messages (the one each sent and the one each was shown): an exit that begins
  // while a message's update waits on the bus drops it, so those may be one fewer.
  for (auto [host, from] : {std::pair{alice.get(), aliceFrom}, std::pair{bob.get(), bobFrom}}) {
    host->ReadRest(milliseconds(1000));
    EXPECT_EQ(CountCodes(*host, from, "UICODE_AUDIO_CALL_HANGUP"), 1) << host->Seen();
    const int updates = CountCodes(*host, from, "UICODE_RECENT_CONTACT_UPDATED");
    EXPECT_GE(updates, 1 + 1) << host->Seen();
    EXPECT_LE(updates, 1 + 2) << host->Seen();
  }
}

}  // namespace
}  // namespace velotrix::road::call_once
