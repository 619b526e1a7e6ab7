// A chat store held up by another program's write lock on MsgDB.db: a call and an offline file
// offer that come behind a burst of chat messages still reach the user while the lock lasts, also
// behind a burst past what the store's write queue holds (the rest is parked), and a call's
// withdrawal too; once the lock goes every message of the burst is stored once and shown once; a
// history read meanwhile says that it may lack what was shown last.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host_road.h"
#include "litesql/testing/outside_connection.h"
#include "platform/testing/wait_until.h"
#include "public/text_join.h"
#include "stowbase/message_records.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::locked_store {
namespace {

constexpr int kBurst = 900;
// A history page holds up to 1,000 records: the burst and the few records beside it fit in one.
constexpr int kHistoryPage = 1000;
static_assert(kBurst + 10 <= kHistoryPage);
constexpr char kCallShown[] = "  call from 1001 (audio)";
constexpr char kOfferShown[] = "UICODE_OFFLINE_FILE_OFFERED";
// Failure guard only (real time): how long the call and the offer together may take while the
// store is locked (the caller hangs up an unanswered call after 60 s).
constexpr milliseconds kWhileLocked{30000};

std::string Text(int k) { return JoinText("k", k); }

// Alice's messages in Bob's history, each with the number of rows that hold it.
std::map<std::string, int> StoredTexts(Host& bob) {
  std::map<std::string, int> stored;
  for (const std::string& line : bob.Run(JoinText("history 1001 1 ", kHistoryPage))) {
    const size_t at = line.find("1001 message ");
    if (at != std::string::npos) CountQuoted(line.substr(at), &stored);
  }
  return stored;
}

// The burst's messages that a count lacks, and the copies beyond one that it holds.
struct Tally {
  int missing = 0;
  int twice = 0;
};
Tally TallyBurst(const std::map<std::string, int>& counts) {
  Tally tally;
  for (int k = 0; k < kBurst; ++k) {
    const auto it = counts.find(Text(k));
    if (it == counts.end()) {
      ++tally.missing;
    } else {
      tally.twice += it->second - 1;
    }
  }
  return tally;
}

// Lines that start with `prefix` among those seen so far.
bool HasShown(const Host& host, const std::string& prefix) {
  return !host.TimedLines(prefix).empty();
}

class LockedStoreRoad : public BothServersRoad {
 protected:
  void SetUp() override {
    // The lock opens Bob's file with the key the hosts use: the settings beside them, unless
    // CTest names others.
    setenv("VELOTRIX_CONF", (kBin + "velotrix.conf").c_str(), /*overwrite=*/0);
  }

  // Waits until the rows of Alice's messages in `msgDb` number `count` at least (read by a
  // connection of the test's: polling Bob's history would load his host); false if they never do.
  static bool WaitForRows(const std::string& msgDb, long count) {
    litesql::testing::StoreReader rows(msgDb,
                                       "SELECT count(*) FROM ChatMsg_ WHERE fromuid_ = '1001'");
    long seen = -1;
    const bool complete =
        testing::WaitUntil([&] { return (seen = rows.Read()) >= count; }, std::chrono::seconds(60));
    EXPECT_TRUE(complete) << seen << " of " << count << " rows stored";
    return complete;
  }

  // One message from Alice stored first, so that Bob's MsgDB.db is there to be locked; its path
  // into `msgDb`.
  void StoreAFirstMessage(Host& alice, Host& bob, std::string* msgDb) {
    alice.Command("send 1002 first");
    ASSERT_TRUE(ShowsUpTo(bob, "first"));
    ASSERT_TRUE(testing::WaitUntil([&] { return !(*msgDb = FileOf("bob", "MsgDB.db")).empty(); }));
    ASSERT_TRUE(WaitForRows(*msgDb, 1));
  }
};

TEST_P(LockedStoreRoad, CallAndOfflineOfferReachTheUserWhileTheChatStoreIsLocked) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  std::string msgDb;
  ASSERT_NO_FATAL_FAILURE(StoreAFirstMessage(*alice, *bob, &msgDb));
  litesql::testing::StoreLock lock;
  ASSERT_EQ(lock.Acquire(msgDb, 30000), "");

