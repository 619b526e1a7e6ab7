// Every message stored once and shown once, whatever ends the receiver's session in the middle of
// a burst: a log-out or an exit (the acknowledgements of what is stored leave first), a kill (the
// server hands over again what it never heard of, and the copy is known by its GUID), and a server
// that counts its message numbers from 1 again after a restart (a new text under an old number is a
// new message). Each test prints its counts on a line of its own ("[ counts ]").
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_road.h"
#include "litesql/testing/outside_connection.h"
#include "platform/testing/wait_until.h"
#include "public/text_join.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::chat_once {
namespace {

constexpr int kBurst = 600;

std::string Text(int k) { return JoinText("m", k); }

// How often the host showed each of Alice's texts, and the host's time of the last showing.
struct Shown {
  std::map<std::string, int> count;
  std::map<std::string, std::string> lastTime;  // "HH:MM:SS.mmm"
};

Shown ShownTexts(const Host& host) {
  Shown shown;
  for (const auto& [time, line] : host.TimedLines(kShownFromAlice)) {
    for (const std::string& text : QuotedTexts(line)) {
      ++shown.count[text];
      shown.lastTime[text] = time;
    }
  }
  return shown;
}

// The messages of the history lines (`  date time 1001 message "mK"`), counted.
std::map<std::string, int> StoredTexts(const std::vector<std::string>& history) {
  std::map<std::string, int> texts;
  for (const std::string& line : history) {
    const size_t at = line.find("1001 message \"");
    if (at == std::string::npos) continue;
    const size_t start = at + 14;
    ++texts[line.substr(start, line.find('"', start) - start)];
  }
  return texts;
}

// Bob's history with Alice, read once, up to her message `last`: waits until his host showed
// it, so that everything she sent before reached him before it (one connection, in order) and
// the read, which includes what was shown before its command, holds it all. The texts but
// `last`, counted.
std::map<std::string, int> StoredUpTo(Host& bob, const std::string& last) {
  EXPECT_TRUE(ShowsUpTo(bob, last)) << bob.Seen();
  std::map<std::string, int> stored = StoredTexts(bob.Run("history 1001 1 1000"));
  EXPECT_EQ(stored[last], 1) << bob.Seen();
  stored.erase(last);
  return stored;
}

// Logs Bob in again and waits until the counts of the login are printed: every message the
// server kept for him is shown by then. The kept messages come one per request, each once it is
// stored: a long row of them is waited for generously.
void LogInUntilCounted(Host& bob) {
  bob.Command("login bob pw2");
  ASSERT_TRUE(bob.WaitFor("UICODE_LOGIN_STATE logged in").has_value());
  WaitUntilCounted(bob, "1001", std::chrono::seconds(120));
}

int StoredTwice(const std::map<std::string, int>& stored) {
  int extra = 0;
  for (const auto& [text, count] : stored) extra += count - 1;
  return extra;
}

// Milliseconds since local midnight of a host time "HH:MM:SS.mmm", or of now.
int64_t DayMs(const std::string& stamp) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (std::sscanf(stamp.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
  return ((h * 60 + m) * 60 + s) * 1000LL + ms;
}
int64_t NowDayMs() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000LL + ms;
}

void PrintCounts(const std::string& road, int storedTwice, int shownTwice, int allowed) {
  std::cout << "[ counts ] " << road << ": stored twice " << storedTwice << ", shown twice "
            << shownTwice << " (shown in the last second before the end: " << allowed << ")"
            << std::endl;
}

TEST_F(HostRoad, LogOutMidBurstStoresAndShowsEveryMessageOnce) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);

  for (int k = 0; k < kBurst; ++k) alice->Command("send 1002 " + Text(k));
  ASSERT_TRUE(ShowsUpTo(*bob, Text(kBurst / 4)));
  bob->Command("logout");
  ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE").has_value());
  ASSERT_NO_FATAL_FAILURE(LogInUntilCounted(*bob));
  alice->Command("send 1002 last");
  const std::map<std::string, int> stored = StoredUpTo(*bob, "last");

  const Shown shown = ShownTexts(*bob);
  int shownTwice = 0;
  for (const auto& [text, count] : shown.count) shownTwice += count - 1;
  PrintCounts("log-out", StoredTwice(stored), shownTwice, 0);
  EXPECT_EQ(stored.size(), static_cast<size_t>(kBurst));
  EXPECT_EQ(StoredTwice(stored), 0);
  EXPECT_EQ(shownTwice, 0);
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 1);  // Run's markers are wrong lines
}

TEST_F(HostRoad, ExitMidBurstStoresAndShowsEveryMessageOnce) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);

  for (int k = 0; k < kBurst; ++k) alice->Command("send 1002 " + Text(k));
  ASSERT_TRUE(ShowsUpTo(*bob, Text(kBurst / 4)));
  bob->Command("quit");
  bob->ReadRest(std::chrono::milliseconds(5000));
  const Shown before = ShownTexts(*bob);
  EXPECT_TRUE(bob->TimedLines("error: quit").empty()) << bob->Seen();

  bob = StartHost("bob");
  ASSERT_TRUE(bob);
  ASSERT_NO_FATAL_FAILURE(LogInUntilCounted(*bob));
  alice->Command("send 1002 last");
  const std::map<std::string, int> stored = StoredUpTo(*bob, "last");

  const Shown after = ShownTexts(*bob);
  int shownTwice = 0;
  for (const auto& [text, count] : before.count) {
    shownTwice += count - 1;
    const auto again = after.count.find(text);
    if (again != after.count.end()) shownTwice += again->second;
  }
  PrintCounts("exit", StoredTwice(stored), shownTwice, 0);
  EXPECT_EQ(stored.size(), static_cast<size_t>(kBurst));
  EXPECT_EQ(StoredTwice(stored), 0);
  EXPECT_EQ(shownTwice, 0);
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 1);
}

