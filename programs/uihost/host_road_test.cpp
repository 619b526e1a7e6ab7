// The whole client end to end on loopback: velotrix-server started as a process with a seed, and
// velotrix-host processes (the Switch, the server connection, the caches and the databases, one
// account per process) driven through their standard input. Real time is waited for here, with
// generous limits, under a label of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/small_file_system.h"
#include "platform/testing/wait_until.h"
#include "public/md5_checksum.h"
#include "public/string_conversion.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/emotion_show.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"
#include "stowbase/renewer.h"
#include "stowbase/testing/factory.h"

namespace velotrix {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;

constexpr milliseconds kWait{30000};
const std::string kBin = std::string(VELOTRIX_BUILD_DIR) + "/bin/";

constexpr char kSeed[] = R"(# two traders who are contacts and share a group
user id=1001 name=alice password=pw1 nickname="Alice Li"
user id=1002 name=bob password=pw2 nickname="Bob Wang"
contact owner=1001 user=1002 group=0
contact owner=1002 user=1001 group=0
group id=5001 name="Trade partners" creator=1001 members=1001,1002
)";

// "你好，Alice" in UTF-8.
constexpr char kChineseGreeting[] =
    "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C"
    "Alice";
// The automatic reply's prefix of the Chinese user interface.
constexpr char kAutoReplyPrefix[] = "[\xE8\x87\xAA\xE5\x8A\xA8\xE5\x9B\x9E\xE5\xA4\x8D]";

// One velotrix-host process: commands in, result lines out. Every line it prints starts with the
// local time "HH:MM:SS.mmm " (13 characters); the rest is what the tests look at.
class Host {
 public:
  Host(std::unique_ptr<ChildProcess> process, std::string name)
      : process_(std::move(process)), name_(std::move(name)) {}

  void Command(const std::string& line) { EXPECT_TRUE(process_->Write(line + "\n")) << name_; }

  // Reads lines until one whose text (after the time) starts with `prefix`; returns that text.
  std::optional<std::string> WaitFor(const std::string& prefix, milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::optional<std::string> line = process_->ReadLine(left);
      if (!line) break;
      const std::string text = line->size() > 13 ? line->substr(13) : *line;
      seen_.push_back(text);
      times_.push_back(line->substr(0, 8));
      if (text.rfind(prefix, 0) == 0) return text;
    }
    ADD_FAILURE() << name_ << ": no line starting with \"" << prefix << "\"; seen:\n" << Seen();
    return std::nullopt;
  }
  // Runs `line` and returns what the host printed for it but its echo and result lines: the
  // lines up to a marker line sent behind it (a wrong line, whose error line ends the wait, and
  // which makes the host's exit status 1).
  std::vector<std::string> Run(const std::string& line) {
    const std::string marker = "mark" + std::to_string(++markers_);
    const size_t from = seen_.size();
    Command(line);
    Command(marker);
    std::vector<std::string> printed;
    if (!WaitFor("error: unknown command \"" + marker + "\"")) return printed;
    for (size_t i = from; i + 1 < seen_.size(); ++i) {
      // Results of earlier commands may still come in between.
      if (seen_[i].rfind("> ", 0) != 0 && seen_[i].rfind("UICODE_", 0) != 0) {
        printed.push_back(seen_[i]);
      }
    }
    return printed;
  }
  // The local time ("HH:MM:SS") of the first line seen that starts with `prefix`; empty if none.
  std::string TimeOf(const std::string& prefix) const {
    for (size_t i = 0; i < seen_.size(); ++i) {
      if (seen_[i].rfind(prefix, 0) == 0) return times_[i];
    }
    return std::string();
  }
  // The result codes seen so far, in order.
  std::vector<std::string> Codes() const {
    std::vector<std::string> codes;
    for (const std::string& text : seen_) {
      if (text.rfind("UICODE_", 0) == 0) codes.push_back(text.substr(0, text.find(' ')));
    }
    return codes;
  }
  std::string Seen() const {
    std::string all;
    for (const std::string& text : seen_) all += "  " + text + "\n";
    return all;
  }
  // Ends the run with "quit"; the exit status.
  int Quit() {
    Command("quit");
    return process_->Finish(kWait);
  }
  // Ends the process as a crash would (SIGKILL).
  void Crash() { process_->KillNow(); }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string name_;
  std::vector<std::string> seen_;
  std::vector<std::string> times_;  // "HH:MM:SS" of each line seen
  int markers_ = 0;
};

class HostRoad : public ::testing::Test {
 protected:
  // velotrix-server with the seed, and `script` (server_script.h) when not empty; with `relay`
  // its media relay too.
  void StartServer(const std::string& script = {}, bool relay = false) {
    const std::string seedPath = home_.Join("seed.txt");
    std::ofstream(seedPath) << kSeed;
    std::vector<std::string> argv = {kBin + "velotrix-server", "--seed", seedPath};
    if (relay) argv.insert(argv.end(), {"--relay-port", "0"});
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

  // A host whose data folder is `folder` below the test's home (kept across hosts of one name),
  // or the test's home itself for an empty name.
  std::unique_ptr<Host> StartHost(const std::string& folder) {
    const std::string home = folder.empty() ? home_.Path() : home_.Join(folder);
    // The standard error (the debug output, when VELOTRIX_DEBUG is set) goes into a file of the
    // host's.
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(
        {kBin + "velotrix-host", "--home", home, "--server", "127.0.0.1:" + port_},
        {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}},
         .pipeInput = true,
         .pipeOutput = true,
         .outputFile = home_.Join((folder.empty() ? "host" : folder) + ".log")});
    EXPECT_TRUE(process.ok()) << process.message();
    if (!process.ok()) return nullptr;
    return std::make_unique<Host>(std::move(*process), folder.empty() ? "host" : folder);
  }

  // Logs the host in and waits until the login is complete.
  static void LogIn(Host& host, const std::string& account, const std::string& password) {
    host.Command("login " + account + " " + password);
    ASSERT_TRUE(host.WaitFor("UICODE_LOGIN_STATE logged in").has_value());
  }

  ::velotrix::testing::ScopedTempHome home_;
  std::unique_ptr<ChildProcess> server_;
  std::string port_;
};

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
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");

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
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");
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
  std::unique_ptr<Host> first = StartHost("alice");
  std::unique_ptr<Host> second = StartHost("alice-elsewhere");
  ASSERT_TRUE(first && second);
  LogIn(*first, "alice", "pw1");
  LogIn(*second, "alice", "pw1");
  EXPECT_TRUE(first->WaitFor("UICODE_KICK_OUT").has_value());
  EXPECT_EQ(second->Quit(), 0);
  EXPECT_EQ(first->Quit(), 0);
}

