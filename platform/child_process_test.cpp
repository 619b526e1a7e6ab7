// The tests' child processes: lines both ways through the pipes, the environment handed on, the
// exit status, a child that will not end, and the output file.
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/testing/scoped_temp_home.h"

namespace velotrix::testing {
namespace {

std::unique_ptr<ChildProcess> StartShell(const std::string& script, const ChildOptions& options) {
  Result<std::unique_ptr<ChildProcess>> child =
      ChildProcess::Start({"/bin/sh", "-c", script}, options);
  EXPECT_TRUE(child.ok()) << child.message();
  return child.ok() ? std::move(*child) : nullptr;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ChildProcess, LinesTravelBothWaysWithTheEnvironmentHandedOn) {
  ::setenv("CHILD_TEST_KEPT", "kept", 1);
  ::setenv("CHILD_TEST_REPLACED", "old", 1);
  ::setenv("CHILD_TEST_UNSET", "unset", 1);
  auto child = StartShell(
      "read a; echo \"got $a\"; echo \"$CHILD_TEST_KEPT $CHILD_TEST_REPLACED"
      "${CHILD_TEST_UNSET-}\"; echo ready x; cat",
      {.environment = {{"CHILD_TEST_REPLACED", "new"}},
       .unset = {"CHILD_TEST_UNSET"},
       .pipeInput = true,
       .pipeOutput = true});
  ::unsetenv("CHILD_TEST_KEPT");
  ::unsetenv("CHILD_TEST_REPLACED");
  ::unsetenv("CHILD_TEST_UNSET");
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(child->Write("hello\n"));
  EXPECT_EQ(child->ReadLine(), "got hello");
  std::vector<std::string> seen;
  EXPECT_EQ(child->WaitForLine("ready", kWaitLimit, &seen), "ready x");
  EXPECT_EQ(seen, (std::vector<std::string>{"kept new", "ready x"}));
  // A line still on its way is not returned in part.
  ASSERT_TRUE(child->Write("no newline yet"));
  EXPECT_EQ(child->ReadLine(std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_EQ(child->Finish(), 0);  // cat ends at the end of its input
  EXPECT_EQ(child->ReadLine(), std::nullopt);
  EXPECT_FALSE(child->Write("x\n"));
}

TEST(ChildProcess, FinishGivesTheExitStatusOrKillsAChildThatDoesNotEnd) {
  const struct {
    const char* script;
    std::chrono::milliseconds limit;
    int status;
  } cases[] = {
      {"exit 3", kWaitLimit, 3},
      {"kill -9 $$", kWaitLimit, 128 + 9},
      // Not given the time to end, it is killed.
      {"exec sleep 600", std::chrono::milliseconds(0), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = StartShell(c.script, {.pipeInput = true});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Finish(c.limit), c.status);
    EXPECT_EQ(child->Finish(), -1);  // already ended
  }
}

// A failure message tells how the child is; telling it collects nothing, so Finish still gives
// the status.
TEST(ChildProcess, StateTellsHowTheChildIsWithoutCollectingIt) {
  const struct {
    const char* script;
    const char* state;
    int status;
  } cases[] = {
      {"exit 3", "exited with status 3", 3},
      {"kill -9 $$", "ended by signal 9", 128 + 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = StartShell(c.script, {.pipeInput = true, .pipeOutput = true});
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->ReadLine().has_value());  // its output ends as it does
    EXPECT_TRUE(WaitUntil([&] { return child->State() == c.state; })) << child->State();
    EXPECT_EQ(child->Finish(), c.status);
    EXPECT_EQ(child->State(), "reaped");
  }
  auto child = StartShell("echo up; exec sleep 600", {.pipeInput = true, .pipeOutput = true});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->ReadLine(), "up");
  EXPECT_EQ(child->State(), "running");
  ASSERT_TRUE(child->Signal(SIGSTOP));
  EXPECT_EQ(child->State(), "stopped");
  ASSERT_TRUE(child->Signal(SIGCONT));
  child->KillNow();
}

TEST(ChildProcess, OutputFileTakesTheErrorsAndTheOutputNotPiped) {
  ScopedTempHome home;
  const std::string file = home.Join("out.txt");
  for (bool piped : {false, true}) {
    SCOPED_TRACE(piped);
    std::ofstream(file) << "left from before\n";
    auto child = StartShell("echo out; echo err >&2", {.pipeOutput = piped, .outputFile = file});
    ASSERT_NE(child, nullptr);
    if (piped) {
      EXPECT_EQ(child->ReadLine(), "out");
    }
    EXPECT_EQ(child->Finish(), 0);
    EXPECT_EQ(ReadText(file), piped ? "err\n" : "out\nerr\n");
  }
}

TEST(ChildProcess, MissingProgramIsAnErrorNamingIt) {
  Result<std::unique_ptr<ChildProcess>> child =
      ChildProcess::Start({"/nonexistent/program"}, {.pipeInput = true, .pipeOutput = true});
  ASSERT_FALSE(child.ok());
  EXPECT_NE(child.message().find("/nonexistent/program"), std::string::npos) << child.message();
  EXPECT_FALSE(ChildProcess::Start({}).ok());
}

}  // namespace
}  // namespace velotrix::testing
