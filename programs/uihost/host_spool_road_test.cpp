// A burst past what the store's write queue holds, read while another program holds the
// receiver's MsgDB.db locked, and then the end of the receiver's session, against either server:
// whatever the receiver read from the wire is stored before the session lets it go, or kept in
// its memory for the account's next login there and told at the log-out. Each row: a log-out and
// the next login in the same process; an exit and a new process; a log-out, the lock released,
// a kill and a new process. Afterwards every message of the burst is stored once and shown once,
// or is missing by exactly what the README says an exit or a kill loses (what the exit told it
// gave up, what the log-out told it held), and only where the server does not hand those over
// again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "host_road.h"
#include "litesql/testing/outside_connection.h"
#include "platform/testing/wait_until.h"
#include "public/text_join.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::burst_end {
namespace {

constexpr char kShownFromAlice[] = "UICODE_NEW_MESSAGE from=1001 ";
constexpr char kToldPrefix[] = "error: the session ended before these were stored: ";
constexpr char kHeldPrefix[] = "held for this account's next login in this process ";
constexpr char kCallShown[] = "  call from 1001 (audio)";
// Failure guard only (real time): a log-out or an exit with the store locked ends within seconds.
constexpr milliseconds kSessionEndGuard{30000};
// Failure guard only (real time): the next login's catch-up of the burst, one stored message per
// request. Four of the hosts' waits, for loaded machines: 120 s, and three times as long in a
// sanitizer build, which multiplies each message's store as it does everything else.
constexpr milliseconds kCatchUpGuard = 4 * kWait;

// The burst's text `k`: "b<k>." then dots up to `bytes`.
std::string BurstText(int k, int bytes) {
  std::string text = JoinText("b", k, ".");
  if (text.size() < static_cast<size_t>(bytes)) text.resize(static_cast<size_t>(bytes), '.');
  return text;
}

// Alice's texts the host showed, each with how often.
std::map<std::string, int> ShownTexts(const Host& host) {
  std::map<std::string, int> shown;
  for (const auto& [time, line] : host.TimedLines(kShownFromAlice)) CountQuoted(line, &shown);
  return shown;
}

// Reads the host's lines until Alice's message `text` is shown; false if it never is.
bool ShowsUpTo(Host& host, const std::string& text) {
  for (const auto& [time, line] : host.TimedLines(kShownFromAlice)) {
    if (line.find('"' + text + '"') != std::string::npos) return true;
  }
  for (;;) {
    const std::optional<std::string> line = host.WaitFor(kShownFromAlice);
    if (!line) return false;
    if (line->find('"' + text + '"') != std::string::npos) return true;
  }
}

// The number right before `word` in the first line starting with `prefix` ("MsgDB.db: 12
// received messages" -> 12); -1 when no such line says it.
int CountIn(const Host& host, const std::string& prefix, const std::string& word) {
  for (const auto& [time, line] : host.TimedLines(prefix)) {
    const size_t at = line.find(word);
    if (at == std::string::npos) continue;
    size_t start = at;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
    if (start < at) return std::stoi(line.substr(start, at - start));
  }
  return -1;
}

class BurstEndRoad : public BothServersRoad {
 protected:
  void SetUp() override {
    // The lock opens Bob's file with the key the hosts use.
    setenv("VELOTRIX_CONF", (kBin + "velotrix.conf").c_str(), /*overwrite=*/0);
  }
};

TEST_P(BurstEndRoad, BurstIntoALockedStoreThenTheSessionsEndLosesOnlyWhatTheReadmeSays) {
  enum class End { kLogOut, kExit, kLogOutThenKill };
  const struct {
    const char* name;
    End end;
  } kRows[] = {
      {"a log-out, then the next login in the same process", End::kLogOut},
      {"an exit, then a new process", End::kExit},
      {"a log-out, the lock released, a kill, then a new process", End::kLogOutThenKill},
  };
  // Past the 8 MiB the store's write queue holds: the rest is parked when the session ends.
  const int burst = EnvNumber("VELOTRIX_ROAD_BURST_END", 1200);
  const int bytes = EnvNumber("VELOTRIX_ROAD_BURST_END_BYTES", 8192);
  const bool handsOutOnce = GetParam() == ServerMode::kHandsOutOnce;
  int row = 0;
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    ++row;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string bobFolder = JoinText("bob-", row);
    std::unique_ptr<Host> alice = StartHost(JoinText("alice-", row));
    std::unique_ptr<Host> bob = StartHost(bobFolder);
    ASSERT_TRUE(alice && bob);
    ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
    ASSERT_NO_FATAL_FAILURE(WaitUntilCounted(*alice, "1002"));
    ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
    ASSERT_NO_FATAL_FAILURE(WaitUntilCounted(*bob, "1001"));
    alice->Command("send 1002 first");
    ASSERT_TRUE(ShowsUpTo(*bob, "first"));
    std::string msgDb;
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !(msgDb = FileOf(bobFolder, "MsgDB.db")).empty(); }));
    const std::string burstRows = "FROM ChatMsg_ WHERE fromuid_ = '1001' AND msg_ LIKE 'b%'";
    litesql::testing::StoreReader firstRow(
        msgDb, "SELECT count(*) FROM ChatMsg_ WHERE fromuid_ = '1001' AND msg_ = 'first'");
    ASSERT_TRUE(testing::WaitUntil([&] { return firstRow.Read() == 1; }));

    litesql::testing::StoreLock lock;
    ASSERT_EQ(lock.Acquire(msgDb, 30000), "");
    // Both hosts' lines are read as they come: a host whose output pipe is full stops reading.
    for (int k = 0; k < burst; ++k) {
      alice->Command("send 1002 " + BurstText(k, bytes));
      ASSERT_TRUE(alice->WaitFor("> send 1002 " + BurstText(k, bytes)).has_value());
      bob->ReadRest(milliseconds(0));
    }
    // A call behind the burst rings once Bob has read every message of it.
    ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
    alice->Command("call 1002 audio");
    ASSERT_TRUE(bob->WaitFor(kCallShown, milliseconds(60000)).has_value());
    alice->Command("hangup 1002");
    ASSERT_TRUE(bob->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1001\"").has_value());
    const std::map<std::string, int> shownBefore = ShownTexts(*bob);
    int shownDuringTheLock = 0;
    for (int k = 0; k < burst; ++k) shownDuringTheLock += shownBefore.count(BurstText(k, bytes));

    // The end, and what it says it keeps or gives up of the burst.
    int lostByTheEnd = 0;  // what an exit gave up, or a kill loses of what the log-out held
    std::map<std::string, int> shownByTheEndedProcess;
    const auto start = std::chrono::steady_clock::now();
    if (r.end == End::kExit) {
      EXPECT_EQ(bob->Quit(), 1) << "the exit tells what it gave up";
      lostByTheEnd = std::max(0, CountIn(*bob, kToldPrefix, " received message"));
    } else {
      bob->Command("logout");
      ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE", kSessionEndGuard).has_value());
      const int held = CountIn(*bob, kHeldPrefix, " received message");
      EXPECT_GT(held, 0) << "the log-out tells what it holds\n" << bob->Seen();
      // A log-out gives up no message: it holds them.
      EXPECT_EQ(CountIn(*bob, kToldPrefix, " received message"), -1)
          << bob->TimedLines(kToldPrefix).front().second;
      if (r.end == End::kLogOutThenKill) lostByTheEnd = std::max(0, held);
    }
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(lock.Release());
    if (r.end != End::kLogOut) {
      if (r.end == End::kLogOutThenKill) bob->Crash();
      shownByTheEndedProcess = ShownTexts(*bob);
      bob = StartHost(bobFolder);
      ASSERT_TRUE(bob);
    }
    ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
    // What the end held is stored first.
    ASSERT_NO_FATAL_FAILURE(WaitUntilCounted(*bob, "1001", kCatchUpGuard));

    // A server that keeps what it was never told of hands the lost ones over again.
    const int missingAllowed = handsOutOnce ? lostByTheEnd : 0;
    litesql::testing::StoreReader distinctRows(msgDb, "SELECT count(DISTINCT msg_) " + burstRows);
    litesql::testing::StoreReader allRows(msgDb, "SELECT count(*) " + burstRows);
    long distinct = -1;
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
          bob->ReadRest(milliseconds(0));
          return (distinct = distinctRows.Read()) >= burst - missingAllowed;
        },
        kCatchUpGuard))
        << distinct << " of " << burst - missingAllowed;
    // A read waits until what was queued before it is stored (the read marks kept over the
    // log-out too); then what is unread shows with the next message.
    (void)bob->Run("history 1001 1 1");
    alice->Command("send 1002 after");
    ASSERT_TRUE(ShowsUpTo(*bob, "after"));

    const std::map<std::string, int> shownNow = ShownTexts(*bob);
    int shownTwice = 0;
    int neverShown = 0;
    for (int k = 0; k < burst; ++k) {
      const std::string text = BurstText(k, bytes);
      const auto count = [&](const std::map<std::string, int>& shown) {
        const auto it = shown.find(text);
        return it == shown.end() ? 0 : it->second;
      };
      const int times = count(shownNow) + count(shownByTheEndedProcess);
      shownTwice += std::max(0, times - 1);
      if (times == 0) ++neverShown;
    }
    const int missing = burst - static_cast<int>(distinct);
    const long twice = allRows.Read() - distinct;
    std::cout << "[ counts ] " << ServerModeName({GetParam(), 0}) << ", " << r.name << ": burst "
              << burst << ", shown while locked " << shownDuringTheLock << ", the end took "
              << took.count() << " ms and lost " << lostByTheEnd << "; stored missing " << missing
              << ", twice " << twice << "; shown twice " << shownTwice << ", never shown "
              << neverShown << std::endl;
    EXPECT_LT(took, kSessionEndGuard);
    EXPECT_EQ(missing, missingAllowed);
    EXPECT_EQ(twice, 0);
    // Every stored message was shown: only a lost one can be missing from the lines.
    EXPECT_LE(neverShown, missing);
    // Shown again only where the server handed over again what the end lost.
    EXPECT_LE(shownTwice, handsOutOnce ? 0 : lostByTheEnd);
    // The sender's own end is not what this road is about (under load, its exit may outlast the
    // host's wait, and says so).
    (void)alice->Quit();
    (void)bob->Quit();
    server_->KillNow();
  }
}

VELOTRIX_BOTH_SERVERS(BurstEndRoad);

}  // namespace
}  // namespace velotrix::road::burst_end
