/*
 * Runs velotrix-server and velotrix-host as child processes and reads their state from their
 * printed lines and from /proc. StartLoggedInPair ties the parts together: the server is started
 * on the seed file, the port it prints is handed to both hosts, the logins are written to their
 * input, and the process ids are looked up last. The functions that parse a stat or status text do
 * no reading themselves, so a caller pairs them with ReadAll. Nothing is kept between calls; the
 * processes belong to whoever holds the returned or filled pointers.
 */
#include "host_bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace velotrix::bench {

// Uses the error_code forms throughout, so a folder that is missing or cannot be walked gives an
// empty result instead of an exception. The walk order is unspecified: with several entries of
// that name, which one is returned is not fixed.
std::string FileUnder(const std::string& folder, const char* name) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename() == name) return it->path();
  }
  return {};
}

using testing::ChildProcess;

std::string HostBinDir() {
  // An empty variable counts as unset; otherwise the result would be "/", the root folder.
  if (const char* dir = std::getenv("VELOTRIX_BENCH_BIN"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/";
  }
  return BuildBinDir();
}

std::string BuildBinDir() { return std::string(VELOTRIX_BUILD_DIR) + "/bin/"; }

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  // Parsing stops at the first character that is no digit: "60s" gives 60, and a text without a
  // leading number gives 0, not the fallback.
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string HostLineText(const std::string& line) {
  // 13 is the 12 characters of "12:00:01.250" and the space after them. The cut goes by length
  // alone, so a line of up to 13 characters comes back whole.
  return line.size() > 13 ? line.substr(13) : line;
}

long HostLineDayMillis(const std::string& line) {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int millis = 0;
  if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d", &hours, &minutes, &seconds, &millis) != 4) {
    return -1;
  }
  // For 12:00:01.250: 12 * 60 + 0 = 720 minutes, * 60 + 1 = 43201 seconds, * 1000 + 250 =
  // 43201250.
  return ((hours * 60L + minutes) * 60 + seconds) * 1000 + millis;
}

bool WaitForHostLine(ChildProcess& host, const std::string& prefix,
                     std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The deadline ends the wait for a host that keeps printing other lines. Lines read on the way
  // are dropped, so a caller that waits for several lines must ask for them in the order they are
  // printed.
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> line = host.ReadLine(wait);
    if (!line) return false;
    if (HostLineText(*line).rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::optional<std::string> StartSeededServer(const std::string& bin,
                                             const testing::ScopedTempHome& home,
                                             std::chrono::milliseconds wait,
                                             std::unique_ptr<ChildProcess>* server) {
  const std::string seedPath = home.Join("seed.txt");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the server is started on it.
  std::ofstream(seedPath) << kTwoUserSeed;
  auto started = ChildProcess::Start({bin + "velotrix-server", "--seed", seedPath},
                                     {.pipeInput = true, .pipeOutput = true});
  if (!started.ok()) return std::nullopt;
  *server = std::move(*started);
  std::optional<std::string> listening = (*server)->WaitForLine("listening on", wait);
  if (!listening) return std::nullopt;
  return listening->substr(listening->rfind(':') + 1);
}

Result<std::unique_ptr<ChildProcess>> StartHost(const std::string& bin, const std::string& home,
                                                const std::string& port) {
  // FindHost recognises the process by the program name and the home folder on this command line;
  // both must stay there as separate arguments.
  return ChildProcess::Start(
      {bin + "velotrix-host", "--home", home, "--server", "127.0.0.1:" + port},
      {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"},
                       {"VELOTRIX_CONF", std::string(VELOTRIX_SOURCE_DIR) + "/velotrix.conf"}},
       .pipeInput = true,
       .pipeOutput = true,
       .outputFile = "/dev/null"});
}

bool StartLoggedInPair(const std::string& bin, const testing::ScopedTempHome& home,
                       std::chrono::milliseconds wait, LoggedInPair* pair) {
  const std::optional<std::string> port = StartSeededServer(bin, home, wait, &pair->server);
  if (!port) return false;
  for (const char* name : {"alice", "bob"}) {
    auto host = StartHost(bin, home.Join(name), *port);
    if (!host.ok()) return false;
    (name[0] == 'a' ? pair->alice : pair->bob) = std::move(*host);
  }
  // Both logins are sent before either is awaited, so the hosts log in at the same time.
  pair->alice->Write("login alice pw1\n");
  pair->bob->Write("login bob pw2\n");
  if (!WaitForHostLine(*pair->alice, "UICODE_LOGIN_STATE logged in", wait) ||
      !WaitForHostLine(*pair->bob, "UICODE_LOGIN_STATE logged in", wait)) {
    return false;
  }
  // A process that is not found leaves 0 here and does not make the call fail; a caller that needs
  // the ids has to check them.
  pair->alicePid = FindHost(home.Join("alice"));
  pair->bobPid = FindHost(home.Join("bob"));
  return true;
}

pid_t FindHost(const std::string& home) {
  // A host spawned a moment ago may not show its arguments yet: the kernel lets the spawner go
  // on before the new program's command line is in place.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = ReadAll(entry.path() / "cmdline");
      // The kernel ends each argument with a NUL. Turned into spaces, they delimit the arguments,
      // so the search for " home " does not take ".../bob2" for ".../bob".
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find("velotrix-host ") != std::string::npos &&
          cmdline.find(" " + home + " ") != std::string::npos) {
        return static_cast<pid_t>(std::stol(name));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

double LoadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

std::optional<double> CpuSecondsOfStat(const std::string& stat) {
  // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space, so the first field read is the state, number 3, where the
  // loop starts counting.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stoull(field);
    if (index == 15) break;
  }
  // With 100 ticks per second, utime 150 and stime 50 give 2.0 seconds.
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long StatusNumber(const std::string& status, std::string_view field) {
  long number = 0;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    // Only the start of a line matches, so "voluntary_ctxt_switches:" does not pick up the
    // "nonvoluntary_ctxt_switches:" line. strtol skips the blanks before the number and stops at a
    // unit such as " kB".
    if (line.rfind(field, 0) == 0) number = std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return number;
}

}  // namespace velotrix::bench
