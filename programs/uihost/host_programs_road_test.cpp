// The programs as a user first meets them: each answers --help on its standard output and a wrong
// argument with one line, creating nothing, the messenger and the server refuse to start, saying
// why, without their settings file or with a data folder the system cannot use, and a long data
// folder works. Real programs, real time with generous limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_road.h"

namespace velotrix::road {
namespace {

// A program run with `arguments` and an environment whose folders all lie in `empty`, from there:
// its exit status, and what it wrote on its standard output and error.
struct Answer {
  int status = -1;
  std::string output;
  std::string errors;
};
Answer RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& empty, const std::string& errorFile) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Without a data folder of its own, a program would make one in the home folder.
  Result<std::unique_ptr<ChildProcess>> process =
      ChildProcess::Start(argv, {.environment = {{"HOME", empty},
                                                 {"VELOTRIX_HOME", ""},
                                                 {"TMPDIR", empty},
                                                 {"XDG_DATA_HOME", empty + "/data"},
                                                 {"XDG_CONFIG_HOME", empty + "/config"},
                                                 {"XDG_RUNTIME_DIR", empty + "/run"}},
                                 .pipeInput = true,
                                 .pipeOutput = true,
                                 .outputFile = errorFile,
                                 .workingFolder = empty});
  EXPECT_TRUE(process.ok()) << process.message();
  if (!process.ok()) return {};
  Answer answer;
  while (std::optional<std::string> line = (*process)->ReadLine(kWait)) {
    answer.output += *line + "\n";
  }
  answer.status = (*process)->Finish(kWait);
  answer.errors = ReadFileBytes(errorFile).value_or("");
  return answer;
}

// What a run made below `empty`; the folder is emptied for the next.
std::vector<std::string> TakeMade(const std::string& empty) {
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(empty)) {
    made.push_back(entry.path().string());
  }
  std::filesystem::remove_all(empty);
  std::filesystem::create_directories(empty);
  return made;
}

