// A message the user sent while the server was gone, or while offline, is in the history at once,
// and reads "(not sent yet)" there until it goes; then it reads as sent, once. Also across a
// log-out and the same account's next login in the same process, where it goes first.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_road.h"
#include "platform/testing/wait_until.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::not_sent_yet {
namespace {

constexpr char kNotSentYet[] = " (not sent yet)";

class NotSentYetRoad : public HostRoad {
 public:
  void RestartServer() { StartServer({}, false, {}, {"--port", port_}); }

  // The lines of the history read `read` that show the message `text`, each from its kind's word
  // on: "message \"m1\" (not sent yet)".
  static std::vector<std::string> Shown(Host& host, const std::string& read,
                                        const std::string& text) {
    std::vector<std::string> shown;
    for (const std::string& line : host.Run(read)) {
      const size_t at = line.find("message \"" + text + "\"");
      if (at != std::string::npos) shown.push_back(line.substr(at));
    }
    return shown;
  }
  static std::vector<std::string> Lines(const std::string& line) { return {line}; }
};

TEST_F(NotSentYetRoad, QueuedMessageReadsNotSentYetUntilItGoes) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  alice->Command("send 1002 before");
  ASSERT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"before\"").has_value());

  // The server goes: what Alice sends waits for it.
  server_->KillNow();
  ASSERT_TRUE(velotrix::testing::WaitUntil([&] { return !HasConnectionTo(address_, port_); }));
  ASSERT_TRUE(alice->WaitFor("connection: lost").has_value());
  EXPECT_EQ(alice->Run("send 1002 m1"),
            Lines("queued: the message to 1002 waits for the connection"));
  EXPECT_EQ(alice->Run("gsend 5001 g1"),
            Lines("queued: the message to group 5001 waits for the connection"));
  EXPECT_EQ(Shown(*alice, "history 1002", "before"), Lines("message \"before\""));
  EXPECT_EQ(Shown(*alice, "history 1002", "m1"), Lines("message \"m1\"" + std::string(kNotSentYet)))
      << alice->Seen();
  EXPECT_EQ(Shown(*alice, "ghistory 5001", "g1"),
            Lines("message \"g1\"" + std::string(kNotSentYet)));

  // Back: they go, and read as sent. Bob is shown them live or as kept by the server, whichever of
  // the two logins repeated on the new server came first.
  ASSERT_NO_FATAL_FAILURE(RestartServer());
  ASSERT_TRUE(alice->WaitFor("connection: back").has_value());
  for (bool m1 = false, g1 = false; !m1 || !g1;) {
    const std::optional<std::string> line = bob->WaitFor("UICODE_");
    ASSERT_TRUE(line.has_value());
    m1 = m1 || line->starts_with("UICODE_NEW_MESSAGE from=1001 \"m1\"");
    g1 = g1 || line->find("group=5001 \"1001: g1\"") != std::string::npos;
  }
  EXPECT_EQ(Shown(*alice, "history 1002", "m1"), Lines("message \"m1\""));
  EXPECT_EQ(Shown(*alice, "ghistory 5001", "g1"), Lines("message \"g1\""));

  // Offline, then a log-out and the next login: held over it, the message goes first after the
  // login, and reads as sent, once.
  alice->Command("offline");
  EXPECT_EQ(alice->Run("send 1002 m2"),
            Lines("queued: the message to 1002 waits for the connection"));
  EXPECT_EQ(Shown(*alice, "history 1002", "m2"),
            Lines("message \"m2\"" + std::string(kNotSentYet)));
  alice->Command("logout");
  ASSERT_TRUE(alice->WaitFor("UICODE_LOGOUT_DONE").has_value());
  ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
  ASSERT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"m2\"").has_value()) << bob->Seen();
  EXPECT_EQ(Shown(*alice, "history 1002", "m2"), Lines("message \"m2\"")) << alice->Seen();
  EXPECT_EQ(Shown(*alice, "history 1002", "m1"), Lines("message \"m1\""));

  // Run's markers are the only error lines.
  for (const auto& [time, line] : alice->TimedLines("error: ")) {
    EXPECT_TRUE(line.starts_with("error: unknown command \"mark")) << line;
  }
  EXPECT_EQ(alice->Quit(), 1);
  EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
}

}  // namespace
}  // namespace velotrix::road::not_sent_yet
