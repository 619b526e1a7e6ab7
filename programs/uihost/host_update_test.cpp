// velotrix-host's side of the updater, with the host as a process: it holds the messenger's
// instance lock while it runs, writes the updater's settings from its caches and starts the
// updater (a double that logs its arguments), and hears the updater's "update ready" message.
// Real time is waited for, with generous limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_road.h"
#include "platform/lock_file.h"
#include "platform/path_text.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "platform/window_property.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "renewer/renewdate.h"

namespace velotrix {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;

constexpr milliseconds kUpdateWait{30000};

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(HostUpdate, HostHoldsTheLockStartsTheUpdaterWithItsSettingsAndHearsUpdateReady) {
  ::velotrix::testing::ScopedTempHome home;
  // The deployment's settings, with the updater replaced by the double.
  // CTest names the settings; run by hand, the source tree's are the ones.
  const char* confFromCTest = std::getenv("VELOTRIX_CONF");
  const std::string baseConf =
      confFromCTest != nullptr ? confFromCTest : VELOTRIX_SOURCE_DIR "/velotrix.conf";
  const std::string conf = home.Join("velotrix.conf");
  std::ofstream(conf) << ReadText(baseConf) << "\nrenewer_program = " << VELOTRIX_RENEW_DOUBLE
                      << "\n";
  const std::string updaterLog = home.Join("updater.log");
  Result<std::unique_ptr<ChildProcess>> host = ChildProcess::Start(
      {std::string(VELOTRIX_BUILD_DIR) + "/bin/velotrix-host", "--home", home.Path()},
      {.environment = {{"VELOTRIX_CONF", conf}, {"UIHOST_RENEW_LOG", updaterLog}},
       .pipeInput = true,
       .pipeOutput = true});
  ASSERT_TRUE(host.ok()) << host.message();

  (*host)->Write("update 2.0.25.0 1 0\n");
  std::vector<std::string> seen;
  auto waitFor = [&](const std::string& text) {
    for (;;) {
      std::optional<std::string> line = (*host)->ReadLine(kUpdateWait);
      if (!line) return false;
      seen.push_back(*line);
      if (line->find(text) != std::string::npos) return true;
    }
  };
  ASSERT_TRUE(waitFor("UPDATER_STARTED 2.0.25.0 mode=1 full=0"));

  // An updater waits for this lock to go before it installs.
  const std::u16string messengerLock = AppendProductSuffix(renewer::kMessengerInstanceName);
  EXPECT_TRUE(platform::LockFile::IsHeldAnywhere(messengerLock));

  // The updater got the version, the mode and the full flag as its arguments.
  EXPECT_TRUE(testing::WaitUntil([&] { return !ReadText(updaterLog).empty(); }));
  EXPECT_EQ(ReadText(updaterLog), "started 2.0.25.0 1 0\n");

  // The settings lie in a private folder, readable by this user only, with the addresses and the
  // installed version of sys.db.
  const std::u16string folder =
      *platform::WideFromNativePath(home.Join("run/QZ2012Renewdate_chinese"));
  EXPECT_EQ(renewer::RenewdateFolder().value_or(u"?"), folder);
  const std::string settingsFile =
      *platform::NativePathFromWide(renewer::RenewdateFilePath(folder));
  EXPECT_EQ(ModeOf(settingsFile), 0600u);
  EXPECT_EQ(ModeOf(*platform::NativePathFromWide(folder)), 0700u);
  renewer::RenewdateSettings settings = renewer::RenewdateSettings::ReadOnceAndDelete(folder);
  ASSERT_TRUE(settings.FileExisted());
  EXPECT_EQ(settings.Value(renewer::kKeyCurrentVersion), u"2.0.24.0");
  for (const auto& [key, tail] :
       {std::pair{renewer::kKeyVersionListUrl, u"/qz/release/xml"},
        std::pair{renewer::kKeyVersionDownloadUrl, u"/qz/release/getfile/"},
        std::pair{renewer::kKeyDownloadUrl, u"/qz/release/download/"}}) {
    const std::u16string value = settings.Value(key);
    EXPECT_TRUE(value.size() > std::u16string_view(tail).size() && value.ends_with(tail))
        << UnicodeToUtf8(key) << " = " << UnicodeToUtf8(value);
  }
  EXPECT_EQ(settings.Value(renewer::kKeyProxyType), u"0");

  // The updater's message reaches the host's window, and a wait for the line it prints ends
  // there (a wait that failed would make the exit status 1).
  (*host)->Write("wait UPDATE_READY 30000\n");
  EXPECT_EQ(platform::PostMessageToPropertyHolders(
                AppendProductSuffix(renewer::kUpdateReadyProperty), renewer::kWmUpdateReady, 0, 0),
            1);
  EXPECT_TRUE(waitFor("UPDATE_READY"));

  (*host)->Write("quit\n");
  EXPECT_EQ((*host)->Finish(kUpdateWait), 0);
  EXPECT_FALSE(platform::LockFile::IsHeldAnywhere(messengerLock));
}

TEST(HostUpdate, AnUpdaterThatFailsIsToldAsAnErrorLine) {
  ::velotrix::testing::ScopedTempHome home;
  const char* confFromCTest = std::getenv("VELOTRIX_CONF");
  const std::string baseConf =
      confFromCTest != nullptr ? confFromCTest : VELOTRIX_SOURCE_DIR "/velotrix.conf";
  // An updater that cannot fetch anything: it says why on its standard error and exits 1.
  const std::string updater = home.Join("failing-updater");
  std::ofstream(updater) << "#!/bin/sh\necho 'cannot fetch the version list' >&2\nexit 1\n";
  ASSERT_EQ(::chmod(updater.c_str(), 0700), 0);
  const std::string conf = home.Join("velotrix.conf");
  std::ofstream(conf) << ReadText(baseConf) << "\nrenewer_program = " << updater << "\n";
  Result<std::unique_ptr<ChildProcess>> host = ChildProcess::Start(
      {std::string(VELOTRIX_BUILD_DIR) + "/bin/velotrix-host", "--home", home.Path()},
      {.environment = {{"VELOTRIX_CONF", conf}}, .pipeInput = true, .pipeOutput = true});
  ASSERT_TRUE(host.ok()) << host.message();

  (*host)->Write("update 2.0.25.0 1 0\n");
  bool told = false;
  while (std::optional<std::string> line = (*host)->ReadLine(kUpdateWait)) {
    if (line->find("error: update: the updater failed (exit status 1)") != std::string::npos) {
      told = true;
      break;
    }
  }
  EXPECT_TRUE(told);
  (*host)->Write("quit\n");
  // A failure told later counts as every other does.
  EXPECT_EQ((*host)->Finish(kUpdateWait), 1);
}

// The real updater, started by the host in each mode that can fail, against an update service
// that refuses the connection: each run ends, and the host prints its error line for it; the
// updater's reasons, and the texts of the boxes nobody is there to answer, are on the standard
// error they share. Installing (mode 3) fails because the host itself still runs.
TEST(HostUpdate, EachFailingModeOfTheRealUpdaterIsToldAsAnErrorLine) {
  ::velotrix::testing::ScopedTempHome home;
  const char* confFromCTest = std::getenv("VELOTRIX_CONF");
  const std::string baseConf =
      confFromCTest != nullptr ? confFromCTest : VELOTRIX_SOURCE_DIR "/velotrix.conf";
  const std::string conf = home.Join("velotrix.conf");
  // Port 1 of loopback: nobody serves it. Mode 0 starts the messenger again: the double.
  std::ofstream(conf) << ReadText(baseConf) << "\nsysdb_web_host = 127.0.0.1:1"
                      << "\nmessenger_program = " << VELOTRIX_RENEW_DOUBLE << "\n";
  const std::string errors = home.Join("host-errors");
  Result<std::unique_ptr<ChildProcess>> host = ChildProcess::Start(
      {std::string(VELOTRIX_BUILD_DIR) + "/bin/velotrix-host", "--home", home.Path()},
      {.environment = {{"VELOTRIX_CONF", conf}, {"UIHOST_RENEW_LOG", home.Join("messenger.log")}},
       .pipeInput = true,
       .pipeOutput = true,
       .outputFile = errors});
  ASSERT_TRUE(host.ok()) << host.message();
  const std::string listFailed =
      "renewer: download of http://127.0.0.1:1/qz/release/xml/?versionNum=2.0.24.0 failed";
  const std::string failBox = "renewer: 提示: 更新失败，请稍后再试。\n";
  const struct {
    int mode;
    std::vector<std::string> said;  // on the standard error, in order
  } kCases[] = {
      {0, {listFailed, failBox}},
      {1, {listFailed}},
      {3,
       {"renewer: 提示: 请先退出正在运行的程序，然后点击“重试”。\n",
        "renewer: not installed: the messenger still runs, and no one is there to quit it and "
        "retry\n"}},
      {5, {listFailed, failBox}},
  };
  size_t at = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    (*host)->Write("update 2.0.25.0 " + std::to_string(c.mode) + " 0\n");
    bool told = false;
    while (!told) {
      std::optional<std::string> line = (*host)->ReadLine(kUpdateWait);
      ASSERT_TRUE(line.has_value()) << "no error line for mode " << c.mode;
      told = line->find(
                 "error: update: the updater failed (exit status 1); it wrote why on its "
                 "standard error") != std::string::npos;
    }
    const std::string said = ReadText(errors);
    for (const std::string& text : c.said) {
      at = said.find(text, at);
      ASSERT_NE(at, std::string::npos) << "\"" << text << "\" is not in:\n" << said;
    }
  }
  EXPECT_TRUE(
      testing::WaitUntil([&] { return ReadText(home.Join("messenger.log")) == "started\n"; }));
  (*host)->Write("quit\n");
  EXPECT_EQ((*host)->Finish(kUpdateWait), 1);  // the error lines
}

}  // namespace
}  // namespace velotrix

