// Chat between two velotrix-host processes through velotrix-server on loopback: the whole client on
// both sides (Switch, server connection, caches, databases), started once for all iterations.
//   BM_ChatRoundTrip: Alice sends a message to Bob, who is busy and answers automatically; one
//     iteration is the time from writing Alice's command to reading the reply on her output.
//     Counters: median and 99th-percentile milliseconds.
//   BM_ChatThroughput: Alice sends a burst of messages to Bob (online: no answer); one iteration
//     ends when Bob has shown all of them. Counter: messages per second.
// Each message waits for polling passes of 10 ms on its way: the hubs of both hosts (one element
// per pass, a pass per 10 ms), the send-queue workers of both connections (10 ms sleeps when idle)
// and the host's poll of its result queue; the counters are read against these.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"

namespace {

using std::chrono::milliseconds;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kWait{30000};
constexpr int kBurst = 100;

constexpr char kSeed[] = R"(user id=1001 name=alice password=pw1
user id=1002 name=bob password=pw2
contact owner=1001 user=1002 group=0
contact owner=1002 user=1001 group=0
)";

// The text of a host's line after its time ("HH:MM:SS.mmm ").
std::string TextOf(const std::string& line) { return line.size() > 13 ? line.substr(13) : line; }

// Reads until a line whose text starts with `prefix`; false after kWait.
bool WaitFor(ChildProcess& process, const std::string& prefix) {
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    std::optional<std::string> line = process.ReadLine(kWait);
    if (!line) return false;
    if (TextOf(*line).rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class ChatPair {
 public:
  // Null when a process cannot be started or a login does not complete. The processes end with
  // the program (the hosts quit, the server is stopped).
  static ChatPair* Get() {
    static std::unique_ptr<ChatPair> pair = Start();
    return pair.get();
  }
  ~ChatPair() {
    for (ChildProcess* host : {alice_.get(), bob_.get()}) {
      if (host == nullptr) continue;
      host->Write("quit\n");
      host->Finish(kWait);
    }
  }

  ChildProcess& Alice() { return *alice_; }
  ChildProcess& Bob() { return *bob_; }

 private:
  static std::unique_ptr<ChatPair> Start() {
    auto pair = std::make_unique<ChatPair>();
    if (!pair->Launch()) return nullptr;
    return pair;
  }

  bool Launch() {
    const std::string bin = std::string(VELOTRIX_BUILD_DIR) + "/bin/";
    const std::string seedPath = home_.Join("seed.txt");
    std::ofstream(seedPath) << kSeed;
    auto server = ChildProcess::Start({bin + "velotrix-server", "--seed", seedPath},
                                      {.pipeInput = true, .pipeOutput = true});
    if (!server.ok()) return false;
    server_ = std::move(*server);
    std::optional<std::string> listening = server_->WaitForLine("listening on", kWait);
    if (!listening) return false;
    const std::string port = listening->substr(listening->rfind(':') + 1);
    for (const char* name : {"alice", "bob"}) {
      const std::string home = home_.Join(name);
      auto host = ChildProcess::Start(
          {bin + "velotrix-host", "--home", home, "--server", "127.0.0.1:" + port},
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

double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t index = std::min(samples.size() - 1, static_cast<size_t>(fraction * samples.size()));
  return samples[index];
}

void BM_ChatRoundTrip(benchmark::State& state) {
  ChatPair* pair = ChatPair::Get();
  if (pair == nullptr) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return;
  }
  pair->Bob().Write("status 3\n");
  if (!WaitFor(pair->Bob(), "UICODE_OWN_INFO_CHANGED")) {
    state.SkipWithError("Bob did not become busy");
    return;
  }
  std::vector<double> samplesMs;
  int round = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    pair->Alice().Write("send 1002 ping " + std::to_string(++round) + "\n");
    if (!WaitFor(pair->Alice(), "UICODE_NEW_MESSAGE from=1002")) {
      state.SkipWithError("no automatic reply");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samplesMs.push_back(seconds * 1000);
  }
  state.counters["median_ms"] = Percentile(samplesMs, 0.5);
  state.counters["p99_ms"] = Percentile(samplesMs, 0.99);
  pair->Bob().Write("status 1\n");
  WaitFor(pair->Bob(), "UICODE_OWN_INFO_CHANGED");
}
BENCHMARK(BM_ChatRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ChatThroughput(benchmark::State& state) {
  ChatPair* pair = ChatPair::Get();
  if (pair == nullptr) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return;
  }
  int sent = 0;
  for (auto _ : state) {
    std::string burst;
    for (int i = 0; i < kBurst; ++i) burst += "send 1002 burst " + std::to_string(++sent) + "\n";
    pair->Alice().Write(burst);
    for (int i = 0; i < kBurst; ++i) {
      if (!WaitFor(pair->Bob(), "UICODE_NEW_MESSAGE from=1001")) {
        state.SkipWithError("a message did not arrive");
        return;
      }
    }
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChatThroughput)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
