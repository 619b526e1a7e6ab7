// A receiver killed in the middle of a burst and started again: what it showed well before the
// kill is stored and not shown again, and no message is stored twice. A server that keeps every
// message the receiver has not acknowledged (acknowledgements go out once a message is stored)
// hands those over again at the next login, and nothing the sender sent is lost; one that hands
// each message out once loses what the killed process had read and not yet stored, as the README
// says a kill does, and nothing else: what reached the server after the kill comes at the login.
// And a host that a signal of its own ends fails the test, telling why.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_road.h"
#include "platform/testing/wait_until.h"

namespace velotrix::road {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEarly = 200;  // shown, then a quiet second and a half before the kill
constexpr int kTotal = 400;

std::string Text(int k) {
  std::string text = "m";
  text += std::to_string(k);
  return text;
}

// Every text the host showed from Alice so far.
std::set<std::string> ShownTexts(const Host& host) {
  std::set<std::string> texts;
  const std::string all = host.Seen();
  size_t at = 0;
  while ((at = all.find(kShownFromAlice, at)) != std::string::npos) {
    const size_t end = all.find('\n', at);
    for (const std::string& text : QuotedTexts(all.substr(at, end - at))) texts.insert(text);
    at = end;
  }
  return texts;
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

class CrashRoad : public BothServersRoad {};

TEST_P(CrashRoad, ReceiverKilledMidBurstLosesOnlyWhatItReadAndShowsNothingOldAgain) {
  const bool handsOutOnce = GetParam() == ServerMode::kHandsOutOnce;
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);

  for (int k = 0; k < kEarly; ++k) alice->Command("send 1002 " + Text(k));
  ASSERT_TRUE(ShowsUpTo(*bob, Text(kEarly - 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (int k = kEarly; k < kTotal; ++k) alice->Command("send 1002 " + Text(k));
  ASSERT_TRUE(ShowsUpTo(*bob, Text(kEarly + 50)));
  bob->Crash();
  // The server has seen Bob go: "after" is kept for him, the newest of what he has not had. The
  // rest of the burst reaches the server while Bob is away. Another change of his record may be
  // told meanwhile: only his listed presence says the server saw him go.
  ASSERT_TRUE(ListsContactAs(*alice, "1002", "offline")) << alice->Seen();
  alice->Command("send 1002 after");
  alice->Command("status 2");
  ASSERT_TRUE(alice->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());

  const std::set<std::string> shownBeforeTheKill = ShownTexts(*bob);
  bob = StartLoggedIn("bob", "bob", "pw2");
  ASSERT_TRUE(bob);
  // Every message kept for him is shown before the login's counts (the kept messages come one per
  // request, each once it is stored: a long row of them is waited for generously), and a read
  // includes what was shown before its command: read once.
  WaitUntilCounted(*bob, "1001", std::chrono::seconds(120));
  std::map<std::string, int> stored = StoredTexts(bob->Run("history 1001 1 1000"));
  EXPECT_EQ(stored.count("after"), 1u) << bob->Seen();
  if (!handsOutOnce) {
    EXPECT_EQ(stored.size(), static_cast<size_t>(kTotal + 1)) << bob->Seen();
  }
  const std::set<std::string> shownAgain = ShownTexts(*bob);
  int lost = 0;
  for (int k = 0; k < kTotal; ++k) {
    const int times = stored[Text(k)];
    EXPECT_LE(times, 1) << Text(k);
    if (k < kEarly) {
      EXPECT_EQ(times, 1) << Text(k);
      EXPECT_EQ(shownAgain.count(Text(k)), 0u) << Text(k) << " shown again";
    }
    if (times == 0) {
      ++lost;
      // Only what the killed process had read can be gone: it showed it, or was about to.
      EXPECT_TRUE(handsOutOnce) << Text(k);
    }
  }
  std::cout << "[ counts ] killed mid-burst, " << ServerModeName({GetParam(), 0}) << ": " << lost
            << " lost, " << shownBeforeTheKill.size() << " shown before the kill" << std::endl;
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 1);  // Run's markers are wrong lines
}

VELOTRIX_BOTH_SERVERS(CrashRoad);

// The messages of the failures that `run` adds, which do not fail this test.
std::vector<std::string> FailuresOf(const std::function<void()>& run) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    run();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) {
    messages.push_back(results.GetTestPartResult(i).message());
  }
  return messages;
}

// A host that a signal ends (a crash of its own: not Crash) fails the test, once: where the test
// next waits for a line of it, or else at its end. The failure names the signal and shows the last
// lines of the host's standard error, where the host reported the signal with its stack.
TEST_F(HostRoad, AHostEndedByASignalFailsTheTestNamingItWithItsLastErrorLines) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reports these signals in the host's place";
#endif
  using ::testing::AllOf;
  using ::testing::HasSubstr;
  keepCores_ = false;  // the signals are the test's own
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);

  ASSERT_TRUE(alice->Signal(SIGSEGV));
  const std::vector<std::string> waited = FailuresOf([&] { alice->WaitFor("never shown"); });
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_THAT(waited[0],
              AllOf(HasSubstr("alice (ended by signal 11 (SIGSEGV)"),
                    HasSubstr("no line starting with \"never shown\""),
                    HasSubstr("  | velotrix-host: SIGSEGV (signal 11); the stack of the thread "
                              "that took it:\n  | "),
                    HasSubstr("libc.so.6")));
  EXPECT_EQ(FailuresOf([&] { alice.reset(); }), std::vector<std::string>{}) << "told once";

  ASSERT_TRUE(bob->Signal(SIGABRT));
  ASSERT_TRUE(testing::WaitUntil([&] { return bob->State() != "running"; }));
  const std::vector<std::string> ended = FailuresOf([&] { bob.reset(); });
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_THAT(ended[0], AllOf(HasSubstr("bob ended by signal 6 (SIGABRT)"),
                              HasSubstr("  | velotrix-host: SIGABRT (signal 6); the stack")));
}

}  // namespace
}  // namespace velotrix::road
