// The tests' child processes: lines both ways through the pipes, the environment handed on, the
// exit status, a child that will not end, the signal that ended one, the output file and its last
// lines, and the folder that keeps a core.
#include "platform/testing/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// A failure message tells how the child is, and which signal ended it; telling it collects
// nothing, so Finish still gives the status, and the end is still told once it is collected. A
// kill of the object's own is no end by a signal of the child's.
TEST(ChildProcess, StateTellsHowTheChildIsWithoutCollectingIt) {
  const struct {
    const char* script;
    const char* state;
    int status;
    int endSignal;
  } cases[] = {
      {"exit 3", "exited with status 3", 3, 0},
      {"kill -9 $$", "ended by signal 9 (SIGKILL)", 128 + 9, SIGKILL},
      {"kill -SEGV $$", "ended by signal 11 (SIGSEGV)", 128 + 11, SIGSEGV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = StartShell(c.script, {.pipeInput = true, .pipeOutput = true});
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->ReadLine().has_value());  // its output ends as it does
    EXPECT_TRUE(WaitUntil([&] { return child->State() == c.state; })) << child->State();
    EXPECT_EQ(child->EndSignal(), c.endSignal);
    EXPECT_EQ(child->Finish(), c.status);
    EXPECT_EQ(child->State(), c.state);
    EXPECT_EQ(child->EndSignal(), c.endSignal);
  }
  for (const bool now : {true, false}) {
    auto killed = StartShell("exec sleep 600", {.pipeInput = true});
    ASSERT_NE(killed, nullptr);
    if (now) {
      killed->KillNow();
    } else {
      EXPECT_EQ(killed->Finish(std::chrono::milliseconds(0)), -1);
    }
    EXPECT_EQ(killed->EndSignal(), 0) << killed->State();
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

TEST(ChildProcess, LastErrorLinesAreTheOutputFilesLast) {
  ScopedTempHome home;
  const struct {
    const char* script;
    size_t count;
    const char* lines;
  } cases[] = {
      {"printf 'a\\nb\\nc\\n' >&2", 2, "b\nc\n"},
      {"printf 'a\\nb\\nc\\n' >&2", 5, "a\nb\nc\n"},
      {"printf 'a\\nb\\nno end' >&2", 2, "b\nno end\n"},
      {"true", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = StartShell(c.script, {.pipeOutput = true, .outputFile = home.Join("err.txt")});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Finish(), 0);
    EXPECT_EQ(child->LastErrorLines(c.count), c.lines);
  }
  auto unfiled = StartShell("echo err >&2", {.pipeOutput = true});
  ASSERT_NE(unfiled, nullptr);
  EXPECT_EQ(unfiled->Finish(), 0);
  EXPECT_EQ(unfiled->LastErrorLines(3), "");
}

// With a core folder the child runs with its core limit raised, in a fresh folder below it, which
// is removed after a clean end and keeps the core of a crash.
TEST(ChildProcess, ACoreFolderRaisesTheCoreLimitAndKeepsTheCore) {
  ScopedTempHome home;
  const std::string cores = home.Join("cores");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
  const std::string hard =
      limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max / 1024);
  auto clean = StartShell("ulimit -c; pwd", {.pipeOutput = true, .coreFolder = cores});
  ASSERT_NE(clean, nullptr);
  EXPECT_EQ(clean->ReadLine(), hard);
  const std::optional<std::string> folder = clean->ReadLine();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->starts_with(cores + "/sh.")) << *folder;
  EXPECT_EQ(clean->Finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(*folder));

  auto crashed = StartShell("kill -SEGV $$", {.pipeOutput = true, .coreFolder = cores});
  ASSERT_NE(crashed, nullptr);
  EXPECT_EQ(crashed->Finish(), 128 + SIGSEGV);
  // Where the core goes is the system's choice: here, into the working folder.
  const std::string pattern = ReadText("/proc/sys/kernel/core_pattern");
  if (pattern != "core\n" || limit.rlim_max == 0) {
    GTEST_SKIP() << "this system keeps no core in the working folder: " << pattern;
  }
  EXPECT_THAT(crashed->State(), ::testing::MatchesRegex("ended by signal 11 \\(SIGSEGV\\), core "
                                                        "dumped \\(kept in .*/cores/sh\\..*\\)"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cores),
                          std::filesystem::directory_iterator()),
            1);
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
