// A backlog of unread chat messages read, then `quit`. Bob's MsgDB.db holds N unread messages from
// Alice ("b1" .. "bN", written into the file by this program between two runs of his host); his
// host logs in, Alice (a plain wire client, burst_sender.h) sends one more ("b<N+1>"), and the
// host's line that shows it takes all N + 1, which queues their read mark (one mark naming every
// message). Right after that line, `quit`. Counters:
//   take_s: seconds from Alice's message sent until Bob's host showed the N + 1 messages
//   quit_s: seconds from `quit` written until the host's output ended (the process exits then)
//   exit_status: the host's exit status (0: a clean exit; 1: an error line was printed)
//   error_lines: `error:` lines the host printed after `quit` ("the Switch did not answer")
//   marked: Alice's messages stored as read once the host has ended (N + 1: every mark stored)
//   load1: the machine's load average
// BM_QuitAfterBacklogRead/after/N runs the processes of this build, .../before/N those of the
// folder VELOTRIX_BENCH_BIN_BEFORE names (another build's bin/, e.g. the old main's), when set:
// one run puts the two side by side (with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true, medians of 5 taken in turns). The backlog is
// written by this build's access object in both.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.h"
#include "burst_sender.h"
#include "db/history_db_links.h"
#include "db/msg_db_access.h"
#include "host_bench_support.h"
#include "litesql/testing/outside_connection.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "short_run.h"
#include "stowbase/message_records.h"
#include "uplinker/wire/c2s_frame.h"

namespace {

using std::chrono::milliseconds;
using velotrix::FrameKey;
using velotrix::bench::BurstNumbersOf;
using velotrix::bench::HostLineText;
using velotrix::bench::LoadAverage;
using velotrix::bench::WireSender;
using velotrix::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kWait{30000};
// A take or a quit that does not end within this is reported as far as it came.
constexpr milliseconds kRunLimit{300000};
constexpr int32_t kAlice = 1001;
constexpr int32_t kBob = 1002;
// The backlog's messages are sent one a second before this time.
constexpr int32_t kLastBacklogTime = 1700000000;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The caches as the access object sees them when it writes Bob's file from outside his host.
class BacklogLinks final : public velotrix::NullHistoryDBLinks {
 public:
  explicit BacklogLinks(std::string folder) : folder_(std::move(folder)) {}
  std::string GetUserDataDir() override { return folder_; }
  std::string GetTempDir() override { return {}; }
  int32_t GetServerTime() override { return kLastBacklogTime; }
  int32_t GetUserID() override { return kBob; }

