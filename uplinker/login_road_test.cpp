// The login road end to end on loopback: velotrix-server started as a process with a seed, and
// login drivers (velotrix-login-driver: the real connection, caches and bus, one account per
// process) playing the Switch's part. Real time is waited for here, with generous limits; the
// drivers' login watchdog runs on their own fast clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/loopback_address.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/bus_codes.h"
#include "public/string_conversion.h"
#include "public/text_join.h"

namespace velotrix {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;

constexpr milliseconds kWait{30000};

const std::string kBin = std::string(VELOTRIX_BUILD_DIR) + "/bin/";

constexpr char kSeed[] = R"(# two traders and what they share
user id=1001 name=alice password=pw1 nickname="Alice Li"
user id=1002 name=bob password=pw2 nickname=Bob
user id=1003 name=carl password=pw3
contact owner=1001 user=1002 group=7 remark=Bobby recent=1
contact owner=1001 user=1003 group=0
contact owner=1002 user=1001 group=0
contactgroup owner=1001 id=7 name=Customers
group id=5001 name="Trade partners" creator=1001 members=1001,1002
bulletin to=1001 from=1003 type=1 text="Welcome aboard" time=1700000000
)";

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string GbkHex(const std::string& utf8) {
  Result<std::string> gbk = CStringConversion::ConvertCodePage(kCodePageUtf8, kCodePageGbk, utf8);
  return gbk.ok() ? Hex(*gbk) : "?";
}

// The NOTE types among `lines`, in order.
std::vector<int> Notes(const std::vector<std::string>& lines) {
  std::vector<int> types;
  for (const std::string& line : lines) {
    if (line.rfind("NOTE ", 0) == 0) types.push_back(std::stoi(line.substr(5)));
  }
  return types;
}