// The URL handler, as the browser starts it, against the logged-in host of the same data folder:
// the link reaches the host through the messenger's pipe and opens the chat with the contact.
TEST_F(HostRoad, LinkOfTheUrlHandlerOpensTheChatInTheLoggedInHost) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  // Not logged in, the handler would start a messenger with the link.
  ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
  // The handler's run-time folder is the host's: the same data folder.
  auto runHookline = [&](const std::string& link) {
    Result<std::unique_ptr<ChildProcess>> hookline = ChildProcess::Start(
        {kBin + "hookline", link}, {.environment = {{"VELOTRIX_HOME", home_.Join("alice")}}});
    EXPECT_TRUE(hookline.ok()) << hookline.message();
    return hookline.ok() ? (*hookline)->Finish(kWait) : -1;
  };

  EXPECT_EQ(runHookline("Velotrix:chat/?username=bob&product_id=77"), 0);
  EXPECT_TRUE(alice
                  ->WaitFor("link open-chat account=alice domain= domain_user_id= username=bob "
                            "product_id=77")
                  .has_value());
  EXPECT_TRUE(alice->WaitFor("chat 1002 \"Bob Wang\" opened").has_value());
  EXPECT_EQ(runHookline("Velotrix:chat/?username=carol"), 0);
  EXPECT_TRUE(alice->WaitFor("error: open chat: no contact \"carol\"").has_value());
  // "open" finds the host running by its main window.
  EXPECT_EQ(runHookline("Velotrix:open/"), 1);

  // A second host on the same data folder leaves the handler to the first.
  std::unique_ptr<Host> again = StartHost("alice");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->WaitFor("error: another messenger of this edition runs here").has_value());
  EXPECT_EQ(again->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);

  // The handler of the other editions starts the program by their names.
  for (const char* name : {"velotrix-host-inner", "velotrix-host-en"}) {
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(kBin + name, kBin + "velotrix-host", error)) << name;
  }
}

TEST_F(HostRoad, LostConnectionComesBackAndTheUserIsToldSo) {
  // The server closes the connection instead of relaying a chat message.
  StartServer("on IM MESSAGE drop\n");
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  LogIn(*alice, "alice", "pw1");
  alice->Command("send 1002 this one is lost");
  EXPECT_TRUE(alice->WaitFor("UICODE_RECONNECTED").has_value());
  // Logged in again: the server answers her again.
  alice->Command("status 2");
  EXPECT_TRUE(alice->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  EXPECT_EQ(alice->Quit(), 0);
}

// Bytes of a file, or nullopt when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Md5Of(const std::string& bytes) {
  return UnicodeToUtf8(GetBufferMD5(bytes.data(), bytes.size()));
}

std::string RandomBytes(size_t size) {
  std::mt19937 random(static_cast<uint32_t>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST_F(HostRoad, OfflineFilesOfEverySizeArriveWithTheirMd5AtTheNextLogin) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  LogIn(*alice, "alice", "pw1");
  const std::string outbox = home_.Join("outbox");
  const std::string inbox = home_.Join("inbox");
  std::filesystem::create_directories(outbox);
  std::filesystem::create_directories(inbox);
  const std::vector<size_t> sizes = {0, 1, 4095, 4096, 4097, 3 * 1024 * 1024 + 17};
  for (size_t size : sizes) {
    // g++ 12 at -O3 warns on text + a temporary string: a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string name = "f" + std::to_string(size) + ".bin";
#pragma GCC diagnostic pop
    std::ofstream(outbox + "/" + name, std::ios::binary) << RandomBytes(size);
    alice->Command("fsend 1002 " + outbox + "/" + name);
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE").has_value()) << i;
  }
  // Through the file server only: none of them is offered peer to peer as well.
  EXPECT_EQ(alice->Seen().find("  offered channel="), std::string::npos) << alice->Seen();

  // Bob was not logged in: at his login every file is offered, and taken into his inbox.
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_NE(bob, nullptr);
  LogIn(*bob, "bob", "pw2");
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value()) << i;
    bob->Command("faccept 1001 " + inbox + "/");
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value())
        << i;
  }
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "f" + std::to_string(size) + ".bin";
    std::optional<std::string> received = ReadFileBytes(inbox + "/" + name);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(Md5Of(*received), Md5Of(RandomBytes(size)));
    EXPECT_FALSE(std::filesystem::exists(inbox + "/" + name + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(inbox + "/" + name + ".bak"));
  }
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

TEST_F(HostRoad, OfflineDownloadResumesAfterAStopAndAfterACrash) {
  // Each block of 4 KiB leaves the server 5 ms late, so that the download can be stopped and
  // killed in mid-transfer.
  StartServer("on FS_UF DOWNLOAD_DATA delay 5\n");
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  LogIn(*alice, "alice", "pw1");
  // Blocks of 4 KiB go one per request, a few hundred KiB a second on loopback: 2 MiB leave the
  // stop (after the first second) and the crash well inside the transfer.
  const std::string content = RandomBytes(2 * 1024 * 1024);
  std::ofstream(home_.Join("big.bin"), std::ios::binary) << content;
  alice->Command("fsend 1002 " + home_.Join("big.bin"));
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
  EXPECT_EQ(alice->Quit(), 0);

  const std::string target = home_.Join("big-in.bin");
  // The position the resume file holds; 0 when there is none.
  auto resumePosition = [&] {
    std::optional<std::string> bytes = ReadFileBytes(target + ".tmp");
    if (!bytes || bytes->size() != 4) return 0u;
    return static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[3])) << 24;
  };
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_NE(bob, nullptr);
  LogIn(*bob, "bob", "pw2");
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  bob->Command("faccept 1001 " + target);
  // Stopped by the user once some blocks arrived: the offer comes again at the next login.
  // "download CHANNEL POSITION/LENGTH RATE KB/s", once a second while the position moves.
  for (;;) {
    std::optional<std::string> progress = bob->WaitFor("download ");
    ASSERT_TRUE(progress.has_value());
    const size_t position = progress->find(' ', 9) + 1;
    if (progress->compare(position, 2, "0/") != 0) break;
  }
  bob->Command("fcancel down 1001");
  bob->Command("logout");
  ASSERT_TRUE(bob->WaitFor("UICODE_LOGOUT_DONE").has_value());
  const uint32_t stoppedAt = resumePosition();
  EXPECT_GT(stoppedAt, 0u);
  EXPECT_LT(stoppedAt, content.size());
  LogIn(*bob, "bob", "pw2");
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  bob->Command("faccept 1001 " + target);
  // Killed in mid-transfer, further on; the checks below tell whether it got that far.
  (void)testing::WaitUntil([&] { return resumePosition() > stoppedAt + 8192; });
  bob->Crash();
  const uint32_t crashedAt = resumePosition();
  EXPECT_GT(crashedAt, stoppedAt);
  EXPECT_FALSE(std::filesystem::exists(target));

  bob = StartHost("bob");
  ASSERT_NE(bob, nullptr);
  LogIn(*bob, "bob", "pw2");
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  bob->Command("faccept 1001 " + target);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
  std::optional<std::string> received = ReadFileBytes(target);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->size(), content.size());
  EXPECT_TRUE(*received == content);
  EXPECT_EQ(bob->Quit(), 0);
}

