// Chat between two velotrix-host processes through velotrix-server on loopback: the whole client on
// both sides (Switch, server connection, caches, databases).
//   BM_TcpPingPong: the floor: 64 bytes to an echoing thread and back over a plain loopback TCP
//     connection. Counters: median and 99th-percentile milliseconds.
//   BM_ChatRoundTrip: Alice sends a message to Bob, who is busy and answers automatically; one
//     iteration is the time from writing Alice's command to reading the reply on her output.
//     Counters: median and 99th-percentile milliseconds, the medians of the first and the last
//     hundred, and the CPU milliseconds both hosts spent per round trip.
//   BM_ChatThroughput: Alice sends a burst of 100 messages to Bob (online: no answer); one
//     iteration ends when Bob has shown all of them (a line may show several). Counter: messages
//     per second. Each text is new to the pair, also across repetitions.
//   BM_ChatBurst: one burst of VELOTRIX_BURST_MESSAGES (100,000) messages from Alice to a fresh
//     Bob, who takes his unread messages as each arrives, as the demo's host does; it stops early
//     after VELOTRIX_BURST_LIMIT_S (3,600) seconds. Counters: the messages shown; the rate over
//     the whole burst and over its first and last 10,000 (or tenth); Bob's and Alice's CPU per
//     message over the first and the last 10,000 (when it ran to its end) and over all; both
//     hosts' RSS after it; the shown ones that were doubled or out of order; and from Bob's
//     MsgDB.db afterwards how many are stored once, more than once, or not at all, and how many
//     were stored after one sent later.
// The two processes are those of VELOTRIX_BENCH_BIN when set (a folder holding velotrix-server and
// velotrix-host, e.g. another build's bin/), else of this build: one bench binary runs the old and
// the new code side by side.
#define SQLITE_HAS_CODEC 1
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlcipher/sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "host_bench_support.h"
#include "litesql/sqlite3_backend.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"

namespace {

using std::chrono::milliseconds;
using velotrix::bench::CpuSecondsOfStat;
using velotrix::bench::EnvNumber;
using velotrix::bench::HostBinDir;
using velotrix::bench::HostLineText;
using velotrix::bench::ReadAll;
using velotrix::bench::StartLoggedInPair;
using velotrix::bench::StatusNumber;
using velotrix::bench::WaitForHostLine;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kWait{30000};
constexpr int kBurst = 100;

// CPU seconds (user and system) and resident kilobytes of a process, from /proc.
struct ProcessUse {
  double cpuSeconds = 0;
  long rssKb = 0;
};

ProcessUse UseOf(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  return {.cpuSeconds = CpuSecondsOfStat(ReadAll(folder + "/stat")).value_or(0),
          .rssKb = StatusNumber(ReadAll(folder + "/status"), "VmRSS:")};
}

// Reads until a line whose text starts with `prefix`; false after kWait.
bool WaitFor(ChildProcess& process, const std::string& prefix) {
  return WaitForHostLine(process, prefix, kWait);
}

// Reads the lines already there and drops them. A host whose output nobody reads stops at its
// next line once the pipe is full (64 KiB: some 800 messages sent or shown), and so do its sends.
void DropWaitingLines(ChildProcess& process) {
  while (process.ReadLine(milliseconds(0))) {
  }
}

class ChatPair {
 public:
  // The pair of the round trips and the short bursts, started once. Null when a process cannot
  // be started or a login does not complete. The processes end with the program (the hosts quit,
  // the server is stopped).
  static ChatPair* Get() {
    static std::unique_ptr<ChatPair> pair = Start();
    return pair.get();
  }
  // A pair of its own, with empty histories.
  static std::unique_ptr<ChatPair> Start() {
    auto pair = std::make_unique<ChatPair>();
    if (!pair->Launch()) return nullptr;
    return pair;
  }
  ~ChatPair() {
    for (ChildProcess* host : {processes_.alice.get(), processes_.bob.get()}) {
      if (host == nullptr) continue;
      host->Write("quit\n");
      host->Finish(kWait);
    }
  }

  ChildProcess& Alice() { return *processes_.alice; }
  ChildProcess& Bob() { return *processes_.bob; }
  pid_t AlicePid() const { return processes_.alicePid; }
  pid_t BobPid() const { return processes_.bobPid; }
  std::string BobHome() { return home_.Join("bob"); }
  // The first of `count` numbers of burst texts ("t<n>") that were never given out: the pair
  // outlives a benchmark's repetitions, and a text a repetition waits for was never sent before.
  int TakeTextNumbers(int count) {
    const int first = textsTaken_ + 1;
    textsTaken_ += count;
    return first;
  }