class LoginRoad : public ::testing::Test {
 protected:
  // Starts velotrix-server with `seed` (and `script` when not empty) on a free port of the test's
  // own address.
  void StartServer(const std::string& seed, const std::string& script = {}) {
    const std::string seedPath = home_.Join("seed.txt");
    std::ofstream(seedPath) << seed;
    std::vector<std::string> argv = {kBin + "velotrix-server", "--address", address_, "--seed",
                                     seedPath};
    if (strictServer_) argv.emplace_back("--strict");
    if (!script.empty()) {
      const std::string scriptPath = home_.Join("script.txt");
      std::ofstream(scriptPath) << script;
      argv.insert(argv.end(), {"--script", scriptPath});
    }
    Result<std::unique_ptr<ChildProcess>> server =
        ChildProcess::Start(argv, {.pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = std::move(*server);
    std::optional<std::string> line = server_->WaitForLine("listening on", kWait);
    ASSERT_TRUE(line.has_value());
    port_ = line->substr(line->rfind(':') + 1);
  }

  // A driver logging `user` in, with a home of its own.
  std::unique_ptr<ChildProcess> StartDriver(const std::string& user, const std::string& password,
                                            bool fastClock = false) {
    const std::string home = home_.Join("driver" + std::to_string(++drivers_));
    std::vector<std::string> argv = {kBin + "velotrix-login-driver",
                                     "--address",
                                     address_,
                                     "--port",
                                     port_,
                                     "--user",
                                     user,
                                     "--password",
                                     password};
    if (fastClock) argv.push_back("--fast-clock");
    Result<std::unique_ptr<ChildProcess>> driver =
        ChildProcess::Start(argv, {.environment = {{"VELOTRIX_HOME", home},
                                                   {"VELOTRIX_NETWORK_ALIVE", "1"},
                                                   {"VELOTRIX_MACHINE_DIR", home + "/machine"}},
                                   .pipeInput = true,
                                   .pipeOutput = true});
    EXPECT_TRUE(driver.ok()) << driver.message();
    return driver.ok() ? std::move(*driver) : nullptr;
  }

  ::velotrix::testing::ScopedTempHome home_;
  std::unique_ptr<ChildProcess> server_;
  // The test's own loopback address, which no other test's drivers reach.
  const std::string address_ = ::velotrix::testing::OwnLoopbackAddress();
  std::string port_;
  int drivers_ = 0;
  bool strictServer_ = false;  // the server hands each chat message out once (--strict)
};

// The chat road against velotrix-server as it is and as the strictest server (--strict).
class LoginChatRoad : public LoginRoad, public ::testing::WithParamInterface<bool> {
 protected:
  LoginChatRoad() { strictServer_ = GetParam(); }
};

TEST_F(LoginRoad, NotificationsArriveInOrderAndTheCachesHoldTheAccount) {
  StartServer(kSeed);
  std::unique_ptr<ChildProcess> alice = StartDriver("alice", "pw1");
  ASSERT_NE(alice, nullptr);
  std::vector<std::string> lines;
  std::optional<std::string> complete = alice->WaitForLine("LOGIN_COMPLETE", kWait, &lines);
  ASSERT_TRUE(complete.has_value());
  EXPECT_EQ(*complete,
            "LOGIN_COMPLETE self=1001 contacts=1002,1003 contactgroups=0,5,7,4999 "
            "mygroups=5001");

  // The road: own data, accepted login, the contact groups, then the end of the group list.
  const std::vector<int> notes = Notes(lines);
  auto at = [&](int type) { return std::find(notes.begin(), notes.end(), type) - notes.begin(); };
  ASSERT_LT(at(SRVNOTE_LOCAL_USER_INFO), static_cast<long>(notes.size()));
  EXPECT_LT(at(SRVNOTE_LOCAL_USER_INFO), at(SRVNOTE_LOGIN_ACCEPTED));
  EXPECT_LT(at(SRVNOTE_LOGIN_ACCEPTED), at(SRVNOTE_CONTACT_GROUP_ITEM));
  EXPECT_LT(at(SRVNOTE_CONTACT_GROUP_ITEM), at(SRVNOTE_MYGROUP_ITEM));
  EXPECT_LT(at(SRVNOTE_MYGROUP_ITEM), at(SRVNOTE_LOGIN_COMPLETE));
  EXPECT_EQ(notes.back(), SRVNOTE_LOGIN_COMPLETE);

  // After the login: the bulletin and the group's members arrive.
  lines.clear();
  ASSERT_TRUE(alice->WaitForLine("NOTE " + std::to_string(SRVNOTE_BULLETIN), kWait, &lines));
  ASSERT_TRUE(alice->WaitForLine("NOTE " + std::to_string(SRVNOTE_FETCH_GROUP_MEMBER_LIST_END),
                                 kWait, &lines));
  EXPECT_EQ(alice->Finish(kWait), 0);
}

TEST_F(LoginRoad, EveryFailureRetGivesItsCodeAndText) {
  const std::map<int, std::string> texts = {
      {1, "系统错误"},
      {2, "数据库错误"},
      {10, "版本错误"},
      {13, "首次登录"},
      {20, "登录名错误或者登录密码错误"},
      {21, "该帐号已被删除"},
      {22, "该帐号已被禁用"},
      {23, "子帐号登录"},
      {24, "登录名不正确"},
      {25, "您当前的会员级别无法登录Mavelo，如有疑问，请联系我们！"},
      {26, "很抱歉，您的Email重复，请使用登录名登录"},
      {27, "对不起，此帐号已过期。"},
  };
  std::string seed = "user id=1 name=other password=x loginret=5 loginerror=\"try later\"\n";
  for (const auto& [ret, text] : texts) {
    seed += "user id=" + std::to_string(100 + ret) + " name=u" + std::to_string(ret) +
            " password=pw loginret=" + std::to_string(ret) + "\n";
  }
  StartServer(seed);
  for (const auto& [ret, text] : texts) {
    SCOPED_TRACE(ret);
    // 20 is also what a wrong password gives.
    std::unique_ptr<ChildProcess> driver =
        StartDriver(ret == 20 ? "u1" : JoinText("u", ret), ret == 20 ? "wrong" : "pw");
    ASSERT_NE(driver, nullptr);
    std::optional<std::string> failed = driver->WaitForLine("LOGIN_FAILED", kWait);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, "LOGIN_FAILED " + std::to_string(ret) + " " + GbkHex(text));
    EXPECT_EQ(driver->Finish(kWait), 0);
  }
  std::unique_ptr<ChildProcess> other = StartDriver("other", "x");
  std::optional<std::string> failed = other->WaitForLine("LOGIN_FAILED", kWait);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed, "LOGIN_FAILED 28 " + Hex("try later"));
}