TEST_F(HostRoad, RefusedOfflineDownloadIsReportedAndLeavesNoFile) {
  StartServer("on FS_UF DOWNLOAD_REQ refuse\n");
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");
  std::ofstream(home_.Join("note.txt"), std::ios::binary) << "see you at the fair";
  alice->Command("fsend 1002 " + home_.Join("note.txt"));
  // Bob is online: the offer reaches him at once.
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  bob->Command("faccept 1001 " + home_.Join("note-in.txt"));
  EXPECT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_FAILED").has_value());
  EXPECT_FALSE(std::filesystem::exists(home_.Join("note-in.txt")));
  EXPECT_FALSE(std::filesystem::exists(home_.Join("note-in.txt.bak")));
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

// The number after "channel=" in a result line.
std::string ChannelIn(const std::optional<std::string>& line) {
  if (!line) return {};
  const size_t at = line->find("channel=");
  if (at == std::string::npos) return {};
  const size_t start = at + 8;
  return line->substr(start, line->find(' ', start) - start);
}

TEST_F(HostRoad, FileTravelsPeerToPeerOrIsRejectedOrCancelled) {
  StartServer({}, /*relay=*/true);
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");
  // Several blocks and a short last one.
  std::string content;
  for (uint32_t i = 0; content.size() < 300 * 1024 + 17; ++i) content += std::to_string(i * 7919);
  const std::string source = home_.Join("samples.bin");
  std::ofstream(source, std::ios::binary) << content;

  // Offered, accepted into a target, received whole by the direct path.
  alice->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(alice->WaitFor("  offered channel="));
  ASSERT_FALSE(channel.empty());
  EXPECT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), channel);
  EXPECT_TRUE(bob->WaitFor("  offer \"samples.bin\" " + std::to_string(content.size()) + " bytes")
                  .has_value());
  const std::string target = home_.Join("bob-samples.bin");
  bob->Command("accept 1001 " + channel + " " + target);
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_ACCEPT channel=" + channel).has_value());
  EXPECT_TRUE(bob->WaitFor("UICODE_FILE_RECEIVED channel=" + channel).has_value());
  EXPECT_TRUE(bob->WaitFor("  route direct").has_value());
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_SENT channel=" + channel).has_value());
  Result<std::string> received = platform::ReadWholeFile(platform::PathText::FromNative(target));
  ASSERT_TRUE(received.ok()) << received.message();
  EXPECT_TRUE(*received == content) << received->size() << " bytes received";

  // Refused by the receiver: the sender is told.
  alice->Command("sendfile 1002 " + source);
  const std::string refused = ChannelIn(alice->WaitFor("  offered channel="));
  EXPECT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), refused);
  bob->Command("reject 1001 " + refused);
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_REJECT channel=" + refused).has_value());

  // Withdrawn by the sender before an answer: the receiver is told.
  alice->Command("sendfile 1002 " + source);
  const std::string withdrawn = ChannelIn(alice->WaitFor("  offered channel="));
  EXPECT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), withdrawn);
  alice->Command("cancel 1002 " + withdrawn);
  EXPECT_TRUE(bob->WaitFor("UICODE_FILE_CANCEL channel=" + withdrawn).has_value());

  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);
}

TEST_F(HostRoad, PeerFileThatCannotBeOfferedOrWrittenIsReportedAsFailed) {
  StartServer({}, /*relay=*/true);
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");

  // Nothing there: not offered, and the user is told why.
  alice->Command("sendfile 1002 " + home_.Join("missing.bin"));
  std::optional<std::string> refused = alice->WaitFor("UICODE_FILE_OFFER_FAILED");
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("user=1002 kind=1 reason=\"missing\""), std::string::npos) << *refused;
  EXPECT_EQ(alice->Seen().find("  offered channel="), std::string::npos) << alice->Seen();

  // Accepted into a folder that does not exist: the receiver's side fails, the sender's is
  // cancelled; neither reports the file as moved.
  const std::string source = home_.Join("samples.bin");
  std::ofstream(source, std::ios::binary) << std::string(100 * 1024, 's');
  alice->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(alice->WaitFor("  offered channel="));
  ASSERT_EQ(ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST")), channel);
  bob->Command("accept 1001 " + channel + " " + home_.Join("no-such-folder/samples.bin"));
  std::optional<std::string> failed = bob->WaitFor("UICODE_FILE_RECV_FAILED channel=" + channel);
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->find("reason=\"the target cannot be written\""), std::string::npos) << *failed;
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_CANCEL channel=" + channel).has_value());
  for (Host* host : {alice.get(), bob.get()}) {
    EXPECT_EQ(host->Seen().find("UICODE_FILE_RECEIVED"), std::string::npos) << host->Seen();
    EXPECT_EQ(host->Seen().find("UICODE_FILE_SENT"), std::string::npos) << host->Seen();
  }
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);
}

