// A burst of chat messages through velotrix-server into Bob's velotrix-host, the server keeping
// what it keeps for users in its data folder (--files) or in memory only, side by side; and with
// the folder, the server killed (SIGKILL) in the middle of the burst and started again on its
// folder and port. Alice is a plain client of the wire protocol (burst_sender.h) who writes "b1"
// .. "bN" as fast as the server reads them; Bob is a velotrix-host, logged in before the burst,
// that acknowledges each message once stored. One iteration is one burst into a fresh server and
// Bob.
// BM_ServerBurst/<memory|files>/N:
//   shown_per_s: messages over the seconds from the first sent until Bob showed the last
//   shown: distinct messages shown; log_kb: the size of the server's log at the end (files only);
//   load1: the machine's load average
// BM_ServerCatchUp/<memory|files>/N: the burst goes to Bob while he is away; once the server has
// handled it all, Bob's host logs in and fetches what was kept, one message per request.
//   shown_per_s: messages over the seconds from the login typed until Bob showed the last;
//   shown, log_kb, load1 as above
// BM_ServerBurstKilled/<read_half|shown_half>/N: Alice sends a marker request after every 100
// messages, whose answer tells that the server handled all before it; once half the burst is
// handled (read_half: the server reads far faster than Bob shows, so he has shown little then) or
// once Bob showed half of it (shown_half), the server is killed and started again on its folder,
// Alice logs in again and sends from the message after the last marker answered, and Bob's host
// reconnects by itself.
//   handled_before_kill: messages the server had handled before the kill (by its answers to the
//     markers: a floor)
//   lost_of_handled: of those, never shown by Bob (the goal: 0); lost: of all N, never shown
//   shown, shown_per_s (over the whole run, the restart included), load1 as above
//   back_s: seconds from the kill until Bob showed a message again
//   shown_at_kill: messages Bob had shown at the kill; the server keeps the others it handled,
//     and Bob's host fetches them one per request after its login again
//   after_kill_per_s: messages shown after the kill over the seconds from the kill to the end
// The runs of one build: BM_.../after/; with VELOTRIX_BENCH_BIN_BEFORE naming another build's bin/
// folder, BM_ServerBurst/files/before/ runs its programs too. Medians of runs taken in turns:
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "burst_sender.h"
#include "host_bench_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"
#include "uplinker/wire/c2s_frame.h"

namespace {

using std::chrono::milliseconds;
using velotrix::FrameKey;
using velotrix::bench::BurstNumbersOf;
using velotrix::bench::LoadAverage;
using velotrix::bench::WireSender;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kWait{30000};
// A burst that does not end within this is reported as far as it came.
constexpr std::chrono::seconds kBurstLimit{600};
// A run in which Bob shows nothing new for this long ends there.
constexpr std::chrono::seconds kStallLimit{60};
// Messages of a burst between two markers.
constexpr long kMarkerEvery = 100;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// velotrix-server, with or without a data folder, and Bob's host logged in.
class ServerAndBob {
 public:
  ServerAndBob(std::string bin, bool withFiles) : bin_(std::move(bin)), withFiles_(withFiles) {
    std::ofstream(home_.Join("seed.txt")) << velotrix::bench::kTwoUserSeed;
    std::filesystem::create_directories(home_.Join("files"));
  }
  ~ServerAndBob() {
    if (bob_ != nullptr) {
      bob_->Write("quit\n");
      bob_->Finish(kWait);
    }
  }

  // Starts the server (again: on the same port and folder); false when it does not listen.
  bool StartServer() {
    std::vector<std::string> argv = {bin_ + "velotrix-server", "--seed", home_.Join("seed.txt"),
                                     "--port", port_};
    if (withFiles_) argv.insert(argv.end(), {"--files", home_.Join("files")});
    auto started = ChildProcess::Start(argv, {.pipeInput = true, .pipeOutput = true});
    if (!started.ok()) return false;
    server_ = std::move(*started);
    std::optional<std::string> listening = server_->WaitForLine("listening on", kWait);
    if (!listening) return false;
    port_ = listening->substr(listening->rfind(':') + 1);
    return true;
  }
  void KillServer() { server_->KillNow(); }

