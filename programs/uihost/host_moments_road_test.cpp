// What a command waits for and what it sends belong to the moment it runs in: a wait after a
// login takes that login's answer, never one of the session before; a message typed while a
// login is under way goes once it completes, or is told as not sent when it does not and goes
// under no other login; a command typed as the return of a lost connection is told is accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host_road.h"
#include "public/text_join.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::moments {
namespace {

constexpr char kLoggedIn[] = "UICODE_LOGIN_STATE logged in";
constexpr char kLinkDown[] = "the connection to the server is down";

class MomentsRoad : public HostRoad {
 protected:
  // The quoted texts of `host`'s next lines starting with `prefix` (a line may show several), in
  // order, up to the line that shows `last`.
  static std::vector<std::string> TextsUntil(Host& host, const std::string& prefix,
                                             const std::string& last) {
    std::vector<std::string> texts;
    while (std::find(texts.begin(), texts.end(), last) == texts.end()) {
      const std::optional<std::string> line = host.WaitFor(prefix);
      if (!line) break;
      for (size_t open = line->find('"'); open != std::string::npos;) {
        const size_t close = line->find('"', open + 1);
        if (close == std::string::npos) break;
        texts.push_back(line->substr(open + 1, close - open - 1));
        open = line->find('"', close + 1);
      }
    }
    return texts;
  }
};

// `logout`, `login`, `wait CODE` typed at once: the wait ends with the new login's result, never
// with one the session before left unclaimed (the answer of a login, the end of its fetches), and
// the command behind it finds the user logged in.
TEST_F(MomentsRoad, WaitAfterALoginTakesThatLoginsResult) {
  StartServer();
  const struct {
    const char* what;
    std::vector<std::string> before;  // typed first, leaving `code`'s result of it unclaimed
    std::string login;
    std::string code;
  } kCases[] = {
      {"the same account after a log-out",
       {"login alice pw1", "wait UICODE_LOGIN_FETCH_ENDED 30000", "logout",
        "wait UICODE_LOGOUT_DONE 30000"},
       "login alice pw1",
       "UICODE_LOGIN_STATE"},
      {"another account after a log-out",
       {"login alice pw1", "wait UICODE_LOGIN_FETCH_ENDED 30000", "logout",
        "wait UICODE_LOGOUT_DONE 30000"},
       "login bob pw2",
       "UICODE_LOGIN_STATE"},
      {"the end of the fetches after a log-out",
       {"login alice pw1", "wait UICODE_LOGIN_STATE 30000", "logout",
        "wait UICODE_LOGOUT_DONE 30000"},
       "login alice pw1",
       "UICODE_LOGIN_FETCH_ENDED"},
      {"after a refused login", {"login alice wrong"}, "login alice pw1", "UICODE_LOGIN_STATE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Host> host = StartHost(JoinText("host", static_cast<int>(&c - kCases)));
    ASSERT_NE(host, nullptr);
    for (const std::string& line : c.before) host->Command(line);
    // A login is refused while another is under way: the refusal comes first.
    if (c.before.size() == 1) {
      ASSERT_TRUE(host->WaitFor("error: login: refused").has_value());
    }
    for (const std::string& line : {c.login, "wait " + c.code + " 30000", std::string("groups")}) {
      host->Command(line);
    }
    ASSERT_TRUE(host->WaitFor("  group 5001 ").has_value()) << host->Seen();
    const std::string seen = host->Seen();
    const size_t lastLogin = seen.rfind("  > login ");  // its password echoed as ***
    const size_t listed = seen.rfind("  > groups");
    ASSERT_NE(lastLogin, std::string::npos);
    EXPECT_NE(seen.find("  " + c.code + " ", lastLogin), std::string::npos) << seen;
    EXPECT_LT(seen.find("  " + c.code + " ", lastLogin), listed) << seen;
    EXPECT_EQ(seen.find(": not logged in"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("came as a refusal"), std::string::npos) << seen;
    EXPECT_EQ(host->Quit(), c.before.size() == 1 ? 1 : 0);  // a refused login is a failure
  }
}

// Messages typed right behind `login` are queued and go once it completes, in the order typed,
// before one typed after it.
TEST_F(MomentsRoad, MessageTypedRightBehindTheLoginIsQueuedAndArrives) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*bob, "bob", "pw2");
  WaitUntilCounted(*bob, "1001");
  for (const char* line : {"login alice pw1", "send 1002 one", "gsend 5001 two", "send 1002 three",
                           "wait UICODE_LOGIN_STATE 30000", "send 1002 four"}) {
    alice->Command(line);
  }
  EXPECT_EQ(TextsUntil(*bob, "UICODE_NEW_MESSAGE from=1001 ", "four"),
            (std::vector<std::string>{"one", "three", "four"}));
  const std::string group = "UICODE_GROUP_MSG group=5001 \"1001: two\"";
  if (bob->TimedLines(group).empty()) {
    EXPECT_TRUE(bob->WaitFor(group).has_value());
  }
  ASSERT_TRUE(alice->WaitFor(kLoggedIn).has_value());
  EXPECT_EQ(alice->TimedLines("queued: ").size(), 3u) << alice->Seen();
  EXPECT_EQ(alice->TimedLines("queued: the message to group 5001 waits for the login").size(), 1u);
  EXPECT_EQ(alice->Quit(), 0) << alice->Seen();
  EXPECT_EQ(bob->Quit(), 0);
}

// A message typed behind a login that is refused is told as not sent, and the next login, of
// another account, does not send it.
TEST_F(MomentsRoad, MessageTypedBehindARefusedLoginIsToldAndNeverCarried) {
  StartServer({}, false, "user id=1003 name=carol password=pw3\n");
  std::unique_ptr<Host> host = StartHost("host");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(host && bob);
  LogIn(*bob, "bob", "pw2");
  WaitUntilCounted(*bob, "1001");
  host->Command("login carol wrong");
  host->Command("send 1002 secret");
  ASSERT_TRUE(host->WaitFor("error: login: refused").has_value());
  EXPECT_TRUE(host->WaitFor("UICODE_MESSAGE_NOT_SENT to=1002 ").has_value());
  EXPECT_TRUE(
      host->WaitFor("error: send: the message to 1002 \"secret\" was not sent").has_value());
  LogIn(*host, "alice", "pw1");
  host->Command("send 1002 marker");
  EXPECT_EQ(TextsUntil(*bob, "UICODE_NEW_MESSAGE from=", "marker"),
            std::vector<std::string>{"marker"});
  EXPECT_EQ(host->Quit(), 1);  // the refused login and the message not sent
  EXPECT_EQ(bob->Quit(), 0);
}

// The commands that need the link, typed the moment its return is told, are never refused for a
// link that is down: the return is told once they are accepted. Told by the result (waited for
// inside the host, so that they run right behind it) on returns the server's dropped
// connections cause, and by the line of the link's state on a return from a server restarted.
TEST_F(MomentsRoad, CommandTypedAsTheReturnIsToldIsAccepted) {
  StartServer("on IM MESSAGE drop\n");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  ASSERT_NE(alice, nullptr);
  WaitUntilCounted(*alice, "1002");
  const std::string missing = home_.Join("missing.bin");
  const std::vector<std::string> needLink = {
      "fsend 1002 " + missing,    "gfsend 5001 " + missing, "sendfile 1002 " + missing,
      "accept 1002 7 " + missing, "call 1002 audio",        "answer 1002",
  };
  const auto typeAll = [&](std::vector<std::string> lines) {
    lines.insert(lines.end(), needLink.begin(), needLink.end());
    lines.push_back("groups");
    for (const std::string& line : lines) alice->Command(line);
    ASSERT_TRUE(alice->WaitFor("  group 5001 ").has_value());
  };
  constexpr int kReturns = 5;
  for (int round = 0; round < kReturns; ++round) {
    SCOPED_TRACE(round);
    typeAll({JoinText("send 1002 drop ", round), "wait UICODE_RECONNECTED 60000"});
  }
  // The link's line is looked at every so often: it may still say lost, from a return the next
  // drop came too soon after to show. It says back first, so that the server's end shows.
  if (alice->TimedLines("connection: lost").size() > alice->TimedLines("connection: back").size()) {
    ASSERT_TRUE(alice->WaitFor("connection: back").has_value());
  }
  const std::string port = port_;
  server_->KillNow();
  ASSERT_TRUE(alice->WaitFor("connection: lost (reconnecting)").has_value());
  ASSERT_NO_FATAL_FAILURE(StartServer("on IM MESSAGE drop\n", false, {}, {"--port", port}));
  ASSERT_TRUE(alice->WaitFor("connection: back", milliseconds(90000)).has_value());
  typeAll({});
  const std::string seen = alice->Seen();
  EXPECT_EQ(seen.find(kLinkDown), std::string::npos) << seen;
  EXPECT_EQ(seen.find("error: wait:"), std::string::npos) << seen;
  // Each was refused for what it named, its link found up.
  EXPECT_EQ(alice->TimedLines("error: call: 1002 is offline").size(), kReturns + 1u) << seen;
  alice->Quit();
}

}  // namespace
}  // namespace velotrix::road::moments
