// What velotrix-host tells on lines of its own, end to end on loopback: the connection lost when
// the server goes and back when it returns, the login's failure on a machine whose only network
// is loopback, and texts from outside printed escaped. How soon a loss is told is measured on the
// real clock against the server's kill, with a generous margin for a loaded machine: under a label
// of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_road.h"
#include "platform/clock.h"
#include "platform/testing/child_process.h"

namespace velotrix::road {
namespace {

// A loss is told within this of the server's end (the host looks every 250 ms).
constexpr milliseconds kToldWithin{1000};
// What a loaded machine adds to it: processes wait their turn for seconds on a busy build host.
constexpr milliseconds kLoadMargin{4000};

// Milliseconds since local midnight now, as the host stamps its lines.
int64_t NowMillisOfDay() {
  const int64_t millis = platform::UnixTimeMillis();
  Result<std::tm> local = platform::ToLocalTime(millis / 1000);
  if (!local) return -1;
  return ((local->tm_hour * 60 + local->tm_min) * 60 + local->tm_sec) * int64_t{1000} +
         millis % 1000;
}

// The milliseconds since local midnight of a line's stamp "HH:MM:SS.mmm".
int64_t MillisOfDay(const std::string& stamp) {
  if (stamp.size() != 12) return -1;
  const auto number = [&](size_t at, size_t length) {
    return std::stoll(stamp.substr(at, length));
  };
  return ((number(0, 2) * 60 + number(3, 2)) * 60 + number(6, 2)) * 1000 + number(9, 3);
}

// The time from `startMillis` to the stamp of the host's last line that starts with `prefix`
// (across midnight too); -1 without such a line.
int64_t MillisUntilLine(const Host& host, const std::string& prefix, int64_t startMillis) {
  const auto lines = host.TimedLines(prefix);
  if (lines.empty() || startMillis < 0) return -1;
  constexpr int64_t kDay = 24 * 3600 * 1000;
  return (MillisOfDay(lines.back().first) - startMillis + kDay) % kDay;
}

// The server killed: each host tells the loss at once, and the return once a server listens on
// the port again (the hosts log in again by themselves); the messages go again, and a lost
// connection is no failure of the run.
TEST_F(HostRoad, ServerGoneAndBackIsToldOnBothHosts) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  const std::string port = port_;
  const int64_t killed = NowMillisOfDay();
  server_->KillNow();
  for (Host* host : {alice.get(), bob.get()}) {
    ASSERT_TRUE(host->WaitFor("connection: lost (reconnecting)", kToldWithin + kLoadMargin))
        << host->Seen();
    const int64_t told = MillisUntilLine(*host, "connection: lost", killed);
    std::cout << "[ told ] connection lost " << told << " ms after the server's kill" << std::endl;
    EXPECT_LE(told, (kToldWithin + kLoadMargin).count());
  }
  ASSERT_NO_FATAL_FAILURE(StartServer({}, false, {}, {"--port", port}));
  for (Host* host : {alice.get(), bob.get()}) {
    EXPECT_TRUE(host->WaitFor("connection: back").has_value()) << host->Seen();
    EXPECT_EQ(host->TimedLines("connection: lost").size(), 1u) << host->Seen();
  }
  alice->Command("send 1002 after the return");
  EXPECT_TRUE(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 \"after the return\"").has_value());
  EXPECT_EQ(alice->Quit(), 0) << alice->Seen();
  EXPECT_EQ(bob->Quit(), 0) << bob->Seen();
}

// On a machine whose only network is loopback the library starts no connection: the login's
// error names the setting that lets it use loopback, and --help lists that setting. The machine
// is a network namespace of the test's own (unshare), where the system allows one.
TEST_F(HostRoad, LoginWithLoopbackAloneNamesTheSettingThatAllowsIt) {
  Result<std::unique_ptr<ChildProcess>> help =
      ChildProcess::Start({kBin + "velotrix-host", "--help"}, {.pipeOutput = true});
  ASSERT_TRUE(help.ok()) << help.message();
  EXPECT_TRUE((*help)->WaitForLine("  VELOTRIX_NETWORK_ALIVE=1", kWait).has_value());
  EXPECT_EQ((*help)->Finish(kWait), 0);

  const std::string unshare = "/usr/bin/unshare";
  Result<std::unique_ptr<ChildProcess>> probe =
      ChildProcess::Start({unshare, "-rn", "/bin/true"}, {.outputFile = home_.Join("probe.log")});
  if (!probe.ok() || (*probe)->Finish(kWait) != 0) {
    GTEST_SKIP() << "no network namespace of a test's own here (unshare -rn)";
  }
  Result<std::unique_ptr<ChildProcess>> process =
      ChildProcess::Start({unshare, "-rn", kBin + "velotrix-host", "--home", home_.Join("alone"),
                           "--server", "127.0.0.1:9"},
                          {.environment = {{"VELOTRIX_NETWORK_ALIVE", "0"}},
                           .pipeInput = true,
                           .pipeOutput = true,
                           .outputFile = home_.Join("alone.log")});
  ASSERT_TRUE(process.ok()) << process.message();
  Host host(std::move(*process), "alone");
  host.Command("login alice pw1");
  EXPECT_EQ(host.WaitFor("error: login: ").value_or(""),
            "error: login: the connection cannot start: no network is up but loopback (on a "
            "machine with loopback alone, VELOTRIX_NETWORK_ALIVE=1 lets the login use it)");
  EXPECT_EQ(host.Quit(), 1);
}

// A text from a contact reaches the terminal escaped, so that nothing in it acts on the terminal
// and the line maps back to the text: U+009B (the 8-bit CSI), a backslash that looks like an
// escape, quotes; in the new-message line, the group's line and the history's.
TEST_F(HostRoad, TextFromAContactPrintsEscaped) {
  auto [alice, bob] = StartAliceAndBob();
  ASSERT_TRUE(alice && bob);
  const std::string text =
      "csi \xC2\x9B"
      "2J back\\x01 \"q\"";
  const std::string shown = "csi \\u009B2J back\\\\x01 \\\"q\\\"";
  alice->Command("send 1002 " + text);
  EXPECT_EQ(bob->WaitFor("UICODE_NEW_MESSAGE from=1001 ").value_or(""),
            "UICODE_NEW_MESSAGE from=1001 \"" + shown + "\"");
  alice->Command("gsend 5001 " + text);
  EXPECT_EQ(bob->WaitFor("UICODE_GROUP_MSG group=5001 ").value_or(""),
            "UICODE_GROUP_MSG group=5001 \"1001: " + shown + "\"");
  std::vector<std::string> history = bob->Run("history 1001");
  // The login's unread counts may come in between.
  std::erase_if(history, [](const std::string& line) { return line.starts_with("  unread "); });
  ASSERT_EQ(history.size(), 2u) << bob->Seen();
  EXPECT_TRUE(history[0].ends_with(" 1001 message \"" + shown + "\"")) << history[0];
  EXPECT_EQ(alice->Quit(), 0);
  EXPECT_EQ(bob->Quit(), 1);  // Run's marker is a wrong line
}

}  // namespace
}  // namespace velotrix::road
