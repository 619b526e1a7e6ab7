// A burst past what the store's write queue holds, one-to-one and group messages, read while
// another program holds the receiver's MsgDB.db and groupmsg.db locked, then the end of the
// receiver's session, against the server that hands each message out once: whatever the receiver
// read from the wire goes to the account's spool on disk, which the end names in one line, and the
// account's next login, in the same process or another, stores first. Each row is one way a user
// ends and comes back. Afterwards every message is stored once and shown once (those the ended
// session never showed, by the login that took them from the spool), and the login's unread counts
// are the messages that were never shown before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host_road.h"
#include "litesql/testing/outside_connection.h"
#include "platform/testing/wait_until.h"
#include "public/text_join.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::spool {
namespace {

constexpr char kGroupShown[] = "UICODE_GROUP_MSG group=5001 ";
constexpr char kGroupShownFromSpool[] = "UICODE_SPOOL_GROUP_MSG group=5001 ";
constexpr char kCallShown[] = "  call from 1001 (audio)";
constexpr char kSpooledPrefix[] = "spool: ";
constexpr char kWaiting[] = " wait for this account's next login";
constexpr char kReplayed[] = " records of earlier sessions go to the store first; ";
// Failure guard only (real time): a log-out or an exit with the store locked ends within seconds
// (the bench gives the figure).
constexpr milliseconds kSessionEndGuard{30000};
// Failure guard only (real time): a flood's lines shown, the next login's store of what the spool
// holds, and the catch-up behind it: four of the hosts' waits for loaded and sanitizer builds.
constexpr milliseconds kCatchUpGuard = 4 * kWait;
// Group messages before the burst (shown as they come).
constexpr int kGroupBefore = 5;

// The burst's text `k`: "b<k>." then dots up to `bytes`.
std::string BurstText(int k, int bytes) {
  std::string text = JoinText("b", k, ".");
  if (text.size() < static_cast<size_t>(bytes)) text.resize(static_cast<size_t>(bytes), '.');
  return text;
}

// The group's text `k`: "g<k>." then dots up to `bytes`.
std::string GroupText(int k, int bytes) {
  std::string text = JoinText("g", k, ".");
  if (text.size() < static_cast<size_t>(bytes)) text.resize(static_cast<size_t>(bytes), '.');
  return text;
}

// The texts the host showed on lines starting with one of `prefixes`, each with how often; a group
// line's texts are "1001: <text>".
std::map<std::string, int> ShownTexts(const Host& host,
                                      std::initializer_list<const char*> prefixes) {
  std::map<std::string, int> shown;
  for (const char* prefix : prefixes) {
    for (const auto& [time, line] : host.TimedLines(prefix)) CountQuoted(line, &shown);
  }
  return shown;
}

int TimesIn(const std::map<std::string, int>& shown, const std::string& text) {
  const auto it = shown.find(text);
  return it == shown.end() ? 0 : it->second;
}

// The number at the start of the last line starting with `prefix` that holds `part`, after the
// prefix; -1 when none does.
int LastNumber(const Host& host, const std::string& prefix, const std::string& part) {
  int number = -1;
  for (const auto& [time, line] : host.TimedLines(prefix)) {
    if (line.find(part) == std::string::npos) continue;
    number = std::atoi(line.c_str() + prefix.size());
  }
  return number;
}

// The number after "K" in the replay line: "... first; K messages never shown are shown now".
int ShownByTheReplay(const Host& host) {
  int shown = -1;
  for (const auto& [time, line] : host.TimedLines(kSpooledPrefix)) {
    const size_t at = line.find(kReplayed);
    if (at != std::string::npos) shown = std::atoi(line.c_str() + at + sizeof kReplayed - 1);
  }
  return shown;
}

class SpoolRoad : public HostRoad {
 protected:
  void SetUp() override {
    // The locks open Bob's files with the key the hosts use.
    setenv("VELOTRIX_CONF", (kBin + "velotrix.conf").c_str(), /*overwrite=*/0);
    // The server that hands each message out once: nothing relies on it handing one again.
    strictServer_ = true;
  }
};

TEST_F(SpoolRoad, WhatTheEndCouldNotStoreIsStoredAndShownOnceAtTheNextLogin) {
  enum class End { kLogOut, kLogOutAnotherAccount, kLogOutThenQuit, kQuit, kLogOutThenKill };
  const struct {
    const char* name;
    End end;
  } kRows[] = {
      {"a log-out, then the next login in the same process", End::kLogOut},
      {"a log-out, another account's login and log-out, then the account again",
       End::kLogOutAnotherAccount},
      {"a log-out, an exit, then a new process", End::kLogOutThenQuit},
      {"an exit, then a new process", End::kQuit},
      {"a log-out, the locks released, a kill, then a new process", End::kLogOutThenKill},
  };
  // One-to-one messages past the 8 MiB the store's write queue holds: the tail is parked when the
  // session ends, and the group messages behind it with it. The figures for the record were taken
  // with 5,000 and 10,000 of each kind, of 250 and 1,500 bytes.
  const int burst = EnvNumber("VELOTRIX_ROAD_SPOOL_BURST", 1100);
  const int bytes = EnvNumber("VELOTRIX_ROAD_SPOOL_BYTES", 8192);
  const int groupBehind = EnvNumber("VELOTRIX_ROAD_SPOOL_GROUP", 30);
  const int groupBytes = EnvNumber("VELOTRIX_ROAD_SPOOL_GROUP_BYTES", 10);
  const int groupTotal = kGroupBefore + groupBehind;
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
    ASSERT_NO_FATAL_FAILURE(WaitUntilCounted(*alice, "1002"));
    ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
    ASSERT_NO_FATAL_FAILURE(WaitUntilCounted(*bob, "1001"));
    alice->Command("send 1002 first");
    alice->Command("gsend 5001 gfirst");
    ASSERT_TRUE(bob->WaitFor(JoinText(kGroupShown, "\"1001: gfirst\"")).has_value());
    std::string msgDb;
    std::string groupDb;
    ASSERT_TRUE(testing::WaitUntil([&] {
      msgDb = FileOf(bobFolder, "MsgDB.db");
      groupDb = FileOf(bobFolder, "groupmsg.db");
      return !msgDb.empty() && !groupDb.empty();
    }));
    litesql::testing::StoreReader firstRows(
        msgDb, "SELECT count(*) FROM ChatMsg_ WHERE fromuid_ = '1001' AND msg_ = 'first'");
    litesql::testing::StoreReader groupFirstRows(
        groupDb, "SELECT count(*) FROM GroupMessage_ WHERE msg_ LIKE '%gfirst'");
    ASSERT_TRUE(
        testing::WaitUntil([&] { return firstRows.Read() == 1 && groupFirstRows.Read() == 1; }));

    litesql::testing::StoreLock msgLock;
    litesql::testing::StoreLock groupLock;
    ASSERT_EQ(msgLock.Acquire(msgDb, 30000), "");
    ASSERT_EQ(groupLock.Acquire(groupDb, 30000), "");
    for (int k = 0; k < kGroupBefore; ++k) {
      alice->Command("gsend 5001 " + GroupText(k, groupBytes));
    }
    // Both hosts' lines are read as they come: a host whose output pipe is full stops reading its
    // commands. Alice's go in chunks that her input and output pipes hold whole, each chunk once
    // she has echoed the last.
    const auto sendAll = [&](const std::string& verb, int from, int to, auto text, int size) {
      const int chunk = std::max(1, 16384 / (size + 32));
      for (int k = from; k < to; ++k) {
        alice->Command(verb + text(k));
        if ((k + 1 - from) % chunk != 0 && k + 1 != to) continue;
        if (!alice->WaitFor("> " + verb + text(k)).has_value()) return false;
        bob->ReadRest(milliseconds(0));
      }
      return true;
    };
    ASSERT_TRUE(sendAll(
        "send 1002 ", 0, burst, [&](int k) { return BurstText(k, bytes); }, bytes));
    ASSERT_TRUE(sendAll(
        "gsend 5001 ", kGroupBefore, groupTotal, [&](int k) { return GroupText(k, groupBytes); },
        groupBytes));
    // A call behind it all rings once Bob has read every message.
    ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
    alice->Command("call 1002 audio");
    ASSERT_TRUE(bob->WaitFor(kCallShown, kCatchUpGuard).has_value());
    alice->Command("hangup 1002");
    ASSERT_TRUE(bob->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1001\"").has_value());
    const std::map<std::string, int> shownBefore =
        ShownTexts(*bob, {kShownFromAlice, kGroupShown, kGroupShownFromSpool});
    int chatsNeverShown = 0;
    for (int k = 0; k < burst; ++k)
      chatsNeverShown += TimesIn(shownBefore, BurstText(k, bytes)) == 0;
    int groupNeverShown = 0;
    for (int k = 0; k < groupTotal; ++k) {
      groupNeverShown += TimesIn(shownBefore, "1001: " + GroupText(k, groupBytes)) == 0;
    }

