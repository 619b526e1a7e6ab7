// Chat messages through the chat history cache with write-behind: 100,000 messages added as the
// network thread adds them, timed from the first add until the writer thread has stored the last
// one in MsgDB.db (its stop returns once the queue is written out). Beside it, the same messages
// stored one by one straight through the access object, which is what the writer thread does for
// each queue item. Then the take of one sender's unread texts, and the wait of arriving messages
// while the unread counts are read. Run from build/bench/; the file lives in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bus/data_pump.h"
#include "bus/db_writer_threads.h"
#include "bus/message_pump_impl.h"
#include "cache/chat_msg.h"
#include "db/history_db_links.h"
#include "db/msg_db_access.h"
#include "message_cache_bench_support.h"
#include "platform/clock.h"
#include "short_run.h"
#include "stowbase/cache_data.h"
#include "stowbase/testing/null_cache_data.h"

namespace velotrix {
namespace {

using bench::BenchLinks;
using bench::BenchRoot;
using bench::TempFolder;

ChatMsgInfo Message(int i) {
  ChatMsgInfo m;
  m.msgId = i + 1;
  m.msgGuid = "bench-" + std::to_string(i);
  m.fromUid = 1 + i % 200;
  m.toUid = 1000;
  m.timeClient = 1700000000 + i;
  m.msg = "message number " + std::to_string(i) + " of the write-behind benchmark";
  return m;
}

std::unique_ptr<CMsgDBAccess> OpenMsgDB(const TempFolder& folder) {
  auto db = std::make_unique<CMsgDBAccess>("", std::make_shared<BenchLinks>(folder.Text()));
  if (!db->Open()) return nullptr;
  db->GetDatabase()->verbose = false;  // the echo would be most of the time
  return db;
}

void BM_ChatCacheWriteBehind(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<ChatMsgInfo> messages;
  for (int i = 0; i < count; ++i) messages.push_back(Message(i));
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder("chatcache");
    std::unique_ptr<CMsgDBAccess> db = OpenMsgDB(folder);
    if (db == nullptr) {
      state.SkipWithError("MsgDB.db does not open");
      return;
    }
    DataPump queues;
    MessagePump bus;
    BenchRoot root;
    CChatMsg chats(
        &root, [&db] { return db::Borrow(db.get()); }, &queues, &bus);
    root.chats = &chats;
    DBWriterThreads threads(
        DBWriterLinks{[&queues] { return &queues; }, [&root]() -> ICacheData* { return &root; }});
    threads.Start();
    state.ResumeTiming();

    for (const ChatMsgInfo& m : messages) chats.AddChatMessage(m);
    threads.Stop();  // returns once every queued message is in the file

    state.PauseTiming();
    int32_t stored = 0;
    for (int32_t user = 1; user <= 200; ++user) {
      int32_t n = 0;
      chats.CountContactHistory(user, &n);
      stored += n;
    }
    if (stored != count) state.SkipWithError("not every message reached the file");
    db->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ChatCacheWriteBehind)
    ->Arg(bench::FullOrShort(100000, 2000))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The writer thread's part alone: each message stored by its own insert.
void BM_DirectInserts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<ChatMsgInfo> messages;
  for (int i = 0; i < count; ++i) messages.push_back(Message(i));
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder("chatcache");
    std::unique_ptr<CMsgDBAccess> db = OpenMsgDB(folder);
    if (db == nullptr) {
      state.SkipWithError("MsgDB.db does not open");
      return;
    }
    state.ResumeTiming();
    for (const ChatMsgInfo& m : messages) db->InsertChatMsg(m);
    state.PauseTiming();
    db->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DirectInserts)
    ->Arg(bench::FullOrShort(100000, 2000))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The take of a sender's unread texts, as the user interface makes it on every new message, over a
// history of 10,000 or 100,000 read messages from that sender: 20 unread texts are stored before
// each take, and its read mark written after it. Beside it, the unread statement the take ran
// before it read through the unread index (its read state bound as a value), on the same rows.
// Counters: the medians of both, in milliseconds.
void BM_UnreadTakeOfOneSender(benchmark::State& state) {
  constexpr int32_t kSender = 7;
  constexpr int kUnread = 20;
  const int history = static_cast<int>(state.range(0));
  TempFolder folder("unreadtake");
  std::unique_ptr<CMsgDBAccess> db = OpenMsgDB(folder);
  if (db == nullptr) {
    state.SkipWithError("MsgDB.db does not open");
    return;
  }
  for (int first = 0; first < history; first += 5000) {
    std::vector<ChatMsgInfo> batch;
    for (int i = first; i < std::min(history, first + 5000); ++i) {
      ChatMsgInfo m = Message(i);
      m.fromUid = kSender;
      m.isRead = true;
      batch.push_back(m);
    }
    if (!db->InsertChatMsgs(batch)) {
      state.SkipWithError("the history is not stored");
      return;
    }
  }
  DataPump queues;
  MessagePump bus;
  BenchRoot root;
  CChatMsg chats(
      &root, [&db] { return db::Borrow(db.get()); }, &queues, &bus);
  root.chats = &chats;
  const std::string oldUnread =
      "SELECT id_ FROM ChatMsg_ WHERE fromuid_=? AND msgType_=0 AND "
      "DateTime(Clienttime_)>DateTime('1997-01-01 00:00:00') AND isread_=? ORDER BY id_";
  std::vector<double> takeMs;
  std::vector<double> oldMs;
  int next = history;
  for (auto _ : state) {
    std::vector<ChatMsgInfo> unread;
    for (int i = 0; i < kUnread; ++i) {
      ChatMsgInfo m = Message(next++);
      m.fromUid = kSender;
      unread.push_back(m);
    }
    if (!db->InsertChatMsgs(unread)) abort();

    const uint64_t oldStart = platform::MonotonicMicros();
    const litesql::Records rows = db->GetDatabase()->query(oldUnread, {kSender, 0});
    oldMs.push_back((platform::MonotonicMicros() - oldStart) / 1000.0);
    std::vector<ChatMsgInfo> taken;
    const uint64_t start = platform::MonotonicMicros();
    chats.TakeUnreadMessages(kSender, taken);
    const double elapsed = (platform::MonotonicMicros() - start) / 1e6;
    takeMs.push_back(elapsed * 1000);
    state.SetIterationTime(elapsed);
    if (taken.size() != kUnread || rows.size() != kUnread) abort();

    while (const TakenWrite write = queues.TakeMessageWrite()) chats.WriteToDB(write.Item());
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["take_ms"] = median(takeMs);
  state.counters["old_unread_statement_ms"] = median(oldMs);
  db->Close();
}
BENCHMARK(BM_UnreadTakeOfOneSender)
    ->Arg(bench::FullOrShort(10000, 1000))
    ->Arg(bench::FullOrShort(100000, 5000))
    ->Iterations(bench::FullOrShort(15, 3))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The wait of arriving messages while the unread counts are read over a backlog of 100,000 unread
// messages from 200 senders, all come in this session (memory counts every sender): one message
// arrives each millisecond from one of them, added as the network thread adds it and stored by the
// writer thread, until the count returns. Arg 0: the count holds the cache lock across its read of
// MsgDB.db, which every arrival then waits for; arg 1: the count reads beside the arrivals
// (GetUnreadCounts). Counters: the longest wait of one arrival and the count's time, medians of
// the rounds, in milliseconds.
void BM_ReceiveWaitDuringUnreadCount(benchmark::State& state) {
  const bool beside = state.range(0) != 0;
  const int backlog = static_cast<int>(bench::FullOrShort(100000, 2000));
  TempFolder folder("unreadcount");
  std::unique_ptr<CMsgDBAccess> db = OpenMsgDB(folder);
  if (db == nullptr) {
    state.SkipWithError("MsgDB.db does not open");
    return;
  }
  DataPump queues;
  MessagePump bus;
  BenchRoot root;
  CChatMsg chats(
      &root, [&db] { return db::Borrow(db.get()); }, &queues, &bus);
  root.chats = &chats;
  // The backlog came in this session, as a login's kept messages come: memory counts every sender.
  {
    DBWriterThreads threads(
        DBWriterLinks{[&queues] { return &queues; }, [&root]() -> ICacheData* { return &root; }});
    threads.Start();
    for (int i = 0; i < backlog; ++i) chats.AddChatMessage(Message(i));
    threads.Stop();  // returns once every queued message is in the file
  }
  DBWriterThreads threads(
      DBWriterLinks{[&queues] { return &queues; }, [&root]() -> ICacheData* { return &root; }});
  threads.Start();
  std::vector<double> longestWaitMs;
  std::vector<double> countMs;
  int next = backlog;
  for (auto _ : state) {
    std::atomic<bool> counted{false};
    const uint64_t start = platform::MonotonicMicros();
    std::thread count([&] {
      std::map<int32_t, int32_t> counts;
      if (beside) {
        chats.GetUnreadCounts(counts);
      } else {
        chats.GetUnreadCountsHoldingLock(counts);
      }
      counted = true;
    });
    uint64_t longest = 0;
    while (!counted) {
      const uint64_t before = platform::MonotonicMicros();
      chats.AddChatMessage(Message(next++));
      longest = std::max(longest, platform::MonotonicMicros() - before);
      platform::SleepMs(1);
    }
    count.join();
    const double elapsed = (platform::MonotonicMicros() - start) / 1e6;
    state.SetIterationTime(elapsed);
    countMs.push_back(elapsed * 1000);
    longestWaitMs.push_back(longest / 1000.0);
  }
  threads.Stop();
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["longest_wait_ms"] = median(longestWaitMs);
  state.counters["count_ms"] = median(countMs);
  db->Close();
}
BENCHMARK(BM_ReceiveWaitDuringUnreadCount)
    ->ArgName("beside")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(bench::FullOrShort(5, 2))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace velotrix

VELOTRIX_BENCHMARK_MAIN();
