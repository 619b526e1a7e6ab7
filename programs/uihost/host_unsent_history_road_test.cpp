// Messages sent while the server is gone and told as not sent (at an exit, each with its text; at
// another account's login in the same process, by their count alone) do not stay in history as if
// delivered, in that process or the next; one held over a log-out and sent after the same
// account's next login is in history once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host_road.h"
#include "litesql/testing/outside_connection.h"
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
    ASSERT_TRUE(testing::WaitUntil([&] { return !HasConnectionTo(address_, port_); }));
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
    std::unique_ptr<Host> again = StartLoggedIn(folder, "alice", "pw1");
    ASSERT_TRUE(again);
    EXPECT_EQ(Shown(*again, "history 1002", "before"), 1) << again->Seen();
    EXPECT_EQ(Shown(*again, "history 1002", "m1"), r.timesStored) << again->Seen();
    EXPECT_EQ(Shown(*again, "history 1002", "m2"), r.timesStored);
    EXPECT_EQ(Shown(*again, "ghistory 5001", "g1"), r.timesStored) << again->Seen();
    EXPECT_EQ(again->Quit(), 0) << again->Seen();
    server_->KillNow();
  }
}

// The same with Alice's MsgDB.db and groupmsg.db held by another program as her session ends, so
// that the removal of each record cannot be done then: it waits in the account's spool, named in
// the end's spool line, and is done at the account's next login, in the same process or another,
// before anything else. After a log-out the messages go after that login and are stored again:
// once in history. At an exit they never go (each an error line): not in history either.
TEST_P(UnsentHistoryRoad, RemovalsAStoreHeldAtTheEndWaitInTheSpoolForTheNextLogin) {
  setenv("VELOTRIX_CONF", (kBin + "velotrix.conf").c_str(), /*overwrite=*/0);
  for (const bool exits : {false, true}) {
    SCOPED_TRACE(exits ? "an exit" : "a log-out and the same account's login");
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string folder = exits ? "alice-exit" : "alice-logout";
    std::unique_ptr<Host> alice = StartHost(folder);
    std::unique_ptr<Host> bob = StartHost(folder + "-bob");
    ASSERT_TRUE(alice && bob);
    ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
    ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
    alice->Command("send 1002 before");
    alice->Command("gsend 5001 gbefore");
    ASSERT_TRUE(bob->WaitFor("UICODE_GROUP_MSG group=5001 \"1001: gbefore\"").has_value());
    std::string msgDb;
    std::string groupDb;
    ASSERT_TRUE(testing::WaitUntil([&] {
      msgDb = FileOf(folder, "MsgDB.db");
      groupDb = FileOf(folder, "groupmsg.db");
      return !msgDb.empty() && !groupDb.empty();
    }));
    server_->KillNow();
    ASSERT_TRUE(testing::WaitUntil([&] { return !HasConnectionTo(address_, port_); }));
    EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
    for (const char* command : {"send 1002 m1", "send 1002 m2", "gsend 5001 g1"}) {
      alice->Command(command);
    }
    // Each record is stored as sent before the files are held.
    litesql::testing::StoreReader records(
        msgDb, "SELECT count(*) FROM ChatMsg_ WHERE msg_ = 'm1' OR msg_ = 'm2'");
    litesql::testing::StoreReader groupRecords(
        groupDb, "SELECT count(*) FROM GroupMessage_ WHERE msg_ LIKE '%g1'");
    ASSERT_TRUE(
        testing::WaitUntil([&] { return records.Read() == 2 && groupRecords.Read() == 1; }));
    litesql::testing::StoreLock msgLock;
    litesql::testing::StoreLock groupLock;
    ASSERT_EQ(msgLock.Acquire(msgDb, 30000), "");
    ASSERT_EQ(groupLock.Acquire(groupDb, 30000), "");
    if (exits) {
      EXPECT_EQ(alice->Quit(), 1);
      EXPECT_EQ(alice->TimedLines("UICODE_MESSAGE_NOT_SENT ").size(), 3u) << alice->Seen();
    } else {
      alice->Command("logout");
      ASSERT_TRUE(alice->WaitFor("UICODE_LOGOUT_DONE").has_value());
      EXPECT_EQ(alice
                    ->TimedLines("held for this account's next login in this process (an exit or "
                                 "a kill loses them): 3 messages to send (2 to 1002, 1 to group "
                                 "5001)")
                    .size(),
                1u)
          << alice->Seen();
    }
    // The removals wait in the spool, each named by its message.
    std::string text;
    for (const auto& [time, line] : alice->TimedLines("spool: ")) text = line;
    EXPECT_NE(text.find("MsgDB.db: 2 deletes"), std::string::npos) << text;
    EXPECT_NE(text.find("groupmsg.db: 1 delete"), std::string::npos) << text;
    const size_t named = text.find("; leave history at the next login: to 1002 at ");
    ASSERT_NE(named, std::string::npos) << text;
    EXPECT_NE(text.find(", to 1002 at ", named), std::string::npos) << text;
    EXPECT_NE(text.find(", to group 5001 at ", named), std::string::npos) << text;
    ASSERT_TRUE(msgLock.Release());
    ASSERT_TRUE(groupLock.Release());
    ASSERT_NO_FATAL_FAILURE(RestartServer());
    if (!exits) {
      // The removals are done first; the messages go and are stored again.
      ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
      EXPECT_EQ(Shown(*alice, "history 1002", "m1"), 1) << alice->Seen();
      (void)alice->Quit();
    }
    std::unique_ptr<Host> again = StartLoggedIn(folder, "alice", "pw1");
    ASSERT_TRUE(again);
    // Sent after the log-out: once. Not sent at the exit: gone from history, as the exit told.
    const int times = exits ? 0 : 1;
    EXPECT_EQ(Shown(*again, "history 1002", "m1"), times) << again->Seen();
    EXPECT_EQ(Shown(*again, "history 1002", "m2"), times);
    EXPECT_EQ(Shown(*again, "ghistory 5001", "g1"), times);
    EXPECT_EQ(again->Quit(), 0) << again->Seen();
    server_->KillNow();
  }
}

VELOTRIX_BOTH_SERVERS(UnsentHistoryRoad);

}  // namespace
}  // namespace velotrix::road::unsent_history
