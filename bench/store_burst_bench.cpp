// A burst of chat messages from an independent sender into a velotrix-host, and whether the store
// keeps up with what the host shows. The sender is a plain client of the wire protocol in this
// program (burst_sender.h), logged in as Alice, who writes her messages "b1" .. "bN" to Bob as
// fast as the server reads them; Bob is a velotrix-host that takes his unread messages as each
// arrives. One iteration is one burst into a fresh Bob.
// Counters:
//   shown_per_s, stored_per_s: messages over the seconds from the first message sent until Bob
//     showed / stored the last one (stored: Bob's MsgDB.db read every 100 ms, by its highest row
//     id)
//   max_waiting: the most messages shown but not yet stored at one reading (the store's backlog)
//   rss_peak_mb: Bob's peak resident size (VmHWM, login included); rss_end_mb: his resident size
//     2 s after the last message was stored (the writer's idle edge gives free memory back)
//   shown, stored: distinct messages shown, rows stored; load1: the machine's load average
// BM_TypedLineDuringBurst/N types "contacts" into Bob's host while a burst of N comes, one line
// at a time, 50 ms after the echo of the one before; a line's wait is the time from its writing
// until its echo ("> contacts") is read back (wait_*), and until the time the host printed on the
// echo (printed_*, whole milliseconds of the local clock: without the time this program took to
// read the lines before it):
//   typed_lines, wait_p50_ms, wait_p99_ms, wait_max_ms, printed_p50_ms, printed_p99_ms; shown,
//   load1 as above.
// BM_CatchUp/N: N messages kept by the server for Bob while he is away, fetched after his login;
//   stored_per_s, shown_per_s: messages over the seconds from the login typed until the last one
//   was stored / shown; fetch_per_s: over the seconds from the first row read stored to the last
//   (without the login); bob_cpu_ms_per_msg: Bob's CPU time (all threads) per message, from the
//   login typed until the last was stored; bob_waits_per_msg: his threads' waits (voluntary
//   context switches) per message over that time; shown, stored, load1 as above.
// BM_CallDuringLockedStore/N: a fresh Bob's MsgDB.db held write-locked by this program for
// VELOTRIX_LOCK_S seconds (60 when unset) from the first message of a burst of N; right after the
// burst is written, Alice sends Bob an audio call request and the offer of an offline file. The
// run ends once everything is shown and stored:
//   call_ms, offer_ms: from sending the call / the offer until Bob's host showed it (-1: never)
//   call_sent_s: seconds from the first message of the burst until the call left (the burst
//     written)
//   shown_locked, shown_per_s_locked: messages shown while the lock was held, and their rate
//     (over the seconds until the last was shown, when that came before the release)
//   stored_after_s: seconds from the release until all N were stored
//   shown, stored, rss_peak_mb, load1 as above.
// BM_GroupStoreBurst/N: the same burst as group messages, Alice's "b1" .. "bN" to the group
// 5001 of Alice and Bob (each with the second it was sent in as its time), stored in Bob's
// groupmsg.db: the counters of BM_StoreBurst.
// BM_StoreBurst/after/N runs the processes of this build, BM_StoreBurst/before/N those of the
// folder VELOTRIX_BENCH_BIN_BEFORE names (another build's bin/, e.g. the old main's), when set:
// one run puts the two side by side (with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true, medians of 5 taken in turns).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "burst_sender.h"
#include "host_bench_support.h"
#include "litesql/testing/outside_connection.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"
#include "uplinker/wire/c2s_frame.h"
#include "uplinker/wire/c2s_packet.h"

