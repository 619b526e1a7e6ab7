// Messages sent while the server is gone and told as not sent (at an exit, each with its text; at
// another account's login in the same process, by their count alone) do not stay in history as if
// delivered, in that process or the next; one held over a log-out and sent after the same
// account's next login is in history once.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_road.h"
#include "platform/testing/wait_until.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::unsent_history {
namespace {

class UnsentHistoryRoad : public BothServersRoad {
 public:
  void RestartServer() { StartServer({}, false, {}, {"--port", port_}); }

  // Runs a history read (no marker line behind it, which would be an error of the run) and
  // returns how many of its lines show `text` as a message.
  static int Shown(Host& host, const std::string& read, const std::string& text) {
    host.Command(read);
    for (;;) {
      const std::optional<std::string> line = host.WaitFor("  (");
      if (!line) return -1;
      if (line->ends_with(" message)") || line->ends_with(" messages)")) break;
    }
    const auto lines = host.TimedLines("");
    size_t from = lines.size();
    while (from > 0 && lines[from - 1].second != "> " + read) --from;
    int shown = 0;
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i].second.find("message \"" + text + "\"") != std::string::npos) ++shown;
    }
    return shown;
  }
};

// Each row, on a server of its own: Alice sends "before" (Bob shows it), then "m1", "m2" and the
// group message "g1" once the server was killed and her host closed its connection; `end` ends
// her session; a new host of her folder, logged in as Alice, then reads her history with Bob and
// the group's.
TEST_P(UnsentHistoryRoad, MessagesToldAsNotSentAreNotInHistory) {
  const struct {
    const char* name;
    // Ends the session that holds the three messages; its exit status.
    std::function<int(UnsentHistoryRoad& road, Host& alice)> end;
    int timesStored;  // of each of the three, in the history read afterwards
    // The error lines that tell them.
    std::vector<std::string> told;
  } kRows[] = {
      {"an exit",
       [](UnsentHistoryRoad&, Host& alice) { return alice.Quit(); },
       0,
       {"error: send: the message to 1002 \"m1\" was not sent",
        "error: send: the message to 1002 \"m2\" was not sent",
        "error: gsend: the message to group 5001 \"g1\" was not sent"}},
      {"a log-out and another account's login",
       [](UnsentHistoryRoad& road, Host& alice) {
         alice.Command("logout");
         EXPECT_TRUE(alice.WaitFor("UICODE_LOGOUT_DONE").has_value());
         road.RestartServer();
         LogIn(alice, "bob", "pw2");
         return alice.Quit();
       },
       0,
       {"error: login: 3 messages that the account logged out before held for its next login "
        "were not sent"}},
      {"a log-out and the same account's login",
       [](UnsentHistoryRoad& road, Host& alice) {
         alice.Command("logout");
         EXPECT_TRUE(alice.WaitFor("UICODE_LOGOUT_DONE").has_value());
         road.RestartServer();
         LogIn(alice, "alice", "pw1");
         // Read in the process that sent them, once they went.
         EXPECT_EQ(Shown(alice, "history 1002", "m1"), 1) << alice.Seen();
         EXPECT_EQ(Shown(alice, "ghistory 5001", "g1"), 1);
         return alice.Quit();
       },
       1,
       {}},
  };
  int row = 0;
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::string folder = "alice-";
    folder += std::to_string(++row);
    std::unique_ptr<Host> alice = StartHost(folder);
    std::unique_ptr<Host> bob = StartHost(folder + "-bob");
    ASSERT_TRUE(alice && bob);
    ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
    ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
    alice->Command("send 1002 before");
    ASSERT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"before\"").has_value());

    server_->KillNow();
    ASSERT_TRUE(testing::WaitUntil([&] { return !HasConnectionTo(port_); }));
    // Bob's part is done: his host would log in again as the server comes back.
    EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
    for (const char* command : {"send 1002 m1", "send 1002 m2", "gsend 5001 g1"}) {
      alice->Command(command);
    }
    EXPECT_EQ(r.end(*this, *alice), r.told.empty() ? 0 : 1) << alice->Seen();
    std::vector<std::string> errors;
    for (const auto& [time, line] : alice->TimedLines("error: ")) errors.push_back(line);
    EXPECT_EQ(errors, r.told) << alice->Seen();
    // Each told with its text to Alice alone: another account is shown none of them.
    EXPECT_EQ(alice->TimedLines("UICODE_MESSAGE_NOT_SENT ").size(), r.told.size() == 3 ? 3u : 0u)
        << alice->Seen();

    // A server of its own for the reading host, as after a restart of the machine.
    server_->KillNow();
    ASSERT_NO_FATAL_FAILURE(RestartServer());
    std::unique_ptr<Host> again = StartHost(folder);
    ASSERT_TRUE(again);
    ASSERT_NO_FATAL_FAILURE(LogIn(*again, "alice", "pw1"));
    EXPECT_EQ(Shown(*again, "history 1002", "before"), 1) << again->Seen();
    EXPECT_EQ(Shown(*again, "history 1002", "m1"), r.timesStored) << again->Seen();
    EXPECT_EQ(Shown(*again, "history 1002", "m2"), r.timesStored);
    EXPECT_EQ(Shown(*again, "ghistory 5001", "g1"), r.timesStored) << again->Seen();
    EXPECT_EQ(again->Quit(), 0) << again->Seen();
    server_->KillNow();
  }
}

VELOTRIX_BOTH_SERVERS(UnsentHistoryRoad);

}  // namespace
}  // namespace velotrix::road::unsent_history