// Every program the build makes (the programs, the test helpers and doubles, the test binaries,
// the build's checks, and the benchmarks when they were built) answers --help with its usage on
// the standard output and exit status 0, and a wrong argument with one line naming it on the
// standard error and exit status 2 (regtool 1, as the registration tool it mirrors), both before
// it makes anything: in its working folder, its home, its data, run-time and temporary folders.
// The test binaries keep GoogleTest's own answer to other arguments. The programs a user meets
// name every option the README and the demo use.
TEST_F(HostRoad, EveryProgramAnswersHelpAndAWrongArgumentCreatingNothing) {
  const std::map<std::string, std::vector<std::string>> kNamed = {
      {"velotrix-host",
       {"--home", "--server", "--script", "--stop-on-error", "--help", "VELOTRIX_HOME",
        "VELOTRIX_CONF", "VELOTRIX_DEBUG", "~/.local/share/velotrix"}},
      {"velotrix-server",
       {"--address", "--port", "--seed", "--script", "--files", "--relay-port", "--strict",
        "--help", "VELOTRIX_CONF", "build/demo/seed.txt"}},
      {"hookline", {"LINK", "--help", "VELOTRIX_CONF"}},
      {"renewer", {"VERSION MODE FULL", "--help", "VELOTRIX_CONF"}},
      {"renewerassist", {"STAGED_BIN_FOLDER", "--help"}},
      {"pluginregistrar", {"--help"}},
      {"regtool", {"-u", "CONTROL_FILE", "--help"}},
      {"velotrix-login-driver", {"--address", "--port", "--user", "--password", "--fast-clock"}},
  };
  // The wrong arguments given to a program, where "--no-such-option" is none: helpers that take
  // whatever they are given (programs that stand in for another) have none.
  const std::map<std::string, std::optional<std::vector<std::string>>> kWrong = {
      {"platform_argv_dump", std::vector<std::string>{}},
      {"hookline_messenger_double", std::vector<std::string>{"--serve", "--no-such-option"}},
      {"renewer_messenger_double", std::vector<std::string>{"--serve", "--no-such-option"}},
      {"platform_fd_dump", std::nullopt},
      {"webpeg_argv_record", std::nullopt},
      // Their command lines are the system's own: the link, the updater's version and mode, the
      // staged folder, nothing at all; no word there is wrong (hookline refuses a link that is
      // none, with a line of its own).
      {"hookline", std::nullopt},
      {"renewer", std::nullopt},
      {"renewerassist", std::nullopt},
      {"pluginregistrar", std::nullopt},
  };
  // Every executable file of the build's program folders, libraries aside.
  std::vector<std::filesystem::path> programs;
  for (const char* folder : {"/bin", "/tests", "/stowbase", "/bench"}) {
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(VELOTRIX_BUILD_DIR) + folder, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && ::access(entry.path().c_str(), X_OK) == 0 &&
          name.find(".so") == std::string::npos) {
        programs.push_back(entry.path());
      }
    }
  }
  for (const auto& [name, names] : kNamed) {
    EXPECT_TRUE(std::filesystem::exists(kBin + name)) << name;
  }
  EXPECT_GT(programs.size(), kNamed.size() + 20);
  const std::string empty = home_.Join("empty");
  const std::string errorFile = home_.Join("errors.txt");
  std::filesystem::create_directories(empty);
  for (const std::filesystem::path& program : programs) {
    // A link (velotrix-host-inner) answers as the program it leads to.
    const std::string name = std::filesystem::canonical(program).filename().string();
    SCOPED_TRACE(program.string());
    const Answer help = RunProgram(program.string(), {"--help"}, empty, errorFile);
    EXPECT_EQ(help.status, 0);
    // A test binary answers with GoogleTest's flags.
    const bool gtest = name.ends_with("_test");
    const std::string gtestHelp = "This program contains tests written using Google Test";
    EXPECT_TRUE(gtest ? help.output.find(gtestHelp) != std::string::npos
                      : help.output.starts_with("usage: " + name))
        << help.output;
    if (auto named = kNamed.find(name); named != kNamed.end()) {
      for (const std::string& option : named->second) {
        EXPECT_NE(help.output.find(option), std::string::npos) << option << " is not in:\n"
                                                               << help.output;
      }
    }
    EXPECT_EQ(TakeMade(empty), std::vector<std::string>{}) << "--help";

    const auto wrong = kWrong.find(name);
    if (gtest || (wrong != kWrong.end() && !wrong->second)) continue;
    const std::vector<std::string> arguments =
        wrong != kWrong.end() ? *wrong->second : std::vector<std::string>{"--no-such-option"};
    const Answer refused = RunProgram(program.string(), arguments, empty, errorFile);
    EXPECT_EQ(refused.status, name == "regtool" ? 1 : 2);
    EXPECT_EQ(refused.output, "");
    // The name it is started by ("velotrix-host-inner"), then the argument at fault.
    EXPECT_TRUE(refused.errors.starts_with(program.filename().string() + ": ") ||
                refused.errors.starts_with(name + ": "))
        << refused.errors;
    EXPECT_TRUE(refused.errors.ends_with(" (--help shows the usage)\n")) << refused.errors;
    EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
    if (!arguments.empty()) {
      EXPECT_NE(refused.errors.find("\"" + arguments.back() + "\""), std::string::npos)
          << refused.errors;
    }
    EXPECT_EQ(TakeMade(empty), std::vector<std::string>{}) << "a wrong argument";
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
       "velotrix-host: the documents folder: cannot create folder \"" + aFile +
           "/documents\": Not a directory"},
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

// A server that has no accounts starts, and says in one line that it refuses every login and
// where accounts come from; one with accounts says nothing of them.
TEST_F(HostRoad, ServerWithoutAccountsSaysSoAtStart) {
  std::ofstream(home_.Join("seed.txt")) << "user id=1001 name=alice password=pw1\n";
  std::ofstream(home_.Join("empty-seed.txt")) << "# nobody\n";
  const std::string said =
      "velotrix-server: no accounts (no --seed): every login is refused; --seed FILE gives them "
      "(./velotrix demo writes one to build/demo/seed.txt)\n";
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } kCases[] = {
      {{}, said},
      {{"--seed", home_.Join("empty-seed.txt")},
       "velotrix-server: no accounts (the seed names no user): every login is refused; --seed "
       "FILE gives them (./velotrix demo writes one to build/demo/seed.txt)\n"},
      {{"--seed", home_.Join("seed.txt")}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments.empty() ? "no --seed" : c.arguments.back());
    std::vector<std::string> argv = {kBin + "velotrix-server", "--address", address_};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Result<std::unique_ptr<ChildProcess>> server = ChildProcess::Start(
        argv, {.pipeInput = true, .pipeOutput = true, .outputFile = home_.Join("server.log")});
    ASSERT_TRUE(server.ok()) << server.message();
    // Said before it listens.
    ASSERT_TRUE((*server)->WaitForLine("listening on", kWait).has_value());
    EXPECT_EQ(ReadFileBytes(home_.Join("server.log")).value_or("?"), c.says);
  }
}

