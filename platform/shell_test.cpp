#include "platform/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/file_system.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/scoped_umask.h"
#include "platform/testing/wait_until.h"

namespace velotrix::platform {
namespace {

// The arguments that the helper program wrote: "<count>\n" then "<length>:<bytes>\n" each.
std::vector<std::string> ReadDump(const std::string& file) {
  std::string text = ReadWholeFile(PathText::FromNative(file)).value_or("");
  std::vector<std::string> arguments;
  size_t newline = text.find('\n');
  if (newline == std::string::npos) return {"<no dump>"};
  size_t count = std::stoul(text.substr(0, newline));
  size_t position = newline + 1;
  for (size_t i = 0; i < count; ++i) {
    size_t colon = text.find(':', position);
    size_t length = std::stoul(text.substr(position, colon - position));
    arguments.push_back(text.substr(colon + 1, length));
    position = colon + 1 + length + 1;
  }
  return arguments;
}

TEST(Spawn, HostileArgumentsArriveWhole) {
  velotrix::testing::ScopedTempHome home;
  std::string dump = home.Join("argv");
  const std::vector<std::string> hostile = {
      "with spaces", "\"quoted\" 'single'", "a;rm -rf /;b", "$(touch x)`id`", "*", "",
      "-x",          "line\nbreak",         "\xE4\xBD\xA0"};
  std::vector<std::string> argv = {VELOTRIX_ARGV_DUMP, dump};
  argv.insert(argv.end(), hostile.begin(), hostile.end());
  Result<int> exitCode = SpawnAndWait(argv);
  ASSERT_TRUE(exitCode.ok()) << exitCode.message();
  EXPECT_EQ(*exitCode, 0);
  EXPECT_EQ(ReadDump(dump), hostile);
  EXPECT_FALSE(PathExists(PathText::FromNative(home.Join("x"))));
}

TEST(Spawn, FailuresAreErrors) {
  EXPECT_FALSE(SpawnAndWait({}).ok());
  EXPECT_FALSE(SpawnAndWait({"velotrix-no-such-program"}).ok());
  EXPECT_FALSE(SpawnDetached({"velotrix-no-such-program"}).ok());
  EXPECT_FALSE(SpawnAndWait({VELOTRIX_ARGV_DUMP, std::string("a\0b", 3)}).ok());
  // A program that fails reports its exit code.
  EXPECT_EQ(SpawnAndWait({VELOTRIX_ARGV_DUMP}).value_or(-1), 2);
}

// The watch tells the exit status once the program has ended, also when the caller dropped
// another reference to it; a program that cannot start gives no watch.
TEST(Spawn, WatchedProgramTellsItsExitStatusOnceItHasEnded) {
  for (const auto& [argv, status] : {std::pair<std::vector<std::string>, int>{{"true"}, 0},
                                     {{"sh", "-c", "exit 3"}, 3},
                                     {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
                                     {{VELOTRIX_ARGV_DUMP}, 2}}) {
    SCOPED_TRACE(argv.back());
    Result<std::shared_ptr<ProgramWatch>> watch = SpawnWatched(argv);
    ASSERT_TRUE(watch.ok()) << watch.message();
    EXPECT_GT((*watch)->Pid(), 0);
    ASSERT_TRUE(velotrix::testing::WaitUntil([&] { return (*watch)->ExitStatus().has_value(); }));
    EXPECT_EQ((*watch)->ExitStatus(), status);
  }
  // A watch dropped at once: its thread still reaps the program.
  ASSERT_TRUE(SpawnWatched({"true"}).ok());
  EXPECT_FALSE(SpawnWatched({"velotrix-no-such-program"}).ok());
  EXPECT_FALSE(SpawnWatched({}).ok());
}

// Every starter gives the child standard input from /dev/null, this process's standard output
// and error, and none of its other descriptors, not even one opened without close-on-exec.
TEST(Spawn, ChildHoldsNoDescriptorOfItsParentButTheStandardStreams) {
  velotrix::testing::ScopedTempHome home;
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // no O_CLOEXEC, as a careless library would open it
  const std::string dump = home.Join("fds");
  ::setenv("VELOTRIX_FD_DUMP", dump.c_str(), 1);
  SetShellOpenProgramForTesting(VELOTRIX_FD_DUMP_PROGRAM);
  const std::vector<std::pair<const char*, std::function<bool()>>> kStarters = {
      {"SpawnAndWait", [] { return SpawnAndWait({VELOTRIX_FD_DUMP_PROGRAM}).value_or(-1) == 0; }},
      {"SpawnAndWait with a narrower umask",
       [] { return SpawnAndWait({VELOTRIX_FD_DUMP_PROGRAM}, 022).value_or(-1) == 0; }},
      {"SpawnDetached", [] { return SpawnDetached({VELOTRIX_FD_DUMP_PROGRAM}).ok(); }},
      {"SpawnWatched", [] { return SpawnWatched({VELOTRIX_FD_DUMP_PROGRAM}).ok(); }},
      {"ShellOpen", [] { return ShellOpen(std::string("\\tmp\\opened.txt")).ok(); }},
  };
  for (const auto& [name, start] : kStarters) {
    SCOPED_TRACE(name);
    (void)RemoveFile(PathText::FromNative(dump));
    ASSERT_TRUE(start());
    ASSERT_TRUE(
        velotrix::testing::WaitUntil([&] { return PathExists(PathText::FromNative(dump)); }));
    std::vector<std::string> lines;
    const std::string text = ReadWholeFile(PathText::FromNative(dump)).value_or("");
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "0 /dev/null");
    EXPECT_TRUE(lines[1].starts_with("1 ")) << text;
    EXPECT_TRUE(lines[2].starts_with("2 ")) << text;
  }
  SetShellOpenProgramForTesting("xdg-open");
  ::unsetenv("VELOTRIX_FD_DUMP");
  ::close(leaky[0]);
  ::close(leaky[1]);
}

// A child given a narrower umask makes nothing more open than it allows, whatever this process's
// umask, which stays as it was; its arguments arrive whole and a program that cannot start is an
// error, as without it.
TEST(Spawn, ChildWithANarrowerUmaskMakesNothingMoreOpen) {
  velotrix::testing::ScopedTempHome home;
  for (mode_t mask : {000, 002, 022, 077}) {
    SCOPED_TRACE(mask);
    // Joined in place: GCC 12 takes a literal joined to a temporary for an overflow (-O3).
    const std::string folder = home.Join(std::string("m").append(std::to_string(mask)));
    velotrix::testing::ScopedUmask umask(mask);
    Result<int> made = SpawnAndWait(
        {"sh", "-c", "mkdir \"$1\" && : > \"$1/file\" && umask > \"$1/umask\"", "sh", folder}, 022);
    ASSERT_TRUE(made.ok()) << made.message();
    EXPECT_EQ(*made, 0);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
    ASSERT_EQ(::stat((folder + "/file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
    const mode_t now = ::umask(0);
    ::umask(now);
    EXPECT_EQ(now, mask);
  }
  const std::string dump = home.Join("argv");
  const std::vector<std::string> hostile = {"with spaces", "a;b", "$(x)", "", "line\nbreak"};
  std::vector<std::string> argv = {VELOTRIX_ARGV_DUMP, dump};
  argv.insert(argv.end(), hostile.begin(), hostile.end());
  EXPECT_EQ(SpawnAndWait(argv, 022).value_or(-1), 0);
  EXPECT_EQ(ReadDump(dump), hostile);
  Result<int> missing = SpawnAndWait({"velotrix-no-such-program"}, 022);
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(SpawnAndWait({home.Path()}, 022).ok());  // a folder: no program
  EXPECT_FALSE(SpawnAndWait({}, 022).ok());
  EXPECT_EQ(SpawnAndWait({"sh", "-c", "exit 3"}, 022).value_or(-1), 3);
}

TEST(FindProgram, LooksInPathOnlyForAPlainName) {
  velotrix::testing::ScopedTempHome home;
  const std::string folder = home.Join("bin");
  ASSERT_TRUE(CreateDirectories(PathText::FromNative(folder), NewEntries::kOwnerWritesOnly).ok());
  ASSERT_TRUE(WriteWholeFile(PathText::FromNative(folder + "/not-a-program"), "x",
                             NewEntries::kOwnerWritesOnly)
                  .ok());
  ASSERT_EQ(SpawnAndWait({"cp", VELOTRIX_ARGV_DUMP, folder + "/argv-dump"}).value_or(-1), 0);
  const char* saved = std::getenv("PATH");
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("PATH", ("/velotrix-missing-folder:" + folder + ":/bin:/usr/bin").c_str(), 1);

  EXPECT_EQ(FindProgram("argv-dump").value_or("?"), folder + "/argv-dump");
  EXPECT_FALSE(FindProgram("not-a-program").ok());  // not executable
  EXPECT_FALSE(FindProgram("velotrix-no-such-program").ok());
  EXPECT_FALSE(FindProgram("").ok());
  // A name with a folder is taken as it is.
  EXPECT_EQ(FindProgram(VELOTRIX_ARGV_DUMP).value_or("?"), VELOTRIX_ARGV_DUMP);
  EXPECT_FALSE(FindProgram(folder + "/not-a-program").ok());
  EXPECT_FALSE(FindProgram(folder).ok());  // a folder
  ::setenv("PATH", previous.c_str(), 1);
}

TEST(ShellOpen, PassesThePathAsOneArgument) {
  velotrix::testing::ScopedTempHome home;
  // The opener stands in for xdg-open; it writes into the file named by its first argument, so
  // the path opened is that argument.
  SetShellOpenProgramForTesting(VELOTRIX_ARGV_DUMP);
  std::string gbkPath = home.Join("a b;\"c\".txt");
  for (char& c : gbkPath) c = c == '/' ? '\\' : c;
  ASSERT_TRUE(ShellOpen(gbkPath).ok());
  SetShellOpenProgramForTesting("xdg-open");
  // Detached: the dump appears when the child has run.
  std::string expected = home.Join("a b;\"c\".txt");
  Result<int> waited =
      SpawnAndWait({"sh", "-c", "while [ ! -s \"$1\" ]; do :; done", "sh", expected});
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(ReadDump(expected), std::vector<std::string>{});
  EXPECT_FALSE(ShellOpen(std::string("\\tmp\\\xC4")).ok());
}

}  // namespace
}  // namespace velotrix::platform