// The number after "audio played=" (or another such key) in a call's end line; -1 without one.
long long NumberAfter(const std::optional<std::string>& line, const std::string& key) {
  if (!line) return -1;
  const size_t at = line->find(key);
  if (at == std::string::npos) return -1;
  return std::stoll(line->substr(at + key.size()));
}

TEST_F(HostRoad, CallsCarryMediaBothWaysEndFromEitherSideAndLeaveTheirRecords) {
  StartServer({}, /*relay=*/true);
  // Alice's data folder is the test's own, so the test reads her call records afterwards.
  std::unique_ptr<Host> alice = StartHost("");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");

  // Audio and video: both sides play both streams; alice's hang-up ends the call on both.
  alice->Command("call 1002 video");
  ASSERT_TRUE(bob->WaitFor("  call from 1001 (audio and video)").has_value());
  bob->Command("answer 1001");
  for (const auto& [host, peer] : {std::pair{alice.get(), "1002"}, std::pair{bob.get(), "1001"}}) {
    // Audio and video playing, in either order.
    EXPECT_TRUE(host->WaitFor(std::string("  call ") + peer + ": ").has_value());
    EXPECT_TRUE(host->WaitFor(std::string("  call ") + peer + ": ").has_value());
  }
  // The peer's video is switched off and on again while the call runs.
  bob->Command("media 1001 remote video off");
  bob->Command("media 1001 remote video on");
  alice->Command("hangup 1002");
  const std::optional<std::string> aliceVideo = alice->WaitFor("  call 1002 ended after");
  EXPECT_TRUE(bob->WaitFor("UICODE_HANGUP_AVCALL \"1001\"").has_value());
  const std::optional<std::string> bobVideo = bob->WaitFor("  call 1001 ended after");
  for (const auto* line : {&aliceVideo, &bobVideo}) {
    EXPECT_GT(NumberAfter(*line, "audio played="), 0) << line->value_or("");
    EXPECT_GT(NumberAfter(*line, "video played="), 0) << line->value_or("");
  }

  // Audio only, declined: the caller is told and the call is over.
  alice->Command("call 1002 audio");
  ASSERT_TRUE(bob->WaitFor("  call from 1001 (audio)").has_value());
  bob->Command("decline 1001");
  EXPECT_TRUE(alice->WaitFor("  call 1002 declined").has_value());

  // Audio only, answered; bob's hang-up ends it on both sides.
  alice->Command("call 1002 audio");
  ASSERT_TRUE(bob->WaitFor("  call from 1001 (audio)").has_value());
  bob->Command("answer 1001");
  EXPECT_TRUE(alice->WaitFor("  call 1002: audio playing").has_value());
  EXPECT_TRUE(bob->WaitFor("  call 1001: audio playing").has_value());
  bob->Command("hangup 1001");
  const std::optional<std::string> bobAudio = bob->WaitFor("  call 1001 ended after");
  EXPECT_TRUE(alice->WaitFor("UICODE_AUDIO_CALL_HANGUP \"1002\"").has_value());
  const std::optional<std::string> aliceAudio = alice->WaitFor("  call 1002 ended after");
  for (const auto* line : {&aliceAudio, &bobAudio}) {
    EXPECT_GT(NumberAfter(*line, "audio played="), 0) << line->value_or("");
    EXPECT_EQ(line->value_or("").find("video"), std::string::npos) << line->value_or("");
  }
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);

  // Alice's records: the video call she ended, the audio call bob declined and the one he ended.
  const std::unique_ptr<ICacheData> root = testing::NewCacheRoot();
  LoginUserRecord account;
  account.userNum = "1001";
  account.userName = "alice";
  root->GetLoginUserCache()->SetLoginUser(account);
  FriendInfo self;
  self.userId = 1001;
  self.userNum = "1001";
  root->GetLoginUserCache()->SetSelfInfo(self);
  root->BuildUserDataDir();
  std::vector<ChatMsgInfo> records;
  root->GetChatRecord()->GetContactChatMessages(1002, records);
  std::vector<std::pair<int32_t, ChatHandleType>> calls;  // (kind, handling)
  for (const ChatMsgInfo& record : records) {
    if (record.msgType == CHATMSG_AVCALL || record.msgType == CHATMSG_P2P_CALL) {
      calls.emplace_back(record.msgType, record.handleType);
    }
  }
  // Records of one second have no order among them.
  std::sort(calls.begin(), calls.end());
  const std::vector<std::pair<int32_t, ChatHandleType>> expected = {
      {CHATMSG_AVCALL, ChatHandleType::kEndedAfterStart},
      {CHATMSG_P2P_CALL, ChatHandleType::kRejected},
      {CHATMSG_P2P_CALL, ChatHandleType::kEndedAfterStart}};
  EXPECT_EQ(calls, expected);
}