 private:
  std::string folder_;  // in the system's form: "\home\...\"
};

// Stores "b1" .. "b<count>" from Alice, unread, in the MsgDB.db at the native path `file`, as the
// host stores received messages; false when the file cannot be opened or written.
bool WriteBacklog(const std::string& file, long count) {
  std::string folder = std::filesystem::path(file).parent_path().string() + "/";
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  velotrix::CMsgDBAccess access("", std::make_shared<BacklogLinks>(folder));
  if (!access.Open()) return false;
  std::vector<velotrix::ChatMsgInfo> batch;
  bool stored = true;
  for (long n = 1; n <= count && stored; ++n) {
    velotrix::ChatMsgInfo message;
    message.msgId = static_cast<int32_t>(n);
    message.msgType = 0;
    message.msgGuid = "backlog-" + std::to_string(n);
    message.fromUid = kAlice;
    message.toUid = kBob;
    message.timeClient = kLastBacklogTime - static_cast<int32_t>(count - n);
    // Written in place: GCC 12 at -O3 takes "b" + std::to_string(n) for an overlapping copy.
    char text[24] = "b";
    message.msg.assign(text, std::to_chars(text + 1, std::end(text), n).ptr);
    message.isRead = false;
    batch.push_back(std::move(message));
    if (batch.size() == 10000 || n == count) {
      stored = access.InsertChatMsgs(batch);
      batch.clear();
    }
  }
  access.Close();
  return stored;
}

// velotrix-server and a logged-in Bob on the folder `home`.
struct Session {
  std::unique_ptr<ChildProcess> bob;
  bool Start(const std::string& bin, const std::string& home, const std::string& port) {
    auto host = velotrix::bench::StartHost(bin, home, port);
    if (!host.ok()) return false;
    bob = std::move(*host);
    bob->Write("login bob pw2\n");
    return velotrix::bench::WaitForHostLine(*bob, "UICODE_LOGIN_STATE logged in", kWait);
  }
};

void BM_QuitAfterBacklogRead(benchmark::State& state, std::string bin) {
  const long backlog = state.range(0);
  const long last = backlog + 1;
  velotrix::Result<FrameKey> key = FrameKey::FromSettings();
  if (!key.ok()) {
    state.SkipWithError("no frame key in velotrix.conf");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    velotrix::testing::ScopedTempHome home;
    std::unique_ptr<ChildProcess> server;
    const std::optional<std::string> port =
        velotrix::bench::StartSeededServer(bin, home, kWait, &server);
    const std::string bobHome = home.Join("bob");
    // A first session makes Bob's files; the backlog goes into them once his host has ended.
    Session first;
    if (!port || !first.Start(bin, bobHome, *port)) {
      state.SkipWithError("velotrix-server or velotrix-host did not start");
      return;
    }
    first.bob->Write("quit\n");
    first.bob->Finish(kWait);
    const std::string msgDb = velotrix::bench::FileUnder(bobHome, "MsgDB.db");
    if (msgDb.empty() || !WriteBacklog(msgDb, backlog)) {
      state.SkipWithError("no MsgDB.db to write the backlog into");
      return;
    }
    Session second;
    WireSender alice(static_cast<uint16_t>(std::stoi(*port)), *key);
    if (!second.Start(bin, bobHome, *port) || !alice.LogIn("alice", "pw1")) {
      state.SkipWithError("the second login failed");
      return;
    }
    ChildProcess& bob = *second.bob;
    const double loadBefore = LoadAverage();
    state.ResumeTiming();

    const auto sent = Clock::now();
    alice.SendBurst(kAlice, kBob, last, last);
    std::optional<Clock::time_point> takenAt;
    while (!takenAt && Clock::now() - sent < kRunLimit) {
      std::optional<std::string> line = bob.ReadLine(milliseconds(1000));
      if (!line) continue;
      if (HostLineText(*line).rfind("UICODE_NEW_MESSAGE from=1001", 0) != 0) continue;
      const std::vector<long> numbers = BurstNumbersOf(*line);
      if (!numbers.empty() && numbers.back() == last) takenAt = Clock::now();
    }
    const auto quitAt = Clock::now();
    bob.Write("quit\n");
    // Every line up to the end of the output, which ends with the process.
    std::vector<std::string> lines;
    (void)bob.WaitForLine("\x01 no such line", kRunLimit, &lines);
    const auto endedAt = Clock::now();
    long errorLines = 0;
    for (const std::string& line : lines) {
      if (HostLineText(line).rfind("error:", 0) == 0) ++errorLines;
    }
    const int status = bob.Finish(kWait);
    state.PauseTiming();
    litesql::testing::StoreReader marked(
        msgDb, "SELECT count(*) FROM ChatMsg_ WHERE fromuid_='1001' AND isread_=1");
    state.counters["take_s"] = takenAt ? Seconds(*takenAt - sent) : -1;
    state.counters["quit_s"] = Seconds(endedAt - quitAt);
    state.counters["exit_status"] = status;
    state.counters["error_lines"] = static_cast<double>(errorLines);
    state.counters["marked"] = static_cast<double>(marked.Read());
    state.counters["load1"] = (loadBefore + LoadAverage()) / 2;
    if (!takenAt) state.SkipWithError("the backlog was not shown in time");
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
    benchmark::RegisterBenchmark(("BM_QuitAfterBacklogRead/" + name).c_str(),
                                 BM_QuitAfterBacklogRead, bin)
        ->Arg(velotrix::bench::FullOrShort(100000, 2000))
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  velotrix::bench::InitializeOrExit(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