namespace {

using std::chrono::milliseconds;
using velotrix::FrameKey;
using velotrix::bench::BurstNumbersOf;
using velotrix::bench::HostLineDayMillis;
using velotrix::bench::LoadAverage;
using velotrix::bench::WireSender;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kWait{30000};
// A burst that does not end within this is reported as far as it came.
constexpr std::chrono::seconds kBurstLimit{600};

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The group of BM_GroupStoreBurst, with Alice and Bob its members.
constexpr uint32_t kBurstGroup = 5001;
constexpr char kBurstGroupSeed[] = "group id=5001 name=Burst creator=1001 members=1001,1002\n";

// Where a burst lands: Bob's file, the table of its messages and how his host shows them.
struct BurstStore {
  const char* file;
  const char* table;
  const char* shownPrefix;  // the start of a host line that shows them
};
constexpr BurstStore kChatStore{"MsgDB.db", "ChatMsg_", "UICODE_NEW_MESSAGE from=1001"};
constexpr BurstStore kGroupStore{"groupmsg.db", "GroupMessage_", "UICODE_GROUP_MSG group=5001"};

// Bob's MsgDB.db or groupmsg.db read-only (the writer keeps it in WAL mode, so reading holds
// nobody up): the highest row id of the messages; -1 while it cannot be read.
class StoreReader : public litesql::testing::StoreReader {
 public:
  explicit StoreReader(std::string file, const std::string& table = kChatStore.table)
      : litesql::testing::StoreReader(std::move(file),
                                      "SELECT coalesce(max(id_), 0) FROM " + table) {}
  long TopRow() { return Read(); }
};

// The burst's numbers on a line that shows group messages: `"1001: b1", "1001: b2"` -> {1, 2}.
std::vector<long> GroupBurstNumbersOf(const std::string& line) {
  constexpr std::string_view kFromAlice = "\"1001: b";
  std::vector<long> numbers;
  for (size_t at = line.find(kFromAlice); at != std::string::npos;
       at = line.find(kFromAlice, at + kFromAlice.size())) {
    char* end = nullptr;
    const long n = std::strtol(line.c_str() + at + kFromAlice.size(), &end, 10);
    if (end != nullptr && *end == '"') numbers.push_back(n);
  }
  return numbers;
}

// The server and Bob, logged in, with an empty history.
class Receiver {
 public:
  // With `seed` (records in the server's seed form) beside the two users.
  static std::unique_ptr<Receiver> Start(const std::string& bin, const std::string& seed = {}) {
    auto receiver = std::make_unique<Receiver>();
    if (!receiver->Launch(bin, seed, true)) return nullptr;
    return receiver;
  }
  // The server, with `kept` messages from Alice kept for Bob ("b1" .. "b<kept>"), and Bob's host
  // started but not logged in.
  static std::unique_ptr<Receiver> StartWithKept(const std::string& bin, long kept) {
    std::string seed;
    for (long n = 1; n <= kept; ++n) {
      seed += "offline from=1001 to=1002 text=b" + std::to_string(n) + " time=1700000000\n";
    }
    auto receiver = std::make_unique<Receiver>();
    if (!receiver->Launch(bin, seed, false)) return nullptr;
    return receiver;
  }
  ~Receiver() {
    if (bob_ != nullptr) {
      bob_->Write("quit\n");
      bob_->Finish(kWait);
    }
  }
  ChildProcess& Bob() { return *bob_; }
  pid_t BobPid() const { return bobPid_; }
  uint16_t Port() const { return port_; }
  // Bob's file of that name (MsgDB.db, groupmsg.db); empty while there is none.
  std::string DbFile(const char* name = kChatStore.file) {
    // Files come and go while the host runs: a walk that meets one going finds nothing this time.
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(home_.Join("bob"), error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().filename() == name) return it->path();
    }
    return {};
  }
  std::string MsgDbFile() { return DbFile(); }

