// What an idle velotrix-host costs: two hosts log in through velotrix-server on loopback (contacts
// of each other), settle for VELOTRIX_IDLE_SETTLE_S (5) seconds, then do nothing for
// VELOTRIX_IDLE_S (60) seconds per iteration while /proc is read before and after: the CPU time
// and the voluntary context switches (each one a thread going to sleep, so about one wake-up) of
// every thread of each host. Counters per host: the percent of one core and the wake-ups per
// second (goals: at most 0.5% and 20). The threads that woke are listed on the standard error.
// Run with --benchmark_repetitions=5 for medians; the short run settles for 1 s and measures 2 s.
// The processes are those of VELOTRIX_BENCH_BIN when set (a folder holding velotrix-server and
// velotrix-host, e.g. another build's bin/), else of this build, so one bench binary measures the
// old and the new code side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"

namespace {

using std::chrono::milliseconds;
using velotrix::testing::ChildProcess;

constexpr milliseconds kWait{30000};

constexpr char kSeed[] = R"(user id=1001 name=alice password=pw1
user id=1002 name=bob password=pw2
contact owner=1001 user=1002 group=0
contact owner=1002 user=1001 group=0
)";

std::string BinDir() {
  if (const char* dir = std::getenv("VELOTRIX_BENCH_BIN"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/";
  }
  return std::string(VELOTRIX_BUILD_DIR) + "/bin/";
}

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// One thread's use so far.
struct ThreadUse {
  std::string name;
  double cpuSeconds = 0;
  long voluntarySwitches = 0;
};

// Every thread of `pid`, by thread id.
std::map<long, ThreadUse> ThreadsOf(pid_t pid) {
  std::map<long, ThreadUse> threads;
  std::string folder = "/proc/";
  folder += std::to_string(pid);
  folder += "/task";
  const std::filesystem::path tasks = folder;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    ThreadUse use;
    use.name = ReadAll(entry.path() / "comm");
    if (!use.name.empty() && use.name.back() == '\n') use.name.pop_back();
    // The fields after the command's closing parenthesis: utime is field 14, stime 15.
    const std::string stat = ReadAll(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int index = 3; fields >> field; ++index) {
      if (index == 14 || index == 15) ticks += std::stoull(field);
      if (index == 15) break;
    }
    use.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::istringstream status(ReadAll(entry.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        use.voluntarySwitches = std::strtol(line.c_str() + 24, nullptr, 10);
      }
    }
    threads[std::stol(entry.path().filename())] = use;
  }
  return threads;
}