  for (int k = 0; k < kBurst; ++k) alice->Command("send 1002 " + Text(k));
  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  alice->Command("call 1002 audio");
  const std::string file = home_.Join("note.txt");
  std::ofstream(file, std::ios::binary) << "price list";
  alice->Command("fsend 1002 " + file);
  // Alice's lines are read as they come: a host whose output pipe is full stops reading commands.
  ASSERT_TRUE(alice->WaitFor("> fsend 1002 ").has_value());
  // Both reach Bob before the lock goes, in either order; the user declines the call meanwhile.
  const auto guard = std::chrono::steady_clock::now() + kWhileLocked;
  for (const char* shown : {kCallShown, kOfferShown}) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(guard - std::chrono::steady_clock::now());
    if (!HasShown(*bob, shown) && left.count() > 0) (void)bob->WaitFor(shown, left);
  }
  const bool callShown = HasShown(*bob, kCallShown);
  const bool offerShown = HasShown(*bob, kOfferShown);
  if (callShown) {
    bob->Command("decline 1001");
    EXPECT_TRUE(alice->WaitFor("  call 1002 declined").has_value());
  }
  ASSERT_TRUE(lock.Release());
  EXPECT_TRUE(callShown) << "the call did not come while MsgDB.db was locked";
  EXPECT_TRUE(offerShown) << "the file offer did not come while MsgDB.db was locked";

  // Counted even when some never come, so that the counts tell how many.
  (void)WaitForRows(msgDb, kBurst + 1);
  const std::map<std::string, int> stored = StoredTexts(*bob);
  // What was shown comes before the next message from Alice.
  alice->Command("send 1002 last");
  EXPECT_TRUE(ShowsUpTo(*bob, "last"));
  std::map<std::string, int> shown;
  for (const auto& [time, line] : bob->TimedLines(kShownFromAlice)) CountQuoted(line, &shown);
  const Tally storedTally = TallyBurst(stored);
  const Tally shownTally = TallyBurst(shown);
  std::cout << "[ counts ] locked store: stored missing " << storedTally.missing << ", twice "
            << storedTally.twice << "; shown missing " << shownTally.missing << ", twice "
            << shownTally.twice << std::endl;
  EXPECT_EQ(storedTally.missing, 0);
  EXPECT_EQ(storedTally.twice, 0);
  EXPECT_EQ(shownTally.missing, 0);
  EXPECT_EQ(shownTally.twice, 0);
  EXPECT_EQ(alice->Quit(), 0) << alice->Seen();
  EXPECT_EQ(bob->Quit(), 1);  // Run's markers are wrong lines
}

// A read while another program holds MsgDB.db: nothing is stored, so after the stall time the
// read goes on with what the file holds and says that it may lack what was shown last; once the
// lock has gone the next read has it.
TEST_P(LockedStoreRoad, ReadWhileTheStoreIsLockedSaysItMayLackTheLastMessages) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  std::string msgDb;
  ASSERT_NO_FATAL_FAILURE(StoreAFirstMessage(*alice, *bob, &msgDb));
  litesql::testing::StoreLock lock;
  ASSERT_EQ(lock.Acquire(msgDb, 30000), "");
  alice->Command("send 1002 while locked");
  ASSERT_TRUE(ShowsUpTo(*bob, "while locked"));
  std::vector<std::string> printed = bob->Run("history 1001");
  EXPECT_EQ(ErrorsIn(printed),
            std::vector<std::string>{
                "error: history: the history of 1001 may lack what was shown or sent last: "
                "MsgDB.db stored nothing for 1 s (another program may hold it)"});
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), "  (1 message)") << bob->Seen();
  ASSERT_TRUE(lock.Release());

  printed = bob->Run("history 1001");
  EXPECT_EQ(ErrorsIn(printed), std::vector<std::string>{});
  ASSERT_FALSE(printed.empty());
  EXPECT_TRUE(printed[printed.size() - 2].ends_with(" 1001 message \"while locked\""))
      << bob->Seen();
  EXPECT_EQ(printed.back(), "  (2 messages)");
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 1);  // Run's markers and the read's error
}

