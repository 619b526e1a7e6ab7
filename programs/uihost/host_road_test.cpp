// velotrix-host end to end on loopback: the login road, chats between two accounts, what a lost
// connection, a second login and a failed login do, every refused command's error line, and the
// run's options. Real time is waited for here, with generous limits, under a label of its own.
#include "host_road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"
#include "stowbase/testing/factory.h"

namespace velotrix::road {
namespace {

// "你好，Alice" in UTF-8.
constexpr char kChineseGreeting[] =
    "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C"
    "Alice";
// The automatic reply's prefix of the Chinese user interface.
constexpr char kAutoReplyPrefix[] = "[\xE8\x87\xAA\xE5\x8A\xA8\xE5\x9B\x9E\xE5\xA4\x8D]";

TEST_F(HostRoad, LoginRoadReachesTheUserInterfaceInOrderAndLeavesTheEncryptedFiles) {
  StartServer();
  // Alice's data folder is the test's own, so the test reads her files afterwards.
  std::unique_ptr<Host> alice = StartHost("");
  ASSERT_NE(alice, nullptr);
  alice->Command("login alice pw1");
  std::optional<std::string> done = alice->WaitFor("UICODE_LOGIN_STATE");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, "UICODE_LOGIN_STATE logged in");
  // The road as the user interface sees it: its own data, the lists, the login records, and the
  // completion last.
  const std::vector<std::string> codes = alice->Codes();
  auto at = [&](const std::string& code) {
    return std::find(codes.begin(), codes.end(), code) - codes.begin();
  };
  const auto size = static_cast<long>(codes.size());
  EXPECT_LT(at("UICODE_LOCAL_USER_INFO"), at("UICODE_LOGIN_USER_RECORD")) << alice->Seen();
  EXPECT_LT(at("UICODE_LOCAL_USER_INFO"), at("UICODE_MYGROUP_ITEM")) << alice->Seen();
  // The login records go to the user interface straight from the server's answer, the lists through
  // the hub's passes: the two streams interleave, each in its own order.
  EXPECT_LT(at("UICODE_LOGIN_USER_RECORD"), at("UICODE_LAST_LOGIN_RECORD")) << alice->Seen();
  EXPECT_LT(at("UICODE_LAST_LOGIN_RECORD"), at("UICODE_LOGIN_STATE")) << alice->Seen();
  EXPECT_EQ(at("UICODE_LOGIN_STATE"), size - 1) << alice->Seen();

  alice->Command("contacts");
  EXPECT_TRUE(alice->WaitFor("  contact 1002 \"Bob Wang\"").has_value());
  alice->Command("groups");
  EXPECT_TRUE(alice->WaitFor("  group 5001 \"Trade partners\"").has_value());
  alice->Command("send 1002 for the record");
  alice->Command("gsend 5001 for the group");
  alice->Command("history 1002");
  EXPECT_TRUE(alice->WaitFor("> history").has_value());
  alice->Command("logout");
  EXPECT_TRUE(alice->WaitFor("UICODE_LOGOUT_DONE").has_value());
  EXPECT_EQ(alice->Quit(), 0);

  // The files after the log-out, read through the data manager's own code: they are encrypted,
  // and they hold the saved login, the contacts, the group and both messages.
  const std::unique_ptr<ICacheData> root = testing::NewCacheRoot();
  std::map<int, std::vector<LoginUserRecord>> saved;
  root->GetLoginUserCache()->GetSavedAccounts(saved);
  bool savedAlice = false;
  for (const auto& [platform, accounts] : saved) {
    for (const LoginUserRecord& account : accounts) {
      savedAlice = savedAlice || (account.userID == 1001 && account.userName == "alice");
    }
  }
  EXPECT_TRUE(savedAlice);

  LoginUserRecord account;
  account.userNum = "1001";
  account.userName = "alice";
  root->GetLoginUserCache()->SetLoginUser(account);
  FriendInfo self;
  self.userId = 1001;
  self.userNum = "1001";
  root->GetLoginUserCache()->SetSelfInfo(self);
  root->BuildUserDataDir();
  std::string folder;
  root->GetUserDataDir(folder);
  ASSERT_FALSE(folder.empty());
  Result<std::string> bytes = platform::ReadWholeFile(platform::PathText(folder + "\\user.db"));
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  EXPECT_NE(bytes->substr(0, 16), std::string("SQLite format 3\0", 16));