 private:
  // `seed`: records beside the two users; none: the two users' seed alone.
  bool Launch(const std::string& bin, const std::string& seed, bool logIn) {
    std::optional<std::string> port;
    if (seed.empty()) {
      port = velotrix::bench::StartSeededServer(bin, home_, kWait, &server_);
    } else {
      const std::string seedPath = home_.Join("seed.txt");
      std::ofstream(seedPath) << velotrix::bench::kTwoUserSeed << seed;
      auto started = ChildProcess::Start({bin + "velotrix-server", "--seed", seedPath},
                                         {.pipeInput = true, .pipeOutput = true});
      if (!started.ok()) return false;
      server_ = std::move(*started);
      std::optional<std::string> listening = server_->WaitForLine("listening on", kWait);
      if (listening) port = listening->substr(listening->rfind(':') + 1);
    }
    if (!port) return false;
    port_ = static_cast<uint16_t>(std::stoi(*port));
    const std::string home = home_.Join("bob");
    auto host = velotrix::bench::StartHost(bin, home, *port);
    if (!host.ok()) return false;
    bob_ = std::move(*host);
    bobPid_ = velotrix::bench::FindHost(home);
    if (bobPid_ == 0) return false;
    if (!logIn) return true;
    bob_->Write("login bob pw2\n");
    return velotrix::bench::WaitForHostLine(*bob_, "UICODE_LOGIN_STATE logged in", kWait);
  }

  velotrix::testing::ScopedTempHome home_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> bob_;
  pid_t bobPid_ = 0;
  uint16_t port_ = 0;
};

// A field of Bob's /proc status in kilobytes ("VmRSS:", "VmHWM:").
long BobStatusKb(const Receiver& receiver, std::string_view field) {
  std::string path = "/proc/";
  path += std::to_string(receiver.BobPid());
  path += "/status";
  return velotrix::bench::StatusNumber(velotrix::bench::ReadAll(path), field);
}

// Bob's CPU seconds so far (all threads) and how often his threads waited (voluntary context
// switches: each wait for a lock, a signal or the disk ends in one).
struct ThreadUse {
  double cpuSeconds = 0;
  long waits = 0;
};
ThreadUse BobThreadUse(const Receiver& receiver) {
  ThreadUse use;
  const std::filesystem::path tasks =
      std::filesystem::path("/proc") / std::to_string(receiver.BobPid()) / "task";
  std::error_code error;
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end;
       it.increment(error)) {
    // A thread that ended between the listing and the reading counts no more.
    use.cpuSeconds +=
        velotrix::bench::CpuSecondsOfStat(velotrix::bench::ReadAll(it->path() / "stat"))
            .value_or(0);
    use.waits += velotrix::bench::StatusNumber(velotrix::bench::ReadAll(it->path() / "status"),
                                               "voluntary_ctxt_switches:");
  }
  return use;
}

// A fresh Bob (velotrix-server and his logged-in host) and Alice's wire client, logged in: the
// start of an iteration of the burst benchmarks. Empty, with the reason given to `state`, when
// either failed.
struct BurstPair {
  std::unique_ptr<Receiver> receiver;
  std::unique_ptr<WireSender> alice;
};
BurstPair StartBurstPair(benchmark::State& state, const std::string& bin, const FrameKey& key,
                         const std::string& seed = {}) {
  BurstPair pair;
  pair.receiver = Receiver::Start(bin, seed);
  if (pair.receiver == nullptr) {
    state.SkipWithError("velotrix-server or velotrix-host did not start");
    return {};
  }
  pair.alice = std::make_unique<WireSender>(pair.receiver->Port(), key);
  if (!pair.alice->LogIn("alice", "pw1")) {
    state.SkipWithError("Alice's login refused");
    return {};
  }
  return pair;
}

