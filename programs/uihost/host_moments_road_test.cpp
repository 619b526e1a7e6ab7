// What a command waits for belongs to the moment it runs in: a wait after a login takes that
// login's answer, never one of the session before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_road.h"
#include "public/text_join.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::moments {
namespace {

class MomentsRoad : public HostRoad {};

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
       {"login alice pw1", "wait UICODE_GROUP_FETCH_ENDED 30000", "logout",
        "wait UICODE_LOGOUT_DONE 30000"},
       "login alice pw1",
       "UICODE_LOGIN_STATE"},
      {"another account after a log-out",
       {"login alice pw1", "wait UICODE_GROUP_FETCH_ENDED 30000", "logout",
        "wait UICODE_LOGOUT_DONE 30000"},
       "login bob pw2",
       "UICODE_LOGIN_STATE"},
      {"the end of the fetches after a log-out",
       {"login alice pw1", "wait UICODE_LOGIN_STATE 30000", "logout",
        "wait UICODE_LOGOUT_DONE 30000"},
       "login alice pw1",
       "UICODE_GROUP_FETCH_ENDED"},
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

}  // namespace
}  // namespace velotrix::road::moments