// A wrong argument or an incomplete settings file is named in one line, with the exit status of
// its kind; the set-up script answers --help and checks a benchmark's name before it builds.
TEST_F(HostRoad, WrongArgumentOrSettingIsNamed) {
  const std::string conf = home_.Join("velotrix.conf");
  const std::string script = std::string(VELOTRIX_SOURCE_DIR) + "/velotrix";
  const std::string file = "the settings file \"" + conf + "\"";
  const std::string hint = " (VELOTRIX_CONF names the file; else velotrix.conf beside the program)";
  const struct {
    std::vector<std::string> argv;
    const char* conf;  // the settings file's text; null: CTest's file
    int status;
    std::string says;  // the one line on the standard error
  } kCases[] = {
      {{kBin + "velotrix-server", "--port", "70000"},
       nullptr,
       2,
       "velotrix-server: --port wants a number from 0 to 65535, not \"70000\" (--help shows the "
       "usage)"},
      {{kBin + "velotrix-server", "--relay-port", "-1"},
       nullptr,
       2,
       "velotrix-server: --relay-port wants a number from 0 to 65535, not \"-1\" (--help shows "
       "the usage)"},
      {{kBin + "velotrix-server", "--address", "10.0.0.1"},
       nullptr,
       2,
       "velotrix-server: --address wants an address of 127.0.0.0/8, not \"10.0.0.1\" (--help "
       "shows the usage)"},
      {{kBin + "velotrix-server", "--seed"},
       nullptr,
       2,
       "velotrix-server: --seed wants a value (--help shows the usage)"},
      {{kBin + "velotrix-server", "--prot", "4433"},
       nullptr,
       2,
       "velotrix-server: unknown argument \"--prot\" (--help shows the usage)"},
      {{kBin + "velotrix-server"}, "", 1, "velotrix-server: " + file + " lacks frame_key"},
      {{kBin + "velotrix-host", "--home", home_.Join("host")},
       "",
       1,
       "velotrix-host: " + file + " lacks db_passphrase" + hint},
      {{kBin + "velotrix-host", "--home", home_.Join("host")},
       "db_passphrase = 57204836\nweb_token_key = 4fT9qLm2Xr7Kc1Vb8Np3Zs6Hd0Wy5Ge2\n",
       1,
       "velotrix-host: " + file + " lacks frame_key" + hint},
      {{kBin + "velotrix-host", "--home", home_.Join("host")},
       "db_passphrase = 57204836\nframe_key = short\n",
       1,
       "velotrix-host: " + file + ": frame_key must hold 32 characters, not 5" + hint},
      {{"/bin/bash", script, "bench", "nosuch"},
       nullptr,
       2,
       "velotrix bench: no benchmark \"nosuch\"; there are: proto_bench "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argv[0] + " " + (c.argv.size() > 1 ? c.argv[1] : std::string()));
    testing::ChildOptions options{.pipeInput = true, .outputFile = home_.Join("start.log")};
    if (c.conf != nullptr) {
      std::ofstream(conf, std::ios::trunc) << c.conf;
      options.environment["VELOTRIX_CONF"] = conf;
    }
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(c.argv, options);
    ASSERT_TRUE(process.ok()) << process.message();
    EXPECT_EQ((*process)->Finish(kWait), c.status);
    const std::string said = ReadFileBytes(home_.Join("start.log")).value_or("");
    EXPECT_TRUE(said.starts_with(c.says)) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  // Nothing of the refused messenger's data folder was made.
  EXPECT_FALSE(std::filesystem::exists(home_.Join("host")));

  // A wrong word of the set-up script is named before its usage.
  for (const auto& [argv, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"tset"}, "velotrix: no command \"tset\""},
           {{"test", "--sanitise", "thread"}, "velotrix: test takes no argument \"--sanitise\""},
           {{"test", "--sanitize", "memory"},
            "velotrix: --sanitize wants address or thread, not \"memory\""},
           {{"demo", "now"}, "velotrix: demo takes no argument \"now\""}}) {
    SCOPED_TRACE(argv.front());
    std::vector<std::string> command = {"/bin/bash", script};
    command.insert(command.end(), argv.begin(), argv.end());
    Result<std::unique_ptr<ChildProcess>> wrong =
        ChildProcess::Start(command, {.pipeInput = true, .outputFile = home_.Join("start.log")});
    ASSERT_TRUE(wrong.ok()) << wrong.message();
    EXPECT_EQ((*wrong)->Finish(kWait), 2);
    const std::string said = ReadFileBytes(home_.Join("start.log")).value_or("");
    EXPECT_TRUE(said.starts_with(says + "\nusage: ./velotrix test")) << said;
  }

  // The set-up script's help is its usage on the standard output.
  Result<std::unique_ptr<ChildProcess>> help =
      ChildProcess::Start({"/bin/bash", script, "--help"}, {.pipeOutput = true});
  ASSERT_TRUE(help.ok()) << help.message();
  std::optional<std::string> first = (*help)->ReadLine(kWait);
  EXPECT_TRUE(first && first->starts_with("usage: ./velotrix test")) << first.value_or("");
  EXPECT_EQ((*help)->Finish(kWait), 0);
}