 private:
  bool Launch() { return StartLoggedInPair(HostBinDir(), home_, kWait, &processes_); }

  velotrix::testing::ScopedTempHome home_;
  velotrix::bench::LoggedInPair processes_;
  int textsTaken_ = 0;
};

double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t index = std::min(samples.size() - 1, static_cast<size_t>(fraction * samples.size()));
  return samples[index];
}

void BM_TcpPingPong(benchmark::State& state) {
  constexpr size_t kBytes = 64;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  const int on = 1;
  auto exchange = [](int socket, char* buffer, bool writeFirst) {
    auto all = [&](bool write) {
      for (size_t done = 0; done < kBytes;) {
        const ssize_t n = write ? ::write(socket, buffer + done, kBytes - done)
                                : ::read(socket, buffer + done, kBytes - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    };
    return writeFirst ? all(true) && all(false) : all(false) && all(true);
  };
  std::thread echo([&] {
    const int peer = ::accept(listener, nullptr, nullptr);
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    char buffer[kBytes];
    while (exchange(peer, buffer, false)) {
    }
    ::close(peer);
  });
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  char buffer[kBytes] = {};
  std::vector<double> samplesMs;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!exchange(client, buffer, true)) {
      state.SkipWithError("the echo ended");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samplesMs.push_back(seconds * 1000);
  }
  ::close(client);
  echo.join();
  ::close(listener);
  state.counters["median_ms"] = Percentile(samplesMs, 0.5);
  state.counters["p99_ms"] = Percentile(samplesMs, 0.99);
}
BENCHMARK(BM_TcpPingPong)
    ->UseManualTime()
    ->Iterations(velotrix::bench::FullOrShort(1000, 50))
    ->Unit(benchmark::kMillisecond);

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
  const double cpuBefore = UseOf(pair->AlicePid()).cpuSeconds + UseOf(pair->BobPid()).cpuSeconds;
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
    // Bob shows each ping; past the timed part.
    DropWaitingLines(pair->Bob());
  }
  state.counters["median_ms"] = Percentile(samplesMs, 0.5);
  state.counters["p99_ms"] = Percentile(samplesMs, 0.99);
  const double cpuAfter = UseOf(pair->AlicePid()).cpuSeconds + UseOf(pair->BobPid()).cpuSeconds;
  if (round > 0) state.counters["hosts_cpu_ms"] = (cpuAfter - cpuBefore) * 1000 / round;
  // The replies pile up in Alice's history: the first and the last hundred show what that costs.
  if (samplesMs.size() >= 200) {
    state.counters["median_first100_ms"] =
        Percentile(std::vector<double>(samplesMs.begin(), samplesMs.begin() + 100), 0.5);
    state.counters["median_last100_ms"] =
        Percentile(std::vector<double>(samplesMs.end() - 100, samplesMs.end()), 0.5);
  }
  pair->Bob().Write("status 1\n");
  WaitFor(pair->Bob(), "UICODE_OWN_INFO_CHANGED");
}
BENCHMARK(BM_ChatRoundTrip)
    ->UseManualTime()
    ->Iterations(velotrix::bench::FullOrShort(1000, 50))
    ->Unit(benchmark::kMillisecond);

// The numbers of the texts "<letter><n>" quoted on a line: `"b1" "b2"` -> {1, 2} for 'b'.
std::vector<long> QuotedNumbersOf(const std::string& line, char letter) {
  std::vector<long> numbers;
  const std::string marker = std::string("\"") + letter;
  for (size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, at + 2)) {
    char* end = nullptr;
    const long n = std::strtol(line.c_str() + at + 2, &end, 10);
    if (end != nullptr && *end == '"') numbers.push_back(n);
  }
  return numbers;
}

std::vector<long> BurstNumbersOf(const std::string& line) { return QuotedNumbersOf(line, 'b'); }