// One-to-one messages (`group` false) or group messages.
void BM_StoreBurst(benchmark::State& state, std::string bin, bool group) {
  const long total = state.range(0);
  const BurstStore& store = group ? kGroupStore : kChatStore;
  velotrix::Result<FrameKey> key = FrameKey::FromSettings();
  if (!key.ok()) {
    state.SkipWithError("no frame key in velotrix.conf");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    BurstPair pair = StartBurstPair(state, bin, *key, group ? kBurstGroupSeed : "");
    if (pair.alice == nullptr) return;
    std::unique_ptr<Receiver>& receiver = pair.receiver;
    WireSender& alice = *pair.alice;
    // A fresh Bob's file comes with the first message stored: read from then on.
    std::unique_ptr<StoreReader> reader;
    const double loadBefore = LoadAverage();
    state.ResumeTiming();

    const auto start = Clock::now();
    std::atomic<long> shown{0};
    std::atomic<bool> stop{false};
    std::mutex marksLock;
    std::optional<Clock::time_point> storedAt;
    long stored = 0;
    long maxWaiting = 0;
    // Reads Bob's store every 100 ms until everything is stored (or the burst is given up).
    std::thread sampler([&] {
      while (!stop.load()) {
        const long shownNow = shown.load();
        if (reader == nullptr) {
          const std::string file = receiver->DbFile(store.file);
          if (!file.empty()) reader = std::make_unique<StoreReader>(file, store.table);
        }
        const long storedNow = reader != nullptr ? std::max(0L, reader->TopRow()) : 0;
        {
          std::lock_guard<std::mutex> guard(marksLock);
          stored = storedNow;
          maxWaiting = std::max(maxWaiting, shownNow - storedNow);
          if (storedNow >= total) {
            storedAt = Clock::now();
            return;
          }
        }
        std::this_thread::sleep_for(milliseconds(100));
      }
    });
    std::thread sender([&] {
      if (group) {
        alice.SendGroupBurst(kBurstGroup, 1, total);
      } else {
        alice.SendBurst(1001, 1002, 1, total);
      }
    });

    std::vector<bool> seen(static_cast<size_t>(total) + 1, false);
    std::optional<Clock::time_point> shownAt;
    const auto deadline = start + kBurstLimit;
    while (shown.load() < total && Clock::now() < deadline) {
      std::optional<std::string> line = receiver->Bob().ReadLine(milliseconds(1000));
      if (!line) continue;
      const std::string text = velotrix::bench::HostLineText(*line);
      if (text.rfind(store.shownPrefix, 0) != 0) continue;
      long distinct = shown.load();
      for (long n : group ? GroupBurstNumbersOf(text) : BurstNumbersOf(text)) {
        if (n < 1 || n > total || seen[static_cast<size_t>(n)]) continue;
        seen[static_cast<size_t>(n)] = true;
        ++distinct;
      }
      shown = distinct;
    }
    if (shown.load() >= total) shownAt = Clock::now();
    sender.join();
    while (Clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> guard(marksLock);
        if (storedAt) break;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    stop = true;
    sampler.join();
    state.PauseTiming();
    // What Bob holds once the writer went idle and gave free memory back.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["rss_end_mb"] = static_cast<double>(BobStatusKb(*receiver, "VmRSS:")) / 1024;
    state.counters["rss_peak_mb"] = static_cast<double>(BobStatusKb(*receiver, "VmHWM:")) / 1024;
    state.counters["shown"] = static_cast<double>(shown.load());
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["max_waiting"] = static_cast<double>(maxWaiting);
    if (shownAt)
      state.counters["shown_per_s"] = static_cast<double>(total) / Seconds(*shownAt - start);
    if (storedAt) {
      state.counters["stored_per_s"] = static_cast<double>(total) / Seconds(*storedAt - start);
    }
    state.counters["load1"] = (loadBefore + LoadAverage()) / 2;
    if (!shownAt || !storedAt) state.SkipWithError("the burst did not end in time");
    // Every message shown once and stored once: no row more, none less.
    if (stored != shown.load()) state.SkipWithError("stored differs from shown");
    reader.reset();
    receiver.reset();
    state.ResumeTiming();
  }
}

// BM_CatchUp/N: N messages from Alice kept by the server for Bob; his host logs in and fetches
// them, one kept message per request, the next asked once the one before is stored.
void BM_CatchUp(benchmark::State& state, std::string bin) {
  const long total = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Receiver> receiver = Receiver::StartWithKept(bin, total);
    if (receiver == nullptr) {
      state.SkipWithError("velotrix-server or velotrix-host did not start");
      return;
    }
    const double loadBefore = LoadAverage();
    const ThreadUse useBefore = BobThreadUse(*receiver);
    state.ResumeTiming();

    const auto start = Clock::now();
    receiver->Bob().Write("login bob pw2\n");
    std::atomic<bool> stop{false};
    std::mutex marksLock;
    std::optional<Clock::time_point> firstStoredAt;
    std::optional<Clock::time_point> storedAt;
    long stored = 0;
    std::thread sampler([&] {
      std::unique_ptr<StoreReader> reader;
      while (!stop.load()) {
        if (reader == nullptr) {
          const std::string file = receiver->MsgDbFile();
          if (!file.empty()) reader = std::make_unique<StoreReader>(file);
        }
        const long storedNow = reader != nullptr ? std::max(0L, reader->TopRow()) : 0;
        {
          std::lock_guard<std::mutex> guard(marksLock);
          stored = storedNow;
          if (storedNow > 0 && !firstStoredAt) firstStoredAt = Clock::now();
          if (storedNow >= total) {
            storedAt = Clock::now();
            return;
          }
        }
        std::this_thread::sleep_for(milliseconds(100));
      }
    });
    std::vector<bool> seen(static_cast<size_t>(total) + 1, false);
    long shown = 0;
    std::optional<Clock::time_point> shownAt;
    const auto deadline = start + kBurstLimit;
    while (shown < total && Clock::now() < deadline) {
      std::optional<std::string> line = receiver->Bob().ReadLine(milliseconds(1000));
      if (!line) continue;
      if (velotrix::bench::HostLineText(*line).rfind("UICODE_NEW_MESSAGE from=1001", 0) != 0)
        continue;
      for (long n : BurstNumbersOf(*line)) {
        if (n < 1 || n > total || seen[static_cast<size_t>(n)]) continue;
        seen[static_cast<size_t>(n)] = true;
        ++shown;
      }
    }
    if (shown >= total) shownAt = Clock::now();
    while (Clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> guard(marksLock);
        if (storedAt) break;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    stop = true;
    sampler.join();
    state.PauseTiming();
    const ThreadUse useAfter = BobThreadUse(*receiver);
    state.counters["bob_cpu_ms_per_msg"] =
        (useAfter.cpuSeconds - useBefore.cpuSeconds) * 1000 / static_cast<double>(total);
    state.counters["bob_waits_per_msg"] =
        static_cast<double>(useAfter.waits - useBefore.waits) / static_cast<double>(total);
    state.counters["shown"] = static_cast<double>(shown);
    state.counters["stored"] = static_cast<double>(stored);
    if (shownAt)
      state.counters["shown_per_s"] = static_cast<double>(total) / Seconds(*shownAt - start);
    if (storedAt) {
      state.counters["stored_per_s"] = static_cast<double>(total) / Seconds(*storedAt - start);
      // Without the login: from the first row read stored.
      if (firstStoredAt && *storedAt > *firstStoredAt) {
        state.counters["fetch_per_s"] =
            static_cast<double>(total) / Seconds(*storedAt - *firstStoredAt);
      }
    }
    state.counters["load1"] = (loadBefore + LoadAverage()) / 2;
    if (!shownAt || !storedAt) state.SkipWithError("the catch-up did not end in time");
    receiver.reset();
    state.ResumeTiming();
  }
}

constexpr milliseconds kTypeEvery{50};
constexpr long kDayMillis = 86400000L;

// Milliseconds since local midnight now, as HostLineDayMillis reads a host line's time.
long LocalDayMillisNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const long millis = static_cast<long>(
      std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return ((local.tm_hour * 60L + local.tm_min) * 60 + local.tm_sec) * 1000 + millis;
}

// The value below which `fraction` of the sorted `values` lie (nearest rank); 0 when empty.
double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<size_t>(fraction * static_cast<double>(sorted.size()));
  return sorted[std::min(rank, sorted.size() - 1)];
}

