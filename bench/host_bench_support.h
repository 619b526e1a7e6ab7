// What the benchmarks that drive velotrix-server and velotrix-host processes share: the folder of
// the programs, the seed of two users who are each other's contacts, starting the server and the
// hosts, reading a host's lines, and what /proc tells of a process. One thread uses an object at a
// time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"

namespace velotrix::bench {

// alice (1001, password "pw1") and bob (1002, "pw2"), each in the other's contact list.
inline constexpr char kTwoUserSeed[] = R"(user id=1001 name=alice password=pw1
user id=1002 name=bob password=pw2
contact owner=1001 user=1002 group=0
contact owner=1002 user=1001 group=0
)";

// The folder of velotrix-server and velotrix-host, with its trailing "/": VELOTRIX_BENCH_BIN when
// set (e.g. another build's bin/, so that one bench binary runs the old and the new code side by
// side), else this build's bin/.
std::string HostBinDir();
// This build's bin/ folder, with its trailing "/".
std::string BuildBinDir();

// The whole number in the environment variable `name`; `fallback` when it is unset or empty.
long EnvNumber(const char* name, long fallback);

// The native path of the first file named `name` below `folder` (a host's data folder: its account
// files); empty while there is none.
std::string FileUnder(const std::string& folder, const char* name);

// The whole text of a file; empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& path);

// The text of a host's line after its time: "12:00:01.250 UICODE_X a" -> "UICODE_X a".
std::string HostLineText(const std::string& line);

// Milliseconds since local midnight of the time a host printed on its line: "12:00:01.250 ..." ->
// 43201250; -1 when the line starts with none.
long HostLineDayMillis(const std::string& line);

// Reads the host's lines until one whose text starts with `prefix`; false when none comes within
// `wait` (or the output ends).
bool WaitForHostLine(testing::ChildProcess& host, const std::string& prefix,
                     std::chrono::milliseconds wait);

// Writes kTwoUserSeed to seed.txt in `home` and starts the velotrix-server of `bin` on it, its
// input and output piped, into *server. The port it listens on; nullopt when it cannot start or
// does not say it listens within `wait` (*server then holds it if it started).
std::optional<std::string> StartSeededServer(const std::string& bin,
                                             const testing::ScopedTempHome& home,
                                             std::chrono::milliseconds wait,
                                             std::unique_ptr<testing::ChildProcess>* server);

// Starts the velotrix-host of `bin` on the folder `home`, for the server at 127.0.0.1:`port`, with
// this source tree's velotrix.conf and the network taken as up: its input and output piped, its
// standard error to /dev/null.
Result<std::unique_ptr<testing::ChildProcess>> StartHost(const std::string& bin,
                                                         const std::string& home,
                                                         const std::string& port);

// A velotrix-server and the hosts of its two seeded users (kTwoUserSeed).
struct LoggedInPair {
  // Declared before the hosts: they end first.
  std::unique_ptr<testing::ChildProcess> server;
  std::unique_ptr<testing::ChildProcess> alice;
  std::unique_ptr<testing::ChildProcess> bob;
  pid_t alicePid = 0;  // 0 when no process was found
  pid_t bobPid = 0;
};

// Starts the server of `bin` and the hosts of alice and bob (their folders "alice" and "bob" in
// `home`), logs both in and finds their process ids. False when a process cannot be started or a
// login does not complete within `wait`; what started stays in *pair either way.
bool StartLoggedInPair(const std::string& bin, const testing::ScopedTempHome& home,
                       std::chrono::milliseconds wait, LoggedInPair* pair);

// The velotrix-host whose command line names `home`; 0 when none shows within 5 s.
pid_t FindHost(const std::string& home);

// The machine's load average over the last minute (/proc/loadavg); 0 when it cannot be read.
double LoadAverage();

// The CPU seconds (user and system) in the text of a /proc stat file; nullopt when it names no
// command in parentheses.
std::optional<double> CpuSecondsOfStat(const std::string& stat);

// The number after the last line starting with `field` (e.g. "VmRSS:") in the text of a /proc
// status file; 0 when there is none.
long StatusNumber(const std::string& status, std::string_view field);

}  // namespace velotrix::bench
