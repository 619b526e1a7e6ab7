// velotrix-host's road tests: velotrix-server started as a process with a seed, and
// velotrix-host processes (the Switch, the server connection, the caches and the databases, one
// account per process) driven through their standard input. Test support of the road test
// binary; real time is waited for, with generous limits.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/loopback_address.h"
#include "platform/testing/scoped_temp_home.h"

namespace velotrix::road {

using std::chrono::milliseconds;
using testing::ChildProcess;

// A generous real wait for a line of a real process. Sanitizer builds run a login's key derivation
// and everything else several times slower, and are given three times as long.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr milliseconds kWait{90000};
#else
inline constexpr milliseconds kWait{30000};
#endif
inline const std::string kBin = std::string(VELOTRIX_BUILD_DIR) + "/bin/";
// Where the programs that the fixture starts leave a core, each in a folder of its own
// (ChildOptions::coreFolder), kept past the test.
inline const std::string kCores = std::string(VELOTRIX_BUILD_DIR) + "/cores";

inline constexpr char kSeed[] = R"(# two traders who are contacts and share a group
user id=1001 name=alice password=pw1 nickname="Alice Li"
user id=1002 name=bob password=pw2 nickname="Bob Wang"
contact owner=1001 user=1002 group=0
contact owner=1002 user=1001 group=0
group id=5001 name="Trade partners" creator=1001 members=1001,1002
)";

// The lines of a host's standard error shown when it ended unexpectedly: its report of a signal
// (a line and at most 48 frames) and what came before.
inline constexpr size_t kErrorLinesShown = 60;
// How long a host whose output ended may take to end (failure guard only).
inline constexpr milliseconds kEndAfterOutput{5000};

