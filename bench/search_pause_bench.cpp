// What a velotrix-host shows while it searches a large history. Bob's host first takes a history
// of N chat messages from Alice ("b1" .. "bN", sent as a burst through velotrix-server by a plain
// wire client, burst_sender.h), shown and stored; then Alice sends another burst and, once its
// first message is shown, Bob types "search 1001 b", which every message matches (the search
// counts and pages the whole history), and "contacts" every 50 ms until the search's count line
// comes. A burst of 1 leaves only the typed lines to show during the search. One iteration is one
// search into a fresh Bob. Counters:
//   pause_max_ms: the longest gap between two lines Bob printed from the search's echo to its
//     count line, by the times printed on the lines (whole milliseconds); the goal is 100 ms
//   search_s: seconds from the search's echo to its count line (the host's times)
//   shown_during: burst messages shown in that time; typed_during: "contacts" echoed in it
//   history: messages stored before the search; load1: the machine's load average
// BM_SearchDuringBurst/after/N/B runs the processes of this build, BM_SearchDuringBurst/before/N/B
// those of the folder VELOTRIX_BENCH_BIN_BEFORE names (another build's bin/, e.g. the old main's),
// when set: one run puts the two side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "burst_sender.h"
#include "host_bench_support.h"
#include "litesql/testing/outside_connection.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"
#include "uplinker/wire/c2s_frame.h"

namespace {

using std::chrono::milliseconds;
using velotrix::FrameKey;
using velotrix::bench::BurstNumbersOf;
using velotrix::bench::HostLineDayMillis;
using velotrix::bench::HostLineText;
using velotrix::bench::LoadAverage;
using velotrix::bench::WireSender;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kWait{30000};
// A history or a search that does not end within this is given up.
constexpr std::chrono::seconds kRunLimit{600};
constexpr milliseconds kTypeEvery{50};
constexpr long kDayMillis = 86400000;

// Bob's MsgDB.db under `folder`; empty while there is none.
std::string MsgDbIn(const std::string& folder) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename() == "MsgDB.db") return it->path();
  }
  return {};
}

// The server and Bob's host, logged in, and Alice's wire client, logged in.
struct Pair {
  velotrix::testing::ScopedTempHome home;
  std::unique_ptr<ChildProcess> server;
  std::unique_ptr<ChildProcess> bob;
  std::unique_ptr<WireSender> alice;
  ~Pair() {
    alice.reset();
    if (bob != nullptr) {
      bob->Write("quit\n");
      bob->Finish(kWait);
    }
  }
};

// Empty, with the reason given to `state`, when a program did not start or a login failed.
std::unique_ptr<Pair> StartPair(benchmark::State& state, const std::string& bin,
                                const FrameKey& key) {
  auto pair = std::make_unique<Pair>();
  const std::optional<std::string> port =
      velotrix::bench::StartSeededServer(bin, pair->home, kWait, &pair->server);
  auto bob =
      port ? velotrix::bench::StartHost(bin, pair->home.Join("bob"), *port)
           : velotrix::Result<std::unique_ptr<ChildProcess>>(velotrix::Status::Error("no server"));
  if (!bob.ok()) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return nullptr;
  }
  pair->bob = std::move(*bob);
  pair->bob->Write("login bob pw2\n");
  if (!velotrix::bench::WaitForHostLine(*pair->bob, "UICODE_LOGIN_STATE logged in", kWait)) {
    state.SkipWithError("Bob's login did not complete");
    return nullptr;
  }
  pair->alice = std::make_unique<WireSender>(static_cast<uint16_t>(std::stoi(*port)), key);
  if (!pair->alice->LogIn("alice", "pw1")) {
    state.SkipWithError("Alice's login refused");
    return nullptr;
  }
  return pair;
}

// Marks the messages "b<n>" of a line that `seen` lists from `first` on; the number newly seen.
long MarkShown(const std::string& line, long first, std::vector<bool>* seen) {
  long marked = 0;
  for (long n : BurstNumbersOf(line)) {
    if (n < first || n - first >= static_cast<long>(seen->size())) continue;
    if ((*seen)[static_cast<size_t>(n - first)]) continue;
    (*seen)[static_cast<size_t>(n - first)] = true;
    ++marked;
  }
  return marked;
}

// Reads Bob's lines until every message of `seen` (from "b<first>" on) was shown; false at the
// limit.
bool ShowsAll(ChildProcess& bob, long first, std::vector<bool>* seen) {
  long shown = static_cast<long>(std::count(seen->begin(), seen->end(), true));
  const auto deadline = Clock::now() + kRunLimit;
  while (shown < static_cast<long>(seen->size()) && Clock::now() < deadline) {
    const std::optional<std::string> line = bob.ReadLine(milliseconds(1000));
    if (line) shown += MarkShown(*line, first, seen);
  }
  return shown == static_cast<long>(seen->size());
}

