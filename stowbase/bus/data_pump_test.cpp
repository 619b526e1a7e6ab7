// The write queues: uniqueness of the save queues, the type and data of every item operation,
// FIFO order under several producers, ClearAll, the guids of queued messages, which count from
// the queueing until the writer's token of the entry ends or ClearAll drops it, and the store
// marks of queues C and D with their waits on the manual clock, which wait for a working writer
// and not for one held up by a lock, refused or gone.
#include "bus/data_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/lock_wait_watch.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix {
namespace {

class DataPumpTest : public ::testing::Test {
 protected:
  std::vector<int> DrainFriendSaves() {
    std::vector<int> ids;
    int id = 0;
    while (queues_.PopFriendSave(&id)) ids.push_back(id);
    return ids;
  }
  std::vector<std::pair<int, int>> DrainMemberSaves() {
    std::vector<std::pair<int, int>> pairs;
    int group = 0;
    int member = 0;
    while (queues_.PopGroupMemberSave(&group, &member)) pairs.emplace_back(group, member);
    return pairs;
  }

  DataPump queues_;
};

TEST_F(DataPumpTest, FriendSaveWaitsOnceAndQueuesAgainAfterItsPop) {
  queues_.QueueFriendSave(7);
  queues_.QueueFriendSave(7);
  queues_.QueueFriendSave(8);
  EXPECT_EQ(DrainFriendSaves(), (std::vector<int>{7, 8}));
  queues_.QueueFriendSave(7);
  EXPECT_EQ(DrainFriendSaves(), (std::vector<int>{7}));
}

TEST_F(DataPumpTest, GroupMemberSaveComparesBothIds) {
  queues_.QueueGroupMemberSave(1, 2);
  queues_.QueueGroupMemberSave(2, 1);
  queues_.QueueGroupMemberSave(1, 2);
  queues_.QueueGroupMemberSave(1, 3);
  EXPECT_EQ(DrainMemberSaves(), (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}, {1, 3}}));
}

TEST_F(DataPumpTest, PopsOnEmptyQueuesLeaveOutArgumentsAlone) {
  int id = 11;
  int member = 12;
  EXPECT_FALSE(queues_.PopFriendSave(&id));
  EXPECT_FALSE(queues_.PopGroupMemberSave(&id, &member));
  EXPECT_FALSE(queues_.TakeMessageWrite());
  EXPECT_FALSE(queues_.TakeGroupMessageWrite());
  EXPECT_EQ(id, 11);
  EXPECT_EQ(member, 12);
}

TEST_F(DataPumpTest, NullOutArgumentPopsNothing) {
  queues_.QueueFriendSave(1);
  EXPECT_FALSE(queues_.PopFriendSave(nullptr));
  EXPECT_EQ(DrainFriendSaves(), (std::vector<int>{1}));
}