// One velotrix-host process: commands in, result lines out. Every line it prints starts with the
// local time "HH:MM:SS.mmm " (13 characters); the rest is what the tests look at. A host that a
// signal ended (a crash: not Crash) fails the test, naming the signal, with the last lines of its
// standard error (its own report of the signal and its stack among them) when they go to a file.
class Host {
 public:
  Host(std::unique_ptr<ChildProcess> process, std::string name)
      : process_(std::move(process)), name_(std::move(name)) {}
  ~Host() { FailIfKilled(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void Command(const std::string& line) {
    EXPECT_TRUE(process_->Write(line + "\n")) << name_ << " (" << process_->State() << ")";
  }

  // Reads lines until one whose text (after the time) starts with `prefix`; returns that text.
  std::optional<std::string> WaitFor(const std::string& prefix, milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::optional<std::string> line = process_->ReadLine(left);
      if (!line) break;
      if (Keep(*line).rfind(prefix, 0) == 0) return seen_.back();
    }
    // An output that ended comes just before the end of the process, which the failure tells.
    if (process_->OutputEnded()) (void)process_->AwaitEnd(kEndAfterOutput);
    ADD_FAILURE() << name_ << " (" << process_->State() << "): no line starting with \"" << prefix
                  << "\"; seen:\n"
                  << Seen() << ErrorLines();
    // Told here, with what it printed: not once more at the end.
    killTold_ = killTold_ || process_->EndSignal() != 0;
    return std::nullopt;
  }
  // Reads the lines that come within `timeout` (all that a process that ended left behind).
  void ReadRest(milliseconds timeout) {
    while (std::optional<std::string> line = process_->ReadLine(timeout)) Keep(*line);
  }
  // The lines seen so far that start with `prefix`, each after its time "HH:MM:SS.mmm".
  std::vector<std::pair<std::string, std::string>> TimedLines(const std::string& prefix) const {
    std::vector<std::pair<std::string, std::string>> lines;
    for (size_t i = 0; i < seen_.size(); ++i) {
      if (seen_[i].rfind(prefix, 0) == 0) lines.emplace_back(stamps_[i], seen_[i]);
    }
    return lines;
  }
  // Runs `line` and returns what the host printed for it but its echo and result lines: the
  // lines up to a marker line sent behind it (a wrong line, whose error line ends the wait, and
  // which makes the host's exit status 1), and for a history read that was queued, up to its
  // last line (its count, its error line, or the line of its cancel), which may come after the
  // marker's.
  std::vector<std::string> Run(const std::string& line) {
    const std::string marker = "mark" + std::to_string(++markers_);
    const std::string markerError = "error: unknown command \"" + marker + "\"";
    const size_t from = seen_.size();
    Command(line);
    Command(marker);
    std::vector<std::string> printed;
    if (!WaitFor(markerError)) return printed;
    const std::string verb = line.substr(0, line.find(' '));
    const std::string verbError = "error: " + verb + ": ";
    if (IsRead(verb)) {
      // A check that failed at once queues no read. A read that may lack the last messages says
      // so first, and goes on.
      const auto endsRead = [&](const std::string& text) {
        return text.starts_with("  (") ||
               (text.starts_with(verbError) && text.find(" may lack ") == std::string::npos);
      };
      bool ended = false;
      for (size_t i = from; i < seen_.size(); ++i) ended = ended || endsRead(seen_[i]);
      while (!ended) {
        const std::optional<std::string> next = WaitFor("");
        if (!next) return printed;
        ended = endsRead(*next);
      }
    }
    for (size_t i = from; i < seen_.size(); ++i) {
      // Results of earlier commands may still come in between.
      if (seen_[i].rfind("> ", 0) != 0 && seen_[i].rfind("UICODE_", 0) != 0 &&
          !seen_[i].starts_with(markerError)) {
        printed.push_back(seen_[i]);
      }
    }
    return printed;
  }
  // Whether a command of `verb` reads the history on the host's reader thread.
  static bool IsRead(const std::string& verb) {
    for (const char* read : {"history", "ghistory", "search", "gsearch", "searchall", "gsearchall",
                             "psearch", "gpsearch"}) {
      if (verb == read) return true;
    }
    return false;
  }
  // The local time ("HH:MM:SS") of the first line seen that starts with `prefix`; empty if none.
  std::string TimeOf(const std::string& prefix) const {
    for (size_t i = 0; i < seen_.size(); ++i) {
      if (seen_[i].rfind(prefix, 0) == 0) return times_[i];
    }
    return std::string();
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
  // Ends the run with "quit"; the exit status. What it prints until it ends is read (and kept): a
  // host whose output is not read stops, and would never end.
  int Quit() {
    Command("quit");
    ReadRest(kWait);
    const int status = process_->Finish(kWait);
    FailIfKilled();
    return status;
  }
  // How the process is (ChildProcess::State): "running", "ended by signal 6 (SIGABRT)"...
  std::string State() const { return process_->State(); }
  // Ends the process as a crash would (SIGKILL), which fails nothing.
  void Crash() { process_->KillNow(); }
  // Sends a signal to the process (SIGSTOP freezes it, as a hung machine would; SIGCONT). One
  // that ends it is taken for a crash.
  bool Signal(int signal) { return process_->Signal(signal); }
  // Adds a failure when a signal ended the process (not Crash): "alice ended by signal 11
  // (SIGSEGV)" and the last lines of its standard error. Once; the destructor and Quit call it.
  void FailIfKilled() {
    if (killTold_ || process_->EndSignal() == 0) return;
    killTold_ = true;
    ADD_FAILURE() << name_ << " " << process_->State() << "\n" << ErrorLines();
  }

 private:
  // The last lines of the standard error, when it goes to a file and the process has ended.
  std::string ErrorLines() const {
    const std::string state = process_->State();
    if (state == "running" || state == "stopped") return {};
    const std::string lines = process_->LastErrorLines(kErrorLinesShown);
    if (lines.empty()) return {};
    std::string shown = "the last lines of its standard error:\n";
    for (size_t at = 0; at < lines.size();) {
      const size_t end = lines.find('\n', at);
      shown += "  | " + lines.substr(at, end - at) + "\n";
      at = end + 1;
    }
    return shown;
  }
  // Keeps a line read; its text after the time.
  const std::string& Keep(const std::string& line) {
    seen_.push_back(line.size() > 13 ? line.substr(13) : line);
    times_.push_back(line.substr(0, 8));
    stamps_.push_back(line.substr(0, 12));
    return seen_.back();
  }

  std::unique_ptr<ChildProcess> process_;
  std::string name_;
  std::vector<std::string> seen_;
  std::vector<std::string> times_;   // "HH:MM:SS" of each line seen
  std::vector<std::string> stamps_;  // "HH:MM:SS.mmm" of each line seen
  int markers_ = 0;
  bool killTold_ = false;  // a failure told of the signal that ended the process
};

// Reads both hosts until either has shown a line starting with `prefix`: the one that did (`first`
// when both did), or null after `timeout`.
inline Host* WaitForEither(Host& first, Host& second, const std::string& prefix,
                           milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (Host* host : {&first, &second}) {
      host->ReadRest(milliseconds(20));
      if (!host->TimedLines(prefix).empty()) return host;
    }
  }
  return nullptr;
}

// Waits until the login's unread counts are printed, so that none comes among a later command's
// lines. They come once the login's fetches of kept messages ended, on the host's reader thread,
// before any read typed after that (the reads run in command order): a search for nothing of
// `contact`'s ends behind them, without an error line. The fetches' end, and the search, which
// waits for the store, are each waited for up to `fetchWait` (kept one-to-one messages come one
// per request, each once it is stored; what a log-out held is stored at the next login).
inline void WaitUntilCounted(Host& host, const std::string& contact,
                             milliseconds fetchWait = kWait) {
  ASSERT_TRUE(host.WaitFor("UICODE_LOGIN_FETCH_ENDED", fetchWait).has_value());
  host.Command("search " + contact + " no-such-text");
  ASSERT_TRUE(host.WaitFor("  (0 messages)", fetchWait).has_value());
}

// Whether `host` comes to list `contact` with `presence` ("online", "offline") within kWait. A
// contact's presence comes on its own way after its login or its exit ended.
inline bool ListsContactAs(Host& host, const std::string& contact, const std::string& presence) {
  const std::string listed = "  contact " + contact + " ";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    host.Command("contacts");
    const std::optional<std::string> line = host.WaitFor(listed);
    if (!line) return false;
    if (line->find("\" " + presence + " ") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// Waits until `host` lists `contact` online: a call or a file offered before is refused as one
// to someone offline.
inline void WaitUntilOnline(Host& host, const std::string& contact) {
  ASSERT_TRUE(ListsContactAs(host, contact, "online")) << host.Seen();
}

class HostRoad : public ::testing::Test {
 protected:
  // velotrix-server on the test's own address (address_) with the seed and `extraSeed`'s records,
  // and `script` (server_script.h) when not empty; with `relay` its media relay too; `extraArgs`
  // added to its command line; with --strict when the test asked for the strict server
  // (strictServer_).
  void StartServer(const std::string& script = {}, bool relay = false,
                   const std::string& extraSeed = {},
                   const std::vector<std::string>& extraArgs = {}) {
    const std::string seedPath = home_.Join("seed.txt");
    std::ofstream(seedPath) << kSeed << extraSeed;
    std::vector<std::string> argv = {kBin + "velotrix-server", "--address", address_, "--seed",
                                     seedPath};
    if (relay) argv.insert(argv.end(), {"--relay-port", "0"});
    if (strictServer_) argv.emplace_back("--strict");
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    if (!script.empty()) {
      const std::string scriptPath = home_.Join("script.txt");
      std::ofstream(scriptPath) << script;
      argv.insert(argv.end(), {"--script", scriptPath});
    }
    Result<std::unique_ptr<ChildProcess>> server = ChildProcess::Start(
        argv, {.pipeInput = true, .pipeOutput = true, .coreFolder = CoreFolder()});
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = std::move(*server);
    std::optional<std::string> line = server_->WaitForLine("listening on", kWait);
    ASSERT_TRUE(line.has_value());
    port_ = line->substr(line->rfind(':') + 1);
  }

  // A host whose data folder is `folder` below the test's home (kept across hosts of one name),
  // or the test's home itself for an empty name; `environment` is added to its environment.
  std::unique_ptr<Host> StartHost(const std::string& folder,
                                  const std::map<std::string, std::string>& environment = {}) {
    const std::string home = folder.empty() ? home_.Path() : home_.Join(folder);
    // The standard error (the debug output, when VELOTRIX_DEBUG is set) goes into a file of the
    // host's.
    std::map<std::string, std::string> variables = environment;
    variables.emplace("VELOTRIX_NETWORK_ALIVE", "1");
    Result<std::unique_ptr<ChildProcess>> process =
        ChildProcess::Start({kBin + "velotrix-host", "--home", home, "--server", ServerAddress()},
                            {.environment = std::move(variables),
                             .pipeInput = true,
                             .pipeOutput = true,
                             .outputFile = home_.Join((folder.empty() ? "host" : folder) + ".log"),
                             .coreFolder = CoreFolder()});
    EXPECT_TRUE(process.ok()) << process.message();
    if (!process.ok()) return nullptr;
    return std::make_unique<Host>(std::move(*process), folder.empty() ? "host" : folder);
  }

  // The server's address and port as a host's --server takes them ("127.1.16.146:40123").
  std::string ServerAddress() const { return address_ + ":" + port_; }

  // A settings file of the test's: the deployment's development settings and `extraLines`. Its
  // native path.
  std::string WriteConf(const std::string& extraLines) {
    // CTest names the settings; run by hand, the source tree's are the ones.
    const char* fromCTest = std::getenv("VELOTRIX_CONF");
    const std::string conf = home_.Join("velotrix-test.conf");
    std::ofstream(conf) << ReadAll(fromCTest != nullptr ? fromCTest
                                                        : VELOTRIX_SOURCE_DIR "/velotrix.conf")
                        << "\n"
                        << extraLines << "\n";
    return conf;
  }

  // velotrix-server with the seed, then Alice's and Bob's hosts, each logged in: the start of most
  // road tests. A host that did not start is null, and then neither logs in.
  std::pair<std::unique_ptr<Host>, std::unique_ptr<Host>> StartAliceAndBob() {
    StartServer();
    std::unique_ptr<Host> alice = StartHost("alice");
    std::unique_ptr<Host> bob = StartHost("bob");
    if (alice && bob) {
      LogIn(*alice, "alice", "pw1");
      WaitUntilCounted(*alice, "1002");
      LogIn(*bob, "bob", "pw2");
      WaitUntilCounted(*bob, "1001");
    }
    return {std::move(alice), std::move(bob)};
  }

  // Logs the host in and waits until the login is complete.
  static void LogIn(Host& host, const std::string& account, const std::string& password) {
    host.Command("login " + account + " " + password);
    ASSERT_TRUE(host.WaitFor("UICODE_LOGIN_STATE logged in").has_value());
  }

  // A host of `folder` (StartHost) logged in as `account` (LogIn); null when it did not start or
  // its login failed (the failure is added to the test).
  std::unique_ptr<Host> StartLoggedIn(const std::string& folder, const std::string& account,
                                      const std::string& password,
                                      const std::map<std::string, std::string>& environment = {}) {
    std::unique_ptr<Host> host = StartHost(folder, environment);
    if (host == nullptr) return nullptr;
    LogIn(*host, account, password);
    if (::testing::Test::HasFatalFailure()) return nullptr;
    return host;
  }

  // Alice (1001) and bob (1002) logged in, each listing the other online: calls and offers between
  // them are taken from then on.
  static void LogInAliceAndBob(Host& alice, Host& bob) {
    LogIn(alice, "alice", "pw1");
    LogIn(bob, "bob", "pw2");
    ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(alice, "1002"));
    ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(bob, "1001"));
  }

  // Alice (1001) calls bob (1002) with audio, he answers, and she hears him.
  static void CallUpAudio(Host& alice, Host& bob) {
    ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(alice, "1002"));
    alice.Command("call 1002 audio");
    ASSERT_TRUE(bob.WaitFor("  call from 1001 (audio)").has_value());
    bob.Command("answer 1001");
    ASSERT_TRUE(alice.WaitFor("  call 1002: audio playing").has_value());
  }

