// The write-behind path as a burst of offline messages meets it at login: chat and group messages
// added through their caches, timed from the first add until the writer threads have stored the
// last one in MsgDB.db or groupmsg.db (their stop returns once the queues are written out); and
// the loss window of a crash: a child process accepts N chat messages, is killed with SIGKILL the
// moment the last add returns or a given number of milliseconds later, and the rows that reached
// the file are counted ("lost" is what the kill took). Run from build/bench/; the files live in a
// temporary folder on the disk of /tmp.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bus/data_pump.h"
#include "bus/db_writer_threads.h"
#include "bus/message_pump_impl.h"
#include "cache/chat_msg.h"
#include "cache/my_group_msg_cache.h"
#include "db/group_msg_db_access.h"
#include "db/history_db_links.h"
#include "db/msg_db_access.h"
#include "message_cache_bench_support.h"
#include "short_run.h"
#include "stowbase/cache_data.h"
#include "stowbase/testing/null_cache_data.h"

namespace velotrix {
namespace {

using bench::BenchLinks;
using bench::BenchRoot;
using bench::TempFolder;

ChatMsgInfo ChatMessage(int i) {
  ChatMsgInfo m;
  m.msgId = i + 1;
  m.msgGuid = "chat-" + std::to_string(i);
  m.fromUid = 1 + i % 200;
  m.toUid = 1000;
  m.timeClient = 1700000000 + i;
  m.msg = "offline message number " + std::to_string(i) + " of the write-behind benchmark";
  return m;
}

GroupMsgInfo GroupMessage(int i) {
  GroupMsgInfo m;
  m.msgId = i + 1;
  m.msgGuid = "group-" + std::to_string(i);
  m.groupId = 10 + i % 20;
  m.sendUserId = 1 + i % 200;
  m.timeClient = 1700000000 + i;
  m.msg = "offline group message number " + std::to_string(i);
  return m;
}

// MsgDB.db and groupmsg.db of one folder with the caches and the writer threads over them.
struct Account {
  explicit Account(const TempFolder& folder)
      : links(std::make_shared<BenchLinks>(folder.Text())),
        msgDb(std::make_unique<CMsgDBAccess>("", links)),
        groupDb(std::make_unique<CGroupMsgDBAccess>(links)) {
    opened = msgDb->Open() && groupDb->Open();
    if (!opened) return;
    msgDb->GetDatabase()->verbose = false;  // the echo would be most of the time
    groupDb->GetDatabase()->verbose = false;
    chats = std::make_unique<CChatMsg>(
        &root, [this] { return db::Borrow(msgDb.get()); }, &queues, &bus);
    groupMsgs = std::make_unique<CMyGroupMsgCache>(
        &root, [this] { return db::Borrow(groupDb.get()); }, &queues);
    root.chats = chats.get();
    root.groupMsgs = groupMsgs.get();
    threads = std::make_unique<DBWriterThreads>(
        DBWriterLinks{[this] { return &queues; }, [this]() -> ICacheData* { return &root; }});
  }
  ~Account() {
    threads.reset();
    root.chats = nullptr;
    root.groupMsgs = nullptr;
    chats.reset();
    groupMsgs.reset();
  }

  int32_t StoredChats() {
    int32_t stored = 0;
    for (int32_t user = 1; user <= 200; ++user) {
      int32_t n = 0;
      chats->CountContactHistory(user, &n);
      stored += n;
    }
    return stored;
  }

  std::shared_ptr<BenchLinks> links;
  std::unique_ptr<CMsgDBAccess> msgDb;
  std::unique_ptr<CGroupMsgDBAccess> groupDb;
  bool opened = false;
  DataPump queues;
  MessagePump bus;
  BenchRoot root;
  std::unique_ptr<CChatMsg> chats;
  std::unique_ptr<CMyGroupMsgCache> groupMsgs;
  std::unique_ptr<DBWriterThreads> threads;
};

// Half chat, half group messages, added as the network thread adds them.
void BM_MessagesUntilOnDisk(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<ChatMsgInfo> chatMsgs;
  std::vector<GroupMsgInfo> groupMsgs;
  for (int i = 0; i < count / 2; ++i) {
    chatMsgs.push_back(ChatMessage(i));
    groupMsgs.push_back(GroupMessage(i));
  }
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder("writebehind");
    Account account(folder);
    if (!account.opened) {
      state.SkipWithError("the history files do not open");
      return;
    }
    account.threads->Start();
    state.ResumeTiming();

    for (size_t i = 0; i < chatMsgs.size(); ++i) {
      account.chats->AddChatMessage(chatMsgs[i]);
      account.groupMsgs->AddUnreadGroupMessage(groupMsgs[i].groupId, groupMsgs[i], false);
    }
    account.threads->Stop();  // returns once every queued message is in its file

    state.PauseTiming();
    std::vector<GroupMsgInfo> storedGroup;
    account.groupMsgs->GetAllGroupMessageList(storedGroup);
    if (account.StoredChats() != static_cast<int32_t>(chatMsgs.size()) ||
        storedGroup.size() != groupMsgs.size()) {
      state.SkipWithError("not every message reached its file");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MessagesUntilOnDisk)
    ->Arg(bench::FullOrShort(4000, 500))
    ->Arg(bench::FullOrShort(20000, 2000))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The child: accepts the messages, tells the parent, and waits for the kill.
[[noreturn]] void AcceptThenWait(const TempFolder& folder, int count, int readyFd) {
  Account account(folder);
  if (!account.opened) _exit(2);
  account.threads->Start();
  for (int i = 0; i < count; ++i) account.chats->AddChatMessage(ChatMessage(i));
  const char accepted = 'a';
  if (write(readyFd, &accepted, 1) != 1) _exit(3);
  for (;;) pause();
}

void BM_LossWindowOfKill9(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto delay = std::chrono::milliseconds(state.range(1));
  int64_t lost = 0;
  for (auto _ : state) {
    TempFolder folder("writebehind");
    int ready[2];
    if (pipe(ready) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      AcceptThenWait(folder, count, ready[1]);
    }
    close(ready[1]);
    char accepted = 0;
    const bool gotAccepted = read(ready[0], &accepted, 1) == 1;
    if (gotAccepted) std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    if (!gotAccepted) {
      state.SkipWithError("the child did not accept the messages");
      return;
    }
    Account account(folder);
    if (!account.opened) {
      state.SkipWithError("the history files do not open after the kill");
      return;
    }
    lost += count - account.StoredChats();
  }
  state.counters["accepted"] = count;
  state.counters["kill_after_ms"] = static_cast<double>(delay.count());
  state.counters["lost"] = benchmark::Counter(static_cast<double>(lost) / state.iterations());
}
BENCHMARK(BM_LossWindowOfKill9)
    ->Args({bench::FullOrShort(1000, 100), 0})
    ->Args({bench::FullOrShort(10000, 1000), 0})
    ->Args({bench::FullOrShort(10000, 1000), 100})
    ->Args({bench::FullOrShort(10000, 1000), 1000})
    ->Iterations(bench::FullOrShort(3, 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velotrix

VELOTRIX_BENCHMARK_MAIN();