  EXPECT_TRUE(root->GetCacheFriend()->IsFriend(1002));
  EXPECT_NE(root->GetCacheMyGroup()->GetMyGroupInfo(5001, nullptr), 0);
  HistoryDayMap chat;
  root->GetChatRecord()->GetContactHistoryByDay(1002, chat);
  std::vector<std::string> texts;
  for (const auto& [day, rows] : chat) {
    for (const HistoryRecord& row : rows) texts.push_back(row.msg);
  }
  EXPECT_EQ(texts, std::vector<std::string>{"for the record"});
  int32_t groupCount = 0;
  root->GetCacheMyGroupMsg()->CountGroupHistory(5001, &groupCount);
  EXPECT_EQ(groupCount, 1);
}

TEST_F(HostRoad, TwoAccountsChatBothWaysAndReplyAutomaticallyWhileBusy) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);

  alice->Command("send 1002 Hello Bob, the samples shipped today.");
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"Hello Bob, the samples shipped today.\"")
                  .has_value());
  bob->Command(std::string("send 1001 ") + kChineseGreeting);
  EXPECT_TRUE(alice->WaitFor(std::string("UICODE_NEW_MESSAGE from=1002 \"") + kChineseGreeting)
                  .has_value());
  alice->Command("gsend 5001 Price list attached for everyone.");
  EXPECT_TRUE(
      bob->WaitFor("UICODE_GROUP_MSG group=5001 \"1001: Price list attached for everyone.\"")
          .has_value());

  // Both busy: Bob answers automatically, and Alice does not answer his automatic reply, so the
  // next message Bob sees from her is the one she sends after it.
  bob->Command("status 3");
  ASSERT_TRUE(bob->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  alice->Command("status 3");
  ASSERT_TRUE(alice->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  alice->Command("send 1002 Are you there?");
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"Are you there?\"").has_value());
  EXPECT_TRUE(alice
                  ->WaitFor(std::string("UICODE_NEW_MESSAGE from=1002 automatic reply \"") +
                            kAutoReplyPrefix)
                  .has_value());
  alice->Command("send 1002 marker");
  std::optional<std::string> next = bob->WaitFor("UICODE_NEW_MESSAGE");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, "UICODE_NEW_MESSAGE from=1001 \"marker\"");

  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);
}

TEST_F(HostRoad, MessageToALoggedOutAccountArrivesAtItsNextLogin) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  bob->Command("logout");
  ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE").has_value());
  alice->Command("send 1002 While you were away: the order is confirmed.");
  // The server answers in order: once Alice's status change is answered, the message is kept.
  alice->Command("status 2");
  ASSERT_TRUE(alice->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  // Logged out, Bob hears nothing until he logs in again; then the message is fetched.
  LogIn(*bob, "bob", "pw2");
  EXPECT_TRUE(
      bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"While you were away: the order is confirmed.\"")
          .has_value());
  EXPECT_EQ(bob->Quit(), 0);
}

TEST_F(HostRoad, SecondLoginOfTheSameAccountKicksTheFirstOut) {
  StartServer();
  std::unique_ptr<Host> first = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> second = StartLoggedIn("alice-elsewhere", "alice", "pw1");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->WaitFor("UICODE_KICK_OUT").has_value());
  EXPECT_EQ(second->Quit(), 0);
  EXPECT_EQ(first->Quit(), 0);
}

