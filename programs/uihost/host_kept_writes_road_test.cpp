// What the store could not write at a log-out, its MsgDB.db and groupmsg.db locked by another
// program, is kept in the process, and the log-out says so in one line: the same account's next
// login stores every message shown meanwhile, once, whatever the server hands over again; the exit
// instead of a log-out tells each received message with its sender and time, another account's
// login their counts alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host_road.h"
#include "litesql/testing/outside_connection.h"
#include "platform/testing/wait_until.h"
#include "public/text_join.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::kept_writes {
namespace {

// Of each kind, one-to-one and group, shown while the files are locked.
constexpr int kShown = 20;
constexpr char kToldPrefix[] = "error: the session ended before these were stored: ";
constexpr char kHeldPrefix[] =
    "held for this account's next login in this process (an exit or a kill loses them): not "
    "stored yet: ";

// Reads the host's lines until one starting with `prefix` shows `quoted` (one line may show
// several messages); false if none does.
bool ShowsUpTo(Host& host, const std::string& prefix, const std::string& quoted) {
  for (const auto& [time, line] : host.TimedLines(prefix)) {
    if (line.find(quoted) != std::string::npos) return true;
  }
  for (;;) {
    const std::optional<std::string> line = host.WaitFor(prefix);
    if (!line) return false;
    if (line->find(quoted) != std::string::npos) return true;
  }
}

constexpr char kChatLine[] = "UICODE_NEW_MESSAGE from=1001 ";
constexpr char kGroupLine[] = "UICODE_GROUP_MSG group=5001 ";

bool ShowsChatUpTo(Host& host, const std::string& text) {
  return ShowsUpTo(host, kChatLine, JoinText("\"", text, "\""));
}

bool ShowsGroupUpTo(Host& host, const std::string& text) {
  return ShowsUpTo(host, kGroupLine, JoinText("\"1001: ", text, "\""));
}

// How often the host's one-to-one lines from Alice showed `text`.
int TimesShown(Host& host, const std::string& text) {
  int count = 0;
  for (const auto& [time, line] : host.TimedLines(kChatLine)) {
    count += Occurrences(line, JoinText("\"", text, "\""));
  }
  return count;
}

class KeptWritesRoad : public BothServersRoad {
 protected:
  void SetUp() override {
    // The locks open Bob's files with the key the hosts use: the settings beside them, unless
    // CTest names others.
    setenv("VELOTRIX_CONF", (kBin + "velotrix.conf").c_str(), /*overwrite=*/0);
  }