  // LogIn, for a test that needs the account's folders (its number names them): the Switch's
  // login starts the connection before it records the login, so under load the server's answer
  // can come first and the record then lacks the number ("UICODE_LOGIN_USER_RECORD user=0
  // number=\"\""), which leaves the folders unknown for that login. Logs in again then.
  static void LogInWithFolders(Host& host, const std::string& account,
                               const std::string& password) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      ASSERT_NO_FATAL_FAILURE(LogIn(host, account, password));
      const std::string seen = host.Seen();
      const std::string numberless = "UICODE_LOGIN_USER_RECORD user=0 number=\"\" ";
      const size_t record = seen.rfind("UICODE_LOGIN_USER_RECORD ");
      if (record == std::string::npos || seen.compare(record, numberless.size(), numberless) != 0) {
        return;
      }
      host.Command("logout");
      ASSERT_TRUE(host.WaitFor("UICODE_LOGOUT_DONE").has_value());
    }
    ADD_FAILURE() << "the account's number never reached its login record";
  }

  // The first file named `name` below the test home's `folder` (native path); empty while there is
  // none.
  std::string FileOf(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(home_.Join(folder), error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().filename() == name) return it->path().string();
    }
    return {};
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  ::velotrix::testing::ScopedTempHome home_;
  std::unique_ptr<ChildProcess> server_;
  // The loopback address of the test's servers: no other test's hosts reach them, and a server
  // started again finds its port free.
  const std::string address_ = ::velotrix::testing::OwnLoopbackAddress();
  std::string port_;
  // The server hands each chat message out once (velotrix-server --strict).
  bool strictServer_ = false;
  // The server and the hosts may dump a core, kept in kCores; false for a test that ends them
  // with a signal of its own.
  bool keepCores_ = true;

 private:
  std::string CoreFolder() const { return keepCores_ ? kCores : std::string(); }
};