// Waits until Bob's MsgDB.db holds `count` chat messages; false at the limit.
bool StoresAll(const std::string& folder, long count) {
  std::unique_ptr<litesql::testing::StoreReader> reader;
  const auto deadline = Clock::now() + kRunLimit;
  while (Clock::now() < deadline) {
    if (reader == nullptr) {
      const std::string file = MsgDbIn(folder);
      if (!file.empty()) {
        reader =
            std::make_unique<litesql::testing::StoreReader>(file, "SELECT count(*) FROM ChatMsg_");
      }
    }
    if (reader != nullptr && reader->Read() >= count) return true;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return false;
}

void BM_SearchDuringBurst(benchmark::State& state, std::string bin) {
  const long history = state.range(0);
  const long burst = state.range(1);
  velotrix::Result<FrameKey> key = FrameKey::FromSettings();
  if (!key.ok()) {
    state.SkipWithError("no frame key in velotrix.conf");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Pair> pair = StartPair(state, bin, *key);
    if (pair == nullptr) return;
    ChildProcess& bob = *pair->bob;
    std::thread historySender([&] { pair->alice->SendBurst(1001, 1002, 1, history); });
    std::vector<bool> historySeen(static_cast<size_t>(history), false);
    const bool shownHistory = ShowsAll(bob, 1, &historySeen);
    historySender.join();
    if (!shownHistory || !StoresAll(pair->home.Join("bob"), history)) {
      state.SkipWithError("the history was not shown and stored in time");
      return;
    }
    const double loadBefore = LoadAverage();
    state.ResumeTiming();

    std::thread burstSender(
        [&] { pair->alice->SendBurst(1001, 1002, history + 1, history + burst); });
    std::vector<bool> seen(static_cast<size_t>(burst), false);
    long shownDuring = 0;
    long typedDuring = 0;
    bool searchTyped = false;
    long echoMillis = -1;  // the host's time on the search's echo
    long lastMillis = -1;  // the host's time on the last line since
    long pauseMaxMs = 0;
    long searchMs = -1;
    auto nextType = Clock::now();
    const auto deadline = Clock::now() + kRunLimit;
    while (searchMs < 0 && Clock::now() < deadline) {
      if (echoMillis >= 0 && Clock::now() >= nextType) {
        bob.Write("contacts\n");
        nextType = Clock::now() + kTypeEvery;
      }
      const std::optional<std::string> line = bob.ReadLine(milliseconds(5));
      if (!line) continue;
      const std::string text = HostLineText(*line);
      const long fromBurst = MarkShown(text, history + 1, &seen);
      if (!searchTyped && fromBurst > 0) {
        // The burst is under way: the search begins in the middle of it.
        bob.Write("search 1001 b\n");
        searchTyped = true;
        continue;
      }
      if (echoMillis < 0) {
        if (text == "> search 1001 b") echoMillis = lastMillis = HostLineDayMillis(*line);
        continue;
      }
      const long printed = HostLineDayMillis(*line);
      if (printed < 0) continue;
      // Across midnight the day's milliseconds start again.
      pauseMaxMs = std::max(pauseMaxMs, (printed - lastMillis + kDayMillis) % kDayMillis);
      lastMillis = printed;
      shownDuring += fromBurst;
      if (text == "> contacts") ++typedDuring;
      if (text.rfind("  (", 0) == 0) searchMs = (printed - echoMillis + kDayMillis) % kDayMillis;
    }
    state.PauseTiming();
    // The rest of the burst, so that Bob ends with nothing waiting.
    const bool shownRest = ShowsAll(bob, history + 1, &seen);
    burstSender.join();
    state.counters["pause_max_ms"] = static_cast<double>(pauseMaxMs);
    state.counters["search_s"] = static_cast<double>(searchMs) / 1000;
    state.counters["shown_during"] = static_cast<double>(shownDuring);
    state.counters["typed_during"] = static_cast<double>(typedDuring);
    state.counters["history"] = static_cast<double>(history);
    state.counters["load1"] = (loadBefore + LoadAverage()) / 2;
    if (searchMs < 0 || !shownRest) state.SkipWithError("the search or the burst did not end");
    pair.reset();
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The sender's frame key and Bob's files come from the deployment's settings.
  setenv("VELOTRIX_CONF", VELOTRIX_SOURCE_DIR "/velotrix.conf", 0);
  std::vector<std::pair<std::string, std::string>> builds = {
      {"after", velotrix::bench::BuildBinDir()}};
  if (const char* before = std::getenv("VELOTRIX_BENCH_BIN_BEFORE");
      before != nullptr && *before != '\0') {
    builds.insert(builds.begin(), {"before", std::string(before) + "/"});
  }
  for (const auto& [name, bin] : builds) {
    benchmark::RegisterBenchmark(("BM_SearchDuringBurst/" + name).c_str(), BM_SearchDuringBurst,
                                 bin)
        ->Args({velotrix::bench::FullOrShort(200000, 4000),
                velotrix::bench::FullOrShort(100000, 4000)})
        ->Args({velotrix::bench::FullOrShort(200000, 4000), 1})
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