  // Waits until `sql`, read by a connection of the test's, counts `count`; false if it never
  // does.
  static bool WaitForCount(const std::string& file, const std::string& sql, long count) {
    litesql::testing::StoreReader reader(file, sql);
    long seen = -1;
    const bool reached = testing::WaitUntil([&] { return (seen = reader.Read()) == count; },
                                            std::chrono::seconds(60));
    EXPECT_TRUE(reached) << sql << ": " << seen << ", not " << count;
    return reached;
  }
};

// Each row on a server and hosts of its own: Bob's files are made (a first message of each kind),
// then locked while Alice's messages are shown to him, and `end` ends his session.
TEST_P(KeptWritesRoad, WhatALockedLogOutCouldNotStoreIsStoredAtTheNextLoginOrTold) {
  enum class End { kLogOutAndLogInAgain, kLogOutAndAnotherAccount, kQuit };
  const struct {
    const char* name;
    End end;
  } kRows[] = {
      {"a log-out, then the same account's login in the same process", End::kLogOutAndLogInAgain},
      {"a log-out, then another account's login", End::kLogOutAndAnotherAccount},
      {"an exit", End::kQuit},
  };
  int row = 0;
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    ++row;
    ASSERT_NO_FATAL_FAILURE(
        StartServer({}, false, "user id=1003 name=carol password=pw3 nickname=\"Carol\"\n"));
    const std::string bobFolder = JoinText("bob-", row);
    std::unique_ptr<Host> alice = StartHost(JoinText("alice-", row));
    std::unique_ptr<Host> bob = StartHost(bobFolder);
    ASSERT_TRUE(alice && bob);
    ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
    ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
    alice->Command("send 1002 first");
    ASSERT_TRUE(ShowsChatUpTo(*bob, "first"));
    alice->Command("gsend 5001 gfirst");
    ASSERT_TRUE(ShowsGroupUpTo(*bob, "gfirst"));
    std::string msgDb;
    std::string groupDb;
    ASSERT_TRUE(testing::WaitUntil([&] {
      msgDb = FileOf(bobFolder, "MsgDB.db");
      groupDb = FileOf(bobFolder, "groupmsg.db");
      return !msgDb.empty() && !groupDb.empty();
    }));
    const std::string chats = "FROM ChatMsg_ WHERE fromuid_ = '1001' AND msg_ LIKE 'k%'";
    const std::string groupChats = "FROM GroupMessage_ WHERE msg_ LIKE '%gk%'";
    ASSERT_TRUE(WaitForCount(msgDb, "SELECT count(*) FROM ChatMsg_ WHERE msg_ = 'first'", 1));
    ASSERT_TRUE(
        WaitForCount(groupDb, "SELECT count(*) FROM GroupMessage_ WHERE msg_ LIKE '%gfirst'", 1));

    litesql::testing::StoreLock msgLock;
    litesql::testing::StoreLock groupLock;
    ASSERT_EQ(msgLock.Acquire(msgDb, 30000), "");
    ASSERT_EQ(groupLock.Acquire(groupDb, 30000), "");
    for (int k = 0; k < kShown; ++k) {
      alice->Command(JoinText("send 1002 k", k));
      alice->Command(JoinText("gsend 5001 gk", k));
    }
    ASSERT_TRUE(ShowsChatUpTo(*bob, JoinText("k", kShown - 1)));
    ASSERT_TRUE(ShowsGroupUpTo(*bob, JoinText("gk", kShown - 1)));

    if (r.end == End::kQuit) {
      EXPECT_EQ(bob->Quit(), 1) << bob->Seen();
    } else {
      bob->Command("logout");
      ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE").has_value());
      const auto held = bob->TimedLines(kHeldPrefix);
      ASSERT_EQ(held.size(), 1u) << bob->Seen();
      EXPECT_NE(held.front().second.find(JoinText("MsgDB.db: ", kShown, " received messages")),
                std::string::npos)
          << held.front().second;
      EXPECT_NE(held.front().second.find(JoinText("groupmsg.db: ", kShown, " group messages")),
                std::string::npos)
          << held.front().second;
    }
    ASSERT_TRUE(msgLock.Release());
    ASSERT_TRUE(groupLock.Release());

    if (r.end == End::kLogOutAndLogInAgain) {
      ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
      EXPECT_TRUE(WaitForCount(msgDb, "SELECT count(DISTINCT msg_) " + chats, kShown));
      EXPECT_TRUE(WaitForCount(msgDb, "SELECT count(*) " + chats, kShown));
      EXPECT_TRUE(WaitForCount(groupDb, "SELECT count(DISTINCT msg_) " + groupChats, kShown));
      EXPECT_TRUE(WaitForCount(groupDb, "SELECT count(*) " + groupChats, kShown));
      // A message sent now comes after whatever the login handed over again: each was shown once.
      alice->Command("send 1002 after");
      ASSERT_TRUE(ShowsChatUpTo(*bob, "after"));
      for (int k = 0; k < kShown; ++k) EXPECT_EQ(TimesShown(*bob, JoinText("k", k)), 1) << k;
      EXPECT_TRUE(bob->TimedLines(kToldPrefix).empty()) << bob->Seen();
      EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
    } else {
      if (r.end == End::kLogOutAndAnotherAccount) {
        // Told as the login's answer is read, before the login is complete.
        ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "carol", "pw3"));
        EXPECT_EQ(bob->Quit(), 1);
      }
      const auto told = bob->TimedLines(kToldPrefix);
      ASSERT_EQ(told.size(), 1u) << bob->Seen();
      const std::string& text = told.front().second;
      // Named to the account's own user; counted alone to another account.
      const int named = r.end == End::kQuit ? kShown : 0;
      EXPECT_EQ(Occurrences(text, "from 1001 at "), named) << text;
      EXPECT_EQ(Occurrences(text, "from 1001 in group 5001 at "), named) << text;
      EXPECT_NE(text.find(JoinText("MsgDB.db: ", kShown, " received messages")), std::string::npos)
          << text;
      EXPECT_NE(text.find(JoinText("groupmsg.db: ", kShown, " group messages")), std::string::npos)
          << text;
    }
    EXPECT_EQ(alice->Quit(), 0);
    server_->KillNow();
  }
}

VELOTRIX_BOTH_SERVERS(KeptWritesRoad);

}  // namespace
}  // namespace velotrix::road::kept_writes
