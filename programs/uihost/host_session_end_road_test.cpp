// Messages sent while the server is gone: they wait for the connection, go after a log-out with
// the same account's next login (each once, in order), and are told one by one as not sent when
// the user exits instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_road.h"
#include "platform/testing/wait_until.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::session_end {
namespace {

class SessionEndRoad : public BothServersRoad {
 protected:
  // The server ends (SIGKILL) and the hosts close their connections; then `host` has noticed the
  // loss: a message of its to Bob is queued (the probes go, or are told, as any message), and it
  // has said so.
  void KillServer(Host& host) {
    server_->KillNow();
    ASSERT_TRUE(testing::WaitUntil([&] { return !HasConnectionTo(address_, port_); }));
    int probes = 0;
    ASSERT_TRUE(testing::WaitUntil([&] {
      const std::vector<std::string> printed =
          host.Run("send 1002 probe" + std::to_string(++probes));
      return !printed.empty() && printed[0].starts_with("queued: ");
    }));
    // The host's own line of the loss comes when it next looks at the link, which may be after a
    // probe was queued: once it has come, a command prints only its own lines.
    if (host.TimedLines("connection: lost").empty()) {
      ASSERT_TRUE(host.WaitFor("connection: lost").has_value());
    }
  }
  void RestartServer() { StartServer({}, false, {}, {"--port", port_}); }
};

TEST_P(SessionEndRoad, MessagesSentWhileTheServerIsGoneGoAfterTheNextLoginOrAreToldAtExit) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  alice->Command("send 1002 before");
  ASSERT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"before\"").has_value());

  ASSERT_NO_FATAL_FAILURE(KillServer(*alice));
  for (const std::string text : {"one", "two"}) {
    EXPECT_EQ(alice->Run("send 1002 " + text),
              std::vector<std::string>{"queued: the message to 1002 waits for the connection"});
  }
  EXPECT_EQ(alice->Run("gsend 5001 three"),
            std::vector<std::string>{"queued: the message to group 5001 waits for the connection"});
  alice->Command("logout");
  ASSERT_TRUE(alice->WaitFor("UICODE_LOGOUT_DONE").has_value());

  // The server back, Bob's connection too (a group message reaches only members online), the
  // same account in the same process: each goes once, in order.
  ASSERT_NO_FATAL_FAILURE(RestartServer());
  ASSERT_TRUE(bob->WaitFor("UICODE_RECONNECTED", milliseconds(90000)).has_value());
  ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
  // A message sent after them comes after them.
  alice->Command("send 1002 after");
  ASSERT_TRUE(ShowsUpTo(*bob, "after"));
  std::string shown;
  for (const auto& [time, line] : bob->TimedLines(kShownFromAlice)) shown += line;
  EXPECT_EQ(Occurrences(shown, "\"one\""), 1) << bob->Seen();
  EXPECT_EQ(Occurrences(shown, "\"two\""), 1);
  EXPECT_LT(shown.find("\"one\""), shown.find("\"two\""));
  EXPECT_LT(shown.find("\"two\""), shown.find("\"after\""));
  // The group's message travels on a way of its own and may come after "after".
  const std::string three = "UICODE_GROUP_MSG group=5001 \"1001: three\"";
  if (bob->TimedLines(three).empty()) {
    EXPECT_TRUE(bob->WaitFor(three).has_value());
  }
  EXPECT_EQ(bob->TimedLines(three).size(), 1u);

  // Gone again: an exit tells each message that never left, and the run fails.
  ASSERT_NO_FATAL_FAILURE(KillServer(*alice));
  EXPECT_EQ(alice->Run("send 1002 four").size(), 1u) << alice->Seen();
  EXPECT_EQ(alice->Run("gsend 5001 five").size(), 1u);
  EXPECT_EQ(alice->Quit(), 1);
  alice->ReadRest(milliseconds(500));
  EXPECT_EQ(alice->TimedLines("error: send: the message to 1002 \"four\" was not sent").size(), 1u)
      << alice->Seen();
  EXPECT_EQ(
      alice->TimedLines("error: gsend: the message to group 5001 \"five\" was not sent").size(),
      1u);
  // Each told once, the probes of the loss too.
  EXPECT_EQ(alice->TimedLines("UICODE_MESSAGE_NOT_SENT ").size(),
            alice->TimedLines("error: send: the message to 1002 ").size() + 1);
}

VELOTRIX_BOTH_SERVERS(SessionEndRoad);

}  // namespace
}  // namespace velotrix::road::session_end
