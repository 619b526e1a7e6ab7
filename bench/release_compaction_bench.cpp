// The close of MsgDB.db at a log-out or an exit with a large history: 300,000 chat messages among
// 200 partners (about 100 MB), stored through the access object as the writer thread stores them
// (the word table included) and closed once, as a log-out leaves the file; then, in a session,
// released as the cache root releases it (CMsgDBAccess::ReleaseInstance):
//   /0 an idle session: the file has no free page, and the compaction is skipped;
//   /1 the history of a quarter of the partners deleted first: the compaction runs, between its
//      two notices;
//   /2 a session that stored 100 new messages (ten batches of ten): what their writes left free.
// Only the release is timed. The file is made once in $VELOTRIX_COMPACTION_BENCH_DIR, else in
// "release_compaction_bench_data" beside this program, and copied before each release; the
// counters give its size and free pages before the release, its size after and the notices heard.
// Run without VELOTRIX_DEBUG: with it the access object echoes every statement to stderr.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "db/db_access_util.h"
#include "db/msg_db_access.h"
#include "public/text_join.h"
#include "short_run.h"

namespace velotrix {
namespace {

using Clock = std::chrono::steady_clock;

const int kMessages = static_cast<int>(bench::FullOrShort(300000, 20000));
constexpr int kPartners = 200;
constexpr int32_t kSelf = 1000;
constexpr int32_t kFirstPartner = 10001;
constexpr int32_t kFirstTime = 1672531200;  // 2023-01-01 UTC; one message every 30 s
constexpr int kBatch = 10000;

std::string TextOfNative(std::string native) {
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

std::string DataFolder() {
  const std::filesystem::path beside = std::filesystem::canonical("/proc/self/exe").parent_path();
  // The short run's small file has a folder of its own: never the full one.
  if (bench::IsShortRun()) return (beside / "release_compaction_bench_data_short").string();
  if (const char* folder = getenv("VELOTRIX_COMPACTION_BENCH_DIR")) return folder;
  return (beside / "release_compaction_bench_data").string();
}

// Message i: partner i % 200, incoming and outgoing in turn, a short sentence of mixed Chinese and
// English words (UTF-8).
ChatMsgInfo Message(int i) {
  ChatMsgInfo info;
  const int32_t partner = kFirstPartner + i % kPartners;
  const bool incoming = (i / kPartners) % 2 == 0;
  info.msgGuid = JoinText("m", i);
  info.fromUid = incoming ? partner : kSelf;
  info.toUid = incoming ? kSelf : partner;
  info.timeClient = kFirstTime + i * 30;
  info.fontFace = "Arial";
  info.fontSize = 10;
  info.msg = JoinText("\xE6\xB6\x88\xE6\x81\xAF ", i, ": order ", i % 9973,
                      " \xE5\xB7\xB2\xE7\xBB\x8F\xE5\x8F\x91\xE8\xB4\xA7");
  info.isRead = true;
  return info;
}

// MsgDB.db with its messages in `folder`, unless it is there.
std::string MadeFile(const std::string& folder) {
  const std::string file = folder + "/MsgDB.db";
  if (std::filesystem::exists(file)) return file;
  std::filesystem::create_directories(folder);
  fprintf(stderr, "release_compaction_bench: making %s (%d messages) ...\n", file.c_str(),
          kMessages);
  const Clock::time_point start = Clock::now();
  {
    CMsgDBAccess access(TextOfNative(folder), nullptr);
    if (!access.Open()) {
      fprintf(stderr, "release_compaction_bench: cannot create %s\n", file.c_str());
      exit(1);
    }
    access.GetDatabase()->verbose = false;
    std::vector<ChatMsgInfo> batch;
    for (int i = 0; i < kMessages; ++i) {
      batch.push_back(Message(i));
      if (batch.size() == kBatch || i + 1 == kMessages) {
        if (!access.InsertChatMsgs(batch)) abort();
        batch.clear();
      }
    }
    // As a log-out leaves it: the word table's writes leave pages free, which this gives back.
    access.Close();
  }
  fprintf(stderr, "release_compaction_bench: %.1f MB made in %.1f s\n",
          std::filesystem::file_size(file) / 1e6,
          std::chrono::duration<double>(Clock::now() - start).count());
  return file;
}

// Counts the notices of the compactions.
class CountedCompactions final : public db::CompactionListener {
 public:
  void CompactionStarted(const std::string&) override { ++started; }
  void CompactionEnded(const std::string&) override { ++ended; }
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
};

enum Session { kIdle, kQuarterDeleted, kNewMessages };

void BM_ReleaseLargeHistory(benchmark::State& state) {
  const auto session = static_cast<Session>(state.range(0));
  const std::string made =
      MadeFile(std::filesystem::absolute(DataFolder()).lexically_normal().string());
  const std::filesystem::path scratch =
      std::filesystem::path(made).parent_path() / JoinText("session-", state.range(0));
  const std::filesystem::path file = scratch / "MsgDB.db";
  auto heard = std::make_shared<CountedCompactions>();
  db::SetCompactionListener(heard);
  double sizeBefore = 0;
  double sizeAfter = 0;
  double freePages = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    std::filesystem::copy_file(made, file);
    {
      const std::shared_ptr<CMsgDBAccess> access =
          CMsgDBAccess::GetInstance(TextOfNative(scratch.string()));
      access->GetDatabase()->verbose = false;
      if (session == kQuarterDeleted) {
        for (int32_t partner = kFirstPartner; partner < kFirstPartner + kPartners / 4; ++partner) {
          if (!access->DeleteContactChatMsgs(partner)) abort();
        }
      } else if (session == kNewMessages) {
        for (int batch = 0; batch < 10; ++batch) {
          std::vector<ChatMsgInfo> messages;
          for (int i = 0; i < 10; ++i) messages.push_back(Message(kMessages + batch * 10 + i));
          if (!access->InsertChatMsgs(messages)) abort();
        }
      }
      freePages = std::stod(access->GetDatabase()->query("PRAGMA freelist_count").at(0).at(0));
    }
    sizeBefore = static_cast<double>(std::filesystem::file_size(file));
    const Clock::time_point start = Clock::now();
    CMsgDBAccess::ReleaseInstance();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    sizeAfter = static_cast<double>(std::filesystem::file_size(file));
  }
  db::RemoveCompactionListener(heard.get());
  std::filesystem::remove_all(scratch);
  state.counters["MB_before"] = sizeBefore / 1e6;
  state.counters["free_pages"] = freePages;
  state.counters["MB_after"] = sizeAfter / 1e6;
  state.counters["compactions"] =
      benchmark::Counter(heard->started.load(), benchmark::Counter::kAvgIterations);
  state.counters["notices_paired"] = heard->started.load() == heard->ended.load() ? 1 : 0;
}
BENCHMARK(BM_ReleaseLargeHistory)
    ->Arg(kIdle)
    ->Arg(kQuarterDeleted)
    ->Arg(kNewMessages)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velotrix

VELOTRIX_BENCHMARK_MAIN();