TEST_F(LoginRoad, WatchdogFiresWhenTheServerStaysSilent) {
  StartServer(kSeed, "on IM LOGIN mute\n");
  std::unique_ptr<ChildProcess> alice = StartDriver("alice", "pw1", /*fastClock=*/true);
  ASSERT_NE(alice, nullptr);
  std::optional<std::string> failed = alice->WaitForLine("LOGIN_FAILED", kWait);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->substr(0, 16), "LOGIN_FAILED 29 ");
}

TEST_P(LoginChatRoad, ChatReachesAnOnlineAccountAndWaitsForAnAbsentOne) {
  StartServer(kSeed);
  std::unique_ptr<ChildProcess> bob = StartDriver("bob", "pw2");
  ASSERT_TRUE(bob->WaitForLine("LOGIN_COMPLETE", kWait));
  std::unique_ptr<ChildProcess> alice = StartDriver("alice", "pw1");
  ASSERT_TRUE(alice->WaitForLine("LOGIN_COMPLETE", kWait));
  // Bob has Alice as a contact: her login reaches him as a status change.
  ASSERT_TRUE(bob->WaitForLine("NOTE " + std::to_string(SRVNOTE_USER_STATUS), kWait));

  ASSERT_TRUE(alice->Write("send 1002 hello bob\n"));
  std::vector<std::string> lines;
  std::optional<std::string> message = bob->WaitForLine("MESSAGE ", kWait, &lines);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, "MESSAGE 1001 hello bob");
  const std::vector<int> notes = Notes(lines);
  EXPECT_NE(std::find(notes.begin(), notes.end(), SRVNOTE_MESSAGE), notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), SRVNOTE_RECENT_CONTACT_UPDATED), notes.end());

  // Bob leaves; Alice sees him go offline and writes again.
  EXPECT_EQ(bob->Finish(kWait), 0);
  ASSERT_TRUE(alice->WaitForLine("NOTE " + std::to_string(SRVNOTE_USER_CHANGED), kWait));
  ASSERT_TRUE(alice->Write("send 1002 while you were away\n"));
  // The message is kept, not lost: it arrives at Bob's next login.
  std::unique_ptr<ChildProcess> bobAgain = StartDriver("bob", "pw2");
  // The first one comes again first when Bob quit before it was stored and acknowledged, from a
  // server that keeps what it has not heard of; never from one that hands each out once.
  std::optional<std::string> kept = bobAgain->WaitForLine("LEAVEWORD ", kWait);
  ASSERT_TRUE(kept.has_value());
  if (*kept == "LEAVEWORD 1001 hello bob") {
    EXPECT_FALSE(GetParam()) << "handed out again by a server that hands each out once";
    kept = bobAgain->WaitForLine("LEAVEWORD ", kWait);
  }
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, "LEAVEWORD 1001 while you were away");
  EXPECT_EQ(bobAgain->Finish(kWait), 0);
  EXPECT_EQ(alice->Finish(kWait), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, LoginChatRoad, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "HandsOutOnce" : "KeepsUnacknowledged";
                         });

TEST_F(LoginRoad, SecondLoginOfAnAccountKicksTheFirstOut) {
  StartServer(kSeed);
  std::unique_ptr<ChildProcess> first = StartDriver("carl", "pw3");
  ASSERT_TRUE(first->WaitForLine("LOGIN_COMPLETE", kWait));
  std::unique_ptr<ChildProcess> second = StartDriver("carl", "pw3");
  ASSERT_TRUE(second->WaitForLine("LOGIN_COMPLETE", kWait));
  ASSERT_TRUE(first->WaitForLine("KICK_OUT", kWait));
}

}  // namespace
}  // namespace velotrix