void BM_ChatThroughput(benchmark::State& state) {
  ChatPair* pair = ChatPair::Get();
  if (pair == nullptr) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return;
  }
  int sent = 0;
  for (auto _ : state) {
    std::string burst;
    const int first = pair->TakeTextNumbers(kBurst);
    for (int i = 0; i < kBurst; ++i) {
      burst += "send 1002 t";
      burst += std::to_string(first + i);
      burst += '\n';
    }
    sent += kBurst;
    pair->Alice().Write(burst);
    // One line may show several messages: the burst is in once each of its texts was shown.
    std::vector<bool> shown(kBurst, false);
    int count = 0;
    const auto deadline = Clock::now() + kWait;
    while (count < kBurst) {
      // Alice echoes each command and tells each change of her recent contacts.
      DropWaitingLines(pair->Alice());
      std::optional<std::string> line = pair->Bob().ReadLine(milliseconds(20));
      if (Clock::now() > deadline) {
        state.SkipWithError("a message did not arrive");
        return;
      }
      if (!line) continue;
      if (HostLineText(*line).rfind("UICODE_NEW_MESSAGE from=1001", 0) != 0) continue;
      for (long n : QuotedNumbersOf(*line, 't')) {
        if (n < first || n >= first + kBurst || shown[static_cast<size_t>(n - first)]) continue;
        shown[static_cast<size_t>(n - first)] = true;
        ++count;
      }
    }
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChatThroughput)
    ->Iterations(velotrix::bench::FullOrShort(5, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the burst's receiver showed: each message once and in sending order, or not.
struct ShownTally {
  long shown = 0;       // texts shown, doubles included
  long doubled = 0;     // shown again
  long outOfOrder = 0;  // shown before one sent earlier
  long next = 1;        // the number expected next
  std::vector<bool> seen;

  explicit ShownTally(long total) : seen(static_cast<size_t>(total) + 1, false) {}
  void Add(long n) {
    ++shown;
    if (n < 1 || n >= static_cast<long>(seen.size())) return;
    if (seen[static_cast<size_t>(n)]) {
      ++doubled;
      return;
    }
    seen[static_cast<size_t>(n)] = true;
    if (n != next) ++outOfOrder;
    next = n + 1;
  }
  long Distinct() const { return shown - doubled; }
};

// Alice's messages as Bob's MsgDB.db holds them, in the order they were stored: how often each
// is there, and how many were stored after one sent later.
struct StoredTally {
  long once = 0;
  long twice = 0;  // stored more than once
  long missing = 0;
  long outOfOrder = 0;
};

std::optional<StoredTally> ReadStored(const std::string& home, long total) {
  std::string file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    if (entry.path().filename() == "MsgDB.db") file = entry.path();
  }
  sqlite3* db = nullptr;
  if (file.empty() ||
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  const std::string key = litesql::DatabaseKey();
  sqlite3_key(db, key.data(), static_cast<int>(key.size()));
  for (const char* pragma : litesql::kCipherPragmas) {
    sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT msg_ FROM ChatMsg_ WHERE fromuid_='1001' ORDER BY id_", -1,
                         &rows, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  std::vector<int> copies(static_cast<size_t>(total) + 1, 0);
  StoredTally tally;
  long last = 0;
  while (sqlite3_step(rows) == SQLITE_ROW) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
    if (text == nullptr || text[0] != 'b') continue;
    const long n = std::strtol(text + 1, nullptr, 10);
    if (n < 1 || n > total) continue;
    if (n < last) ++tally.outOfOrder;
    last = n;
    ++copies[static_cast<size_t>(n)];
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  for (long n = 1; n <= total; ++n) {
    const int c = copies[static_cast<size_t>(n)];
    if (c == 0) ++tally.missing;
    if (c == 1) ++tally.once;
    if (c > 1) ++tally.twice;
  }
  return tally;
}

void BM_ChatBurst(benchmark::State& state) {
  const long total =
      EnvNumber("VELOTRIX_BURST_MESSAGES", velotrix::bench::FullOrShort(100000, 2000));
  const auto limit = std::chrono::seconds(EnvNumber("VELOTRIX_BURST_LIMIT_S", 3600));
  const long window = std::min<long>(10000, std::max<long>(1, total / 10));
  std::unique_ptr<ChatPair> pair = ChatPair::Start();
  if (pair == nullptr || pair->AlicePid() == 0 || pair->BobPid() == 0) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return;
  }
  // Use at the marks: before the burst, after the first window, before the last, after it.
  struct Mark {
    Clock::time_point time;
    ProcessUse alice;
    ProcessUse bob;
  };
  auto markNow = [&] { return Mark{Clock::now(), UseOf(pair->AlicePid()), UseOf(pair->BobPid())}; };
  ShownTally tally(total);
  std::vector<Mark> marks;
  for (auto _ : state) {
    marks.push_back(markNow());
    const auto deadline = Clock::now() + limit;
    long written = 0;
    while (tally.Distinct() < total && Clock::now() < deadline) {
      if (written < total) {
        std::string chunk;
        for (int i = 0; i < 500 && written < total; ++i) {
          chunk += "send 1002 b" + std::to_string(++written) + "\n";
        }
        pair->Alice().Write(chunk);
      }
      // Alice's echo of her commands is read too, so that her output never fills.
      while (pair->Alice().ReadLine(milliseconds(0))) {
      }
      // Bob's lines for a slice of time; while commands are still to be written, only those
      // already there.
      const milliseconds wait(written < total ? 0 : 20);
      const auto sliceEnd = Clock::now() + milliseconds(20);
      while (Clock::now() < sliceEnd) {
        std::optional<std::string> line = pair->Bob().ReadLine(wait);
        if (!line) break;
        if (HostLineText(*line).rfind("UICODE_NEW_MESSAGE from=1001", 0) != 0) continue;
        const long before = tally.Distinct();
        for (long n : BurstNumbersOf(*line)) tally.Add(n);
        if (before < window && tally.Distinct() >= window) marks.push_back(markNow());
        if (before < total - window && tally.Distinct() >= total - window) {
          marks.push_back(markNow());
        }
      }
    }
    marks.push_back(markNow());
  }
  const Mark& first = marks.front();
  const Mark& last = marks.back();
  const double seconds = std::chrono::duration<double>(last.time - first.time).count();
  state.counters["messages"] = static_cast<double>(tally.Distinct());
  state.counters["messages_per_s"] = seconds > 0 ? tally.Distinct() / seconds : 0;
  state.counters["shown_twice"] = static_cast<double>(tally.doubled);
  state.counters["out_of_order"] = static_cast<double>(tally.outOfOrder);
  if (tally.Distinct() == total && marks.size() == 4) {
    auto perMessageUs = [&](const Mark& from, const Mark& to, bool bob) {
      const ProcessUse& a = bob ? from.bob : from.alice;
      const ProcessUse& b = bob ? to.bob : to.alice;
      return (b.cpuSeconds - a.cpuSeconds) * 1e6 / static_cast<double>(window);
    };
    state.counters["bob_cpu_us_first"] = perMessageUs(marks[0], marks[1], true);
    state.counters["bob_cpu_us_last"] = perMessageUs(marks[2], marks[3], true);
    state.counters["alice_cpu_us_first"] = perMessageUs(marks[0], marks[1], false);
    state.counters["alice_cpu_us_last"] = perMessageUs(marks[2], marks[3], false);
    state.counters["last_window_per_s"] =
        window / std::chrono::duration<double>(marks[3].time - marks[2].time).count();
  }
  if (marks.size() >= 3) {
    state.counters["first_window_per_s"] =
        window / std::chrono::duration<double>(marks[1].time - marks[0].time).count();
  }
  // Over the whole burst, also when it stopped early.
  if (tally.Distinct() > 0) {
    state.counters["bob_cpu_us_all"] =
        (last.bob.cpuSeconds - first.bob.cpuSeconds) * 1e6 / static_cast<double>(tally.Distinct());
    state.counters["alice_cpu_us_all"] = (last.alice.cpuSeconds - first.alice.cpuSeconds) * 1e6 /
                                         static_cast<double>(tally.Distinct());
  }
  state.counters["bob_rss_mb"] = static_cast<double>(last.bob.rssKb) / 1024.0;
  state.counters["alice_rss_mb"] = static_cast<double>(last.alice.rssKb) / 1024.0;
  if (tally.Distinct() < total) return;  // stopped early: the rest is still on its way
  // The writer threads store behind: the file is read again until nothing more arrives.
  std::optional<StoredTally> stored = ReadStored(pair->BobHome(), total);
  for (int retry = 0; retry < 60 && stored && stored->missing > 0; ++retry) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::optional<StoredTally> again = ReadStored(pair->BobHome(), total);
    if (!again || again->missing == stored->missing) break;
    stored = again;
  }
  if (stored) {
    state.counters["stored_once"] = static_cast<double>(stored->once);
    state.counters["stored_twice"] = static_cast<double>(stored->twice);
    state.counters["stored_missing"] = static_cast<double>(stored->missing);
    state.counters["stored_out_of_order"] = static_cast<double>(stored->outOfOrder);
  }
}
BENCHMARK(BM_ChatBurst)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The bench reads Bob's files with the deployment's pass phrase.
  setenv("VELOTRIX_CONF", VELOTRIX_SOURCE_DIR "/velotrix.conf", 0);
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