  // Starts Bob's host and, with `logIn`, logs him in; false when that does not complete.
  bool StartBob(bool logIn = true) {
    auto host = velotrix::bench::StartHost(bin_, home_.Join("bob"), port_);
    if (!host.ok()) return false;
    bob_ = std::move(*host);
    if (!logIn) return true;
    bob_->Write("login bob pw2\n");
    return velotrix::bench::WaitForHostLine(*bob_, "UICODE_LOGIN_STATE logged in", kWait);
  }

  ChildProcess& Bob() { return *bob_; }
  uint16_t Port() const { return static_cast<uint16_t>(std::stoi(port_)); }
  // The size of the server's log of kept messages; 0 without one.
  double LogKb() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(home_.Join("files/messages.log"), error);
    return error ? 0 : static_cast<double>(size) / 1024;
  }

 private:
  const std::string bin_;
  const bool withFiles_;
  velotrix::testing::ScopedTempHome home_;
  std::string port_ = "0";
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> bob_;
};

// The burst texts Bob showed, by number, and when he showed one last.
class Shown {
 public:
  explicit Shown(long total) : seen_(static_cast<size_t>(total) + 1, false) {}

  // Reads Bob's lines for up to `wait`; true when a line showed a burst text not shown before.
  bool Read(ChildProcess& bob, milliseconds wait) {
    std::optional<std::string> line = bob.ReadLine(wait);
    if (!line) return false;
    const std::string text = velotrix::bench::HostLineText(*line);
    if (text.rfind("UICODE_NEW_MESSAGE from=1001", 0) != 0) return false;
    bool any = false;
    for (long n : BurstNumbersOf(text)) {
      if (n < 1 || n >= static_cast<long>(seen_.size()) || seen_[static_cast<size_t>(n)]) continue;
      seen_[static_cast<size_t>(n)] = true;
      ++count_;
      any = true;
    }
    if (any) lastAt_ = Clock::now();
    return any;
  }
  long Count() const { return count_; }
  // Of the texts 1 .. last, those never shown.
  long MissingUpTo(long last) const {
    long missing = 0;
    for (long n = 1; n <= last && n < static_cast<long>(seen_.size()); ++n) {
      missing += !seen_[static_cast<size_t>(n)];
    }
    return missing;
  }
  Clock::time_point LastAt() const { return lastAt_; }

 private:
  std::vector<bool> seen_;
  long count_ = 0;
  Clock::time_point lastAt_ = Clock::now();
};

// The frame key of velotrix.conf; none, and the run skipped, without one.
std::optional<FrameKey> FrameKeyOrSkip(benchmark::State& state) {
  velotrix::Result<FrameKey> key = FrameKey::FromSettings();
  if (key.ok()) return *key;
  state.SkipWithError("no frame key in velotrix.conf");
  return std::nullopt;
}

// A fresh server (keeping on files or in memory) with Bob's host (logged in or not) and Alice
// logged in over the wire; false, and the run skipped, when one of them cannot start.
bool StartRun(benchmark::State& state, const std::string& bin, bool withFiles, bool bobLogsIn,
              const FrameKey& key, std::unique_ptr<ServerAndBob>* run,
              std::unique_ptr<WireSender>* alice) {
  *run = std::make_unique<ServerAndBob>(bin, withFiles);
  if (!(*run)->StartServer() || !(*run)->StartBob(bobLogsIn)) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return false;
  }
  *alice = std::make_unique<WireSender>((*run)->Port(), key);
  if (!(*alice)->LogIn("alice", "pw1")) {
    state.SkipWithError("Alice's login refused");
    return false;
  }
  return true;
}

