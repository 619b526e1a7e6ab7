// The user's messages leave in the order typed across a log-out: one held while the user was
// offline goes as soon as the next login is accepted, before one typed right after that login.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_road.h"
#include "public/text_join.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::held_order {
namespace {

constexpr int kRounds = 20;
// How long after the login command the next message is typed (real time: the scenario, not a
// limit). A message typed while the login is under way waits for it.
constexpr milliseconds kGaps[] = {milliseconds(0), milliseconds(150), milliseconds(300)};
constexpr char kLoggedIn[] = "UICODE_LOGIN_STATE logged in";

class HeldOrderRoad : public BothServersRoad {};

TEST_P(HeldOrderRoad, AHeldMessageGoesBeforeOneTypedRightAfterTheNextLogin) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  int inOrder = 0;
  int typedDuringLogin = 0;  // before the login was complete
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string held = JoinText("held", round);
    const std::string typed = JoinText("typed", round);
    alice->Command("offline");
    ASSERT_EQ(alice->Run("send 1002 " + held),
              std::vector<std::string>{"queued: the message to 1002 waits for the connection"});
    alice->Command("logout");
    ASSERT_TRUE(alice->WaitFor("UICODE_LOGOUT_DONE").has_value());
    const size_t loginsBefore = alice->TimedLines(kLoggedIn).size();
    alice->Command("login alice pw1");
    std::this_thread::sleep_for(kGaps[round % std::size(kGaps)]);
    const std::vector<std::string> printed = alice->Run("send 1002 " + typed);
    EXPECT_EQ(ErrorsIn(printed), std::vector<std::string>{});
    // The login may have completed while the message was typed.
    if (alice->TimedLines(kLoggedIn).size() == loginsBefore) {
      ++typedDuringLogin;
      ASSERT_TRUE(alice->WaitFor(kLoggedIn).has_value());
    }

    // Bob's lines up to the typed message: the held one among them, once, before it.
    std::vector<std::string> texts;
    for (;;) {
      const std::optional<std::string> line = bob->WaitFor(kShownFromAlice);
      ASSERT_TRUE(line.has_value());
      const size_t open = line->find('"');
      for (size_t at = open; at != std::string::npos;) {
        const size_t end = line->find('"', at + 1);
        if (end == std::string::npos) break;
        texts.push_back(line->substr(at + 1, end - at - 1));
        at = line->find('"', end + 1);
      }
      if (!texts.empty() && texts.back() == typed) break;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{held, typed}));
    if (texts == std::vector<std::string>{held, typed}) ++inOrder;
  }
  std::cout << "[ counts ] held then typed, in order: " << inOrder << " of " << kRounds
            << "; typed before the login was complete: " << typedDuringLogin << std::endl;
  EXPECT_EQ(alice->Quit(), 1);  // Run's markers are wrong lines
  EXPECT_EQ(bob->Quit(), 0);
}

VELOTRIX_BOTH_SERVERS(HeldOrderRoad);

}  // namespace
}  // namespace velotrix::road::held_order