namespace velotrix::road {
namespace {

// The updater a logged-in host starts holds standard input from /dev/null and nothing else of
// the host's (not its server connection, listening sockets, pipes or locks): when the host quits
// while the updater runs on, the server sees it go at once, and its contacts see it offline.
TEST_F(HostRoad, UpdaterHoldsNothingOfTheHostThatQuitsWhileItRuns) {
  StartServer();
  const std::string dump = home_.Join("updater-fds");
  const std::string hold = home_.Join("updater-runs");
  std::ofstream(hold) << "the updater runs while this file is there\n";
  std::unique_ptr<Host> alice = StartHost(
      "alice",
      {{"VELOTRIX_CONF", WriteConf(std::string("renewer_program = ") + VELOTRIX_FD_DUMP_PROGRAM)},
       {"VELOTRIX_FD_DUMP", dump},
       {"VELOTRIX_FD_HOLD", hold}});
  std::unique_ptr<Host> bob = StartHost("bob");
  ASSERT_TRUE(alice && bob);
  ASSERT_NO_FATAL_FAILURE(LogIn(*alice, "alice", "pw1"));
  ASSERT_NO_FATAL_FAILURE(LogIn(*bob, "bob", "pw2"));
  const std::string online = "  contact 1001 \"Alice Li\" online group=0";
  EXPECT_EQ(bob->Run("contacts"), std::vector<std::string>{online});

  alice->Command("update 2.0.25.0 1 0");
  ASSERT_TRUE(alice->WaitFor("UPDATER_STARTED").has_value());
  ASSERT_TRUE(testing::WaitUntil([&] { return !ReadText(dump).empty(); }));
  EXPECT_EQ(ReadText(dump).substr(0, 12), "0 /dev/null\n");
  std::vector<std::string> fds;
  std::istringstream lines(ReadText(dump));
  for (std::string line; std::getline(lines, line);) fds.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << ReadText(dump);

  // The updater runs on: the host's exit status does not wait for it.
  EXPECT_EQ(alice->Quit(), 0);
  std::vector<std::string> listed;
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        listed = bob->Run("contacts");
        return listed == std::vector<std::string>{"  contact 1001 \"Alice Li\" offline group=0"};
      },
      std::chrono::seconds(10)))
      << bob->Seen();
  ::unlink(hold.c_str());
  EXPECT_EQ(bob->Quit(), 1);  // Run's marker lines
}

}  // namespace
}  // namespace velotrix::road