void BM_TypedLineDuringBurst(benchmark::State& state, std::string bin) {
  const long total = state.range(0);
  velotrix::Result<FrameKey> key = FrameKey::FromSettings();
  if (!key.ok()) {
    state.SkipWithError("no frame key in velotrix.conf");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    BurstPair pair = StartBurstPair(state, bin, *key);
    if (pair.alice == nullptr) return;
    std::unique_ptr<Receiver>& receiver = pair.receiver;
    WireSender& alice = *pair.alice;
    const double loadBefore = LoadAverage();
    state.ResumeTiming();

    std::thread sender([&] { alice.SendBurst(1001, 1002, 1, total); });
    std::vector<bool> seen(static_cast<size_t>(total) + 1, false);
    long shown = 0;
    // Lines written whose echo has not come back: when, on this clock and the local day's.
    std::deque<std::pair<Clock::time_point, long>> typed;
    std::vector<double> waitsMs;
    std::vector<double> hostWaitsMs;  // until the host printed the echo, by the line's own time
    bool clockWentBack = false;
    auto nextType = Clock::now() + kTypeEvery;
    const auto deadline = Clock::now() + kBurstLimit;
    while ((shown < total || !typed.empty()) && Clock::now() < deadline) {
      // One line out at a time: a line is not typed behind a command still running.
      if (shown < total && typed.empty() && Clock::now() >= nextType) {
        // Taken before the line goes: the host may print its echo before Write returns.
        typed.emplace_back(Clock::now(), LocalDayMillisNow());
        receiver->Bob().Write("contacts\n");
        nextType = Clock::now() + kTypeEvery;
      }
      std::optional<std::string> line = receiver->Bob().ReadLine(milliseconds(5));
      if (!line) continue;
      const std::string text = velotrix::bench::HostLineText(*line);
      if (text == "> contacts" && !typed.empty()) {
        waitsMs.push_back(Seconds(Clock::now() - typed.front().first) * 1000);
        const long printed = HostLineDayMillis(*line);
        if (printed >= 0) {
          long waited = printed - typed.front().second;
          // Across midnight the day's milliseconds start again.
          if (waited < -kDayMillis / 2) waited += kDayMillis;
          // An echo printed before its line was typed: the clock went back, nothing was measured.
          if (waited < 0) clockWentBack = true;
          hostWaitsMs.push_back(static_cast<double>(waited));
        }
        typed.pop_front();
      } else if (text.rfind("UICODE_NEW_MESSAGE from=1001", 0) == 0) {
        for (long n : BurstNumbersOf(*line)) {
          if (n < 1 || n > total || seen[static_cast<size_t>(n)]) continue;
          seen[static_cast<size_t>(n)] = true;
          ++shown;
        }
      }
    }
    sender.join();
    state.PauseTiming();
    std::sort(waitsMs.begin(), waitsMs.end());
    std::sort(hostWaitsMs.begin(), hostWaitsMs.end());
    state.counters["printed_p50_ms"] = Percentile(hostWaitsMs, 0.50);
    state.counters["printed_p99_ms"] = Percentile(hostWaitsMs, 0.99);
    state.counters["typed_lines"] = static_cast<double>(waitsMs.size());
    state.counters["wait_p50_ms"] = Percentile(waitsMs, 0.50);
    state.counters["wait_p99_ms"] = Percentile(waitsMs, 0.99);
    state.counters["wait_max_ms"] = waitsMs.empty() ? 0 : waitsMs.back();
    state.counters["shown"] = static_cast<double>(shown);
    state.counters["load1"] = (loadBefore + LoadAverage()) / 2;
    if (shown < total || !typed.empty()) {
      state.SkipWithError("the burst did not end in time");
    } else if (clockWentBack) {
      state.SkipWithError("an echo bears a time before its line was typed: the clock went back");
    }
    receiver.reset();
    state.ResumeTiming();
  }
}