// A link clicked while no messenger runs: the handler starts the messenger of velotrix.conf with
// the link (here velotrix-host with its server and a login script, its lines into a file), and
// the chat opens once the login has completed.
TEST_F(HostRoad, LinkClickedBeforeTheMessengerRunsOpensTheChatOnceLoggedIn) {
  StartServer();
  const std::string output = home_.Join("messenger.out");
  const std::string script = home_.Join("login.txt");
  std::ofstream(script) << "login alice pw1\nwait UICODE_LOGIN_STATE 30000\n";
  const std::string messenger = home_.Join("messenger.sh");
  std::ofstream(messenger) << "#!/bin/sh\nexec '" << kBin
                           << "velotrix-host' --server 127.0.0.1:" << port_ << " --script '"
                           << script << "' \"$@\" >'" << output << "' 2>>'"
                           << home_.Join("messenger.log") << "'\n";
  ASSERT_EQ(::chmod(messenger.c_str(), 0755), 0);
  const char* confFromCTest = std::getenv("VELOTRIX_CONF");
  const std::string conf = home_.Join("velotrix.conf");
  std::ofstream(conf) << ReadFileBytes(confFromCTest != nullptr ? confFromCTest
                                                                : VELOTRIX_SOURCE_DIR
                                           "/velotrix.conf")
                             .value_or("")
                      << "\nmessenger_program = " << messenger << "\n";

  Result<std::unique_ptr<ChildProcess>> hookline =
      ChildProcess::Start({kBin + "hookline", "Velotrix:chat/?username=bob&product_id=77"},
                          {.environment = {{"VELOTRIX_HOME", home_.Join("alice")},
                                           {"VELOTRIX_CONF", conf},
                                           {"VELOTRIX_NETWORK_ALIVE", "1"}}});
  ASSERT_TRUE(hookline.ok()) << hookline.message();
  EXPECT_EQ((*hookline)->Finish(kWait), 0);
  std::string lines;
  (void)testing::WaitUntil([&] {
    lines = ReadFileBytes(output).value_or("");
    return lines.find("chat 1002 \"Bob Wang\" opened") != std::string::npos;
  });
  EXPECT_NE(lines.find("link \"Velotrix:chat/?username=bob&product_id=77\" opens once logged in"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("link open-chat account=alice domain= domain_user_id= username=bob "
                       "product_id=77"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("chat 1002 \"Bob Wang\" opened"), std::string::npos) << lines;
}

TEST_F(HostRoad, LinkArgumentThatCannotBeOpenedIsToldWhy) {
  StartServer();
  const struct {
    const char* link;
    const char* told;
  } kCases[] = {
      {"Velotrix:chat/?username=bob",
       "error: link \"Velotrix:chat/?username=bob\" not opened: "
       "no login completed"},
      {"not a link", "error: link: \"not a link\" is not a link of the URL handler"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.link);
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(
        {kBin + "velotrix-host", "--home", home_.Join("alice"), "--server", "127.0.0.1:" + port_,
         c.link},
        {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}}, .pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(process.ok()) << process.message();
    Host host(std::move(*process), "alice");
    host.Command("quit");
    EXPECT_TRUE(host.WaitFor(c.told).has_value());
  }
}

// The actions that only change what the user interface keeps: a shake reaches the peer, the
// head images and the local deletion are told back, and everything lands in the files.
TEST_F(HostRoad, ContactHeadImageAndEmoticonActionsReachThePeerAndTheFiles) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("");  // her files are read afterwards
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");

  alice->Command("version 2.0.31.7");
  alice->Command("shake 1002");
  EXPECT_TRUE(bob->WaitFor("UICODE_SHAKE \"1001\"").has_value());
  alice->Command("faceready 1001 own-face.png 0123abcd");
  EXPECT_TRUE(alice->WaitFor("UICODE_USER_FACE_CHANGED \"1001\"").has_value());
  alice->Command("memberface 1002 bob-face.png");
  EXPECT_TRUE(alice->WaitFor("UICODE_MEMBER_FACE_CHANGED").has_value());
  alice->Command("facedrop 1002 pending.png");
  alice->Command("emotion 1004 2 0123abcd wave.gif");
  alice->Command("gfetch 5001");
  alice->Command("clearface 1002");
  alice->Command("forget 1002");
  // The Switch takes the requests in order: those before this one are done.
  EXPECT_TRUE(alice->WaitFor("UICODE_CONTACT_DELETED_LOCAL \"1002\"").has_value());
  alice->Command("resetstatus");
  // Offline and back: the session logs in again with the new status.
  alice->Command("offline");
  alice->Command("status 1");
  EXPECT_TRUE(alice->WaitFor("UICODE_RECONNECTED").has_value()) << alice->Seen();
  alice->Command("logout");
  EXPECT_TRUE(alice->WaitFor("UICODE_LOGOUT_DONE").has_value());
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);

  const std::unique_ptr<ICacheData> root = testing::NewCacheRoot();
  std::string version;
  root->GetRenewer()->GetVersion(version);
  EXPECT_EQ(version, "2.0.31.7");
  std::map<int, std::vector<LoginUserRecord>> saved;
  root->GetLoginUserCache()->GetSavedAccounts(saved);
  std::string ownImage;
  for (const auto& [platform, accounts] : saved) {
    for (const LoginUserRecord& account : accounts) {
      if (account.userID == 1001) ownImage = account.image;
    }
  }
  EXPECT_EQ(ownImage, "own-face.png");

  LoginUserRecord account;
  account.userNum = "1001";
  account.userName = "alice";
  root->GetLoginUserCache()->SetLoginUser(account);
  FriendInfo self;
  self.userId = 1001;
  self.userNum = "1001";
  root->GetLoginUserCache()->SetSelfInfo(self);
  root->BuildUserDataDir();
  const FriendInfo bobRecord = root->GetCacheFriend()->GetFriendInfo(1002);
  EXPECT_EQ(bobRecord.userId, 1002);
  EXPECT_TRUE(bobRecord.isDeleted);
  EXPECT_EQ(bobRecord.image, "");
  GroupMemberInfo member;
  ASSERT_NE(root->GetCacheMyGroup()->GetGroupMember(5001, 1002, &member), 0);
  EXPECT_EQ(member.headerImage, "bob-face.png");
  // The emoticons are listed with their picture file only.
  std::string emotionFolder;
  root->GetLoginUserCache()->GetUserEmotionFolder(emotionFolder);
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText(emotionFolder + "wave.gif"), "GIF").ok());
  const std::map<int, std::map<int, EmotionInfo>> emotions =
      root->GetEmotionShow()->GetAllEmotions();
  ASSERT_TRUE(emotions.count(2) && emotions.at(2).count(1004));
  EXPECT_EQ(emotions.at(2).at(1004).emotionName, "wave.gif");
  std::vector<ChatMsgInfo> chat;
  root->GetChatRecord()->GetContactChatMessages(1002, chat);
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].msgType, CHATMSG_SHAKE);
  EXPECT_EQ(chat[0].fromUid, 1001);
}

// The lines of a search, up to and with its count line; the search is repeated while the count
// is not `expected` yet (the messages reach the history file a moment after they are shown).
std::vector<std::string> SearchLines(Host& host, const std::string& command, size_t expected) {
  const std::string count =
      "  (" + std::to_string(expected) + (expected == 1 ? " message)" : " messages)");
  std::vector<std::string> lines;
  const bool counted = testing::WaitUntil([&] {
    host.Command(command);
    lines.clear();
    for (;;) {
      std::optional<std::string> line = host.WaitFor("  ");
      if (!line) return false;
      if (line->rfind("  (", 0) == 0) return *line == count;
      lines.push_back(*line);
    }
  });
  if (!counted) ADD_FAILURE() << command << ": no " << count << "\n" << host.Seen();
  return lines;
}