// Reads Bob's lines from `start` until he showed all `total`, or the burst limit passed, or he
// showed nothing new for the stall limit; then counts what he showed into `state`, with the log's
// size for a server on files and the load average since `loadBefore`. The run is timed up to the
// last line read.
void ReadAndCount(benchmark::State& state, ServerAndBob& run, long total, bool withFiles,
                  Clock::time_point start, double loadBefore, std::thread* sender,
                  const char* failure) {
  Shown shown(total);
  const auto deadline = start + kBurstLimit;
  while (shown.Count() < total && Clock::now() < deadline &&
         Clock::now() - shown.LastAt() < kStallLimit) {
    shown.Read(run.Bob(), milliseconds(1000));
  }
  const auto end = Clock::now();
  if (sender != nullptr) sender->join();
  state.PauseTiming();
  state.counters["shown"] = static_cast<double>(shown.Count());
  if (shown.Count() >= total) {
    state.counters["shown_per_s"] = static_cast<double>(total) / Seconds(end - start);
  }
  if (withFiles) state.counters["log_kb"] = run.LogKb();
  state.counters["load1"] = (loadBefore + LoadAverage()) / 2;
  if (shown.Count() < total) state.SkipWithError(failure);
}

void BM_ServerBurst(benchmark::State& state, std::string bin, bool withFiles) {
  const long total = state.range(0);
  const std::optional<FrameKey> key = FrameKeyOrSkip(state);
  if (!key) return;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ServerAndBob> run;
    std::unique_ptr<WireSender> alice;
    if (!StartRun(state, bin, withFiles, /*bobLogsIn=*/true, *key, &run, &alice)) return;
    const double loadBefore = LoadAverage();
    state.ResumeTiming();

    const auto start = Clock::now();
    std::thread sender([&] { alice->SendBurst(1001, 1002, 1, total); });
    ReadAndCount(state, *run, total, withFiles, start, loadBefore, &sender,
                 "the burst did not end in time");
    alice.reset();
    run.reset();
    state.ResumeTiming();
  }
}

void BM_ServerCatchUp(benchmark::State& state, std::string bin, bool withFiles) {
  const long total = state.range(0);
  const std::optional<FrameKey> key = FrameKeyOrSkip(state);
  if (!key) return;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ServerAndBob> run;
    std::unique_ptr<WireSender> alice;
    if (!StartRun(state, bin, withFiles, /*bobLogsIn=*/false, *key, &run, &alice)) return;
    // One marker after the last message: its answer says all are kept.
    alice->SendBurst(1001, 1002, 1, total, total);
    const auto handledBy = Clock::now() + kBurstLimit;
    while (alice->MarkersAnswered() < 1 && Clock::now() < handledBy) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    const double loadBefore = LoadAverage();
    state.ResumeTiming();

    const auto start = Clock::now();
    run->Bob().Write("login bob pw2\n");
    ReadAndCount(state, *run, total, withFiles, start, loadBefore, nullptr,
                 "the catch-up did not end in time");
    alice.reset();
    run.reset();
    state.ResumeTiming();
  }
}

