// A `login` typed while a log-out is under way waits for the log-out's end and then logs in, as if
// typed then: round after round in one process, the next commands behave as after any login. A
// `quit` typed while such a login waits ends the run at once and drops it with one line; a session
// the server ended is logged out and in again the same way.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_road.h"
#include "public/text_join.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::relogin {
namespace {

constexpr int kRounds = 8;
constexpr char kLoggedIn[] = "UICODE_LOGIN_STATE logged in";
constexpr char kWaits[] = "login: waits for the log-out to end";
constexpr char kDropped[] = "login: dropped: the run ends before the log-out did";

class ReloginRoad : public HostRoad {};

// Each round: `logout` and `login` at once, a `send` typed between them (refused: no session is
// open), one typed right after the login (queued for it) and one once it completed. Bob sees the
// two that went, in order.
TEST_F(ReloginRoad, LoginTypedDuringALogOutLogsInOnceItEnded) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string queued = JoinText("queued", round);
    const std::string typed = JoinText("typed", round);
    const size_t loginsBefore = alice->TimedLines(kLoggedIn).size();
    alice->Command("logout");
    alice->Command("send 1002 between");
    alice->Command("login alice pw1");
    alice->Command("send 1002 " + queued);
    ASSERT_TRUE(alice->WaitFor(kLoggedIn).has_value());
    ASSERT_EQ(alice->TimedLines(kLoggedIn).size(), loginsBefore + 1);
    alice->Command("send 1002 " + typed);
    std::vector<std::string> texts;
    while (texts.empty() || texts.back() != typed) {
      const std::optional<std::string> line = bob->WaitFor("UICODE_NEW_MESSAGE from=1001 ");
      ASSERT_TRUE(line.has_value());
      for (const std::string& text : QuotedTexts(*line)) texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{queued, typed}));
  }
  std::vector<std::string> errors;
  for (const auto& [time, line] : alice->TimedLines("error: ")) errors.push_back(line);
  EXPECT_EQ(errors, std::vector<std::string>(kRounds, "error: send: the session is ending"))
      << alice->Seen();
  EXPECT_EQ(alice->TimedLines(kWaits).size(), static_cast<size_t>(kRounds)) << alice->Seen();
  // `wait` after such a login takes its answer as after any other.
  alice->Command("logout");
  alice->Command("login alice pw1");
  alice->Command("wait UICODE_LOGIN_STATE");
  alice->Command("send 1002 waited");
  ASSERT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"waited\"").has_value()) << alice->Seen();
  EXPECT_EQ(alice->Quit(), 1) << alice->Seen();  // the refused sends
  EXPECT_EQ(alice->TimedLines("error: ").size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
}

// `quit` while the login waits: the run ends without the login, which is named once; a message
// typed for it is told as not sent.
TEST_F(ReloginRoad, QuitWhileTheLoginWaitsDropsIt) {
  StartServer();
  for (const bool withMessage : {false, true}) {
    SCOPED_TRACE(withMessage ? "a message waits for the login" : "nothing waits");
    std::unique_ptr<Host> alice = StartLoggedIn(withMessage ? "alice-m" : "alice", "alice", "pw1");
    ASSERT_TRUE(alice);
    alice->Command("logout");
    alice->Command("login alice pw1");
    if (withMessage) alice->Command("send 1002 never");
    EXPECT_EQ(alice->Quit(), withMessage ? 1 : 0) << alice->Seen();
    EXPECT_EQ(alice->TimedLines(kDropped).size(), 1u) << alice->Seen();
    EXPECT_EQ(alice->TimedLines(kLoggedIn).size(), 1u) << alice->Seen();
    std::vector<std::string> errors;
    for (const auto& [time, line] : alice->TimedLines("error: ")) errors.push_back(line);
    EXPECT_EQ(errors, withMessage ? std::vector<std::string>{"error: send: the message to 1002 "
                                                             "\"never\" was not sent"}
                                  : std::vector<std::string>{})
        << alice->Seen();
  }
}

// A session the server ended (the account logged in elsewhere) stays until a logout: a login is
// refused until then, and one typed right behind that logout logs in once the log-out ended.
TEST_F(ReloginRoad, LoginRightBehindTheLogOutOfAKickedOutSessionLogsIn) {
  StartServer();
  std::unique_ptr<Host> first = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> second = StartLoggedIn("alice-elsewhere", "alice", "pw1");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->WaitFor("UICODE_KICK_OUT").has_value());
  first->Command("login alice pw1");
  ASSERT_TRUE(first->WaitFor("error: login: already logged in as \"alice\" (logout first)"));
  first->Command("logout");
  first->Command("login alice pw1");
  ASSERT_TRUE(first->WaitFor(kWaits).has_value());
  ASSERT_TRUE(first->WaitFor(kLoggedIn).has_value());
  ASSERT_TRUE(second->WaitFor("UICODE_KICK_OUT").has_value());
  EXPECT_EQ(second->Quit(), 0) << second->Seen();
  EXPECT_EQ(first->Quit(), 1) << first->Seen();  // the refused login
  EXPECT_EQ(first->TimedLines("error: ").size(), 1u) << first->Seen();
}

}  // namespace
}  // namespace velotrix::road::relogin
