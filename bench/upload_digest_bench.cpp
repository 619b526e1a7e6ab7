// What a velotrix-host does while it takes the MD5 of a large file that `fsend` sends (1 GiB;
// 64 MiB in the short run), between two velotrix-host processes through velotrix-server on
// loopback (with a files folder, whose index records the MD5 each "UPLOAD_REQ" carried). Each
// benchmark starts the server and the hosts afresh and runs once (real time):
//   BM_MessagesDuringDigest/N: right after Alice's fsend (N 1; N 0: none, the same messages to an
//     idle host, for comparison), Bob sends her kMessages messages, kMessageGapMs apart; each
//     one's wait is the time from writing Bob's "send" until Alice's line showing it is read:
//     shown_p50_ms, shown_p99_ms, shown_max_ms (goal: p99 <= 100 ms).
//   BM_LogoutDuringDigest: Alice types "logout" kLogoutAfterMs after her fsend: logout_s is the
//     time until her UICODE_LOGOUT_DONE (goal: <= 2 s), cut_told 1 when the cut upload got its
//     error line ending "the session ended", login_again 1 when the next login is logged in.
//   BM_QuitDuringDigest: Alice types "quit" kLogoutAfterMs after her fsend: quit_s until her
//     process ended, exit_status (1: the cut upload was told), cut_told as above.
//   BM_DigestSent: digest_s, the time from Alice's fsend until the file server recorded the
//     upload; digest_ok 1 when the MD5 it recorded equals md5sum's of the file.
// Every benchmark gives the load average (load1). BM_x/after runs the programs of this build,
// BM_x/before those of the folder VELOTRIX_BENCH_BIN_BEFORE names (another build's bin/, e.g. the
// old main's), when set: one run puts the two side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "host_bench_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"

namespace {

using std::chrono::milliseconds;
using velotrix::bench::HostLineText;
using velotrix::bench::kTwoUserSeed;
using velotrix::bench::LoadAverage;
using velotrix::bench::StartHost;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

const uint64_t kFileBytes = static_cast<uint64_t>(velotrix::bench::FullOrShort(1024, 64)) << 20;
constexpr int kMessages = 100;
constexpr milliseconds kMessageGapMs{10};
constexpr milliseconds kLogoutAfterMs{200};
constexpr milliseconds kWait{120000};

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }
double Millis(Clock::duration elapsed) { return Seconds(elapsed) * 1000; }

// The nearest-rank percentile: the smallest sample that `fraction` of them do not exceed (1.0:
// the largest); -1 without samples.
double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  // Less a little: a product such as 0.07 * 100 comes out a hair above 7 in binary.
  const auto rank =
      static_cast<size_t>(std::ceil(fraction * static_cast<double>(samples.size()) - 1e-9));
  return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

// The bytes a text of hexadecimal digits names ("6162" -> "ab"); what cannot be read is dropped.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A velotrix-host's lines, read by one thread at a time.
class HostLines {
 public:
  explicit HostLines(std::unique_ptr<ChildProcess> process) : process_(std::move(process)) {}
  ~HostLines() {
    if (process_) {
      process_->Write("quit\n");
      process_->Finish(milliseconds(30000));
    }
  }
  bool Command(const std::string& line) { return process_->Write(line + "\n"); }
  // Reads lines until one whose text starts with `prefix`; its text, or nullopt after `wait`.
  std::optional<std::string> WaitFor(const std::string& prefix, milliseconds wait = kWait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::optional<std::string> line = process_->ReadLine(left);
      if (!line) return std::nullopt;
      const std::string text = HostLineText(*line);
      seen_.push_back(text);
      if (text.rfind(prefix, 0) == 0) return text;
    }
  }
  // Takes what was printed so far, without waiting.
  void Drain() {
    while (std::optional<std::string> line = process_->ReadLine(milliseconds(0))) {
      seen_.push_back(HostLineText(*line));
    }
  }
  bool Saw(const std::string& part) const {
    return std::any_of(seen_.begin(), seen_.end(), [&](const std::string& text) {
      return text.find(part) != std::string::npos;
    });
  }
  // The last lines seen, joined.
  std::string Tail() const {
    std::string tail;
    for (size_t i = seen_.size() > 8 ? seen_.size() - 8 : 0; i < seen_.size(); ++i) {
      tail += seen_[i] + " | ";
    }
    return tail;
  }
  // Ends the process with "quit"; its exit status.
  int Quit() {
    process_->Write("quit\n");
    while (std::optional<std::string> line = process_->ReadLine(kWait)) {
      seen_.push_back(HostLineText(*line));
    }
    const int status = process_->Finish(kWait);
    process_.reset();
    return status;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> seen_;
};