// The two servers the client must meet alike: velotrix-server as it is, which keeps what a
// session took and did not acknowledge for the user's next login, and the strictest one the
// protocol allows, which hands each chat message out once and keeps nothing it handed out.
enum class ServerMode { kKeepsUnacknowledged, kHandsOutOnce };

inline std::string ServerModeName(const ::testing::TestParamInfo<ServerMode>& info) {
  return info.param == ServerMode::kHandsOutOnce ? "HandsOutOnce" : "KeepsUnacknowledged";
}

// A road run against each server (TEST_P, instantiated with VELOTRIX_BOTH_SERVERS).
class BothServersRoad : public HostRoad, public ::testing::WithParamInterface<ServerMode> {
 protected:
  BothServersRoad() { strictServer_ = GetParam() == ServerMode::kHandsOutOnce; }
};

#define VELOTRIX_BOTH_SERVERS(fixture)                                                           \
  INSTANTIATE_TEST_SUITE_P(Servers, fixture,                                                     \
                           ::testing::Values(::velotrix::road::ServerMode::kKeepsUnacknowledged, \
                                             ::velotrix::road::ServerMode::kHandsOutOnce),       \
                           ::velotrix::road::ServerModeName)

// Whether a TCP connection to `address` ("127.1.16.146") and `port` is still open on this machine
// (established, or closed by the server and not yet by the client): a host that noticed the
// server's end closed its side and has none.
inline bool HasConnectionTo(const std::string& address, const std::string& port) {
  // /proc/net/tcp writes an address as the hex of its bytes in memory: little-endian here.
  unsigned bytes[4] = {};
  if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &bytes[0], &bytes[1], &bytes[2], &bytes[3]) !=
      4) {
    return false;
  }
  char remoteHex[16];
  std::snprintf(remoteHex, sizeof remoteHex, "%02X%02X%02X%02X:%04X", bytes[3], bytes[2], bytes[1],
                bytes[0], static_cast<unsigned>(std::stoul(port)));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "  0: 0100007F:A1B2 0100007F:1F90 01 ..." local, remote, state.
    char local[64], remote[64], state[8];
    if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, state) != 3) continue;
    const std::string stateText = state;
    if (remoteHex == std::string(remote) && (stateText == "01" || stateText == "08")) return true;
  }
  return false;
}