void BM_ServerBurstKilled(benchmark::State& state, std::string bin, bool whenShownHalf) {
  const long total = state.range(0);
  const std::optional<FrameKey> key = FrameKeyOrSkip(state);
  if (!key) return;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ServerAndBob> run;
    std::unique_ptr<WireSender> alice;
    if (!StartRun(state, bin, /*withFiles=*/true, /*bobLogsIn=*/true, *key, &run, &alice)) return;
    const double loadBefore = LoadAverage();
    state.ResumeTiming();

    const auto start = Clock::now();
    std::thread sender([&] { alice->SendBurst(1001, 1002, 1, total, kMarkerEvery); });
    Shown shown(total);
    long handledBeforeKill = -1;  // -1 until the kill
    long shownAtKill = 0;
    std::optional<Clock::time_point> killedAt;
    std::optional<Clock::time_point> backAt;
    bool restarted = true;
    const auto deadline = start + kBurstLimit;
    while (shown.Count() < total && Clock::now() < deadline &&
           Clock::now() - shown.LastAt() < kStallLimit) {
      const bool half = whenShownHalf ? shown.Count() >= total / 2
                                      : alice->MarkersAnswered() * kMarkerEvery >= total / 2;
      if (!killedAt && half) {
        run->KillServer();
        killedAt = Clock::now();
        handledBeforeKill = alice->MarkersAnswered() * kMarkerEvery;
        shownAtKill = shown.Count();
        sender.join();
        restarted = run->StartServer();
        if (!restarted) break;
        alice = std::make_unique<WireSender>(run->Port(), *key);
        if (!alice->LogIn("alice", "pw1")) {
          restarted = false;
          break;
        }
        sender = std::thread(
            [&] { alice->SendBurst(1001, 1002, handledBeforeKill + 1, total, kMarkerEvery); });
      }
      if (shown.Read(run->Bob(), milliseconds(20)) && killedAt && !backAt) {
        backAt = Clock::now();
      }
    }
    const auto end = Clock::now();
    if (sender.joinable()) sender.join();
    state.PauseTiming();
    state.counters["shown"] = static_cast<double>(shown.Count());
    if (shown.Count() >= total) {
      state.counters["shown_per_s"] = static_cast<double>(total) / Seconds(end - start);
    }
    state.counters["handled_before_kill"] = static_cast<double>(handledBeforeKill);
    if (handledBeforeKill >= 0) {
      state.counters["lost_of_handled"] = static_cast<double>(shown.MissingUpTo(handledBeforeKill));
    }
    state.counters["lost"] = static_cast<double>(shown.MissingUpTo(total));
    if (killedAt) {
      state.counters["shown_at_kill"] = static_cast<double>(shownAtKill);
      state.counters["after_kill_per_s"] =
          static_cast<double>(shown.Count() - shownAtKill) / Seconds(end - *killedAt);
      if (backAt) state.counters["back_s"] = Seconds(*backAt - *killedAt);
    }
    state.counters["load1"] = (loadBefore + LoadAverage()) / 2;
    if (!restarted) {
      state.SkipWithError("velotrix-server did not start again");
    } else if (!killedAt) {
      state.SkipWithError("the burst ended before the kill");
    } else if (shown.Count() < total) {
      state.SkipWithError("the burst did not end in time");
    }
    alice.reset();
    run.reset();
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The sender's frame key and Bob's files come from the deployment's settings.
  setenv("VELOTRIX_CONF", VELOTRIX_SOURCE_DIR "/velotrix.conf", 0);
  const int64_t size = velotrix::bench::FullOrShort(30000, 2000);
  const std::string after = velotrix::bench::BuildBinDir();
  auto add = [&](const std::string& name, auto function, auto... arguments) {
    benchmark::RegisterBenchmark(name.c_str(), function, arguments...)
        ->Arg(size)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  };
  add("BM_ServerBurst/memory/after", BM_ServerBurst, after, false);
  add("BM_ServerBurst/files/after", BM_ServerBurst, after, true);
  if (const char* before = std::getenv("VELOTRIX_BENCH_BIN_BEFORE");
      before != nullptr && *before != '\0') {
    add("BM_ServerBurst/files/before", BM_ServerBurst, std::string(before) + "/", true);
  }
  add("BM_ServerCatchUp/memory/after", BM_ServerCatchUp, after, false);
  add("BM_ServerCatchUp/files/after", BM_ServerCatchUp, after, true);
  add("BM_ServerBurstKilled/read_half/after", BM_ServerBurstKilled, after, false);
  add("BM_ServerBurstKilled/shown_half/after", BM_ServerBurstKilled, after, true);
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