// The text after the date and time of a hit line ("  2023-11-15 06:13:20 with ...").
std::vector<std::string> WithoutTimes(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const std::string& line : lines) texts.push_back(line.size() > 22 ? line.substr(22) : line);
  return texts;
}

TEST_F(HostRoad, SearchesOverEveryConversationNameTheContactOrTheGroup) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");
  alice->Command("send 1002 The price list is ready.");
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001").has_value());
  bob->Command("send 1001 Price noted, thanks.");
  EXPECT_TRUE(alice->WaitFor("UICODE_NEW_MESSAGE from=1002").has_value());
  alice->Command("gsend 5001 Group price update");
  EXPECT_TRUE(bob->WaitFor("UICODE_GROUP_MSG group=5001").has_value());
  alice->Command("send 1002 nothing to find here");

  EXPECT_EQ(WithoutTimes(SearchLines(*alice, "searchall price", 2)),
            (std::vector<std::string>{"with 1002 \"Bob Wang\" 1001: \"The price list is ready.\"",
                                      "with 1002 \"Bob Wang\" 1002: \"Price noted, thanks.\""}));
  EXPECT_EQ(WithoutTimes(SearchLines(*alice, "psearch 1002 price week", 2)).size(), 2u);
  EXPECT_TRUE(SearchLines(*alice, "searchall invoice year", 0).empty());
  EXPECT_EQ(WithoutTimes(SearchLines(*bob, "gsearchall price", 1)),
            (std::vector<std::string>{"in 5001 \"Trade partners\" 1001: \"Group price update\""}));
  EXPECT_EQ(WithoutTimes(SearchLines(*bob, "gpsearch 5001 PRICE month", 1)),
            (std::vector<std::string>{"in 5001 \"Trade partners\" 1001: \"Group price update\""}));
  // One group's search finds the keyword anywhere in a message too.
  EXPECT_EQ(WithoutTimes(SearchLines(*bob, "gsearch 5001 price", 1)),
            (std::vector<std::string>{"1001 message \"Group price update\""}));
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 0);
}

// The position a resume file holds; 0 when there is none.
uint32_t ResumePositionOf(const std::string& dataPath) {
  std::optional<std::string> bytes = ReadFileBytes(dataPath + ".tmp");
  if (!bytes || bytes->size() != 4) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[3])) << 24;
}