// Bytes of a file, or nullopt when it cannot be read.
inline std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number after "channel=" in a result line.
inline std::string ChannelIn(const std::optional<std::string>& line) {
  if (!line) return {};
  const size_t at = line->find("channel=");
  if (at == std::string::npos) return {};
  const size_t start = at + 8;
  return line->substr(start, line->find(' ', start) - start);
}

// The texts of the quoted pieces of `line` (a line shows one or more messages: "a", "b"):
// "UICODE_NEW_MESSAGE from=1001 \"a\" \"b\"" -> a, b.
inline std::vector<std::string> QuotedTexts(const std::string& line) {
  std::vector<std::string> texts;
  for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at)) {
    const size_t end = line.find('"', at + 1);
    if (end == std::string::npos) break;
    texts.push_back(line.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return texts;
}

// The start of a line that shows messages from Alice (1001), their texts quoted after it.
inline constexpr char kShownFromAlice[] = "UICODE_NEW_MESSAGE from=1001 ";

// Reads the host's lines until one shows Alice's message `text` (among its QuotedTexts); false
// when none does (a failure then names the host and what it showed).
inline bool ShowsUpTo(Host& host, const std::string& text) {
  for (;;) {
    const std::optional<std::string> line = host.WaitFor(kShownFromAlice);
    if (!line) return false;
    for (const std::string& shown : QuotedTexts(*line)) {
      if (shown == text) return true;
    }
  }
}

// The number right after `key` in `line`, looked for from `from` on; -1 when `key` is missing or
// no digit follows it:
//   "  call 1002 ended after 3 s: audio played=12 captured=9", "played=" -> 12
inline long long NumberAfter(const std::string& line, const std::string& key, size_t from = 0) {
  const size_t at = line.find(key, from);
  if (at == std::string::npos) return -1;
  const char* const start = line.data() + at + key.size();
  const char* const end = line.data() + line.size();
  long long number = -1;
  if (start == end || *start < '0' || *start > '9') return -1;
  const std::from_chars_result read = std::from_chars(start, end, number);
  return read.ec == std::errc() ? number : -1;
}
// NumberAfter in a line that may not have come: -1 without one.
inline long long NumberAfter(const std::optional<std::string>& line, const std::string& key) {
  return line ? NumberAfter(*line, key) : -1;
}

// The quoted texts of `line` (QuotedTexts), each counted into `counts`.
inline void CountQuoted(const std::string& line, std::map<std::string, int>* counts) {
  for (const std::string& text : QuotedTexts(line)) ++(*counts)[text];
}

// How often `part` occurs in `text`, overlapping occurrences each counted.
inline int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The positive number in the environment variable `name`, else `byDefault`.
inline int EnvNumber(const char* name, int byDefault) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : byDefault;
}

// `size` bytes of a fixed pseudo-random sequence (seeded by the size).
inline std::string RandomBytes(size_t size) {
  std::mt19937 random(static_cast<uint32_t>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The permission bits of `path`; 07777 when it cannot be read.
inline mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

// The error lines of `printed`.
inline std::vector<std::string> ErrorsIn(const std::vector<std::string>& printed) {
  std::vector<std::string> errors;
  for (const std::string& line : printed) {
    if (line.rfind("error: ", 0) == 0) errors.push_back(line);
  }
  return errors;
}

}  // namespace velotrix::road