    // The end: within seconds, with one line naming what waits in the spool.
    const auto start = std::chrono::steady_clock::now();
    if (r.end == End::kQuit) {
      EXPECT_EQ(bob->Quit(), 0) << "nothing is lost\n" << bob->Seen();
    } else {
      bob->Command("logout");
      ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE", kSessionEndGuard).has_value());
    }
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    const int spooled = LastNumber(*bob, kSpooledPrefix, kWaiting);
    EXPECT_GT(spooled, 0) << bob->Seen();
    EXPECT_TRUE(bob->TimedLines("error: ").empty()) << bob->Seen();
    if (r.end == End::kLogOutThenQuit) {
      EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
    }
    ASSERT_TRUE(msgLock.Release());
    ASSERT_TRUE(groupLock.Release());
    if (r.end == End::kLogOutAnotherAccount) {
      // Another account's session in the same process leaves the spool to its own account.
      ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "carol", "pw3"));
      ASSERT_NO_FATAL_FAILURE(WaitUntilCounted(*bob, "1001"));
      EXPECT_EQ(ShownByTheReplay(*bob), -1) << bob->Seen();
      bob->Command("logout");
      ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE", kSessionEndGuard).has_value());
    }
    std::map<std::string, int> shownByTheEndedProcess;
    if (r.end == End::kLogOutThenQuit || r.end == End::kQuit || r.end == End::kLogOutThenKill) {
      if (r.end == End::kLogOutThenKill) bob->Crash();
      shownByTheEndedProcess =
          ShownTexts(*bob, {kShownFromAlice, kGroupShown, kGroupShownFromSpool});
      bob = StartHost(bobFolder);
      ASSERT_TRUE(bob);
    }
    const size_t linesBefore = bob->TimedLines("").size();
    ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
    ASSERT_NO_FATAL_FAILURE(WaitUntilCounted(*bob, "1001", kCatchUpGuard));

    // Stored once each: the spool's records first, the copy check for the rest.
    const std::string burstRows = "FROM ChatMsg_ WHERE fromuid_ = '1001' AND msg_ LIKE 'b%'";
    const std::string groupRows = "FROM GroupMessage_ WHERE msg_ LIKE 'g%' AND msg_ != 'gfirst'";
    litesql::testing::StoreReader distinctRows(msgDb, "SELECT count(DISTINCT msg_) " + burstRows);
    litesql::testing::StoreReader allRows(msgDb, "SELECT count(*) " + burstRows);
    litesql::testing::StoreReader groupDistinct(groupDb,
                                                "SELECT count(DISTINCT msg_) " + groupRows);
    litesql::testing::StoreReader groupAll(groupDb, "SELECT count(*) " + groupRows);
    long distinct = -1;
    long groupStored = -1;
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
          bob->ReadRest(milliseconds(0));
          distinct = distinctRows.Read();
          groupStored = groupDistinct.Read();
          return distinct >= burst && groupStored >= groupTotal;
        },
        kCatchUpGuard))
        << distinct << " of " << burst << ", group " << groupStored;
    EXPECT_EQ(allRows.Read(), distinct);
    EXPECT_EQ(groupAll.Read(), groupStored);

    // Shown once each, over both sessions; the login took from the spool what was never shown,
    // and counts it among the unread.
    const std::map<std::string, int> shownNow =
        ShownTexts(*bob, {kShownFromAlice, kGroupShown, kGroupShownFromSpool});
    int shownTwice = 0;
    int neverShown = 0;
    const auto tally = [&](const std::string& text) {
      const int times = TimesIn(shownNow, text) + TimesIn(shownByTheEndedProcess, text);
      shownTwice += std::max(0, times - 1);
      neverShown += times == 0;
    };
    for (int k = 0; k < burst; ++k) tally(BurstText(k, bytes));
    for (int k = 0; k < groupTotal; ++k) tally("1001: " + GroupText(k, groupBytes));
    int contactCount = 0;
    int groupCount = 0;
    const auto lines = bob->TimedLines("");
    for (size_t i = linesBefore; i < lines.size(); ++i) {
      const std::string& line = lines[i].second;
      if (line.starts_with("  unread from 1001: ")) contactCount = std::atoi(line.c_str() + 20);
      if (line.starts_with("  unread in group 5001: ")) groupCount = std::atoi(line.c_str() + 24);
    }
    std::cout << "[ counts ] " << r.name << ": burst " << burst << " + " << groupTotal
              << " group, never shown by the end " << chatsNeverShown << " + " << groupNeverShown
              << ", the end took " << took.count() << " ms, spooled " << spooled << "; stored "
              << distinct << " + " << groupStored << "; shown twice " << shownTwice
              << ", never shown " << neverShown << "; counts " << contactCount << " + "
              << groupCount << std::endl;
    EXPECT_LT(took, kSessionEndGuard);
    EXPECT_EQ(LastNumber(*bob, kSpooledPrefix, kReplayed), spooled) << bob->Seen();
    EXPECT_EQ(ShownByTheReplay(*bob), chatsNeverShown + groupNeverShown);
    EXPECT_EQ(shownTwice, 0);
    EXPECT_EQ(neverShown, 0);
    // The call Alice hung up before Bob answered is unread too.
    EXPECT_EQ(contactCount, chatsNeverShown + 1);
    EXPECT_EQ(groupCount, groupNeverShown);
    // Nothing is left for the login after.
    const size_t linesAtTheEnd = bob->TimedLines("").size();
    bob->Command("logout");
    ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE", kSessionEndGuard).has_value());
    const auto after = bob->TimedLines("");
    for (size_t i = linesAtTheEnd; i < after.size(); ++i) {
      EXPECT_EQ(after[i].second.find(kWaiting), std::string::npos) << after[i].second;
    }
    EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
    (void)alice->Quit();
    server_->KillNow();
  }
}

}  // namespace
}  // namespace velotrix::road::spool