// Every item operation: the queue it reaches, the type and the data it writes.
TEST_F(DataPumpTest, EachItemOperationWritesItsTypeAndData) {
  enum Queue { kMessages, kGroupMessages };
  const struct {
    const char* name;
    std::function<void(IDatatoDB&)> queue;
    Queue target;
    int type;
    std::string data;
  } cases[] = {
      {"AddChatMsg", [](IDatatoDB& q) { q.QueueAddChatMsg("chat"); }, kMessages, 0, "chat"},
      {"AddBulletin", [](IDatatoDB& q) { q.QueueAddBulletin("bul"); }, kMessages, 1, "bul"},
      {"ReadAllChatMsgs", [](IDatatoDB& q) { q.QueueReadAllChatMsgs(); }, kMessages, 3, ""},
      {"ReadBulletin", [](IDatatoDB& q) { q.QueueReadBulletin("g-1"); }, kMessages, 4, "g-1"},
      {"ReadAllBulletins", [](IDatatoDB& q) { q.QueueReadAllBulletins(); }, kMessages, 5, ""},
      {"DeleteChatMsg", [](IDatatoDB& q) { q.QueueDeleteChatMsg("g-2"); }, kMessages, 6, "g-2"},
      {"DeleteContactChatMsgs", [](IDatatoDB& q) { q.QueueDeleteContactChatMsgs(4000000000u); },
       kMessages, 7, "4000000000"},
      {"DeleteContactGroupChatMsgs", [](IDatatoDB& q) { q.QueueDeleteContactGroupChatMsgs(-5); },
       kMessages, 8, "-5"},
      {"DeleteDeletedContactsChatMsgs",
       [](IDatatoDB& q) { q.QueueDeleteDeletedContactsChatMsgs(); }, kMessages, 9, ""},
      {"DeleteAllChatMsgs", [](IDatatoDB& q) { q.QueueDeleteAllChatMsgs(); }, kMessages, 10, ""},
      {"DeleteBulletin", [](IDatatoDB& q) { q.QueueDeleteBulletin("g-3"); }, kMessages, 11, "g-3"},
      {"DeleteBulletinsType1", [](IDatatoDB& q) { q.QueueDeleteBulletinsType1(); }, kMessages, 12,
       ""},
      {"DeleteBulletinsType2", [](IDatatoDB& q) { q.QueueDeleteBulletinsType2(); }, kMessages, 13,
       ""},
      {"DeleteAllBulletins", [](IDatatoDB& q) { q.QueueDeleteAllBulletins(); }, kMessages, 14, ""},
      {"AddGroupMsg", [](IDatatoDB& q) { q.QueueAddGroupMsg("grp"); }, kGroupMessages, 15, "grp"},
      {"ReadGroupMsgs", [](IDatatoDB& q) { q.QueueReadGroupMsgs(3000000000u); }, kGroupMessages, 16,
       "3000000000"},
      {"ReadAllGroupMsgs", [](IDatatoDB& q) { q.QueueReadAllGroupMsgs(); }, kGroupMessages, 17, ""},
      {"DeleteGroupMsg", [](IDatatoDB& q) { q.QueueDeleteGroupMsg("g-4"); }, kGroupMessages, 18,
       "g-4"},
      {"DeleteMyGroupMsgs", [](IDatatoDB& q) { q.QueueDeleteMyGroupMsgs(1234567); }, kGroupMessages,
       19, "1234567"},
      {"Reserved20", [](IDatatoDB& q) { q.QueueReserved20(); }, kGroupMessages, 20, ""},
      {"DeleteAllGroupMsgs", [](IDatatoDB& q) { q.QueueDeleteAllGroupMsgs(); }, kGroupMessages, 21,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.queue(queues_);
    TakenWrite write;
    if (c.target == kMessages) {
      write = queues_.TakeMessageWrite();
      EXPECT_FALSE(queues_.TakeGroupMessageWrite());
    } else {
      write = queues_.TakeGroupMessageWrite();
      EXPECT_FALSE(queues_.TakeMessageWrite());
    }
    ASSERT_TRUE(write);
    EXPECT_EQ(write.Queue(),
              c.target == kMessages ? WriteQueue::kMessageWrites : WriteQueue::kGroupMessageWrites);
    EXPECT_EQ(write.Item().type, c.type);
    EXPECT_EQ(write.Item().data, c.data);
  }
}

TEST_F(DataPumpTest, ReadChatMsgsCarriesKindAndUnsignedUserId) {
  const struct {
    int kind;
    int userId;
    int64_t widened;
  } cases[] = {{READMSG_CONTACT_ALL, 0, 0},
               {READMSG_CONTACT_CALLS_FILES, 10001, 10001},
               {READMSG_ALL_CALLS_FILES, -1, 4294967295ll}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userId);
    queues_.QueueReadChatMsgs(c.kind, c.userId);
    const TakenWrite write = queues_.TakeMessageWrite();
    ASSERT_TRUE(write);
    EXPECT_EQ(write.Item().type, DBW_READ_CHAT_MSGS);
    db::ReadMsgType selection;
    EXPECT_TRUE(pb::Parse(write.Item().data, &selection)) << "both fields present, also when zero";
    EXPECT_EQ(selection.kind(), c.kind);
    EXPECT_EQ(selection.userid(), c.widened);
  }
}