TEST_F(HostRoad, KillMidBurstStoresEveryMessageOnceAndShowsAgainOnlyTheLastSecond) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);

  for (int k = 0; k < kBurst; ++k) alice->Command("send 1002 " + Text(k));
  ASSERT_TRUE(ShowsUpTo(*bob, Text(kBurst / 4)));
  const int64_t killedAt = NowDayMs();
  bob->Crash();
  bob->ReadRest(std::chrono::milliseconds(500));
  const Shown before = ShownTexts(*bob);
  // The rest of the burst reaches the server while Bob is away.
  alice->Command("status 2");
  ASSERT_TRUE(alice->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());

  bob = StartHost("bob");
  ASSERT_TRUE(bob);
  ASSERT_NO_FATAL_FAILURE(LogInUntilCounted(*bob));
  alice->Command("send 1002 last");
  const std::map<std::string, int> stored = StoredUpTo(*bob, "last");

  const Shown after = ShownTexts(*bob);
  int shownTwice = 0;
  int lastSecond = 0;
  for (const auto& [text, count] : before.count) {
    const int64_t age = (killedAt - DayMs(before.lastTime.at(text)) + 86400000) % 86400000;
    const bool inLastSecond = age <= 1000;
    lastSecond += inLastSecond ? 1 : 0;
    const auto again = after.count.find(text);
    if (again == after.count.end()) continue;
    shownTwice += again->second;
    EXPECT_TRUE(inLastSecond) << text << " shown " << age << " ms before the kill, and again";
  }
  PrintCounts("kill", StoredTwice(stored), shownTwice, lastSecond);
  EXPECT_EQ(stored.size(), static_cast<size_t>(kBurst));
  EXPECT_EQ(StoredTwice(stored), 0);
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 1);
}

// A message that reaches the receiver while its exit waits for the store is stored but shown by
// no line of that run: the next login shows it in the unread counts, and it is shown once, with
// the next message. The store is held up by another program's write lock until the exit has
// closed the connection (the contact goes offline), so the exit takes the message in.
TEST_F(HostRoad, MessageStoredDuringAnExitShowsInTheUnreadCountsAtTheNextLogin) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  alice->Command("send 1002 first");
  ASSERT_TRUE(ShowsUpTo(*bob, "first"));
  std::string msgDb;
  ASSERT_TRUE(testing::WaitUntil([&] { return !(msgDb = FileOf("bob", "MsgDB.db")).empty(); }));
  // The message must reach bob after his exit began, which the exit's echo nearly says: on a
  // loaded machine the exit may begin a moment later, and the message is then shown at once. Such
  // a round tells nothing of what is tested here, and another follows.
  std::string kept;
  for (int round = 1; round <= 8 && kept.empty(); ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(ListsContactAs(*alice, "1002", "online")) << alice->Seen();
    litesql::testing::StoreLock lock;
    ASSERT_EQ(lock.Acquire(msgDb, 30000), "");
    // Shown, and so a read mark waits for the store beside the message: the exit waits for both.
    const std::string shown = "shown in round " + std::to_string(round);
    alice->Command("send 1002 " + shown);
    ASSERT_TRUE(ShowsUpTo(*bob, shown));
    bob->Command("quit");
    ASSERT_TRUE(bob->WaitFor("> quit").has_value());
    const std::string text = "kept in round " + std::to_string(round);
    alice->Command("send 1002 " + text);
    // The exit closes the connection at the end of its wait for the acknowledgements: the server
    // tells alice that bob went offline. The message reached bob well before.
    ASSERT_TRUE(ListsContactAs(*alice, "1002", "offline")) << alice->Seen();
    ASSERT_TRUE(lock.Release());
    EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
    bob->ReadRest(std::chrono::milliseconds(1000));
    if (bob->Seen().find('"' + text + '"') == std::string::npos) kept = text;
    bob = StartLoggedIn("bob", "bob", "pw2");
    ASSERT_TRUE(bob);
  }
  ASSERT_FALSE(kept.empty()) << "the message came before the exit began in every round";
  EXPECT_EQ(bob->WaitFor("  unread from 1001: ").value_or(""), "  unread from 1001: 1")
      << bob->Seen();
  alice->Command("send 1002 after");
  EXPECT_EQ(bob->WaitFor(kShownFromAlice).value_or(""),
            std::string(kShownFromAlice) + "\"" + kept + "\", \"after\"")
      << bob->Seen();
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);
}

// velotrix-server counts from 1 again after a restart: the first message after it has the number
// of the first message before it, with another text, and both are kept.
TEST_F(HostRoad, ServerRestartedGivingANumberOutAgainLosesNoMessage) {
  for (const char* text : {"before", "after"}) {
    SCOPED_TRACE(text);
    StartServer();
    std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
    std::unique_ptr<Host> bob = StartLoggedIn("bob", "bob", "pw2");
    ASSERT_TRUE(alice && bob);
    alice->Command(std::string("send 1002 ") + text);
    const std::map<std::string, int> stored = StoredUpTo(*bob, text);
    EXPECT_EQ(stored.size(), std::string(text) == "before" ? 0u : 1u);
    EXPECT_EQ(StoredTwice(stored), 0);
    EXPECT_EQ(alice->Quit(), 0);
    EXPECT_EQ(bob->Quit(), 1);
  }
}

}  // namespace
}  // namespace velotrix::road::chat_once
