// A 50 MiB offline file through velotrix-server on loopback, between two velotrix-host processes
// (the whole client on both sides), beside the same bytes over one plain Sockyard TCP connection.
// One iteration of BM_OfflineUpload is the time from Alice's "fsend" to her
// UICODE_OFFLINE_UPLOAD_DONE; one of BM_OfflineDownload the time from Bob's "faccept" to his
// UICODE_OFFLINE_DOWNLOAD_DONE (a fresh target each time, so nothing resumes). BM_PlainTcpCopy/0
// writes the file as a stream of 4096-byte messages; /1 pulls it one 4096-byte block per round
// trip, as an offline download asks for it. Bytes per second are the file's; real clock.
// Repetitions run as many uploads and downloads: each download takes an offer the uploads left,
// or uploads one first (untimed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host_bench_support.h"
#include "plain_tcp_copy.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"
#include "sockyard/sockyard.h"

namespace {

using std::chrono::milliseconds;
using velotrix::bench::BuildBinDir;
using velotrix::bench::HostLineText;
using velotrix::bench::StartHost;
using velotrix::bench::StartSeededServer;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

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
  static FilePair* Get() {
    static std::unique_ptr<FilePair> pair = Start();
    return pair.get();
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
  static std::unique_ptr<FilePair> Start() {
    auto pair = std::make_unique<FilePair>();
    if (!pair->Launch()) return nullptr;
    return pair;
  }

  bool Launch() {
    std::ofstream file(home_.Join("big.bin"), std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
    for (size_t i = 0; i < kFileBytes / chunk.size(); ++i) file << chunk;
    file.close();
    const std::string bin = BuildBinDir();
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

void BM_OfflineUpload(benchmark::State& state) {
  FilePair* pair = FilePair::Get();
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
}
BENCHMARK(BM_OfflineUpload)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_OfflineDownload(benchmark::State& state) {
  FilePair* pair = FilePair::Get();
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
}
BENCHMARK(BM_OfflineDownload)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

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
}
BENCHMARK(BM_PlainTcpCopy)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
