// The end of a session while another program holds the account's MsgDB.db and groupmsg.db: Alice
// (a plain wire client, burst_sender.h) writes N messages to Bob, half one to one and half to their
// group, then calls him; once Bob's host shows the call it has read every message before it, and
// `logout` or `quit` is written. Counters:
//   end_s: seconds from the command written until UICODE_LOGOUT_DONE (logout) or the end of the
//     host's output (quit: the process exits then)
//   exit_status: quit's exit status (-1 for a log-out)
//   error_lines: `error:` lines the host printed after the command
//   spool_lines: lines that name what waits in the account's spool
//   load1: the machine's load average
// BM_EndWithTheStoreHeld/<build>/<end>/N runs the processes of this build ("after"), or of the
// folder VELOTRIX_BENCH_BIN_BEFORE names ("before"), when set: one run puts the two side by side
// (with --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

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
#include "litesql/testing/outside_connection.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"
#include "uplinker/wire/c2s_frame.h"

namespace {

using std::chrono::milliseconds;
using velotrix::FrameKey;
using velotrix::bench::HostLineText;
using velotrix::bench::LoadAverage;
using velotrix::bench::WireSender;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kWait{30000};
// An end or a flood that takes longer than this is reported as far as it came.
constexpr milliseconds kRunLimit{300000};
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint32_t kGroup = 5001;
constexpr char kGroupSeed[] = "group id=5001 name=Partners creator=1001 members=1001,1002\n";

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Reads the host's lines into `lines` until one whose text starts with `prefix` (after its time),
// or until the output ends or `limit` passes; true when the line came.
bool ReadUntil(ChildProcess& host, const std::string& prefix, milliseconds limit,
               std::vector<std::string>* lines) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::optional<std::string> line = host.ReadLine(milliseconds(1000));
    if (!line) {
      if (host.State().rfind("running", 0) != 0) return false;
      continue;
    }
    lines->push_back(*line);
    if (HostLineText(*line).rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Waits until the file's table holds a row: the file is made and a write went through it.
bool HoldsARow(const std::string& file, const std::string& table) {
  litesql::testing::StoreReader rows(file, "SELECT count(*) FROM " + table);
  const auto deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    if (rows.Read() >= 1) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

void BM_EndWithTheStoreHeld(benchmark::State& state, std::string bin, std::string end) {
  const long total = state.range(0);
  velotrix::Result<FrameKey> key = FrameKey::FromSettings();
  if (!key.ok()) {
    state.SkipWithError("no frame key in velotrix.conf");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    velotrix::testing::ScopedTempHome home;
    const std::string seedPath = home.Join("seed.txt");
    std::ofstream(seedPath) << velotrix::bench::kTwoUserSeed << kGroupSeed;
    auto started = ChildProcess::Start({bin + "velotrix-server", "--strict", "--seed", seedPath},
                                       {.pipeInput = true, .pipeOutput = true});
    if (!started.ok()) {
      state.SkipWithError("velotrix-server did not start");
      return;
    }
    std::unique_ptr<ChildProcess> server = std::move(*started);
    const std::optional<std::string> listening = server->WaitForLine("listening on", kWait);
    const std::string bobHome = home.Join("bob");
    auto host = listening ? velotrix::bench::StartHost(bin, bobHome,
                                                       listening->substr(listening->rfind(':') + 1))
                          : velotrix::Result<std::unique_ptr<ChildProcess>>::Error("no server");
    if (!host.ok()) {
      state.SkipWithError("velotrix-host did not start");
      return;
    }
    ChildProcess& bob = **host;
    bob.Write("login bob pw2\n");
    WireSender alice(static_cast<uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1))),
                     *key);
    if (!velotrix::bench::WaitForHostLine(bob, "UICODE_LOGIN_STATE logged in", kWait) ||
        !alice.LogIn("alice", "pw1")) {
      state.SkipWithError("the logins failed");
      return;
    }
    // A first message of each kind makes Bob's two files.
    alice.SendBurst(kAlice, kBob, 0, 0);
    alice.SendGroupBurst(kGroup, 0, 0);
    std::string msgDb;
    std::string groupDb;
    const auto filesBy = Clock::now() + kWait;
    while ((msgDb.empty() || groupDb.empty()) && Clock::now() < filesBy) {
      (void)bob.ReadLine(milliseconds(100));
      msgDb = velotrix::bench::FileUnder(bobHome, "MsgDB.db");
      groupDb = velotrix::bench::FileUnder(bobHome, "groupmsg.db");
    }
    litesql::testing::StoreLock msgLock;
    litesql::testing::StoreLock groupLock;
    if (msgDb.empty() || groupDb.empty() || !HoldsARow(msgDb, "ChatMsg_") ||
        !HoldsARow(groupDb, "GroupMessage_")) {
      state.SkipWithError("Bob's files were not made");
      return;
    }
    if (!msgLock.Acquire(msgDb, 30000).empty() || !groupLock.Acquire(groupDb, 30000).empty()) {
      state.SkipWithError("Bob's files could not be held");
      return;
    }
    // Alice writes on a thread of her own while Bob's lines are read, so that his host never
    // waits on a full pipe; her call comes behind everything.
    std::thread sender([&] {
      alice.SendBurst(kAlice, kBob, 1, total / 2);
      alice.SendGroupBurst(kGroup, total / 2 + 1, total);
      alice.CallAudio(kAlice, kBob);
    });
    std::vector<std::string> flood;
    const bool read = ReadUntil(bob, "  call from 1001", kRunLimit, &flood);
    sender.join();
    if (!read) {
      state.SkipWithError("Bob's host did not read the flood in time");
      return;
    }
    const double loadBefore = LoadAverage();
    state.ResumeTiming();

    const auto endAt = Clock::now();
    bob.Write(end + "\n");
    std::vector<std::string> lines;
    // A quit: every line up to the end of the output, which ends with the process.
    (void)ReadUntil(bob, end == "logout" ? "UICODE_LOGOUT_DONE" : "\x01 no such line", kRunLimit,
                    &lines);
    const auto endedAt = Clock::now();
    state.PauseTiming();
    long errorLines = 0;
    long spoolLines = 0;
    for (const std::string& line : lines) {
      const std::string text = HostLineText(line);
      if (text.rfind("error:", 0) == 0) ++errorLines;
      if (text.rfind("spool: ", 0) == 0) ++spoolLines;
    }
    const int status = end == "quit" ? bob.Finish(kWait) : -1;
    state.counters["end_s"] = Seconds(endedAt - endAt);
    state.counters["exit_status"] = status;
    state.counters["error_lines"] = static_cast<double>(errorLines);
    state.counters["spool_lines"] = static_cast<double>(spoolLines);
    state.counters["load1"] = (loadBefore + LoadAverage()) / 2;
    if (end == "logout") {
      bob.Write("quit\n");
      (void)bob.Finish(kWait);
    }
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
    for (const char* end : {"logout", "quit"}) {
      benchmark::RegisterBenchmark(("BM_EndWithTheStoreHeld/" + name + "/" + end).c_str(),
                                   BM_EndWithTheStoreHeld, bin, std::string(end))
          ->Arg(velotrix::bench::FullOrShort(20000, 2000))
          ->Iterations(1)
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
    }
  }
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
