// The hookline program against the messenger's test double, each in a process of its own: a link
// to a running messenger opens the chat, "open" finds it, a messenger that is not running is
// started with the link, a refused link is told with its reason, and a dropped reply pipe ends
// the handler with exit code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"

namespace velotrix {
namespace {

class HooklineProgramTest : public ::testing::Test {
 protected:
  // The messenger's double, serving with `extra` arguments, once it is ready; null when it could
  // not start.
  std::unique_ptr<testing::ChildProcess> StartMessenger(std::vector<std::string> extra) {
    std::vector<std::string> argv{VELOTRIX_MESSENGER_DOUBLE, "--serve"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Result<std::unique_ptr<testing::ChildProcess>> child =
        testing::ChildProcess::Start(argv, {.pipeInput = true, .pipeOutput = true});
    if (!child.ok()) {
      ADD_FAILURE() << child.message();
      return nullptr;
    }
    EXPECT_EQ((*child)->ReadLine(), "ready");
    return std::move(*child);
  }
  static int RunHookline(const std::string& link) {
    return platform::SpawnAndWait({VELOTRIX_HOOKLINE, link}).value_or(-1);
  }
  // Settings that name the double as the messenger program, and a pipe for what it writes.
  std::string PointAtTheDouble() {
    const std::string conf = home_.Join("velotrix.conf");
    std::ofstream(conf) << "messenger_program = " << VELOTRIX_MESSENGER_DOUBLE << "\n";
    ::setenv("VELOTRIX_CONF", conf.c_str(), 1);
    const std::string fifo = home_.Join("started.fifo");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("UIHOST_DOUBLE_LOG", fifo.c_str(), 1);
    return fifo;
  }
  static std::string ReadAll(const std::string& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    ::close(fd);
    return text;
  }
  void TearDown() override {
    if (previousConf_) ::setenv("VELOTRIX_CONF", previousConf_->c_str(), 1);
    ::unsetenv("UIHOST_DOUBLE_LOG");
  }

  testing::ScopedTempHome home_;
  std::optional<std::string> previousConf_ =
      std::getenv("VELOTRIX_CONF") ? std::optional<std::string>(std::getenv("VELOTRIX_CONF"))
                                   : std::nullopt;
};

TEST_F(HooklineProgramTest, LinkToARunningMessengerOpensTheChat) {
  auto messenger = StartMessenger({"--account", "seller1&Seller"});
  ASSERT_NE(messenger, nullptr);
  EXPECT_EQ(RunHookline("Velotrix:chat/?username=buyer&domain=d.example&domain_user_id=42"), 0);
  EXPECT_EQ(messenger->ReadLine(), "get-user");
  EXPECT_EQ(messenger->ReadLine(),
            "open-chat account=seller1 domain=d.example domain_user_id=42 username=buyer "
            "product_id=");
  EXPECT_EQ(messenger->ReadLine(), "process-exit");
}

TEST_F(HooklineProgramTest, GroupLinkOpensTheGroup) {
  auto messenger = StartMessenger({"--account", "seller1&Seller"});
  ASSERT_NE(messenger, nullptr);
  EXPECT_EQ(RunHookline("Velotrix:group/?groupid=55"), 0);
  EXPECT_EQ(messenger->ReadLine(), "get-user");
  EXPECT_EQ(messenger->ReadLine(), "open-group account=seller1 groupid=55");
  EXPECT_EQ(messenger->ReadLine(), "process-exit");
}

TEST_F(HooklineProgramTest, OpenFindsTheRunningMessengerOrStartsIt) {
  {
    auto messenger = StartMessenger({});
    ASSERT_NE(messenger, nullptr);
    EXPECT_EQ(RunHookline("Velotrix:open/"), 1);
  }
  const std::string fifo = PointAtTheDouble();
  EXPECT_EQ(RunHookline("Velotrix:open/"), 0);
  EXPECT_EQ(ReadAll(fifo), "started 0\n");
}

TEST_F(HooklineProgramTest, NoMessengerIsStartedWithTheLinkAsOneArgument) {
  const std::string fifo = PointAtTheDouble();
  EXPECT_EQ(RunHookline("Velotrix:chat/?username=a%20b&x=$(id)"), 0);
  EXPECT_EQ(ReadAll(fifo), "started 1\narg Velotrix:chat/?username=a b&x=$(id)\n");
}

// The messenger the handler starts holds standard input from /dev/null, the handler's standard
// output and error, and none of the handler's pipes, windows or locks.
TEST_F(HooklineProgramTest, StartedMessengerHoldsNoDescriptorOfTheHandler) {
  const std::string conf = home_.Join("velotrix.conf");
  std::ofstream(conf) << "messenger_program = " << VELOTRIX_FD_DUMP_PROGRAM << "\n";
  const std::string dump = home_.Join("messenger-fds");
  for (const char* link : {"Velotrix:open/", "Velotrix:chat/?username=buyer"}) {
    SCOPED_TRACE(link);
    ::unlink(dump.c_str());
    // The handler's own standard input is a pipe: the messenger must not read it.
    Result<std::unique_ptr<testing::ChildProcess>> hookline = testing::ChildProcess::Start(
        {VELOTRIX_HOOKLINE, link},
        {.environment = {{"VELOTRIX_CONF", conf}, {"VELOTRIX_FD_DUMP", dump}}, .pipeInput = true});
    ASSERT_TRUE(hookline.ok()) << hookline.message();
    EXPECT_EQ((*hookline)->Finish(), 0);
    ASSERT_TRUE(testing::WaitUntil([&] { return ::access(dump.c_str(), F_OK) == 0; }));
    std::ifstream lines(dump);
    std::vector<std::string> fds;
    for (std::string line; std::getline(lines, line);)
      fds.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    std::ifstream again(dump);
    std::string first;
    std::getline(again, first);
    EXPECT_EQ(first, "0 /dev/null");
  }
}

// A link the handler refuses, or one that is empty once decoded, ends the run with exit code 0 as
// it always did, now with one line on the standard error that says why; nothing is started.
TEST_F(HooklineProgramTest, RefusedLinkIsToldInOneLineWithItsReason) {
  const std::string conf = home_.Join("velotrix.conf");
  std::ofstream(conf) << "messenger_program = " << VELOTRIX_FD_DUMP_PROGRAM << "\n";
  const std::string started = home_.Join("started");
  const std::string longLink = "Velotrix:chat/?username=" + std::string(70000 - 25, 'a');
  // 25 ASCII bytes, then characters of three bytes: the 60th byte falls inside one. (Its raw
  // UTF-8 does not decode: only the line's cut is looked at here.)
  std::string wideLink = "Velotrix:chat/?username=x";
  for (int i = 0; i < 20; ++i) wideLink += "\xE4\xBD\xA0";
  const struct {
    std::vector<std::string> arguments;
    std::string said;  // the whole standard error
  } kCases[] = {
      {{"Velotrix:chat/?username=a%00b"},
       "hookline: nothing to open: the link \"Velotrix:chat/?username=a%00b\" is empty once "
       "decoded (an escaped zero byte, %00, ends it)\n"},
      {{"Velotrix:chat/?username=a%0ab"},
       "hookline: link refused: \"Velotrix:chat/?username=a%0ab\": it holds the control "
       "character U+000A once decoded\n"},
      {{"Velotrix:chat/?username=a\tb"},
       "hookline: link refused: \"Velotrix:chat/?username=a\\x09b\": it holds the control "
       "character U+0009 once decoded\n"},
      {{longLink},
       "hookline: link refused: \"" + longLink.substr(0, 60) +
           "...\": it is 70000 characters long once decoded, more than 2048\n"},
      // The line maps back to the link: C1 controls, the backslash and the quote escaped, the
      // cut made at a character's start.
      {{"Velotrix:chat/?username=a\xC2\x9B\"\\b\x01"},
       "hookline: link refused: \"Velotrix:chat/?username=a\\u009B\\\"\\\\b\\x01\": it holds the "
       "control character U+0001 once decoded\n"},
      {{wideLink},
       "hookline: nothing to open: the link \"" + wideLink.substr(0, 58) +
           "...\" is empty once decoded (an escaped zero byte, %00, ends it)\n"},
      {{"--help=x"},
       "hookline: link refused: \"--help=x\": it does not start with a scheme name and \":\" "
       "(Velotrix:chat/?username=...)\n"},
      {{}, "hookline: no link to open (usage: hookline LINK)\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.said.substr(0, 80));
    std::vector<std::string> argv{VELOTRIX_HOOKLINE};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Result<std::unique_ptr<testing::ChildProcess>> hookline =
        testing::ChildProcess::Start(argv, {.environment = {{"VELOTRIX_CONF", conf},
                                                            {"VELOTRIX_FD_DUMP", started},
                                                            {"VELOTRIX_DEBUG", ""}},
                                            .outputFile = home_.Join("said")});
    ASSERT_TRUE(hookline.ok()) << hookline.message();
    EXPECT_EQ((*hookline)->Finish(), 0);
    std::ifstream said(home_.Join("said"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(said), {}), c.said);
    EXPECT_NE(::access(started.c_str(), F_OK), 0);
  }
}

TEST_F(HooklineProgramTest, DroppedReplyPipeEndsWithExitCodeZero) {
  auto messenger = StartMessenger({"--account", "a&A", "--drop-reply"});
  ASSERT_NE(messenger, nullptr);
  EXPECT_EQ(RunHookline("Velotrix:chat/?username=u"), 0);
  EXPECT_EQ(messenger->ReadLine(), "get-user");
  EXPECT_EQ(messenger->ReadLine(), "process-exit");
}

}  // namespace
}  // namespace velotrix
