// A link to a running messenger: from starting the hookline program to the open-chat request
// arriving at the messenger's side (served here, in this process, with one signed-in account).
// Beside it, the same program started without a link, which ends at once: what loading the
// program costs before it does anything. The run reports the median of the repetitions.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_main.h"
#include "hookline/hookline_link.h"
#include "short_run.h"

extern char** environ;

namespace {

using velotrix::hookline::HooklineLink;
using velotrix::hookline::LinkRequest;

// A request that has not come this long ends the run with an error instead of hanging it.
constexpr uint32_t kStallMs = 30000;

void BM_LinkToRunningMessenger(benchmark::State& state) {
  char home[] = "/tmp/velotrix-bench-XXXXXX";
  if (mkdtemp(home) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("VELOTRIX_HOME", home, 1);
  HooklineLink::Options options;
  options.accounts = [] { return std::vector<velotrix::hookline::LinkAccount>{{"acct", "Name"}}; };
  auto link = HooklineLink::Start(options);
  if (!link.ok()) {
    state.SkipWithError(link.message().c_str());
    return;
  }
  std::string program = VELOTRIX_HOOKLINE;
  std::string url = "Velotrix:chat/?username=buyer&domain=d.example&domain_user_id=42";
  char* argv[] = {program.data(), url.data(), nullptr};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start hookline");
      break;
    }
    std::optional<LinkRequest> request;
    do {
      request = (*link)->WaitRequest(kStallMs);
    } while (request && request->kind != LinkRequest::Kind::kOpenChat);
    const auto arrived = std::chrono::steady_clock::now();
    // The handler's exit is not timed.
    while (request && request->kind != LinkRequest::Kind::kProcessExit) {
      request = (*link)->WaitRequest(kStallMs);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!request) {
      state.SkipWithError("the handler stalled");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
  }
  (*link)->Stop();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_LinkToRunningMessenger)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(velotrix::bench::FullOrShort(10, 2))
    ->Repetitions(velotrix::bench::FullOrShort(10, 1))
    ->ReportAggregatesOnly(true);

void BM_ProgramStartAlone(benchmark::State& state) {
  std::string program = VELOTRIX_HOOKLINE;
  char* argv[] = {program.data(), nullptr};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start hookline");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_ProgramStartAlone)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(velotrix::bench::FullOrShort(10, 2))
    ->Repetitions(velotrix::bench::FullOrShort(10, 1))
    ->ReportAggregatesOnly(true);

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