TEST_F(DataPumpTest, ListedReadMarkNamesItsMessages) {
  queues_.QueueReadListedChatMsgs(-1, {"g1", "g2"}, {7});
  queues_.QueueReadListedChatMsgs(5, {}, {});
  TakenWrite write = queues_.TakeMessageWrite();
  ASSERT_TRUE(write);
  EXPECT_EQ(write.Item().type, DBW_READ_CHAT_MSGS);
  db::ReadMsgType selection;
  EXPECT_TRUE(pb::Parse(write.Item().data, &selection));
  EXPECT_EQ(selection.kind(), READMSG_CONTACT_LISTED);
  EXPECT_EQ(selection.userid(), 4294967295ll);
  EXPECT_EQ(std::vector<std::string>(selection.msgguid().begin(), selection.msgguid().end()),
            (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(std::vector<int64_t>(selection.rowid().begin(), selection.rowid().end()),
            std::vector<int64_t>{7});
  write = queues_.TakeMessageWrite();  // a take that found nothing: an empty list
  ASSERT_TRUE(write);
  EXPECT_TRUE(pb::Parse(write.Item().data, &selection));
  EXPECT_EQ(selection.msgguid_size() + selection.rowid_size(), 0);
}

TEST_F(DataPumpTest, MessageWritesPopInQueueOrderWhateverTheirTypes) {
  queues_.QueueDeleteAllBulletins();
  queues_.QueueAddChatMsg("a");
  queues_.QueueReadBulletin("b");
  queues_.QueueAddChatMsg("c");
  std::vector<std::pair<int, std::string>> popped;
  while (const TakenWrite write = queues_.TakeMessageWrite()) {
    popped.emplace_back(write.Item().type, write.Item().data);
  }
  EXPECT_EQ(popped, (std::vector<std::pair<int, std::string>>{{DBW_DELETE_ALL_BULLETINS, ""},
                                                              {DBW_ADD_CHAT_MSG, "a"},
                                                              {DBW_READ_BULLETIN, "b"},
                                                              {DBW_ADD_CHAT_MSG, "c"}}));
}

// A work waits beside its queue for the place of the last entry queued before it (0 before any):
// the places count the entries taken, in queue order; a work queued again (QueueItem) waits for
// what is queued then. The stamp carries the group id and the time, each 4 bytes least
// significant first. ClearAll drops the works with the entries.
TEST_F(DataPumpTest, WorksWaitBesideTheirQueueForThePlaceQueuedBeforeThem) {
  queues_.QueuePostWhenStored(150, "first");
  queues_.QueueAddChatMsg("a");
  queues_.QueueAddChatMsg("b");
  queues_.QueuePostWhenStored(150, "after b");
  queues_.QueueLastTimeWhenStored(5001, 1700000000);
  const auto types = [](const std::vector<DBWriteItem>& items) {
    std::vector<int> out;
    for (const DBWriteItem& item : items) out.push_back(item.type);
    return out;
  };
  EXPECT_EQ(types(queues_.TakeWorkWhenStored(WriteQueue::kMessageWrites, 0)),
            std::vector<int>{DBW_POST_WHEN_STORED});
  EXPECT_TRUE(queues_.TakeWorkWhenStored(WriteQueue::kMessageWrites, 1).empty());
  {
    const TakenWrite a = queues_.TakeMessageWrite();
    const TakenWrite b = queues_.TakeMessageWrite();
    EXPECT_EQ(a.Seq(), 1u);
    EXPECT_EQ(b.Seq(), 2u);
  }
  EXPECT_EQ(queues_.MarkDone(WriteQueue::kMessageWrites), 2u);
  const std::vector<DBWriteItem> afterB = queues_.TakeWorkWhenStored(WriteQueue::kMessageWrites, 2);
  ASSERT_EQ(afterB.size(), 1u);
  cache::Msg element;
  ASSERT_TRUE(pb::Parse(afterB[0].data, &element));
  EXPECT_EQ(element.type(), 150);
  EXPECT_EQ(element.data(), "after b");
  const std::vector<DBWriteItem> stamp =
      queues_.TakeWorkWhenStored(WriteQueue::kGroupMessageWrites, 0);
  ASSERT_EQ(stamp.size(), 1u);
  EXPECT_EQ(stamp[0].type, DBW_LAST_TIME_WHEN_STORED);
  EXPECT_EQ(stamp[0].data, std::string("\x89\x13\0\0\0\xf1\x53\x65", 8));

  queues_.QueueItem(stamp[0]);
  queues_.QueueAddGroupMsg("g");
  queues_.QueueItem(afterB[0]);
  EXPECT_EQ(types(queues_.TakeWorkWhenStored(WriteQueue::kGroupMessageWrites, 0)),
            std::vector<int>{DBW_LAST_TIME_WHEN_STORED});
  EXPECT_EQ(types(queues_.TakeWorkWhenStored(WriteQueue::kMessageWrites, 2)),
            std::vector<int>{DBW_POST_WHEN_STORED});
  queues_.QueueAddGroupMsg("h");
  queues_.QueueLastTimeWhenStored(5001, 1);
  queues_.ClearAll();
  EXPECT_TRUE(queues_.TakeWorkWhenStored(WriteQueue::kGroupMessageWrites, UINT64_MAX).empty());
  // The places go on past what ClearAll dropped.
  queues_.QueueAddGroupMsg("i");
  EXPECT_EQ(queues_.TakeGroupMessageWrite().Seq(), 3u);
}

TEST_F(DataPumpTest, ClearAllEmptiesEveryQueue) {
  queues_.ClearAll();  // empty: nothing happens
  queues_.QueueFriendSave(1);
  queues_.QueueGroupMemberSave(1, 2);
  queues_.QueueAddChatMsg("m");
  queues_.QueueAddGroupMsg("g");
  queues_.ClearAll();
  EXPECT_TRUE(DrainFriendSaves().empty());
  EXPECT_TRUE(DrainMemberSaves().empty());
  EXPECT_FALSE(queues_.TakeMessageWrite());
  EXPECT_FALSE(queues_.TakeGroupMessageWrite());
}

std::string ChatWithGuid(const std::string& guid) {
  db::Message message;
  message.set_msgguid(guid);
  message.set_msg("text around the guid");
  message.set_fromuid(7);
  return pb::Serialize(message);
}

// A guid counts while its entry waits and while the writer's token of it lives, once per entry;
// only the token's end or ClearAll's drop takes its count away.
TEST_F(DataPumpTest, GuidCountsFromQueueingUntilItsEntryIsDone) {
  queues_.QueueAddChatMsg(ChatWithGuid("a"));
  queues_.QueueAddChatMsg(ChatWithGuid("a"));  // the same message twice
  queues_.QueueAddChatMsg(ChatWithGuid("b"));
  queues_.QueueAddBulletin(ChatWithGuid("c"));  // not a chat message
  EXPECT_TRUE(queues_.IsChatMessageQueued("a"));
  EXPECT_TRUE(queues_.IsChatMessageQueued("b"));
  EXPECT_FALSE(queues_.IsChatMessageQueued("c"));
  EXPECT_FALSE(queues_.IsChatMessageQueued(""));
  EXPECT_EQ(queues_.ChatGuidsQueued(), 3u);

  TakenWrite first = queues_.TakeMessageWrite();
  ASSERT_TRUE(first);
  EXPECT_TRUE(queues_.IsChatMessageQueued("a")) << "taken by the writer";
  first.Done();
  EXPECT_FALSE(first);
  first.Done();  // once only: the second entry still counts
  EXPECT_TRUE(queues_.IsChatMessageQueued("a")) << "the second entry waits";
  {
    TakenWrite second = queues_.TakeMessageWrite();
    // A token moved on is ended once, by its last owner.
    TakenWrite moved = std::move(second);
    EXPECT_TRUE(queues_.IsChatMessageQueued("a"));
  }
  EXPECT_FALSE(queues_.IsChatMessageQueued("a"));

  // ClearAll drops what waits ("d" and the bulletin), not what the writer took ("b").
  TakenWrite third = queues_.TakeMessageWrite();
  queues_.QueueAddChatMsg(ChatWithGuid("d"));
  queues_.ClearAll();
  EXPECT_FALSE(queues_.IsChatMessageQueued("d"));
  EXPECT_TRUE(queues_.IsChatMessageQueued("b"));
  EXPECT_EQ(queues_.ChatGuidsQueued(), 1u);
  // Assigned over, a token ends the entry it carried.
  third = TakenWrite();
  EXPECT_EQ(queues_.ChatGuidsQueued(), 0u);
}

// Bytes that are no message, or a message without a guid, count nothing and take nothing away.
TEST_F(DataPumpTest, EntryWithoutAGuidCountsNothing) {
  queues_.QueueAddChatMsg(ChatWithGuid("a"));
  // Not a message; a guid cut short; no guid.
  const std::string odd[] = {"m", std::string("\x22\x05") + "ab", ChatWithGuid("")};
  for (const std::string& data : odd) queues_.QueueAddChatMsg(data);
  EXPECT_EQ(queues_.ChatGuidsQueued(), 1u);
  TakenWrite withGuid = queues_.TakeMessageWrite();
  while (queues_.TakeMessageWrite()) {
  }
  EXPECT_TRUE(queues_.IsChatMessageQueued("a"));
  withGuid.Done();
  EXPECT_FALSE(queues_.IsChatMessageQueued("a"));
}

// Producers on several threads and the queue's consumer at once: every item arrives once, in each
// producer's order.
TEST_F(DataPumpTest, ConcurrentProducersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 3000;
  std::vector<std::thread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([this, producer] {
      for (int seq = 0; seq < kPerProducer; ++seq) {
        queues_.QueueAddGroupMsg(std::to_string(producer) + ":" + std::to_string(seq));
        queues_.QueueFriendSave(producer * kPerProducer + seq);
      }
    });
  }
  std::vector<int> nextSeq(kProducers, 0);
  std::vector<bool> saved(kProducers * kPerProducer, false);
  int items = 0;
  int saves = 0;
  while (items < kProducers * kPerProducer || saves < kProducers * kPerProducer) {
    int id = 0;
    bool any = false;
    if (const TakenWrite write = queues_.TakeGroupMessageWrite()) {
      const DBWriteItem& item = write.Item();
      any = true;
      const size_t colon = item.data.find(':');
      const int producer = std::stoi(item.data.substr(0, colon));
      ASSERT_EQ(item.data.substr(colon + 1), std::to_string(nextSeq[producer]));
      ++nextSeq[producer];
      ++items;
    }
    if (queues_.PopFriendSave(&id)) {
      any = true;
      ASSERT_FALSE(saved[id]) << "user " << id << " saved twice";
      saved[id] = true;
      ++saves;
    }
    if (!any) std::this_thread::yield();
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_FALSE(queues_.TakeGroupMessageWrite());
  EXPECT_TRUE(DrainFriendSaves().empty());
}

// Queues C and D as a reader of the history and their writer use them: queue one entry, take
// one (its token's end is the writer's done).
struct MarkedQueue {
  const char* name;
  WriteQueue queue;
  std::function<void(DataPump&)> add;
  std::function<TakenWrite(DataPump&)> take;
};

std::vector<MarkedQueue> MarkedQueues() {
  return {
      {"queue C", WriteQueue::kMessageWrites, [](DataPump& q) { q.QueueAddChatMsg("m"); },
       [](DataPump& q) { return q.TakeMessageWrite(); }},
      {"queue D", WriteQueue::kGroupMessageWrites, [](DataPump& q) { q.QueueReadAllGroupMsgs(); },
       [](DataPump& q) { return q.TakeGroupMessageWrite(); }},
  };
}

// A reader's wait for a mark on a thread of its own.
class MarkWait {
 public:
  MarkWait(DataPump& queues, WriteQueue queue, uint64_t mark, std::function<bool()> giveUp = {})
      : thread_([=, &queues, this] {
          const StoreWait waited = queues.WaitUntilStored(queue, mark, kMessageWriteStallMs, [&] {
            // Asked at each look, before the writer's state: the test sees how far the reader
            // has looked.
            lookedAtMicros_ = platform::MonotonicMicros();
            return abandoned_.load() || (giveUp && giveUp());
          });
          result_ = static_cast<int>(waited);
        }) {}
  ~MarkWait() {
    if (thread_.joinable()) thread_.join();
  }
  // Nothing while it waits.
  std::optional<StoreWait> Result() const {
    const int result = result_.load();
    return result == -1 ? std::nullopt : std::optional(static_cast<StoreWait>(result));
  }
  // Makes the wait give up at its next look, for a test that failed with the reader waiting.
  void Abandon() { abandoned_ = true; }
  // Whether the reader has looked at the writer at `micros` of the platform clock or later, or
  // has ended.
  bool LookedAtOrEnded(uint64_t micros) const {
    return lookedAtMicros_.load() >= micros || result_.load() != -1;
  }
  std::optional<StoreWait> Join() {
    thread_.join();
    return Result();
  }

 private:
  std::atomic<bool> abandoned_{false};
  std::atomic<uint64_t> lookedAtMicros_{0};
  std::atomic<int> result_{-1};
  std::thread thread_;
};

class StoreMarkTest : public DataPumpTest {
 protected:
  // Until the reader waits on the manual clock.
  bool ReaderWaits() { return clock_.AwaitBlocked(1); }
  // The outcome of `wait` once it has ended by itself; nothing for one that did not (it is then
  // abandoned).
  std::optional<StoreWait> Outcome(MarkWait& wait) {
    if (!velotrix::testing::WaitUntil([&] { return wait.Result().has_value(); })) {
      wait.Abandon();
      clock_.Clock().AdvanceMs(kMessageWriteGiveUpPollMs);
      wait.Join();
      return std::nullopt;
    }
    return wait.Join();
  }
  // Moves the clock on once the reader waits on it, and waits until it has looked at the writer
  // since (or ended).
  void AdvanceWhenWaiting(MarkWait& wait, uint64_t ms) {
    ASSERT_EQ(wait.Result(), std::nullopt) << "the wait ended early";
    ASSERT_TRUE(ReaderWaits());
    clock_.Clock().AdvanceMs(ms);
    const uint64_t now = platform::MonotonicMicros();
    ASSERT_TRUE(velotrix::testing::WaitUntil([&] { return wait.LookedAtOrEnded(now); }));
  }
  // The writer's statements, as the database layer notes them on its watch: held up by a lock from
  // now on, or past it.
  void WriterHeldByLock(WriteQueue queue, bool held) {
    const platform::ScopedLockWaitWatch watching(queues_.WriterLockWaits(queue));
    if (held) {
      platform::NoteHeldByLock();
    } else {
      platform::NoteNotHeldByLock();
    }
  }

  velotrix::testing::ScopedManualClock clock_;
};

// A mark covers the entries queued before it and no later one: its wait ends once the writer is
// done with every one of them, in their order, and at once for what is already done.
TEST_F(StoreMarkTest, MarkIsReachedOnceEveryEntryQueuedBeforeItIsDone) {
  for (const MarkedQueue& q : MarkedQueues()) {
    SCOPED_TRACE(q.name);
    q.add(queues_);
    q.add(queues_);
    const uint64_t mark = queues_.MarkQueued(q.queue);
    q.add(queues_);  // after the mark
    MarkWait wait(queues_, q.queue, mark);
    ASSERT_TRUE(q.take(queues_));  // taken and done at once
    ASSERT_TRUE(ReaderWaits());
    EXPECT_EQ(wait.Result(), std::nullopt) << "one entry before the mark is not done yet";
    TakenWrite second = q.take(queues_);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.Queue(), q.queue);
    EXPECT_EQ(wait.Result(), std::nullopt) << "taken is not done";
    second.Done();
    EXPECT_EQ(Outcome(wait), StoreWait::kStored);
    EXPECT_EQ(queues_.WaitUntilStored(q.queue, mark, kMessageWriteStallMs, {}), StoreWait::kStored);
    ASSERT_TRUE(q.take(queues_));  // the entry after the mark
  }
  // The save queues have no writes a reader waits for.
  EXPECT_EQ(queues_.MarkQueued(WriteQueue::kFriendSaves), 0u);
  queues_.QueueFriendSave(1);
  EXPECT_EQ(queues_.WaitUntilStored(WriteQueue::kFriendSaves, 1, kMessageWriteStallMs, {}),
            StoreWait::kStored);
  EXPECT_EQ(queues_.WriterLockWaits(WriteQueue::kFriendSaves), nullptr);
}

// A writer that works is waited for however long an entry takes it, also once a lock it waited
// for has let it past: only the end of its work ends the wait.
TEST_F(StoreMarkTest, WorkingWriterIsWaitedForHoweverSlowly) {
  for (const MarkedQueue& q : MarkedQueues()) {
    SCOPED_TRACE(q.name);
    queues_.NoteWriterRuns(q.queue, true);
    q.add(queues_);
    MarkWait wait(queues_, q.queue, queues_.MarkQueued(q.queue));
    TakenWrite taken = q.take(queues_);
    ASSERT_TRUE(taken);
    WriterHeldByLock(q.queue, true);
    AdvanceWhenWaiting(wait, kMessageWriteStallMs - 1);
    WriterHeldByLock(q.queue, false);
    for (int i = 0; i < 10; ++i) AdvanceWhenWaiting(wait, kMessageWriteStallMs);
    ASSERT_TRUE(ReaderWaits());
    EXPECT_EQ(wait.Result(), std::nullopt);
    taken.Done();
    EXPECT_EQ(Outcome(wait), StoreWait::kStored);
    queues_.NoteWriterRuns(q.queue, false);
  }
}

// A writer that does not work lets the reader go after the stall time, counted from the call at
// the earliest: one held up by a lock (kLockHeld), also once a statement failed for it and waits to
// be tried again; one whose writes are refused, or none at all (kStalled). A finished entry ends a
// run of refusals, and a writer that stops or starts forgets the lock wait it noted.
TEST_F(StoreMarkTest, WriterThatDoesNotWorkLetsTheReaderGoAfterTheStallTime) {
  constexpr uint64_t kStall = kMessageWriteStallMs;
  const struct {
    const char* name;
    // What the writer does when the reader has waited `eventMs`, after it took an entry before
    // the reader came.
    std::function<void(WriteQueue, TakenWrite&)> atStart;
    uint64_t eventMs;
    std::function<void(WriteQueue, TakenWrite&)> atEvent;
    uint64_t endMs;  // the reader is let go here, not 1 ms before
    StoreWait outcome;
  } kCases[] = {
      {"held up by a lock",
       [this](WriteQueue queue, TakenWrite&) { WriterHeldByLock(queue, true); }, kStall / 2,
       [](WriteQueue, TakenWrite&) {}, kStall, StoreWait::kLockHeld},
      {"held up by a lock that failed a statement",
       [this](WriteQueue queue, TakenWrite&) { WriterHeldByLock(queue, true); }, kStall / 2,
       [this](WriteQueue queue, TakenWrite&) { queues_.NoteWriteRefused(queue); }, kStall,
       StoreWait::kLockHeld},
      {"writes refused", [this](WriteQueue queue, TakenWrite&) { queues_.NoteWriteRefused(queue); },
       kStall / 2, [](WriteQueue, TakenWrite&) {}, kStall, StoreWait::kStalled},
      {"writes refused after an entry was finished",
       [this](WriteQueue queue, TakenWrite&) { queues_.NoteWriteRefused(queue); }, kStall / 2,
       [this](WriteQueue queue, TakenWrite& taken) {
         taken.Done();
         queues_.NoteWriteRefused(queue);
       },
       kStall / 2 + kStall, StoreWait::kStalled},
      {"the writer ended", [](WriteQueue, TakenWrite&) {}, kStall / 2,
       [this](WriteQueue queue, TakenWrite&) { queues_.NoteWriterRuns(queue, false); },
       kStall / 2 + kStall, StoreWait::kStalled},
      {"the writer ended held up by a lock",
       [this](WriteQueue queue, TakenWrite&) { WriterHeldByLock(queue, true); }, kStall / 2,
       [this](WriteQueue queue, TakenWrite&) { queues_.NoteWriterRuns(queue, false); },
       kStall / 2 + kStall, StoreWait::kStalled},
  };
  for (const MarkedQueue& q : MarkedQueues()) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(q.name) + ", " + c.name);
      queues_.NoteWriterRuns(q.queue, true);
      q.add(queues_);
      q.add(queues_);
      TakenWrite taken = q.take(queues_);
      ASSERT_TRUE(taken);
      c.atStart(q.queue, taken);
      MarkWait wait(queues_, q.queue, queues_.MarkQueued(q.queue));
      AdvanceWhenWaiting(wait, c.eventMs);
      c.atEvent(q.queue, taken);
      AdvanceWhenWaiting(wait, c.endMs - c.eventMs - 1);
      ASSERT_TRUE(ReaderWaits());
      EXPECT_EQ(wait.Result(), std::nullopt);
      clock_.Clock().AdvanceMs(1);
      EXPECT_EQ(Outcome(wait), c.outcome);
      taken.Done();
      queues_.ClearAll();
      queues_.NoteWriterRuns(q.queue, false);
    }
  }
}