// A socket path holds at most 107 bytes, yet the host's window properties, its pipe and its locks
// live below its data folder: however long that is, the host logs in, and the URL handler of the
// same folders finds it running and opens a chat through its pipe. Once with a --home of 200
// characters; once without, from a home folder of 200 characters and no XDG_RUNTIME_DIR (the
// run-time folder then lies in the data folder below it).
TEST_F(HostRoad, LongDataFolderLogsInAndServesTheUrlHandler) {
  StartServer();
  // The data folder of one case, the home folder of the other: the two use different folders
  // below it.
  const std::string longHome = home_.MakeLongFolder(200);
  ASSERT_EQ(longHome.size(), 200u);
  // Without VELOTRIX_HOME every folder is found as in a user's session; the machine's data and
  // the temporary folder stay in the test's home.
  const std::vector<std::string> session = {"/usr/bin/env",      "-u", "VELOTRIX_HOME",   "-u",
                                            "XDG_RUNTIME_DIR",   "-u", "XDG_DATA_HOME",   "-u",
                                            "XDG_DOCUMENTS_DIR", "-u", "XDG_PICTURES_DIR"};
  const struct {
    const char* name;
    std::vector<std::string> prefix;  // runs the programs
    std::vector<std::string> hostArguments;
    std::map<std::string, std::string> environment;
  } kCases[] = {
      {"--home of 200 characters", {}, {"--home", longHome}, {{"VELOTRIX_HOME", longHome}}},
      {"HOME of 200 characters, no XDG_RUNTIME_DIR",
       session,
       {},
       {{"HOME", longHome},
        {"VELOTRIX_MACHINE_DIR", home_.Join("machine")},
        {"TMPDIR", home_.Join("tmp")}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> environment = c.environment;
    environment.emplace("VELOTRIX_NETWORK_ALIVE", "1");
    std::vector<std::string> argv = c.prefix;
    argv.push_back(kBin + "velotrix-host");
    argv.insert(argv.end(), c.hostArguments.begin(), c.hostArguments.end());
    argv.insert(argv.end(), {"--server", ServerAddress()});
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(
        argv, {.environment = environment, .pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(process.ok()) << process.message();
    Host host(std::move(*process), "alice");
    ASSERT_NO_FATAL_FAILURE(LogIn(host, "alice", "pw1"));

    auto runHookline = [&](const std::string& link) {
      std::vector<std::string> hooklineArgv = c.prefix;
      hooklineArgv.insert(hooklineArgv.end(), {kBin + "hookline", link});
      Result<std::unique_ptr<ChildProcess>> hookline =
          ChildProcess::Start(hooklineArgv, {.environment = environment});
      EXPECT_TRUE(hookline.ok()) << hookline.message();
      return hookline.ok() ? (*hookline)->Finish(kWait) : -1;
    };
    // Found by its main window's property; the chat opened through its pipe.
    EXPECT_EQ(runHookline("Velotrix:open/"), 1);
    EXPECT_EQ(runHookline("Velotrix:chat/?username=bob"), 0);
    EXPECT_TRUE(host.WaitFor("chat 1002 \"Bob Wang\" opened").has_value());
    EXPECT_EQ(host.Quit(), 0);
  }
}

}  // namespace
}  // namespace velotrix::road