// The messages of a burst shown while another program holds MsgDB.db (VELOTRIX_ROAD_BURST, 300 by
// default; the figures for the record were taken with 10 and 20,000).
int SessionEndBurst() {
  const char* burst = std::getenv("VELOTRIX_ROAD_BURST");
  return burst != nullptr && std::atoi(burst) > 0 ? std::atoi(burst) : 300;
}

// Failure guard only (real time): a log-out or an exit with the store locked ends within a few
// seconds (the acknowledgement wait, the log-out's second, the store's last attempt); a stop that
// tried each queued message in turn took minutes.
constexpr milliseconds kSessionEndGuard{30000};

// A log-out and an exit end within seconds while MsgDB.db is locked, whatever was shown and not
// stored meanwhile, which goes to the account's spool; once the lock goes, the next login, in the
// same process after the log-out or in a new one after the exit, stores every message once, from
// the spool, whichever server: nothing relies on it handing a message over again.
TEST_P(LockedStoreRoad, LogoutAndExitEndWithinSecondsAndLoseNothing) {
  const int burst = SessionEndBurst();
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  std::string msgDb;
  ASSERT_NO_FATAL_FAILURE(StoreAFirstMessage(*alice, *bob, &msgDb));
  int sent = 0;
  for (const char* end : {"logout", "quit"}) {
    SCOPED_TRACE(end);
    litesql::testing::StoreLock lock;
    ASSERT_EQ(lock.Acquire(msgDb, 30000), "");
    const int from = sent;
    for (; sent < from + burst; ++sent) alice->Command("send 1002 " + JoinText("e", sent));
    ASSERT_TRUE(alice->WaitFor(JoinText("> send 1002 e", sent - 1)).has_value());
    ASSERT_TRUE(ShowsUpTo(*bob, JoinText("e", sent - 1)));

    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    if (std::string(end) == "logout") {
      bob->Command("logout");
      EXPECT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE", kSessionEndGuard).has_value());
    } else {
      status = bob->Quit();
    }
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(lock.Release());
    EXPECT_TRUE(bob->TimedLines("error: ").empty()) << bob->Seen();
    if (status != -1) {
      EXPECT_EQ(status, 0) << bob->Seen();
      bob = StartHost("bob");
      ASSERT_TRUE(bob);
    }
    ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
    // Counted by a connection of the test's: a history page holds a thousand rows at most.
    const std::string burstRows = "FROM ChatMsg_ WHERE fromuid_ = '1001' AND msg_ LIKE 'e%'";
    litesql::testing::StoreReader distinctRows(msgDb, "SELECT count(DISTINCT msg_) " + burstRows);
    litesql::testing::StoreReader allRows(msgDb, "SELECT count(*) " + burstRows);
    long distinct = -1;
    const long expected = sent;
    const bool stored = testing::WaitUntil(
        [&] { return (distinct = distinctRows.Read()) >= expected; }, std::chrono::seconds(120));
    const long missing = sent - distinct;
    const long twice = allRows.Read() - distinct;
    // What came again is shown before a message sent now.
    alice->Command(JoinText("send 1002 after", sent));
    EXPECT_TRUE(ShowsUpTo(*bob, JoinText("after", sent)));
    std::map<std::string, int> shown;
    for (const auto& [time, line] : bob->TimedLines(kShownFromAlice)) CountQuoted(line, &shown);
    int shownAgain = 0;
    for (int k = from; k < sent; ++k) shownAgain += shown[JoinText("e", k)];
    // The logged-out process showed the burst once already; a fresh one shows only what came again.
    if (status == -1) shownAgain -= burst;
    std::cout << "[ counts ] " << end << " with MsgDB.db locked, " << burst << " shown: ended in "
              << took.count() << " ms; stored missing " << missing << ", twice " << twice
              << "; shown again " << shownAgain << std::endl;
    EXPECT_LT(took, kSessionEndGuard);
    EXPECT_TRUE(stored);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
  }
  EXPECT_EQ(alice->Quit(), 0);
}