TEST_F(HostRoad, LostConnectionComesBackAndTheUserIsToldSo) {
  // The server closes the connection instead of relaying a chat message.
  StartServer("on IM MESSAGE drop\n");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  ASSERT_NE(alice, nullptr);
  alice->Command("send 1002 this one is lost");
  EXPECT_TRUE(alice->WaitFor("UICODE_RECONNECTED").has_value());
  // Logged in again: the server answers her again.
  alice->Command("status 2");
  EXPECT_TRUE(alice->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  EXPECT_EQ(alice->Quit(), 0);
}

// A stranger who writes is listed as a stranger, not by the number of its contact group.
TEST_F(HostRoad, StrangerWhoWritesIsListedAsAStranger) {
  StartServer({}, false, "user id=1003 name=carol password=pw3 nickname=\"Carol Chen\"\n");
  std::unique_ptr<Host> alice = StartLoggedIn("alice", "alice", "pw1");
  std::unique_ptr<Host> carol = StartLoggedIn("carol", "carol", "pw3");
  ASSERT_TRUE(alice && carol);
  carol->Command("send 1001 Do you ship to Lisbon?");
  EXPECT_TRUE(alice->WaitFor("UICODE_NEW_MESSAGE from=1003").has_value());
  // Her name comes with the user information asked for when her first message came.
  EXPECT_TRUE(alice->WaitFor("UICODE_USERINFO_UPDATED \"1003\"").has_value()) << alice->Seen();
  std::vector<std::string> listed = alice->Run("contacts");
  std::sort(listed.begin(), listed.end());
  ASSERT_EQ(listed.size(), 2u) << alice->Seen();
  EXPECT_EQ(listed[0], "  contact 1002 \"Bob Wang\" offline group=0");
  EXPECT_TRUE(listed[1].starts_with("  contact 1003 \"Carol Chen\" ")) << listed[1];
  EXPECT_TRUE(listed[1].ends_with(" stranger")) << listed[1];
  EXPECT_EQ(carol->Quit(), 0);
}

// Every command either does what it says or prints one error line that says why, and the run goes
// on after it (a wait that timed out included); nothing of a refused command reaches the server.
TEST_F(HostRoad, CommandThatCannotDoWhatItSaysPrintsOneErrorLine) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  // 4 GiB, sparse: block positions travel as 32 bits.
  const std::string huge = home_.Join("huge.bin");
  std::ofstream{huge};
  std::filesystem::resize_file(huge, uint64_t{1} << 32);
  struct Case {
    std::string command;
    std::string error;
  };
  const Case kBeforeLogin[] = {
      {"send 1002 hi", "error: send: not logged in"},
      {"logout", "error: logout: not logged in"},
      {"status 2", "error: status: not logged in"},
      {"recent", "error: recent: not logged in"},
      {"history 1002", "error: history: not logged in"},
      {"ghistory 5001", "error: ghistory: not logged in"},
      {"sendfile 1002 /etc/hostname", "error: sendfile: not logged in"},
      {"call 1002 audio", "error: call: not logged in"},
  };
  const Case kLoggedIn[] = {
      {"login alice pw1", "error: login: already logged in as \"alice\" (logout first)"},
      {"gsend 5002 to a stranger's group",
       "error: gsend: not a member of group 5002 (groups lists them)"},
      {"gfsend 5002 " + home_.Join("seed.txt"),
       "error: gfsend: not a member of group 5002 (groups lists them)"},
      {"fsend 1002 " + home_.Join("nope.bin"),
       "error: fsend: \"" + home_.Join("nope.bin") + "\" cannot be sent: missing"},
      {"fsend 1002 " + home_.Path(),
       "error: fsend: \"" + home_.Path() + "\" cannot be sent: a folder"},
      {"fsend 1002 /dev/zero", "error: fsend: \"/dev/zero\" cannot be sent: not a regular file"},
      // Bob is not logged in: nothing can reach him but through the file server.
      {"sendfile 1002 " + home_.Join("seed.txt"),
       "error: sendfile: 1002 is offline: use fsend to leave the file on the server"},
      {"call 1002 video", "error: call: 1002 is offline"},
      {"sendfile 1009 " + home_.Join("seed.txt"),
       "error: sendfile: no user 1009 is known here (contacts lists them)"},
      {"call 1009 audio", "error: call: no user 1009 is known here (contacts lists them)"},
      {"fsend 1002 " + huge, "error: fsend: \"" + huge + "\" cannot be sent: 4 GiB or more"},
      {"gfsend 5001 /dev/zero", "error: gfsend: \"/dev/zero\" cannot be sent: not a regular file"},
      {"accept 1002 12345 " + home_.Join("in.bin"),
       "error: accept: no file of channel 12345 offered by 1002"},
      {"reject 1002 12345", "error: reject: no file of channel 12345 offered by 1002"},
      {"cancel 1002 12345", "error: cancel: no file of channel 12345 with 1002"},
      {"faccept 1002 " + home_.Join("in.bin"), "error: faccept: no file offered by 1002"},
      {"faccept 1002 " + home_.Join("no-such-folder/"),
       "error: faccept: the folder \"" + home_.Join("no-such-folder") +
           "\" cannot take the file: no such folder"},
      {"freject 1002", "error: freject: no file offered by 1002"},
      {"fcancel up 1002", "error: fcancel: no upload to 1002 under way"},
      {"fcancel down 1002", "error: fcancel: no download from 1002 under way"},
      {"hangup 1002", "error: hangup: no call with 1002"},
      {"wait UICODE_SHAKE 50", "error: wait: no UICODE_SHAKE within 50 ms"},
      // A number that names no code is refused as the line is read, not waited for.
      {"wait 2000", "error: wait: no result code \"2000\""},
      {"history 1002 0", "error: history: PAGE must be 1 or more"},
      // Group reading commands check the group as gsend does.
      {"ghistory 5002", "error: ghistory: no group 5002 here (groups lists them)"},
      {"gsearch 5002 price", "error: gsearch: no group 5002 here (groups lists them)"},
      {"gpsearch 5002 price week", "error: gpsearch: no group 5002 here (groups lists them)"},
      {"frobnicate", "error: unknown command \"frobnicate\" (help lists them)"},
  };
  // The error line and nothing else: results that come meanwhile are the server's.
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> printed = alice->Run(c.command);
    std::erase_if(printed, [](const std::string& line) { return line.starts_with("UICODE_"); });
    EXPECT_EQ(printed, std::vector<std::string>{c.error}) << alice->Seen();
  };
  for (const Case& c : kBeforeLogin) check(c);
  ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
  for (const Case& c : kLoggedIn) check(c);
  EXPECT_EQ(alice->Quit(), 1);
}

