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

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench_main.h"
#include "host_bench_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"

namespace {

using std::chrono::milliseconds;
using velotrix::bench::CpuSecondsOfStat;
using velotrix::bench::EnvNumber;
using velotrix::bench::HostBinDir;
using velotrix::bench::ReadAll;
using velotrix::bench::StartLoggedInPair;
using velotrix::bench::StatusNumber;
using velotrix::testing::ChildProcess;

constexpr milliseconds kWait{30000};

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
    const std::optional<double> cpuSeconds = CpuSecondsOfStat(ReadAll(entry.path() / "stat"));
    if (!cpuSeconds) continue;
    use.cpuSeconds = *cpuSeconds;
    use.voluntarySwitches =
        StatusNumber(ReadAll(entry.path() / "status"), "voluntary_ctxt_switches:");
    threads[std::stol(entry.path().filename())] = use;
  }
  return threads;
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
    for (ChildProcess* host : {processes_.alice.get(), processes_.bob.get()}) {
      if (host == nullptr) continue;
      host->Write("quit\n");
      host->Finish(kWait);
    }
  }

  pid_t Pid(int host) const { return host == 0 ? processes_.alicePid : processes_.bobPid; }
  // Reads and drops what the hosts printed, so that their output pipes never fill.
  void DrainOutput() {
    for (ChildProcess* host : {processes_.alice.get(), processes_.bob.get()}) {
      while (host->ReadLine(milliseconds(0))) {
      }
    }
  }

 private:
  bool Launch() {
    if (!StartLoggedInPair(HostBinDir(), home_, kWait, &processes_)) return false;
    if (processes_.alicePid == 0 || processes_.bobPid == 0) return false;
    // What follows a login (lists, offline messages, the media hub) is over before the first
    // window.
    std::this_thread::sleep_for(std::chrono::seconds(
        EnvNumber("VELOTRIX_IDLE_SETTLE_S", velotrix::bench::FullOrShort(5, 1))));
    DrainOutput();
    return true;
  }

  velotrix::testing::ScopedTempHome home_;
  velotrix::bench::LoggedInPair processes_;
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

VELOTRIX_BENCHMARK_MAIN();