// velotrix-server with a files folder, Alice and Bob logged in, and the large file.
class DigestRun {
 public:
  bool Start(const std::string& bin) {
    bin_ = bin;
    std::filesystem::create_directory(home_.Join("files"));
    const std::string seedPath = home_.Join("seed.txt");
    std::ofstream(seedPath) << kTwoUserSeed;
    auto server = ChildProcess::Start(
        {bin + "velotrix-server", "--seed", seedPath, "--files", home_.Join("files")},
        {.pipeInput = true, .pipeOutput = true});
    if (!server.ok()) return false;
    server_ = std::move(*server);
    const std::optional<std::string> listening = server_->WaitForLine("listening on", kWait);
    if (!listening) return false;
    port_ = listening->substr(listening->rfind(':') + 1);
    alice_ = StartLoggedIn("alice", "pw1");
    bob_ = StartLoggedIn("bob", "pw2");
    return alice_ != nullptr && bob_ != nullptr;
  }

  HostLines& Alice() { return *alice_; }
  HostLines& Bob() { return *bob_; }
  // Written once for every run, so that the page cache holds it alike for each build; removed at
  // the program's end.
  static const std::string& File() {
    static const struct BigFile {
      BigFile() {
        path = (std::filesystem::temp_directory_path() /
                ("velotrix-digest-" + std::to_string(::getpid()) + "-big.bin"))
                   .string();
        WriteFile(path);
      }
      ~BigFile() { std::filesystem::remove(path); }
      std::string path;
    } file;
    return file.path;
  }
  // Alice's fsend of the large file: its channel ("offline upload 1002 channel N"), or empty.
  std::string SendFile() {
    alice_->Command("fsend 1002 " + File());
    const std::optional<std::string> line = alice_->WaitFor("offline upload 1002 channel ");
    return line ? line->substr(line->rfind(' ') + 1) : std::string();
  }
  // The large file's name without its folder, as "filename" carries it.
  static std::string FileName() { return std::filesystem::path(File()).filename().string(); }
  // The MD5 the file server's index records for the large file; empty while none.
  std::string RecordedMd5() {
    std::ifstream index(home_.Join("files/files.idx"));
    for (std::string line; std::getline(index, line);) {
      std::istringstream fields(line);
      std::string kind, localName, owner, length, md5, complete, name;
      if (!(fields >> kind >> localName >> owner >> length >> md5 >> complete >> name)) continue;
      if (kind == "file" && FromHex(name) == FileName() && md5 != "-") return FromHex(md5);
    }
    return std::string();
  }
  // md5sum's digest of the large file; empty when it cannot run.
  std::string Md5sum() {
    auto tool = ChildProcess::Start({"/usr/bin/md5sum", File()}, {.pipeOutput = true});
    if (!tool.ok()) return std::string();
    const std::optional<std::string> line = (*tool)->ReadLine(kWait);
    (*tool)->Finish(kWait);
    return line ? line->substr(0, line->find(' ')) : std::string();
  }
  std::unique_ptr<HostLines> StartLoggedIn(const std::string& account,
                                           const std::string& password) {
    auto host = StartHost(bin_, home_.Join(account), port_);
    if (!host.ok()) return nullptr;
    auto lines = std::make_unique<HostLines>(std::move(*host));
    lines->Command("login " + account + " " + password);
    if (!lines->WaitFor("UICODE_LOGIN_STATE logged in")) return nullptr;
    return lines;
  }

 private:
  // Bytes that differ along the file, so that a digest of the wrong bytes shows.
  static void WriteFile(const std::string& path) {
    std::ofstream file(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (uint64_t written = 0; written < kFileBytes; written += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); i += 8) {
        const uint64_t value = (written + i) * 0x9E3779B97F4A7C15ull;
        std::memcpy(&chunk[i], &value, 8);
      }
      file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }

  velotrix::testing::ScopedTempHome home_;
  std::string bin_;
  std::string port_;
  // Declared before the hosts: they quit first.
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<HostLines> alice_;
  std::unique_ptr<HostLines> bob_;
};