// A login that fails says why in words, in English beside the server's own: a refused password,
// and a server that cannot be reached, within the connect time-out. The refusal is an error line,
// and a wait for the login's state fails on it too (exit status 1); the run goes on: the next
// login works.
TEST_F(HostRoad, FailedLoginIsToldAndAWaitForItFails) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  alice->Command("login alice wrong-password");
  alice->Command("wait LOGIN_STATE");
  EXPECT_TRUE(
      alice->WaitFor("UICODE_LOGIN_STATE refused code=20 \"wrong login name or password\" server: ")
          .has_value());
  EXPECT_TRUE(
      alice->WaitFor("error: login: refused: wrong login name or password (code 20)").has_value());
  EXPECT_TRUE(alice->WaitFor("error: wait: UICODE_LOGIN_STATE came as a refusal").has_value());
  ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
  EXPECT_EQ(alice->Quit(), 1);

  // Nothing listens on the server's port any more.
  server_.reset();
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_NE(bob, nullptr);
  const auto asked = std::chrono::steady_clock::now();
  bob->Command("login bob pw2");
  EXPECT_TRUE(bob->WaitFor("UICODE_LOGIN_STATE refused code=29 \"no connection to the server, or "
                           "no answer within 60 s\"")
                  .has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60));
  // Without a wait the refusal is an error line of its own, and fails the run as any other.
  EXPECT_TRUE(bob->WaitFor("error: login: refused: no connection to the server").has_value());
  EXPECT_EQ(bob->Quit(), 1);
}

// A script run with --stop-on-error ends at the first failure, with exit status 1; the commands
// after it do not run.
TEST_F(HostRoad, StopOnErrorEndsAScriptAtItsFirstFailure) {
  const std::string script = home_.Join("script.txt");
  std::ofstream(script) << "wait UICODE_SHAKE 20\nhelp\n";
  Result<std::unique_ptr<ChildProcess>> process =
      ChildProcess::Start({kBin + "velotrix-host", "--home", home_.Join("alice"), "--script",
                           script, "--stop-on-error"},
                          {.pipeInput = true, .pipeOutput = true});
  ASSERT_TRUE(process.ok()) << process.message();
  Host host(std::move(*process), "alice");
  EXPECT_TRUE(host.WaitFor("error: wait: no UICODE_SHAKE within 20 ms").has_value());
  EXPECT_EQ(host.Quit(), 1);
  EXPECT_EQ(host.Seen().find("> help"), std::string::npos) << host.Seen();
}

// A relative data folder, given with --home or in VELOTRIX_HOME, is taken from the working folder,
// so runs started in different folders keep their data apart.
TEST_F(HostRoad, RelativeDataFolderIsTakenFromTheWorkingFolder) {
  const std::string work = home_.Join("work");
  ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(work),
                                          platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  const struct {
    std::vector<std::string> arguments;
    std::string variable;
    std::string folder;
  } kCases[] = {
      {{"--home", "by-option"}, home_.Path(), "by-option"},
      {{}, "by-variable/", "by-variable"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> argv = {kBin + "velotrix-host"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Result<std::unique_ptr<ChildProcess>> process =
        ChildProcess::Start(argv, {.environment = {{"VELOTRIX_HOME", c.variable}},
                                   .pipeInput = true,
                                   .pipeOutput = true,
                                   .workingFolder = work});
    ASSERT_TRUE(process.ok()) << process.message();
    Host host(std::move(*process), c.folder);
    EXPECT_EQ(host.Quit(), 0);
    // The messenger's run-time files and its settings folders are there.
    EXPECT_TRUE(
        platform::IsDirectory(platform::PathText::FromNative(work + "/" + c.folder + "/run")));
    EXPECT_TRUE(
        platform::IsDirectory(platform::PathText::FromNative(work + "/" + c.folder + "/machine")));
  }
}

}  // namespace
}  // namespace velotrix::road
