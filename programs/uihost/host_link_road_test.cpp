// velotrix-host and the URL handler end to end on loopback: a link reaches the logged-in host
// through the messenger's pipe, a link clicked while no messenger runs starts one that opens it
// once logged in, and a link argument that cannot be opened is told and fails the run. Real time
// is waited for, with generous limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "host_road.h"
#include "platform/testing/child_process.h"
#include "platform/testing/wait_until.h"

namespace velotrix::road {
namespace {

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

  // A second host on the same data folder ends at once with its reason, before it reads a
  // command: the first keeps its login, its databases and the handler.
  Result<std::unique_ptr<ChildProcess>> again = ChildProcess::Start(
      {kBin + "velotrix-host", "--home", home_.Join("alice"), "--server", ServerAddress()},
      {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}},
       .pipeInput = true,
       .outputFile = home_.Join("again.log")});
  ASSERT_TRUE(again.ok()) << again.message();
  (*again)->Write("login alice pw1\nwait LOGIN_STATE 30000\n");
  EXPECT_EQ((*again)->Finish(kWait), 1);
  const std::string said = ReadAll(home_.Join("again.log"));
  EXPECT_EQ(said,
            "velotrix-host: another messenger of this edition runs on this data folder; nothing "
            "was done\n");
  const std::vector<std::string> listed = alice->Run("contacts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].starts_with("  contact 1002 \"Bob Wang\"")) << listed[0];
  EXPECT_EQ(runHookline("Velotrix:open/"), 1);
  EXPECT_EQ(alice->Quit(), 1);  // the link to carol, who is no contact, failed
  const std::vector<std::string> codes = alice->Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_KICK_OUT"), 0) << alice->Seen();

  // The handler of the other editions starts the program by their names.
  for (const char* name : {"velotrix-host-inner", "velotrix-host-en"}) {
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(kBin + name, kBin + "velotrix-host", error)) << name;
  }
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
  std::ofstream(messenger) << "#!/bin/sh\nexec '" << kBin << "velotrix-host' --server "
                           << ServerAddress() << " --script '" << script << "' \"$@\" >'" << output
                           << "' 2>>'" << home_.Join("messenger.log") << "'\n";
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
        {kBin + "velotrix-host", "--home", home_.Join("alice"), "--server", ServerAddress(),
         c.link},
        {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}}, .pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(process.ok()) << process.message();
    Host host(std::move(*process), "alice");
    EXPECT_EQ(host.Quit(), 1);
    EXPECT_EQ(host.TimedLines(c.told).size(), 1u) << host.Seen();
  }
}

}  // namespace
}  // namespace velotrix::road