void BM_MessagesDuringDigest(benchmark::State& state, const std::string& bin) {
  for (auto _ : state) {
    DigestRun run;
    if (!run.Start(bin)) {
      state.SkipWithError("velotrix-server or velotrix-host did not start");
      return;
    }
    std::mutex lock;
    std::map<std::string, Clock::time_point> sentAt;
    if (state.range(0) == 1 && run.SendFile().empty()) {
      state.SkipWithError("fsend did not start");
      return;
    }
    std::thread sender([&] {
      for (int i = 1; i <= kMessages; ++i) {
        // Appended: g++ 12 takes "d" + std::to_string(i) for an overlapping copy (-Wrestrict).
        std::string text = "d";
        text += std::to_string(i);
        {
          std::lock_guard<std::mutex> guard(lock);
          sentAt[text] = Clock::now();
        }
        run.Bob().Command("send 1001 " + text);
        std::this_thread::sleep_for(kMessageGapMs);
      }
    });
    std::vector<double> waitsMs;
    while (static_cast<int>(waitsMs.size()) < kMessages) {
      // One line shows every message of the contact not shown yet: "... from=1002 \"d3\", \"d4\"".
      const std::optional<std::string> line = run.Alice().WaitFor("UICODE_NEW_MESSAGE from=1002");
      if (!line) break;
      const auto now = Clock::now();
      std::lock_guard<std::mutex> guard(lock);
      size_t open = line->find('"');
      while (open != std::string::npos) {
        const size_t close = line->find('"', open + 1);
        if (close == std::string::npos) break;
        auto sent = sentAt.find(line->substr(open + 1, close - open - 1));
        if (sent != sentAt.end()) waitsMs.push_back(Millis(now - sent->second));
        open = line->find('"', close + 1);
      }
    }
    sender.join();
    run.Bob().Drain();
    if (static_cast<int>(waitsMs.size()) < kMessages) {
      const std::string error = "not every message was shown: " + std::to_string(waitsMs.size()) +
                                "; Alice: " + run.Alice().Tail() + "; Bob: " + run.Bob().Tail();
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["shown_p50_ms"] = Percentile(waitsMs, 0.50);
    state.counters["shown_p99_ms"] = Percentile(waitsMs, 0.99);
    state.counters["shown_max_ms"] = Percentile(waitsMs, 1.0);
    if (state.range(0) == 1) run.Alice().Command("fcancel up 1002");
  }
  state.counters["load1"] = LoadAverage();
}

void BM_LogoutDuringDigest(benchmark::State& state, const std::string& bin) {
  for (auto _ : state) {
    DigestRun run;
    if (!run.Start(bin)) {
      state.SkipWithError("velotrix-server or velotrix-host did not start");
      return;
    }
    const std::string channel = run.SendFile();
    if (channel.empty()) {
      state.SkipWithError("fsend did not start");
      return;
    }
    std::this_thread::sleep_for(kLogoutAfterMs);
    const auto start = Clock::now();
    run.Alice().Command("logout");
    const bool done = run.Alice().WaitFor("UICODE_LOGOUT_DONE").has_value();
    state.counters["logout_s"] = done ? Seconds(Clock::now() - start) : -1;
    state.counters["cut_told"] = run.Alice().Saw("error: fsend: the upload of channel " + channel +
                                                 " to 1002 failed: the session ended");
    run.Alice().Command("login alice pw1");
    state.counters["login_again"] =
        run.Alice().WaitFor("UICODE_LOGIN_STATE ", milliseconds(30000)).value_or("") ==
        "UICODE_LOGIN_STATE logged in";
  }
  state.counters["load1"] = LoadAverage();
}

void BM_QuitDuringDigest(benchmark::State& state, const std::string& bin) {
  for (auto _ : state) {
    DigestRun run;
    if (!run.Start(bin)) {
      state.SkipWithError("velotrix-server or velotrix-host did not start");
      return;
    }
    const std::string channel = run.SendFile();
    if (channel.empty()) {
      state.SkipWithError("fsend did not start");
      return;
    }
    std::this_thread::sleep_for(kLogoutAfterMs);
    const auto start = Clock::now();
    state.counters["exit_status"] = run.Alice().Quit();
    state.counters["quit_s"] = Seconds(Clock::now() - start);
    state.counters["cut_told"] = run.Alice().Saw("error: fsend: the upload of channel " + channel +
                                                 " to 1002 failed: the session ended");
  }
  state.counters["load1"] = LoadAverage();
}

void BM_DigestSent(benchmark::State& state, const std::string& bin) {
  for (auto _ : state) {
    DigestRun run;
    if (!run.Start(bin)) {
      state.SkipWithError("velotrix-server or velotrix-host did not start");
      return;
    }
    const std::string expected = run.Md5sum();
    const auto start = Clock::now();
    if (run.SendFile().empty()) {
      state.SkipWithError("fsend did not start");
      return;
    }
    std::string recorded;
    while (recorded.empty() && Clock::now() - start < kWait) {
      std::this_thread::sleep_for(milliseconds(10));
      recorded = run.RecordedMd5();
    }
    state.counters["digest_s"] = recorded.empty() ? -1 : Seconds(Clock::now() - start);
    state.counters["digest_ok"] = !expected.empty() && recorded == expected;
    // The upload is not what is measured.
    run.Alice().Command("fcancel up 1002");
  }
  state.counters["load1"] = LoadAverage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> builds = {
      {"after", velotrix::bench::BuildBinDir()}};
  if (const char* before = std::getenv("VELOTRIX_BENCH_BIN_BEFORE");
      before != nullptr && *before != '\0') {
    builds.insert(builds.begin(), {"before", std::string(before) + "/"});
  }
  const std::pair<const char*, void (*)(benchmark::State&, const std::string&)> kBenchmarks[] = {
      {"BM_MessagesDuringDigest/", BM_MessagesDuringDigest},
      {"BM_LogoutDuringDigest/", BM_LogoutDuringDigest},
      {"BM_QuitDuringDigest/", BM_QuitDuringDigest},
      {"BM_DigestSent/", BM_DigestSent},
  };
  for (const auto& [benchmarkName, function] : kBenchmarks) {
    for (const auto& [name, bin] : builds) {
      benchmark::internal::Benchmark* registered =
          benchmark::RegisterBenchmark((benchmarkName + name).c_str(), function, bin);
      if (function == BM_MessagesDuringDigest) registered->Arg(0)->Arg(1);
      registered->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    }
  }
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
