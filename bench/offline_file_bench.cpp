// A 50 MiB offline file through velotrix-server on loopback, between two velotrix-host processes
// (the whole client on both sides). One iteration of BM_OfflineUpload is the time from Alice's
// "fsend" to her UICODE_OFFLINE_UPLOAD_DONE; one of BM_OfflineDownload the time from Bob's
// "faccept" to his UICODE_OFFLINE_DOWNLOAD_DONE (a fresh target each time, so nothing resumes).
// Counter: KB/s. Every block is one element of the Switch's request queue; a hub that took one
// per 10 ms pass had a ceiling near 400 KB/s with 4096 bytes a block, kept as the reference
// (ceiling_ratio: the measured rate over 409.6 KB/s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"

namespace {

using std::chrono::milliseconds;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = 50u * 1024 * 1024;
constexpr milliseconds kWait{600000};
constexpr double kCeilingKBps = 4096.0 / 1024 / 0.010;

constexpr char kSeed[] = R"(user id=1001 name=alice password=pw1
user id=1002 name=bob password=pw2
contact owner=1001 user=1002 group=0
contact owner=1002 user=1001 group=0
)";

std::string TextOf(const std::string& line) { return line.size() > 13 ? line.substr(13) : line; }

bool WaitFor(ChildProcess& process, const std::string& prefix) {
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    std::optional<std::string> line = process.ReadLine(kWait);
    if (!line) return false;
    if (TextOf(*line).rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class FilePair {
 public:
  static FilePair* Get() {
    static std::unique_ptr<FilePair> pair = Start();
    return pair.get();
  }
  ~FilePair() {
    for (ChildProcess* host : {alice_.get(), bob_.get()}) {
      if (host == nullptr) continue;
      host->Write("quit\n");
      host->Finish(milliseconds(30000));
    }
  }

  ChildProcess& Alice() { return *alice_; }
  ChildProcess& Bob() { return *bob_; }
  std::string Path(const std::string& name) { return home_.Join(name); }

 private:
  static std::unique_ptr<FilePair> Start() {
    auto pair = std::make_unique<FilePair>();
    if (!pair->Launch()) return nullptr;
    return pair;
  }

  bool Launch() {
    const std::string bin = std::string(VELOTRIX_BUILD_DIR) + "/bin/";
    const std::string seedPath = home_.Join("seed.txt");
    std::ofstream(seedPath) << kSeed;
    std::ofstream file(home_.Join("big.bin"), std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
    for (size_t i = 0; i < kFileBytes / chunk.size(); ++i) file << chunk;
    file.close();
    auto server = ChildProcess::Start({bin + "velotrix-server", "--seed", seedPath},
                                      {.pipeInput = true, .pipeOutput = true});
    if (!server.ok()) return false;
    server_ = std::move(*server);
    std::optional<std::string> listening = server_->WaitForLine("listening on", kWait);
    if (!listening) return false;
    const std::string port = listening->substr(listening->rfind(':') + 1);
    for (const char* name : {"alice", "bob"}) {
      auto host = ChildProcess::Start(
          {bin + "velotrix-host", "--home", home_.Join(name), "--server", "127.0.0.1:" + port},
          {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"},
                           {"VELOTRIX_CONF", std::string(VELOTRIX_SOURCE_DIR) + "/velotrix.conf"}},
           .pipeInput = true,
           .pipeOutput = true,
           .outputFile = "/dev/null"});
      if (!host.ok()) return false;
      (name[0] == 'a' ? alice_ : bob_) = std::move(*host);
    }
    alice_->Write("login alice pw1\n");
    bob_->Write("login bob pw2\n");
    return WaitFor(*alice_, "UICODE_LOGIN_STATE logged in") &&
           WaitFor(*bob_, "UICODE_LOGIN_STATE logged in");
  }

  velotrix::testing::ScopedTempHome home_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> alice_;
  std::unique_ptr<ChildProcess> bob_;
};

void Report(benchmark::State& state, double seconds) {
  const double rate = static_cast<double>(kFileBytes) / 1024 / seconds;
  state.counters["KB_per_s"] = rate;
  state.counters["ceiling_ratio"] = rate / kCeilingKBps;
}

void BM_OfflineUpload(benchmark::State& state) {
  FilePair* pair = FilePair::Get();
  if (pair == nullptr) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    pair->Alice().Write("fsend 1002 " + pair->Path("big.bin") + "\n");
    // Bob is online: the offer reaches him at once, for the download below.
    if (!WaitFor(pair->Alice(), "UICODE_OFFLINE_UPLOAD_DONE")) {
      state.SkipWithError("the upload did not finish");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  Report(state, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OfflineUpload)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_OfflineDownload(benchmark::State& state) {
  FilePair* pair = FilePair::Get();
  if (pair == nullptr) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return;
  }
  double total = 0;
  int round = 0;
  for (auto _ : state) {
    if (!WaitFor(pair->Bob(), "UICODE_OFFLINE_FILE_OFFERED")) {
      state.SkipWithError("no offer");
      return;
    }
    const auto start = Clock::now();
    pair->Bob().Write("faccept 1001 " + pair->Path("in" + std::to_string(++round) + ".bin") + "\n");
    if (!WaitFor(pair->Bob(), "UICODE_OFFLINE_DOWNLOAD_DONE")) {
      state.SkipWithError("the download did not finish");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  Report(state, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OfflineDownload)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