// With no writer running the reader waits its stall time from the call, each take or finish (the
// end of a session takes what is left) starting it anew.
TEST_F(StoreMarkTest, ReaderWaitsForNoWriterTheStallTimeFromItsLastProgress) {
  for (const MarkedQueue& q : MarkedQueues()) {
    SCOPED_TRACE(q.name);
    q.add(queues_);
    q.add(queues_);
    MarkWait wait(queues_, q.queue, queues_.MarkQueued(q.queue));
    AdvanceWhenWaiting(wait, kMessageWriteStallMs - 100);
    TakenWrite first = q.take(queues_);
    ASSERT_TRUE(first);
    AdvanceWhenWaiting(wait, kMessageWriteStallMs - 100);
    first.Done();
    AdvanceWhenWaiting(wait, kMessageWriteStallMs - 100);
    ASSERT_TRUE(ReaderWaits());
    EXPECT_EQ(wait.Result(), std::nullopt) << "progress came within every stall time";
    clock_.Clock().AdvanceMs(100);
    EXPECT_EQ(Outcome(wait), StoreWait::kStalled);
    queues_.ClearAll();
  }
}

// The reader's own give-up ends the wait at its next look, and entries that ClearAll discards
// will never be stored: their wait ends at once.
TEST_F(StoreMarkTest, GiveUpOrEntriesDiscardedEndTheWait) {
  for (const MarkedQueue& q : MarkedQueues()) {
    SCOPED_TRACE(q.name);
    queues_.NoteWriterRuns(q.queue, true);
    q.add(queues_);
    std::atomic<bool> giveUp{false};
    MarkWait given(queues_, q.queue, queues_.MarkQueued(q.queue), [&] { return giveUp.load(); });
    ASSERT_TRUE(ReaderWaits());
    giveUp = true;
    clock_.Clock().AdvanceMs(kMessageWriteGiveUpPollMs);
    EXPECT_EQ(Outcome(given), StoreWait::kGivenUp);

    MarkWait discarded(queues_, q.queue, queues_.MarkQueued(q.queue));
    ASSERT_TRUE(ReaderWaits());
    queues_.ClearAll();
    EXPECT_EQ(Outcome(discarded), StoreWait::kStored);
    queues_.NoteWriterRuns(q.queue, false);
  }
}

}  // namespace
}  // namespace velotrix
