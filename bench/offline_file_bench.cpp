// A 50 MiB offline file through velotrix-server on loopback, between two velotrix-host processes
// (the whole client on both sides), beside the same bytes over one plain Sockyard TCP connection.
// One iteration of BM_OfflineUpload is the time from Alice's "fsend" to her
// UICODE_OFFLINE_UPLOAD_DONE; one of BM_OfflineDownload the time from Bob's "faccept" to his
// UICODE_OFFLINE_DOWNLOAD_DONE (a fresh target each time, so nothing resumes). BM_PlainTcpCopy/0
// writes the file as a stream of 4096-byte messages; /1 pulls it one 4096-byte block per round
// trip, as an offline download asks for it. Bytes per second are the file's; real clock.
// Repetitions run as many uploads and downloads: each download takes an offer the uploads left,
// or uploads one first (untimed). With VELOTRIX_BENCH_BIN_BEFORE naming another build's bin/
// folder, its programs run the same transfers first ("before"), beside this build's ("after"), in
// one run. VELOTRIX_BENCH_BUSY_LOOPS=n spins n threads beside it for the whole run (a busy
// machine); every benchmark gives the load average ("load1").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "host_bench_support.h"
#include "plain_tcp_copy.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"
#include "sockyard/sockyard.h"

namespace {

using std::chrono::milliseconds;
using velotrix::bench::BuildBinDir;
using velotrix::bench::EnvNumber;
using velotrix::bench::HostLineText;
using velotrix::bench::StartHost;
using velotrix::bench::StartSeededServer;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

double LoadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

// Threads that spin from construction to destruction: the busy machine of a loaded run.
class BusyLoops {
 public:
  explicit BusyLoops(long count) {
    for (long i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++spins;
        sink_.fetch_add(spins, std::memory_order_relaxed);
      });
    }
  }
  ~BusyLoops() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

const size_t kFileBytes = static_cast<size_t>(velotrix::bench::FullOrShort(50, 2)) * 1024 * 1024;
constexpr milliseconds kWait{600000};

// A velotrix-host's result lines, counted by code: a wait takes one line of its code that no
// earlier wait took, whenever it was printed (as the host's own "wait" does).
class HostLines {
 public:
  explicit HostLines(std::unique_ptr<ChildProcess> process) : process_(std::move(process)) {}
  ~HostLines() {
    process_->Write("quit\n");
    process_->Finish(milliseconds(30000));
  }
  bool Command(const std::string& line) { return process_->Write(line + "\n"); }
  // The code's next line; false when none comes within kWait.
  bool Take(const std::string& code) {
    const auto deadline = Clock::now() + kWait;
    while (unclaimed_[code] == 0) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      std::optional<std::string> line = process_->ReadLine(left);
      if (!line) return false;
      // "HH:MM:SS.mmm CODE data": the code is the second word.
      const std::string text = HostLineText(*line);
      ++unclaimed_[text.substr(0, text.find(' '))];
    }
    --unclaimed_[code];
    return true;
  }
  bool Has(const std::string& code) const {
    auto found = unclaimed_.find(code);
    return found != unclaimed_.end() && found->second > 0;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::map<std::string, int> unclaimed_;
};

class FilePair {
 public:
  // The pair running the programs of `bin`, started at the first call.
  static FilePair* Get(const std::string& bin) {
    static std::map<std::string, std::unique_ptr<FilePair>> pairs;
    auto found = pairs.find(bin);
    if (found == pairs.end()) found = pairs.emplace(bin, Start(bin)).first;
    return found->second.get();
  }

  HostLines& Alice() { return *alice_; }
  HostLines& Bob() { return *bob_; }
  std::string Path(const std::string& name) { return home_.Join(name); }

  // Alice sends the file; true once she is told it is up.
  bool Upload() {
    return alice_->Command("fsend 1002 " + Path("big.bin")) &&
           alice_->Take("UICODE_OFFLINE_UPLOAD_DONE");
  }

 private:
  static std::unique_ptr<FilePair> Start(const std::string& bin) {
    auto pair = std::make_unique<FilePair>();
    if (!pair->Launch(bin)) return nullptr;
    return pair;
  }

  bool Launch(const std::string& bin) {
    std::ofstream file(home_.Join("big.bin"), std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
    for (size_t i = 0; i < kFileBytes / chunk.size(); ++i) file << chunk;
    file.close();
    const std::optional<std::string> port = StartSeededServer(bin, home_, kWait, &server_);
    if (!port) return false;
    for (const char* name : {"alice", "bob"}) {
      auto host = StartHost(bin, home_.Join(name), *port);
      if (!host.ok()) return false;
      (name[0] == 'a' ? alice_ : bob_) = std::make_unique<HostLines>(std::move(*host));
    }
    alice_->Command("login alice pw1");
    bob_->Command("login bob pw2");
    return alice_->Take("UICODE_LOGIN_STATE") && bob_->Take("UICODE_LOGIN_STATE");
  }

  velotrix::testing::ScopedTempHome home_;
  // Declared before the hosts: they quit first.
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<HostLines> alice_;
  std::unique_ptr<HostLines> bob_;
};

void BM_OfflineUpload(benchmark::State& state, const std::string& bin) {
  FilePair* pair = FilePair::Get(bin);
  if (pair == nullptr) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    // Bob is online: the offer reaches him at once, for the downloads.
    if (!pair->Upload()) {
      state.SkipWithError("the upload did not finish");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["load1"] = LoadAverage();
}

void BM_OfflineDownload(benchmark::State& state, const std::string& bin) {
  FilePair* pair = FilePair::Get(bin);
  if (pair == nullptr) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return;
  }
  static int round = 0;
  for (auto _ : state) {
    // Untimed: the time is the manual one below.
    if (!pair->Bob().Has("UICODE_OFFLINE_FILE_OFFERED") && !pair->Upload()) {
      state.SkipWithError("the upload did not finish");
      return;
    }
    if (!pair->Bob().Take("UICODE_OFFLINE_FILE_OFFERED")) {
      state.SkipWithError("no offer");
      return;
    }
    const auto start = Clock::now();
    pair->Bob().Command("faccept 1001 " + pair->Path("in" + std::to_string(++round) + ".bin"));
    if (!pair->Bob().Take("UICODE_OFFLINE_DOWNLOAD_DONE")) {
      state.SkipWithError("the download did not finish");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["load1"] = LoadAverage();
}

// Arg 0: the file written as a stream of 4096-byte messages. Arg 1: pulled one block per round
// trip, the pace of one download request at a time.
void BM_PlainTcpCopy(benchmark::State& state) {
  velotrix::bench::PlainTcpCopy copy(state.range(0) == 1, 42200, kWait);
  if (!copy.error().empty()) {
    state.SkipWithError(copy.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (!copy.Copy(kFileBytes)) {
      state.SkipWithError("stalled");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["load1"] = LoadAverage();
}
BENCHMARK(BM_PlainTcpCopy)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> builds = {{"after", BuildBinDir()}};
  if (const char* before = std::getenv("VELOTRIX_BENCH_BIN_BEFORE");
      before != nullptr && *before != '\0') {
    builds.insert(builds.begin(), {"before", std::string(before) + "/"});
  }
  for (const auto& [name, bin] : builds) {
    benchmark::RegisterBenchmark(("BM_OfflineUpload/" + name).c_str(), BM_OfflineUpload, bin)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(("BM_OfflineDownload/" + name).c_str(), BM_OfflineDownload, bin)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  const BusyLoops busy(EnvNumber("VELOTRIX_BENCH_BUSY_LOOPS", 0));
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