// Offline files through a velotrix-server that keeps them in a data folder, killed and started
// again on its port in the middle of transfers.
class OfflineFileRoad : public HostRoad {
 protected:
  // velotrix-server with the seed, `script` and the data folder; on the port of the one before
  // when there was one.
  void StartFileServer(const std::string& script) {
    std::ofstream(home_.Join("seed.txt")) << kSeed;
    std::ofstream(home_.Join("script.txt")) << script;
    std::filesystem::create_directories(Folder());
    Result<std::unique_ptr<ChildProcess>> server = ChildProcess::Start(
        {kBin + "velotrix-server", "--seed", home_.Join("seed.txt"), "--script",
         home_.Join("script.txt"), "--files", Folder(), "--port", port_.empty() ? "0" : port_},
        {.pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = std::move(*server);
    std::optional<std::string> line = server_->WaitForLine("listening on", kWait);
    ASSERT_TRUE(line.has_value());
    port_ = line->substr(line->rfind(':') + 1);
  }
  std::string Folder() const { return home_.Join("server-files"); }
  // The bytes of the server's copies so far (its index left out).
  uint64_t StoredBytes() const {
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      if (entry.path().extension() == ".dat") bytes += entry.file_size();
    }
    return bytes;
  }
  size_t StoredCopies() const {
    size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      copies += entry.path().extension() == ".dat";
    }
    return copies;
  }
  static std::string Write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(OfflineFileRoad, DownloadCutByAServerRestartResumesTheSameFileAndStartsAnotherAfresh) {
  // Slow blocks, so that the kill falls in the middle of a download.
  const std::string script = "on FS_UF DOWNLOAD_DATA delay 5\n";
  StartFileServer(script);
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");
  const size_t kSize = 2 * 1024 * 1024;
  const struct {
    const char* name;
    bool anotherFile;  // after the restart, another file of the same name and size is taken
  } cases[] = {{"the same file", false}, {"another file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = home_.Join(std::string("out-") + (c.anotherFile ? "b" : "a"));
    const std::string first = RandomBytes(kSize);
    std::string second = first;
    second[10] ^= 0x5A;
    alice->Command("fsend 1002 " + Write(folder + "/1/same.bin", first));
    ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
    const std::string target = folder + "/in/same.bin";
    std::filesystem::create_directories(folder + "/in");
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(testing::WaitUntil([&] { return ResumePositionOf(target) >= 128 * 1024; }));

    // The failure is told at the loss; the resume pair stays.
    server_->KillNow();
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_FAILED").has_value());
    const uint32_t cutAt = ResumePositionOf(target);
    EXPECT_GT(cutAt, 0u);
    EXPECT_LT(cutAt, kSize);
    EXPECT_FALSE(std::filesystem::exists(target));
    StartFileServer(script);
    ASSERT_TRUE(alice->WaitFor("UICODE_RECONNECTED").has_value());
    ASSERT_TRUE(bob->WaitFor("UICODE_RECONNECTED").has_value());
    // A mark in the data file's first block tells a resumed download (it keeps the block) from
    // one that starts over (it fetches the block again).
    {
      std::fstream data(target + ".bak", std::ios::binary | std::ios::in | std::ios::out);
      data.write(std::string(4096, 'M').data(), 4096);
    }
    std::string expected = std::string(4096, 'M') + first.substr(4096);
    if (c.anotherFile) {
      alice->Command("fsend 1002 " + Write(folder + "/2/same.bin", second));
      ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
      ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
      bob->Command("freject 1001");  // the first file: the second is the oldest offer now
      expected = second;
    }
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
    std::optional<std::string> received = ReadFileBytes(target);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(*received == expected) << received->size() << " bytes";
    for (const char* suffix : {".tmp", ".bak", ".offer"}) {
      EXPECT_FALSE(std::filesystem::exists(target + suffix)) << suffix;
    }
  }
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

TEST_F(OfflineFileRoad, UploadCutByAServerRestartIsToldAndTheSameFileGoesOnWhereItStopped) {
  // Slow block requests, so that the kill falls in the middle of the upload.
  const std::string script = "on FS_UF UPLOAD_DATA delay 40\n";
  StartFileServer(script);
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  LogIn(*alice, "alice", "pw1");
  const std::string content = RandomBytes(2 * 1024 * 1024 + 5);
  const std::string source = Write(home_.Join("up/big.bin"), content);
  alice->Command("fsend 1002 " + source);
  ASSERT_TRUE(testing::WaitUntil([&] { return StoredBytes() >= 256 * 1024; }));
  server_->KillNow();
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_FAILED").has_value());
  StartFileServer(script);
  ASSERT_TRUE(alice->WaitFor("UICODE_RECONNECTED").has_value());
  // Nothing of the cut upload is offered.
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_NE(bob, nullptr);
  LogIn(*bob, "bob", "pw2");
  bob->Command("status 2");
  ASSERT_TRUE(bob->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  const std::vector<std::string> codes = bob->Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_OFFLINE_FILE_OFFERED"), 0);

  // Sent again, it goes on in the server's copy of it.
  alice->Command("fsend 1002 " + source);
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
  EXPECT_EQ(StoredCopies(), 1u);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
  const std::string target = home_.Join("in/big.bin");
  std::filesystem::create_directories(home_.Join("in"));
  bob->Command("faccept 1001 " + target);
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
  std::optional<std::string> received = ReadFileBytes(target);
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(*received == content) << received->size() << " bytes";
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

TEST_F(OfflineFileRoad, TwoFilesOfOneNameIntoOneFolderAreBothKept) {
  StartFileServer("");
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");
  const std::string inbox = home_.Join("inbox");
  std::filesystem::create_directories(inbox);
  const std::vector<std::string> contents = {"the first price list", "the second price list"};
  // The second arrives where the first stands already.
  for (size_t i = 0; i < contents.size(); ++i) {
    alice->Command("fsend 1002 " +
                   Write(home_.Join("out" + std::to_string(i) + "/prices.txt"), contents[i]));
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
    bob->Command("faccept 1001 " + inbox + "/");
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE").has_value());
  }
  EXPECT_EQ(ReadFileBytes(inbox + "/prices.txt"), std::optional<std::string>(contents[0]));
  EXPECT_EQ(ReadFileBytes(inbox + "/prices (1).txt"), std::optional<std::string>(contents[1]));
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

TEST_F(OfflineFileRoad, FileOfferedWhileTheReceiverLogsInIsOfferedOnce) {
  // The end of the login waits: the server pushes the offer in between, and the login's list of
  // offers names it again.
  StartFileServer("on GROUP FETCH_GROUP_LIST delay 3000\n");
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  bob->Command("login bob pw2");
  ASSERT_TRUE(bob->WaitFor("UICODE_LOCAL_USER_INFO").has_value());
  alice->Command("fsend 1002 " + Write(home_.Join("out/note.txt"), "see you at the fair"));
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE").has_value());
  ASSERT_TRUE(bob->WaitFor("UICODE_LOGIN_STATE logged in").has_value());
  // Answered after the login's list of offers.
  bob->Command("status 2");
  ASSERT_TRUE(bob->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  const std::vector<std::string> codes = bob->Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_OFFLINE_FILE_OFFERED"), 1)
      << bob->Seen();
  std::filesystem::create_directories(home_.Join("in"));
  bob->Command("faccept 1001 " + home_.Join("in/"));
  ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE").has_value());
  EXPECT_EQ(ReadFileBytes(home_.Join("in/note.txt")),
            std::optional<std::string>("see you at the fair"));
  EXPECT_EQ(bob->Quit(), 0);
  EXPECT_EQ(alice->Quit(), 0);
}

TEST_F(OfflineFileRoad, DownloadStoppedByAFullDiskIsAcceptedAgainOnceThereIsRoom) {
  StartFileServer("");
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  LogIn(*alice, "alice", "pw1");
  const std::string content = RandomBytes(1024 * 1024);
  alice->Command("fsend 1002 " + Write(home_.Join("out/full.bin"), content));
  ASSERT_TRUE(alice->WaitFor("UICODE_OFFLINE_UPLOAD_DONE", milliseconds(120000)).has_value());
  // The receiver sees a disk of 2 MiB that a filler leaves half a MiB of: the download stops
  // halfway, told as failed, and goes on from there, in the same login, once there is room.
  const std::string disk = home_.Join("small");
  const Status ran = testing::RunOnSmallFileSystem(disk, 2 << 20, [&] {
    const std::string filler = Write(disk + "/filler", std::string(1536 * 1024, 'f'));
    std::unique_ptr<Host> bob = StartHost("bob");
    ASSERT_NE(bob, nullptr);
    LogIn(*bob, "bob", "pw2");
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
    const std::string target = disk + "/in/full.bin";
    std::filesystem::create_directories(disk + "/in");
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_FAILED", milliseconds(120000)).has_value());
    const uint32_t stoppedAt = ResumePositionOf(target);
    EXPECT_GT(stoppedAt, 0u);
    EXPECT_LT(stoppedAt, content.size());
    ASSERT_TRUE(std::filesystem::remove(filler));
    // A mark in the first block tells a resumed download from one that starts over.
    {
      std::fstream data(target + ".bak", std::ios::binary | std::ios::in | std::ios::out);
      data.write(std::string(4096, 'M').data(), 4096);
    }
    bob->Command("faccept 1001 " + target);
    ASSERT_TRUE(bob->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE", milliseconds(120000)).has_value());
    std::optional<std::string> received = ReadFileBytes(target);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(*received == std::string(4096, 'M') + content.substr(4096))
        << received->size() << " bytes";
    EXPECT_EQ(bob->Quit(), 0);
  });
  if (!ran.ok()) GTEST_SKIP() << "no small file system here: " << ran.message();
  EXPECT_EQ(alice->Quit(), 0);
}

// The error lines of `printed`.
std::vector<std::string> ErrorsIn(const std::vector<std::string>& printed) {
  std::vector<std::string> errors;
  for (const std::string& line : printed) {
    if (line.rfind("error: ", 0) == 0) errors.push_back(line);
  }
  return errors;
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
      {"send 1002 hi", "error: send: not logged in"},    {"logout", "error: logout: not logged in"},
      {"status 2", "error: status: not logged in"},      {"recent", "error: recent: not logged in"},
      {"history 1002", "error: history: not logged in"},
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
      {"fsend 1002 " + huge, "error: fsend: \"" + huge + "\" cannot be sent: 4 GiB or more"},
      {"gfsend 5001 /dev/zero", "error: gfsend: \"/dev/zero\" cannot be sent: not a regular file"},
      {"accept 1002 12345 " + home_.Join("in.bin"),
       "error: accept: no file of channel 12345 offered by 1002"},
      {"reject 1002 12345", "error: reject: no file of channel 12345 offered by 1002"},
      {"cancel 1002 12345", "error: cancel: no file of channel 12345 with 1002"},
      {"faccept 1002 " + home_.Join("in.bin"), "error: faccept: no file offered by 1002"},
      {"freject 1002", "error: freject: no file offered by 1002"},
      {"fcancel up 1002", "error: fcancel: no upload to 1002 under way"},
      {"fcancel down 1002", "error: fcancel: no download from 1002 under way"},
      {"hangup 1002", "error: hangup: no call with 1002"},
      {"wait UICODE_SHAKE 50", "error: wait: no UICODE_SHAKE within 50 ms"},
      {"history 1002 0", "error: history: PAGE must be 1 or more"},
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
  // The refused group message was never sent, so it is in no history.
  EXPECT_EQ(alice->Run("ghistory 5002"), std::vector<std::string>{"  (0 messages)"});
  EXPECT_EQ(alice->Quit(), 1);
}

// A history that cannot be read is an error line, not an empty page: here the account's MsgDB.db
// has become a folder, which no database opens.
TEST_F(HostRoad, HistoryThatCannotBeReadIsAnErrorNotAnEmptyPage) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
  alice->Command("send 1002 kept for the record");
  EXPECT_TRUE(alice->WaitFor("> send").has_value());
  EXPECT_EQ(alice->Quit(), 0);
  std::string file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.Join("alice"))) {
    if (entry.path().filename() == "MsgDB.db") file = entry.path().string();
  }
  ASSERT_FALSE(file.empty());
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);

  alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
  EXPECT_EQ(
      ErrorsIn(alice->Run("history 1002")),
      std::vector<std::string>{"error: history: the history of 1002 cannot be read from MsgDB.db"});
  EXPECT_EQ(
      ErrorsIn(alice->Run("search 1002 record")),
      std::vector<std::string>{"error: search: the history of 1002 cannot be read from MsgDB.db"});
}

// A login that fails says why in words, in English beside the server's own: a refused password,
// and a server that cannot be reached, within the connect time-out. A wait for the login's state
// fails on the refusal (an error line, exit status 1) and the run goes on: the next login works.
TEST_F(HostRoad, FailedLoginIsToldAndAWaitForItFails) {
  StartServer();
  std::unique_ptr<Host> alice = StartHost("alice");
  ASSERT_NE(alice, nullptr);
  alice->Command("login alice wrong-password");
  alice->Command("wait LOGIN_STATE");
  EXPECT_TRUE(
      alice->WaitFor("UICODE_LOGIN_STATE refused code=20 \"wrong login name or password\" server: ")
          .has_value());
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
  EXPECT_EQ(bob->Quit(), 0);
}

// History lines name the kind of each message and show the second it was sent; a list with
// nothing in it says so.
TEST_F(HostRoad, HistoryLinesNameTheirKindAndTheSecondOfTheSend) {
  StartServer({}, /*relay=*/true);
  std::unique_ptr<Host> alice = StartHost("alice");
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  LogIn(*alice, "alice", "pw1");
  LogIn(*bob, "bob", "pw2");
  EXPECT_EQ(bob->Run("recent"), std::vector<std::string>{"  (no recent contacts)"});

  alice->Command("send 1002 Hello Bob");
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"Hello Bob\"").has_value());
  alice->Command("call 1002 audio");
  EXPECT_TRUE(bob->WaitFor("  call from 1001 (audio)").has_value());
  bob->Command("decline 1001");
  EXPECT_TRUE(alice->WaitFor("  call 1002 declined").has_value());
  const std::string source = home_.Join("samples.bin");
  std::ofstream(source) << "samples";
  alice->Command("sendfile 1002 " + source);
  const std::string channel = ChannelIn(bob->WaitFor("UICODE_FILE_REQUEST"));
  bob->Command("reject 1001 " + channel);
  EXPECT_TRUE(alice->WaitFor("UICODE_FILE_REJECT").has_value());
  bob->Command("status 3");
  EXPECT_TRUE(bob->WaitFor("UICODE_OWN_INFO_CHANGED").has_value());
  alice->Command("send 1002 Are you there?");
  // What bob had not read yet comes with it, each with its kind.
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 ").has_value());
  // Bob's call and file records may come in the reply's line or in lines before it.
  std::optional<std::string> reply;
  do {
    reply = alice->WaitFor("UICODE_NEW_MESSAGE from=1002 ");
  } while (reply && reply->find("automatic reply") == std::string::npos);
  EXPECT_TRUE(reply.has_value());

  // The call and the file bob refused are his records.
  const std::vector<std::string> kinds = {
      "1001 message \"Hello Bob\"", "1002 audio call", "1002 file \"samples.bin\"",
      "1001 message \"Are you there?\"", "1002 automatic reply \""};
  // The page is read from the file, which the writer fills behind what is shown: the reply just
  // shown may be stored a little later.
  std::vector<std::string> history;
  size_t next = 0;
  (void)testing::WaitUntil([&] {
    history = alice->Run("history 1002");
    next = 0;
    for (const std::string& line : history) {
      if (next < kinds.size() && line.find(kinds[next]) != std::string::npos) ++next;
    }
    return next == kinds.size();
  });
  EXPECT_EQ(next, kinds.size()) << alice->Seen();
  // "  YYYY-MM-DD HH:MM:SS 1001 message ...": the second of the send, not one before it.
  const std::string sent = alice->TimeOf("> send 1002 Hello Bob");
  for (const std::string& line : history) {
    if (line.find(kinds[0]) == std::string::npos || sent > "23:59:58") continue;
    EXPECT_GE(line.substr(13, 8), sent) << line;
  }
  EXPECT_EQ(alice->Quit(), 1);  // Run's markers are wrong lines
  EXPECT_EQ(bob->Quit(), 1) << bob->Seen();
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
  ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(work)).ok());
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
}  // namespace velotrix