// The burst's text `k`: "p<k>." then dots up to `bytes`.
std::string ParkedText(int k, int bytes) {
  std::string text = JoinText("p", k, ".");
  if (text.size() < static_cast<size_t>(bytes)) text.resize(static_cast<size_t>(bytes), '.');
  return text;
}

// "HH:MM:SS.mmm" as milliseconds of the day.
long StampMs(const std::string& stamp) {
  if (stamp.size() < 12) return -1;
  return ((std::stol(stamp.substr(0, 2)) * 60 + std::stol(stamp.substr(3, 2))) * 60 +
          std::stol(stamp.substr(6, 2))) *
             1000 +
         std::stol(stamp.substr(9, 3));
}

// The local time now as milliseconds of the day, as the hosts stamp their lines.
long NowMs() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const long millis = static_cast<long>(
      std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 1000L + millis;
}

// Where `part` first and last occurs among the lines a host has shown; npos when nowhere.
std::pair<size_t, size_t> FirstAndLast(const std::string& seen, const std::string& part) {
  return {seen.find(part), seen.rfind(part)};
}

// A burst arrives while another program holds Bob's MsgDB.db, past what the store's write queue
// holds: Bob's host parks the rest, and still reads the call that comes behind it. The call is
// shown while the lock holds; Alice hangs up, and the withdrawal is shown once, with no offer
// after it. Once the lock goes, the missed call is recorded and every message of the burst is
// stored once and shown once. (Waiting at the byte bound, the host read nothing behind the burst
// until the lock went.)
TEST_P(LockedStoreRoad, AWithdrawnCallIsReadPastAParkedBurst) {
  // VELOTRIX_ROAD_PARKED_BURST messages of VELOTRIX_ROAD_PARKED_BYTES bytes; by default 1,500 of
  // 8 KB, 12 MB, past the byte bound of the store's write queue; the figures for the record were
  // taken with 100,000 of 125.
  const int burst = EnvNumber("VELOTRIX_ROAD_PARKED_BURST", 1500);
  const int bytes = EnvNumber("VELOTRIX_ROAD_PARKED_BYTES", 8192);
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  std::string msgDb;
  ASSERT_NO_FATAL_FAILURE(StoreAFirstMessage(*alice, *bob, &msgDb));
  litesql::testing::StoreLock lock;
  ASSERT_EQ(lock.Acquire(msgDb, 30000), "");

  // Both hosts' lines are read as they come: a host whose output pipe is full stops reading its
  // commands (and the test, writing them, waits for it), and stops showing. Alice's commands go in
  // chunks that her input and output pipes hold whole, each chunk once she has echoed the last.
  const int chunk = std::max(1, 16384 / (bytes + 16));
  for (int k = 0; k < burst; ++k) {
    alice->Command("send 1002 " + ParkedText(k, bytes));
    if ((k + 1) % chunk != 0 && k + 1 != burst) continue;
    ASSERT_TRUE(alice->WaitFor("> send 1002 " + ParkedText(k, bytes)).has_value());
    bob->ReadRest(milliseconds(0));
  }
  ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*alice, "1002"));
  alice->Command("call 1002 audio");
  ASSERT_TRUE(alice->WaitFor("  calling 1002 (audio)").has_value());
  // A failure guard only (real time), well within the caller's minute of ringing.
  const std::optional<std::string> offer = bob->WaitFor(kCallShown, milliseconds(40000));
  alice->Command("hangup 1002");
  const std::optional<std::string> withdrawal = bob->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1001\"");
  const bool readWhileLocked = offer.has_value() && withdrawal.has_value();
  ASSERT_TRUE(lock.Release());
  EXPECT_TRUE(readWhileLocked)
      << "the call and its withdrawal did not come while MsgDB.db was locked";

  // The missed call, and the burst (counted by connections of the test's).
  const std::string burstRows = "FROM ChatMsg_ WHERE fromuid_ = '1001' AND msg_ LIKE 'p%'";
  litesql::testing::StoreReader distinctRows(msgDb, "SELECT count(DISTINCT msg_) " + burstRows);
  litesql::testing::StoreReader allRows(msgDb, "SELECT count(*) " + burstRows);
  litesql::testing::StoreReader missedCalls(
      msgDb, JoinText("SELECT count(*) FROM ChatMsg_ WHERE fromuid_ = '1001' AND msgType_ = ",
                      CHATMSG_P2P_CALL,
                      " AND handleType_ = ", static_cast<int>(ChatHandleType::kEndedBeforeStart)));
  long distinct = -1;
  const bool stored = testing::WaitUntil(
      [&] {
        bob->ReadRest(milliseconds(0));
        return (distinct = distinctRows.Read()) >= burst;
      },
      std::chrono::seconds(600));
  const long storedMs = NowMs();
  EXPECT_TRUE(stored) << distinct << " of " << burst << " stored";
  EXPECT_EQ(allRows.Read(), distinct);
  EXPECT_EQ(missedCalls.Read(), 1);

  // What was shown comes before the next message from Alice.
  alice->Command("send 1002 last");
  EXPECT_TRUE(ShowsUpTo(*bob, "last"));
  std::map<std::string, int> shown;
  std::string lastShownStamp;
  const std::string lastText = '"' + ParkedText(burst - 1, bytes) + '"';
  for (const auto& [stamp, line] : bob->TimedLines(kShownFromAlice)) {
    CountQuoted(line, &shown);
    if (line.find(lastText) != std::string::npos) lastShownStamp = stamp;
  }
  int missing = 0;
  int twice = 0;
  for (int k = 0; k < burst; ++k) {
    const int times = shown[ParkedText(k, bytes)];
    missing += times == 0 ? 1 : 0;
    twice += times > 1 ? times - 1 : 0;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);

  // One withdrawal, one offer, and the offer before it.
  const std::string seen = bob->Seen();
  const auto [firstOffer, lastOffer] = FirstAndLast(seen, kCallShown);
  const auto [firstWithdrawal, lastWithdrawal] =
      FirstAndLast(seen, "UICODE_AUDIO_CALL_HANGUP \"1001\"");
  EXPECT_EQ(firstOffer, lastOffer);
  EXPECT_EQ(firstWithdrawal, lastWithdrawal);
  EXPECT_LT(lastOffer, firstWithdrawal);

  const auto aliceStart = alice->TimedLines("> send 1002 " + ParkedText(0, bytes));
  const auto aliceEnd = alice->TimedLines("> send 1002 " + ParkedText(burst - 1, bytes));
  const auto offerAt = bob->TimedLines(kCallShown);
  const auto withdrawalAt = bob->TimedLines("UICODE_AUDIO_CALL_HANGUP \"1001\"");
  if (!aliceStart.empty() && !aliceEnd.empty() && !offerAt.empty() && !withdrawalAt.empty()) {
    const long start = StampMs(aliceStart.front().first);
    std::cout << "[ figures ] parked burst of " << burst << " x " << bytes
              << " bytes, from its start: typed " << StampMs(aliceEnd.front().first) - start
              << " ms, offer shown " << StampMs(offerAt.front().first) - start
              << " ms, withdrawal shown " << StampMs(withdrawalAt.front().first) - start
              << " ms, all stored " << storedMs - start << " ms, all shown "
              << StampMs(lastShownStamp) - start << " ms; shown missing " << missing << ", twice "
              << twice << "; stored " << distinct << ", rows " << allRows.Read() << std::endl;
  }
  // The messages shown are marked read behind the writes of the burst: stored before the exit,
  // so that the exit has nothing left to give up.
  litesql::testing::StoreReader unread(msgDb, "SELECT count(*) " + burstRows + " AND isread_ = 0");
  EXPECT_TRUE(testing::WaitUntil([&] { return unread.Read() == 0; }, std::chrono::seconds(120)));
  for (Host* host : {alice.get(), bob.get()}) {
    const int status = host->Quit();
    std::string errors;
    for (const auto& [stamp, line] : host->TimedLines("error: ")) errors += line + "\n";
    EXPECT_EQ(status, 0) << errors;
  }
}

VELOTRIX_BOTH_SERVERS(LockedStoreRoad);

}  // namespace
}  // namespace velotrix::road::locked_store