// The velotrix-host whose command line names `home`; 0 when there is none.
pid_t FindHost(const std::string& home) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadAll(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("velotrix-host ") != std::string::npos &&
        cmdline.find(" " + home + " ") != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

// The text of a host's line after its time ("HH:MM:SS.mmm ").
std::string TextOf(const std::string& line) { return line.size() > 13 ? line.substr(13) : line; }

bool WaitFor(ChildProcess& process, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> line = process.ReadLine(kWait);
    if (!line) return false;
    if (TextOf(*line).rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class IdlePair {
 public:
  // Started once; null when a process cannot be started or a login does not complete.
  static IdlePair* Get() {
    static std::unique_ptr<IdlePair> pair = [] {
      auto started = std::make_unique<IdlePair>();
      return started->Launch() ? std::move(started) : nullptr;
    }();
    return pair.get();
  }
  ~IdlePair() {
    for (ChildProcess* host : {alice_.get(), bob_.get()}) {
      if (host == nullptr) continue;
      host->Write("quit\n");
      host->Finish(kWait);
    }
  }

  pid_t Pid(int host) const { return pids_[host]; }
  // Reads and drops what the hosts printed, so that their output pipes never fill.
  void DrainOutput() {
    for (ChildProcess* host : {alice_.get(), bob_.get()}) {
      while (host->ReadLine(milliseconds(0))) {
      }
    }
  }

 private:
  bool Launch() {
    const std::string bin = BinDir();
    const std::string seedPath = home_.Join("seed.txt");
    std::ofstream(seedPath) << kSeed;
    auto server = ChildProcess::Start({bin + "velotrix-server", "--seed", seedPath},
                                      {.pipeInput = true, .pipeOutput = true});
    if (!server.ok()) return false;
    server_ = std::move(*server);
    std::optional<std::string> listening = server_->WaitForLine("listening on", kWait);
    if (!listening) return false;
    const std::string port = listening->substr(listening->rfind(':') + 1);
    const char* names[] = {"alice", "bob"};
    for (int i = 0; i < 2; ++i) {
      const std::string home = home_.Join(names[i]);
      auto host = ChildProcess::Start(
          {bin + "velotrix-host", "--home", home, "--server", "127.0.0.1:" + port},
          {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"},
                           {"VELOTRIX_CONF", std::string(VELOTRIX_SOURCE_DIR) + "/velotrix.conf"}},
           .pipeInput = true,
           .pipeOutput = true,
           .outputFile = "/dev/null"});
      if (!host.ok()) return false;
      (i == 0 ? alice_ : bob_) = std::move(*host);
    }
    alice_->Write("login alice pw1\n");
    bob_->Write("login bob pw2\n");
    if (!WaitFor(*alice_, "UICODE_LOGIN_STATE logged in") ||
        !WaitFor(*bob_, "UICODE_LOGIN_STATE logged in")) {
      return false;
    }
    pids_[0] = FindHost(home_.Join("alice"));
    pids_[1] = FindHost(home_.Join("bob"));
    if (pids_[0] == 0 || pids_[1] == 0) return false;
    // What follows a login (lists, offline messages, the media hub) is over before the first
    // window.
    std::this_thread::sleep_for(std::chrono::seconds(
        EnvNumber("VELOTRIX_IDLE_SETTLE_S", velotrix::bench::FullOrShort(5, 1))));
    DrainOutput();
    return true;
  }

  velotrix::testing::ScopedTempHome home_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> alice_;
  std::unique_ptr<ChildProcess> bob_;
  pid_t pids_[2] = {0, 0};
};

void BM_IdleLoggedInHost(benchmark::State& state) {
  IdlePair* pair = IdlePair::Get();
  if (pair == nullptr) {
    state.SkipWithError("velotrix-server or velotrix-host did not start, or a login failed");
    return;
  }
  const auto window =
      std::chrono::seconds(EnvNumber("VELOTRIX_IDLE_S", velotrix::bench::FullOrShort(60, 2)));
  const char* names[] = {"alice", "bob"};
  double cpuPercent[2] = {0, 0};
  double wakeupsPerSecond[2] = {0, 0};
  for (auto _ : state) {
    std::map<long, ThreadUse> before[2] = {ThreadsOf(pair->Pid(0)), ThreadsOf(pair->Pid(1))};
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    std::map<long, ThreadUse> after[2] = {ThreadsOf(pair->Pid(0)), ThreadsOf(pair->Pid(1))};
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    for (int host = 0; host < 2; ++host) {
      double cpu = 0;
      long switches = 0;
      std::string woke;
      for (const auto& [tid, use] : after[host]) {
        const auto earlier = before[host].find(tid);
        const ThreadUse base = earlier != before[host].end() ? earlier->second : ThreadUse{};
        const long threadSwitches = use.voluntarySwitches - base.voluntarySwitches;
        cpu += use.cpuSeconds - base.cpuSeconds;
        switches += threadSwitches;
        if (threadSwitches > 0) {
          char item[96];
          std::snprintf(item, sizeof(item), " %s:%.1f/s", use.name.c_str(),
                        static_cast<double>(threadSwitches) / seconds);
          woke += item;
        }
      }
      cpuPercent[host] = cpu * 100 / seconds;
      wakeupsPerSecond[host] = static_cast<double>(switches) / seconds;
      std::fprintf(stderr, "%s: %.3f%% of a core, %.1f wake-ups/s;%s\n", names[host],
                   cpuPercent[host], wakeupsPerSecond[host], woke.empty() ? " none" : woke.c_str());
    }
    pair->DrainOutput();
  }
  state.counters["alice_cpu_percent"] = cpuPercent[0];
  state.counters["alice_wakeups_per_s"] = wakeupsPerSecond[0];
  state.counters["bob_cpu_percent"] = cpuPercent[1];
  state.counters["bob_wakeups_per_s"] = wakeupsPerSecond[1];
}
BENCHMARK(BM_IdleLoggedInHost)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
