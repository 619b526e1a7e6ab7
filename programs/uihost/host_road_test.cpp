// The whole client end to end on loopback: velotrix-server started as a process with a seed, and
// velotrix-host processes (the Switch, the server connection, the caches and the databases, one
// account per process) driven through their standard input. Real time is waited for here, with
// generous limits, under a label of its own.
#include <gtest/gtest.h>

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

#include "cache/cache_data_impl.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/md5_checksum.h"
#include "public/string_conversion.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"
#include "uplinker/testing/child_process.h"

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
      if (text.rfind(prefix, 0) == 0) return text;
    }
    ADD_FAILURE() << name_ << ": no line starting with \"" << prefix << "\"; seen:\n" << Seen();
    return std::nullopt;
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
    Result<std::unique_ptr<ChildProcess>> server = ChildProcess::Start(argv, {});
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
    // The databases echo every statement on the standard error: into a file of the host's.
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(
        {"/bin/sh", "-c", "exec \"$@\" 2>>\"$VELOTRIX_HOST_LOG\"", "sh", kBin + "velotrix-host",
         "--home", home, "--server", "127.0.0.1:" + port_},
        {{"VELOTRIX_NETWORK_ALIVE", "1"},
         {"VELOTRIX_HOST_LOG", home_.Join((folder.empty() ? "host" : folder) + ".log")}});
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
  CCacheData root;
  std::map<int, std::vector<LoginUserRecord>> saved;
  root.GetLoginUserCache()->GetSavedAccounts(saved);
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
  root.GetLoginUserCache()->SetLoginUser(account);
  FriendInfo self;
  self.userId = 1001;
  self.userNum = "1001";
  root.GetLoginUserCache()->SetSelfInfo(self);
  root.BuildUserDataDir();
  std::string folder;
  root.GetUserDataDir(folder);
  ASSERT_FALSE(folder.empty());
  Result<std::string> bytes = platform::ReadWholeFile(platform::PathText(folder + "\\user.db"));
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  EXPECT_NE(bytes->substr(0, 16), std::string("SQLite format 3\0", 16));

  EXPECT_TRUE(root.GetCacheFriend()->IsFriend(1002));
  EXPECT_NE(root.GetCacheMyGroup()->GetMyGroupInfo(5001, nullptr), 0);
  HistoryDayMap chat;
  root.GetChatRecord()->GetContactHistoryByDay(1002, chat);
  std::vector<std::string> texts;
  for (const auto& [day, rows] : chat) {
    for (const HistoryRecord& row : rows) texts.push_back(row.msg);
  }
  EXPECT_EQ(texts, std::vector<std::string>{"for the record"});
  int32_t groupCount = 0;
  root.GetCacheMyGroupMsg()->CountGroupHistory(5001, &groupCount);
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
  EXPECT_TRUE(alice->WaitFor(std::string("UICODE_NEW_MESSAGE from=1002 \"") + kAutoReplyPrefix)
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
    Result<std::unique_ptr<ChildProcess>> hookline =
        ChildProcess::Start({kBin + "hookline", link}, {{"VELOTRIX_HOME", home_.Join("alice")}});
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
    const std::string name = "f" + std::to_string(size) + ".bin";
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
  const std::string content = RandomBytes(6 * 1024 * 1024);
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
  // Killed in mid-transfer, further on.
  for (int i = 0; i < 600 && resumePosition() <= stoppedAt + 8192; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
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
  CCacheData root;
  LoginUserRecord account;
  account.userNum = "1001";
  account.userName = "alice";
  root.GetLoginUserCache()->SetLoginUser(account);
  FriendInfo self;
  self.userId = 1001;
  self.userNum = "1001";
  root.GetLoginUserCache()->SetSelfInfo(self);
  root.BuildUserDataDir();
  std::vector<ChatMsgInfo> records;
  root.GetChatRecord()->GetContactChatMessages(1002, records);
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

}  // namespace
}  // namespace velotrix