// After the release, a run in which Bob prints nothing and stores nothing for this long ends.
constexpr std::chrono::seconds kStallLimit{60};

// Bob's MsgDB.db, once a first message from Alice ("b0") is stored there; empty when it is not
// within kWait.
std::string FirstStored(Receiver& receiver, WireSender& alice) {
  if (!alice.SendBurst(1001, 1002, 0, 0)) return {};
  std::unique_ptr<StoreReader> reader;
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    const std::string file = receiver.MsgDbFile();
    if (!file.empty()) {
      if (reader == nullptr) reader = std::make_unique<StoreReader>(file);
      if (reader->TopRow() >= 1) return file;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  return {};
}

void BM_CallDuringLockedStore(benchmark::State& state, std::string bin) {
  const long total = state.range(0);
  const auto lockFor = std::chrono::seconds(velotrix::bench::EnvNumber("VELOTRIX_LOCK_S", 60));
  velotrix::Result<FrameKey> key = FrameKey::FromSettings();
  if (!key.ok()) {
    state.SkipWithError("no frame key in velotrix.conf");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    BurstPair pair = StartBurstPair(state, bin, *key);
    if (pair.alice == nullptr) return;
    std::unique_ptr<Receiver>& receiver = pair.receiver;
    WireSender& alice = *pair.alice;
    const std::string fileName = "note.txt";
    const std::string localName = alice.UploadEmptyFile(1002, fileName);
    const std::string msgDb = FirstStored(*receiver, alice);
    litesql::testing::StoreLock lock;
    if (localName.empty() || msgDb.empty() || !lock.Acquire(msgDb, 30000).empty()) {
      state.SkipWithError("no upload, no MsgDB.db or no lock on it");
      return;
    }
    // Alice's texts only ("b0" .. "b<total>"): the call and the offer leave records of their own.
    litesql::testing::StoreReader stored(
        msgDb, "SELECT count(*) FROM ChatMsg_ WHERE fromuid_ = '1001' AND msgType_ = 0");
    const double loadBefore = LoadAverage();
    state.ResumeTiming();

    const auto start = Clock::now();
    const auto releaseAt = start + lockFor;
    std::atomic<int64_t> callSentNs{0};
    std::atomic<int64_t> offerSentNs{0};
    auto sinceStartNs = [&start] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    };
    std::thread sender([&] {
      if (!alice.SendBurst(1001, 1002, 1, total)) return;
      callSentNs = sinceStartNs();
      alice.CallAudio(1001, 1002);
      offerSentNs = sinceStartNs();
      alice.OfferFile(1002, fileName, localName);
    });

    std::vector<bool> seen(static_cast<size_t>(total) + 1, false);
    long shown = 0;
    long shownAtRelease = -1;
    std::optional<Clock::time_point> allShownAt;
    std::optional<Clock::time_point> releasedAt;
    std::optional<Clock::time_point> callShownAt;
    std::optional<Clock::time_point> offerShownAt;
    std::optional<Clock::time_point> storedAt;
    long storedCount = 0;
    auto lastStoreRead = Clock::now();
    // A run whose host stops moving after the release is reported as far as it came.
    auto lastProgress = Clock::now();
    long storedBefore = 0;
    const auto deadline = start + lockFor + kBurstLimit;
    while (Clock::now() < deadline &&
           (shown < total || !callShownAt || !offerShownAt || !storedAt)) {
      if (releasedAt && Clock::now() - lastProgress > kStallLimit) break;
      if (storedCount != storedBefore) {
        storedBefore = storedCount;
        lastProgress = Clock::now();
      }
      if (!releasedAt && Clock::now() >= releaseAt) {
        lock.Release();
        releasedAt = Clock::now();
        shownAtRelease = shown;
      }
      // Alice's rows, every 100 ms once the lock is gone: all of them ends the wait for the store.
      if (releasedAt && !storedAt && Clock::now() - lastStoreRead >= milliseconds(100)) {
        lastStoreRead = Clock::now();
        storedCount = std::max(0L, stored.Read() - 1);  // without "b0"
        if (storedCount >= total) storedAt = Clock::now();
      }
      std::optional<std::string> line = receiver->Bob().ReadLine(milliseconds(50));
      if (!line) continue;
      lastProgress = Clock::now();
      const std::string text = velotrix::bench::HostLineText(*line);
      if (text.rfind("UICODE_NEW_MESSAGE from=1001", 0) == 0) {
        for (long n : BurstNumbersOf(text)) {
          if (n < 1 || n > total || seen[static_cast<size_t>(n)]) continue;
          seen[static_cast<size_t>(n)] = true;
          ++shown;
        }
        if (shown >= total && !allShownAt) allShownAt = Clock::now();
      } else if (!callShownAt && text.rfind("  call from 1001", 0) == 0) {
        callShownAt = Clock::now();
      } else if (!offerShownAt && text.rfind("UICODE_OFFLINE_FILE_OFFERED", 0) == 0) {
        offerShownAt = Clock::now();
      }
    }
    sender.join();
    state.PauseTiming();
    auto msAfter = [&start](std::optional<Clock::time_point> at, int64_t sentNs) {
      return at ? Seconds(*at - start) * 1000 - static_cast<double>(sentNs) / 1e6 : -1.0;
    };
    // -1: not shown before the run gave up.
    state.counters["call_ms"] = msAfter(callShownAt, callSentNs.load());
    state.counters["offer_ms"] = msAfter(offerShownAt, offerSentNs.load());
    state.counters["call_sent_s"] = static_cast<double>(callSentNs.load()) / 1e9;
    if (releasedAt) {
      // Over the seconds until the last was shown when that came before the release.
      const Clock::time_point shownUntil =
          allShownAt && *allShownAt < *releasedAt ? *allShownAt : *releasedAt;
      state.counters["shown_locked"] = static_cast<double>(shownAtRelease);
      state.counters["shown_per_s_locked"] =
          static_cast<double>(shownAtRelease) / Seconds(shownUntil - start);
    }
    state.counters["shown"] = static_cast<double>(shown);
    state.counters["stored"] = static_cast<double>(storedCount);
    if (storedAt && releasedAt) state.counters["stored_after_s"] = Seconds(*storedAt - *releasedAt);
    state.counters["rss_peak_mb"] = static_cast<double>(BobStatusKb(*receiver, "VmHWM:")) / 1024;
    state.counters["load1"] = (loadBefore + LoadAverage()) / 2;
    if (shown < total || !storedAt) state.SkipWithError("the burst was not all shown and stored");
    receiver.reset();
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The sender's frame key and Bob's files come from the deployment's settings.
  setenv("VELOTRIX_CONF", VELOTRIX_SOURCE_DIR "/velotrix.conf", 0);
  const std::vector<int64_t> sizes = {velotrix::bench::FullOrShort(100000, 2000),
                                      velotrix::bench::FullOrShort(200000, 4000)};
  std::vector<std::pair<std::string, std::string>> builds = {
      {"after", velotrix::bench::BuildBinDir()}};
  if (const char* before = std::getenv("VELOTRIX_BENCH_BIN_BEFORE");
      before != nullptr && *before != '\0') {
    builds.insert(builds.begin(), {"before", std::string(before) + "/"});
  }
  for (const auto& [name, bin] : builds) {
    benchmark::RegisterBenchmark(("BM_TypedLineDuringBurst/" + name).c_str(),
                                 BM_TypedLineDuringBurst, bin)
        ->Arg(velotrix::bench::FullOrShort(100000, 2000))
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_CatchUp/" + name).c_str(), BM_CatchUp, bin)
        ->Arg(velotrix::bench::FullOrShort(50000, 1000))
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_CallDuringLockedStore/" + name).c_str(),
                                 BM_CallDuringLockedStore, bin)
        ->Arg(velotrix::bench::FullOrShort(20000, 2000))
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    for (int64_t size : sizes) {
      // The group case beside the one-to-one case of the same size: one run compares them.
      for (const bool group : {false, true}) {
        const std::string benchName = group ? "BM_GroupStoreBurst/" : "BM_StoreBurst/";
        benchmark::RegisterBenchmark((benchName + name).c_str(), BM_StoreBurst, bin, group)
            ->Arg(size)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
      }
    }
  }
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
