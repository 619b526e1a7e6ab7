// The programs as a user first meets them: each answers --help on its standard output, creating
// nothing, and the messenger and the server refuse to start, saying why, without their settings
// file or with a data folder the system cannot use. Real programs, real time with generous
// limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_road.h"

namespace velotrix::road {
namespace {

// Every program answers --help with its usage on the standard output and exit status 0, before
// it makes any folder, and names every option the README and the demo use.
TEST_F(HostRoad, EveryProgramAnswersHelpCreatingNothing) {
  const std::string empty = home_.Join("empty");
  std::filesystem::create_directories(empty);
  const struct {
    const char* program;
    std::vector<std::string> names;  // options and variables its help must name
  } kPrograms[] = {
      {"velotrix-host",
       {"--home", "--server", "--script", "--stop-on-error", "--help", "VELOTRIX_HOME",
        "VELOTRIX_CONF", "VELOTRIX_DEBUG", "~/.local/share/velotrix"}},
      {"velotrix-server",
       {"--port", "--seed", "--script", "--files", "--relay-port", "--help", "VELOTRIX_CONF"}},
      {"hookline", {"LINK", "--help", "VELOTRIX_CONF"}},
      {"renewer", {"VERSION MODE FULL", "--help", "VELOTRIX_CONF"}},
      {"renewerassist", {"STAGED_BIN_FOLDER", "--help"}},
      {"pluginregistrar", {"--help"}},
      {"regtool", {"-u", "CONTROL_FILE", "--help"}},
  };
  for (const auto& p : kPrograms) {
    SCOPED_TRACE(p.program);
    // Without a data folder of its own, a program would make one in the home folder.
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(
        {kBin + p.program, "--help"}, {.environment = {{"HOME", empty},
                                                       {"VELOTRIX_HOME", ""},
                                                       {"XDG_DATA_HOME", empty + "/data"},
                                                       {"XDG_RUNTIME_DIR", empty + "/run"}},
                                       .pipeOutput = true});
    ASSERT_TRUE(process.ok()) << process.message();
    std::string help;
    while (std::optional<std::string> line = (*process)->ReadLine()) help += *line + "\n";
    EXPECT_EQ((*process)->Finish(), 0);
    EXPECT_TRUE(help.starts_with(std::string("usage: ") + p.program)) << help;
    for (const std::string& name : p.names) {
      EXPECT_NE(help.find(name), std::string::npos) << name << " is not in:\n" << help;
    }
    EXPECT_TRUE(std::filesystem::is_empty(empty));
  }
}

// A messenger or server without its settings file, or a messenger whose data folder cannot be
// used, refuses to start with one line that names the file or the folder and says why.
TEST_F(HostRoad, ProgramThatCannotStartSaysWhy) {
  const std::string missingConf = home_.Join("nowhere/velotrix.conf");
  const std::string aFile = home_.Join("a-file");
  std::ofstream(aFile) << "not a folder";
  const struct {
    std::vector<std::string> argv;
    std::string conf;  // VELOTRIX_CONF; empty: CTest's
    std::string says;
  } kCases[] = {
      {{kBin + "velotrix-host", "--home", home_.Join("host")},
       missingConf,
       "velotrix-host: the settings file \"" + missingConf +
           "\" cannot be read: No such file or directory"},
      {{kBin + "velotrix-server"},
       missingConf,
       "velotrix-server: the settings file \"" + missingConf +
           "\" cannot be read: No such file or directory"},
      {{kBin + "velotrix-host", "--home", home_.Join("back\\slash")},
       "",
       "velotrix-host: the per-user data folder: native name holds \"\\\""},
      {{kBin + "velotrix-host", "--home", aFile},
       "",
       "velotrix-host: the per-user data folder: cannot create folder \"" + aFile +
           "/user\": Not a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argv[0] + " " + (c.argv.size() > 2 ? c.argv[2] : std::string()));
    testing::ChildOptions options{.pipeInput = true, .outputFile = home_.Join("start.log")};
    if (!c.conf.empty()) options.environment["VELOTRIX_CONF"] = c.conf;
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(c.argv, options);
    ASSERT_TRUE(process.ok()) << process.message();
    EXPECT_EQ((*process)->Finish(), 1);
    const std::string said = ReadFileBytes(home_.Join("start.log")).value_or("");
    EXPECT_TRUE(said.starts_with(c.says)) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  // A refused data folder is left unmade.
  EXPECT_FALSE(std::filesystem::exists(home_.Join("back\\slash")));
}

}  // namespace
}  // namespace velotrix::road
