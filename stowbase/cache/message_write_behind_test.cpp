// The message caches with real databases and the real writer threads: what is put in reaches
// the files and is read back after a restart, also when the threads stop right after the writes
// and when the disk was full while it was put in; a stop with the files locked by another program
// ends at the lock-wait deadline and reports what it gave up; a message queued is found queued or
// stored at every moment of its write; and the chat history cache and the contact cache never wait
// for each other under load.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus/db_writer_threads.h"
#include "cache/bulletin_msg_impl.h"
#include "cache/cache_data_impl.h"
#include "cache/chat_msg.h"
#include "cache/friend_cache.h"
#include "cache/my_group_msg_cache.h"
#include "db/history_index.h"
#include "litesql/testing/outside_connection.h"
#include "platform/lock_wait_watch.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_write_fault.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "public/crit_sec.h"
#include "public/string_conversion.h"
#include "public/text_join.h"
#include "public/time_helpers.h"
#include "stowbase/testing/contact_cache_test_support.h"
#include "stowbase/testing/given_up_facts.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/message_cache_test_support.h"
#include "stowbase/testing/recording_message_pump.h"

namespace velotrix {
namespace {

using testing::kNow;

// MsgDB.db and groupmsg.db in a fresh folder, the chat, bulletin and group message caches over
// them, real write queues and the four writer threads of a root that hands out those caches.
class WriteBehindTest : public testing::HistoryTest {
 protected:
  WriteBehindTest() : WriteBehindTest(/*openNow=*/true) {}
  explicit WriteBehindTest(bool openNow) {
    for (int32_t id = 1; id <= 5; ++id) links_->AddFriend(id, 0, "friend" + std::to_string(id));
    if (openNow) Open();
  }
  ~WriteBehindTest() override {
    threads_.reset();
    CloseCaches();
  }

  void Open() {
    msgDb_ = std::make_unique<CMsgDBAccess>("", links_);
    ASSERT_TRUE(msgDb_->Open());
    msgDb_->GetDatabase()->verbose = false;
    groupDb_ = std::make_unique<CGroupMsgDBAccess>(links_);
    ASSERT_TRUE(groupDb_->Open());
    groupDb_->GetDatabase()->verbose = false;
    chats_ = std::make_unique<CChatMsg>(
        &root_, [this] { return db::Borrow(msgDb_.get()); }, &queues_, &bus_);
    bulletins_ = std::make_unique<CBulletinMsg>([this] { return db::Borrow(msgDb_.get()); },
                                                &queues_, &bus_);
    groupMsgs_ = std::make_unique<CMyGroupMsgCache>(
        &root_, [this] { return db::Borrow(groupDb_.get()); }, &queues_);
    root_.chats = chats_.get();
    root_.bulletins = bulletins_.get();
    root_.groupMsgs = groupMsgs_.get();
    DBWriterLinks links{[this] { return &queues_; }, [this]() -> ICacheData* { return &root_; },
                        [this] { return &results_; }};
    links.msgDBBatch = [this](const std::function<bool()>& body) {
      return msgDb_->WriteBatch(body);
    };
    links.groupMsgDBBatch = [this](const std::function<bool()>& body) {
      return groupDb_->WriteBatch(body);
    };
    threads_ = std::make_unique<DBWriterThreads>(links);
  }
  void CloseCaches() {
    root_.chats = nullptr;
    root_.bulletins = nullptr;
    root_.groupMsgs = nullptr;
    chats_.reset();
    bulletins_.reset();
    groupMsgs_.reset();
    if (msgDb_) msgDb_->Close();
    if (groupDb_) groupDb_->Close();
  }
  // A log-out and a new process: the threads stop (writing what is queued), the files close.
  void Restart() {
    threads_->Stop();
    threads_.reset();
    CloseCaches();
    Open();
  }

  testing::MessageCacheRoot root_;
  testing::RecordingMessagePump results_;
  DataPump queues_;
  MessagePump bus_;
  std::unique_ptr<CMsgDBAccess> msgDb_;
  std::unique_ptr<CGroupMsgDBAccess> groupDb_;
  std::unique_ptr<CChatMsg> chats_;
  std::unique_ptr<CBulletinMsg> bulletins_;
  std::unique_ptr<CMyGroupMsgCache> groupMsgs_;
  std::unique_ptr<DBWriterThreads> threads_;
};

TEST_F(WriteBehindTest, EverythingAddedReachesTheFilesWhenTheThreadsStopRightAfter) {
  ASSERT_NE(threads_->Start(), 0);
  constexpr int kChats = 300;
  constexpr int kGroupMsgs = 200;
  for (int i = 0; i < kChats; ++i) {
    ChatMsgInfo m =
        testing::ChatMessage(JoinText("c", i), 1 + i % 3, 1000, kNow + i, JoinText("hello ", i));
    m.msgId = chats_->NextChatMsgId();
    chats_->AddChatMessage(m);
  }
  for (int i = 0; i < 4; ++i) {
    BulletinInfo b = testing::Bulletin("b" + std::to_string(i), bulletins_->NextBulletinId(),
                                       1 + i % 2, kNow + i, "notice");
    bulletins_->AddBulletin(b);
  }
  for (int i = 0; i < kGroupMsgs; ++i) {
    const int32_t group = i % 2 == 0 ? 10 : 11;
    GroupMsgInfo m =
        testing::GroupMessage(JoinText("g", i), group, 1 + i % 5, kNow + i, JoinText("group ", i));
    m.msgId = groupMsgs_->NextGroupMsgId();
    groupMsgs_->AddUnreadGroupMessage(group, m, false);
  }
  std::vector<ChatMsgInfo> taken;
  chats_->TakeUnreadMessages(1, taken);
  groupMsgs_->MarkGroupMsgsRead(10);
  bulletins_->MarkBulletinRead("b0");

  Restart();  // no wait: the stop itself must write everything out

  int stored = 0;
  for (int32_t user = 1; user <= 3; ++user) {
    std::vector<ChatMsgInfo> messages;
    chats_->GetContactChatMessages(user, messages);
    stored += static_cast<int>(messages.size());
  }
  EXPECT_EQ(stored, kChats);
  std::map<int32_t, int32_t> unread;
  chats_->GetUnreadCounts(unread);
  EXPECT_EQ(unread, (std::map<int32_t, int32_t>{{2, kChats / 3}, {3, kChats / 3}}));
  EXPECT_EQ(chats_->NextChatMsgId(), kChats + 1);

  std::vector<BulletinInfo> bulletins;
  bulletins_->GetAllBulletins(bulletins);
  EXPECT_EQ(bulletins.size(), 4u);
  std::vector<BulletinInfo> unreadKind1;
  bulletins_->GetUnreadBulletins1(unreadKind1);
  EXPECT_EQ(testing::InfoGuids(unreadKind1), std::vector<std::string>{"b2"});
  EXPECT_EQ(bulletins_->NextBulletinId(), 5);

  std::vector<GroupMsgInfo> group10;
  std::vector<GroupMsgInfo> group11;
  groupMsgs_->GetGroupMessageList(10, group10);
  groupMsgs_->GetGroupMessageList(11, group11);
  EXPECT_EQ(group10.size() + group11.size(), static_cast<size_t>(kGroupMsgs));
  groupMsgs_->LoadUnreadGroupMessages();
  std::map<int32_t, int32_t> groupUnread;
  groupMsgs_->GetUnreadGroupCounts(groupUnread);
  EXPECT_EQ(groupUnread, (std::map<int32_t, int32_t>{{11, kGroupMsgs / 2}}));
}

// A burst taken while it arrives and while the writer thread stores it: the user interface's
// takes race the inserts and the read marks, and still every message is handed out once.
TEST_F(WriteBehindTest, BurstTakenAsItArrivesIsHandedOutOnce) {
  ASSERT_NE(threads_->Start(), 0);
  constexpr int kBurst = 1000;
  constexpr int32_t kSender = 4;
  std::thread network([this] {
    for (int i = 0; i < kBurst; ++i) {
      chats_->AddChatMessage(
          testing::ChatMessage(JoinText("m", i), kSender, 1000, kNow + i, JoinText("burst ", i)));
    }
  });
  std::map<std::string, int> handedOut;
  const auto take = [&] {
    std::vector<ChatMsgInfo> taken;
    chats_->TakeUnreadMessages(kSender, taken);
    for (const ChatMsgInfo& m : taken) ++handedOut[m.msgGuid];
    return handedOut.size() >= static_cast<size_t>(kBurst);
  };
  EXPECT_TRUE(testing::WaitUntil(take));
  network.join();
  Restart();  // the inserts and the marks still queued are written
  take();
  ASSERT_EQ(handedOut.size(), static_cast<size_t>(kBurst));
  for (const auto& [guid, times] : handedOut) EXPECT_EQ(times, 1) << guid;
  std::vector<ChatMsgInfo> unread;
  chats_->GetUnreadMessages(kSender, unread);
  EXPECT_TRUE(unread.empty());
}

// A message queued by the receive path is, at every moment from then on, waiting in the queue or
// stored: threads that ask while the writer stores and commits never find it neither (it would be
// taken for new, and a copy of it stored).
TEST_F(WriteBehindTest, AddedMessageIsQueuedOrStoredAtEveryMoment) {
  ASSERT_NE(threads_->Start(), 0);
  constexpr int kMessages = 3000;
  constexpr int kAskers = 3;
  const auto guid = [](int i) { return JoinText("q", i); };
  std::atomic<int> added{0};
  std::atomic<bool> done{false};
  std::atomic<int> neither{0};
  std::vector<std::thread> askers;
  for (int asker = 0; asker < kAskers; ++asker) {
    askers.emplace_back([&, asker] {
      uint32_t seed = 7u + static_cast<uint32_t>(asker);
      while (!done.load()) {
        const int count = added.load();
        if (count == 0) continue;
        // Mostly the newest, which the writer is taking now; now and then any older one.
        seed = seed * 1103515245u + 12345u;
        const int back = static_cast<int>(seed % 64);
        const int i = seed % 8 == 0 ? static_cast<int>(seed % static_cast<uint32_t>(count))
                                    : std::max(0, count - 1 - back);
        if (chats_->IsChatMessageStoredOrQueued(guid(i)) != StoreLookup::kStored) ++neither;
      }
    });
  }
  for (int i = 0; i < kMessages; ++i) {
    chats_->AddChatMessage(testing::ChatMessage(guid(i), 1 + i % 5, 1000, kNow + i, "hi"));
    added.store(i + 1);
  }
  EXPECT_TRUE(testing::WaitUntil([&] { return queues_.ChatGuidsQueued() == 0; }));
  done = true;
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(neither.load(), 0);
  EXPECT_EQ(chats_->IsChatMessageStoredOrQueued("never-added"), StoreLookup::kNotStored);
  EXPECT_EQ(chats_->IsChatMessageStoredOrQueued(guid(0)), StoreLookup::kStored);
}

// The end of a session as a release runs it, with MsgDB.db and groupmsg.db write-locked by another
// program (param true) or free (false): messages of every kind wait, the release's deadline is
// handed to the files' connections and to the threads' stop. Locked, the stop ends once the
// deadline passes and not before, nothing is stored, what it returns names everything left
// unstored (each received message with its sender and time), no guid counts as queued any more
// and the acknowledgement is never posted. Free, everything is stored and nothing is left.
class LockedStoreStopTest : public WriteBehindTest, public ::testing::WithParamInterface<bool> {
 protected:
  ~LockedStoreStopTest() override { threads_.reset(); }  // before the clock goes

  // The UICODE_WRITES_GIVEN_UP reports posted so far, by their facts.
  std::vector<std::string> Reports() {
    return testing::GivenUpFacts(results_.PostedData(UICODE_WRITES_GIVEN_UP));
  }

  testing::ScopedManualClock clock_;
};

TEST_P(LockedStoreStopTest, StopEndsAtTheDeadlineAndReturnsWhatItLeft) {
  const bool locked = GetParam();
  clock_.SetAutoAdvance(!locked);  // free files: the threads' idle pauses pass by themselves
  litesql::testing::StoreLock msgLock;
  litesql::testing::StoreLock groupLock;
  if (locked) {
    ASSERT_EQ(msgLock.Acquire(dir_.File("MsgDB.db"), 0), "");
    ASSERT_EQ(groupLock.Acquire(dir_.File("groupmsg.db"), 0), "");
  }
  constexpr int32_t kSelf = 1000;  // the root's logged-in user
  std::vector<ChatMsgInfo> chats;
  for (int i = 0; i < 3; ++i) {
    chats.push_back(testing::ChatMessage(JoinText("sent", i), kSelf, 1, kNow + i, "out"));
    chats.push_back(testing::ChatMessage(JoinText("in", i), 2, kSelf, kNow + i, "in"));
  }
  chats.push_back(testing::ChatMessage("call", 2, kSelf, kNow, "", CHATMSG_AVCALL));
  chats_->AddChatMessages(chats);
  chats_->PostWhenStored(150, "ack");
  for (int i = 0; i < 2; ++i) {
    bulletins_->AddBulletin(
        testing::Bulletin(JoinText("b", i), bulletins_->NextBulletinId(), 1, kNow + i, "notice"));
    groupMsgs_->AddUnreadGroupMessage(
        10, testing::GroupMessage(JoinText("g", i), 10, 3, kNow + i, "all"), false);
  }
  queues_.QueueReadAllChatMsgs();
  queues_.QueueDeleteChatMsg("gone");
  ASSERT_NE(threads_->Start(), 0);
  // Locked: the message threads wait for the files' locks, the others for work.
  if (locked) {
    ASSERT_TRUE(clock_.AwaitBlocked(4));
  }

  // As a release hands it: to the files' connections and to the stop.
  const uint64_t deadline =
      platform::MonotonicMicros() + uint64_t{CCacheData::kReleaseLockWaitMs} * 1000;
  msgDb_->SetLockWaitDeadline(deadline);
  groupDb_->SetLockWaitDeadline(deadline);
  std::future<void> stopped = std::async(std::launch::async, [this, deadline] {
    UnstoredFacts::Of(threads_->Stop(deadline), kSelf)
        .Post([this] { return &results_; }, UICODE_WRITES_GIVEN_UP);
  });
  if (locked) {
    clock_.AdvanceMs(CCacheData::kReleaseLockWaitMs - 1);
    ASSERT_TRUE(clock_.AwaitBlocked(2));
    EXPECT_NE(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "ended before the deadline";
    clock_.AdvanceMs(1);
  }
  ASSERT_EQ(stopped.wait_for(testing::kWaitLimit), std::future_status::ready);
  msgLock.Release();
  groupLock.Release();

  std::vector<ChatMsgInfo> stored;
  chats_->GetAllChatMessages(stored);
  std::vector<BulletinInfo> bulletins;
  bulletins_->GetAllBulletins(bulletins);
  int32_t groupCount = -1;
  groupMsgs_->CountGroupHistory(10, &groupCount);
  std::vector<std::string> acks;
  std::string bytes;
  while (results_.Pop(&bytes)) acks.push_back(bytes);
  if (locked) {
    EXPECT_EQ(Reports(), std::vector<std::string>{JoinText(
                             "SENT_MESSAGE 3, RECEIVED_MESSAGE 3, CALL_OR_FILE_RECORD 1, BULLETIN "
                             "2, READ_MARK 1, DELETE 1, GROUP_MESSAGE 2; received: 2 at ",
                             kNow, ", 2 at ", kNow + 1, ", 2 at ", kNow + 2, ", 3 in 10 at ", kNow,
                             ", 3 in 10 at ", kNow + 1)});
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(bulletins.empty());
    EXPECT_EQ(groupCount, 0);
    EXPECT_TRUE(acks.empty());
  } else {
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(stored.size(), chats.size());
    EXPECT_EQ(bulletins.size(), 2u);
    EXPECT_EQ(groupCount, 2);
    EXPECT_EQ(acks.size(), 1u);
  }
  EXPECT_EQ(queues_.ChatGuidsQueued(), 0u);
  // A received text given up is new to the next delivery.
  EXPECT_EQ(chats_->IsChatMessageStoredOrQueued("in0"),
            locked ? StoreLookup::kNotStored : StoreLookup::kStored);
}

INSTANTIATE_TEST_SUITE_P(Store, LockedStoreStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Locked") : std::string("Free");
                         });

// A read that waits for the store while the chat writer is slow, its file's writes taking seconds,
// or held up by another program's write lock on MsgDB.db: the slow writer is waited for however
// long it takes and the read then finds its message; the locked one lets the read go after the
// stall time, told as a lock (the writer's busy wait shows on its watch).
class SlowOrLockedStoreReadTest : public WriteBehindTest {
 protected:
  ~SlowOrLockedStoreReadTest() override { threads_.reset(); }  // before the clock goes

  testing::ScopedManualClock clock_;
};

TEST_F(SlowOrLockedStoreReadTest, ReadWaitsForASlowWriterButNotForALockedOne) {
  constexpr uint64_t kStall = kMessageWriteStallMs;
  ASSERT_NE(threads_->Start(), 0);
  const std::string msgDb = dir_.File("MsgDB.db");
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "slow");
    clock_.SetAutoAdvance(false);
    // Slow: every write of MsgDB.db and its log waits here until the test lets it go.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool inside = false;
    bool letGo = locked;
    const testing::ScopedWriteFault slowWrites([&](const std::string& path, size_t) {
      if (!path.starts_with(msgDb)) return 0;
      std::unique_lock<std::mutex> guard(gateLock);
      inside = true;
      gateChanged.notify_all();
      gateChanged.wait(guard, [&] { return letGo; });
      return 0;
    });
    litesql::testing::StoreLock lock;
    if (locked) {
      ASSERT_EQ(lock.Acquire(msgDb, 0), "");
    }
    const std::string guid = locked ? "while-locked" : "while-slow";
    chats_->AddChatMessage(testing::ChatMessage(guid, 2, 1000, kNow, "shown"));
    const uint64_t mark = queues_.MarkQueued(WriteQueue::kMessageWrites);
    std::atomic<uint64_t> lookedAt{0};  // when the read last looked at the writer
    std::future<StoreWait> waited = std::async(std::launch::async, [&] {
      return queues_.WaitUntilStored(WriteQueue::kMessageWrites, mark, kStall, [&] {
        lookedAt = platform::MonotonicMicros();
        return false;
      });
    });
    // Whatever fails, the writer finishes before the read's end is waited for.
    const struct AtExit {
      std::function<void()> run;
      ~AtExit() { run(); }
    } finishWriter{[&] {
      {
        std::lock_guard<std::mutex> guard(gateLock);
        letGo = true;
      }
      gateChanged.notify_all();
      lock.Release();
      // A wait for the lock asleep now wakes; the next ones move the clock themselves.
      clock_.SetAutoAdvance(true);
      clock_.AdvanceMs(kStall);
    }};
    // The time counts from the read's call: the clock moves once it waits.
    ASSERT_TRUE(testing::WaitUntil([&] { return lookedAt != 0; }));
    if (locked) {
      platform::LockWaitWatch* const watch = queues_.WriterLockWaits(WriteQueue::kMessageWrites);
      ASSERT_TRUE(testing::WaitUntil([&] { return watch->HeldSinceMicros() != 0; }));
      clock_.AdvanceMs(kStall);
      ASSERT_EQ(waited.wait_for(testing::kWaitLimit), std::future_status::ready);
      EXPECT_EQ(waited.get(), StoreWait::kLockHeld);
      // At the scope's end the lock goes and the writer's next try comes by itself.
    } else {
      {
        std::unique_lock<std::mutex> guard(gateLock);
        ASSERT_TRUE(gateChanged.wait_for(guard, testing::kWaitLimit, [&] { return inside; }));
      }
      for (int i = 0; i < 10; ++i) {
        clock_.AdvanceMs(kStall);
        const uint64_t now = platform::MonotonicMicros();
        ASSERT_TRUE(testing::WaitUntil([&] {
          return lookedAt >= now ||
                 waited.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
      }
      EXPECT_NE(waited.wait_for(std::chrono::seconds(0)), std::future_status::ready)
          << "a writer at work is waited for";
      finishWriter.run();
      ASSERT_EQ(waited.wait_for(testing::kWaitLimit), std::future_status::ready);
      EXPECT_EQ(waited.get(), StoreWait::kStored);
      EXPECT_EQ(chats_->IsChatMessageStoredOrQueued(guid), StoreLookup::kStored);
    }
  }
}

// Rows of `table` whose id has no words in `words` (a contentless table cannot list its document
// ids; its "_docsize" shadow table holds one row per document).
int WithoutWords(const litesql::Database& db, const std::string& table, const std::string& words) {
  return std::stoi(db.query("SELECT count(*) FROM " + table +
                            " WHERE id_ NOT IN (SELECT docid FROM " + words + "_docsize)")
                       .at(0)
                       .at(0));
}

// An old history (no word tables) is filled in steps while the message threads find their queues
// empty, between the writes of messages added meanwhile: every row ends with its words, and nothing
// added is lost.
TEST_F(WriteBehindTest, OldHistoryIsFilledBetweenWrites) {
  constexpr int kOld = 300;
  constexpr int kAdded = 150;
  std::vector<ChatMsgInfo> oldChats;
  std::vector<GroupMsgInfo> oldGroupMsgs;
  for (int i = 0; i < kOld; ++i) {
    oldChats.push_back(testing::ChatMessage("old" + std::to_string(i), 1 + i % 3, 1000,
                                            kNow - kOld + i, "old " + std::to_string(i)));
    oldGroupMsgs.push_back(testing::GroupMessage("oldg" + std::to_string(i), 10, 1 + i % 5,
                                                 kNow - kOld + i, "old " + std::to_string(i)));
  }
  ASSERT_TRUE(msgDb_->InsertChatMsgs(oldChats));
  ASSERT_TRUE(groupDb_->InsertGroupMsgs(oldGroupMsgs));
  msgDb_->GetDatabase()->execute(std::string("DROP TABLE ") + history::kChatMsgWordsTable);
  groupDb_->GetDatabase()->execute(std::string("DROP TABLE ") + history::kGroupMessageWordsTable);
  Restart();
  ASSERT_EQ(WithoutWords(*msgDb_->GetDatabase(), "ChatMsg_", history::kChatMsgWordsTable), kOld);
  threads_ = std::make_unique<DBWriterThreads>(
      DBWriterLinks{.writeQueues = [this] { return &queues_; },
                    .cacheRoot = [this]() -> ICacheData* { return &root_; },
                    .resultQueue = [this] { return &results_; },
                    .msgDBIdleStep = [this] { return msgDb_->FillWordsStep(7); },
                    .groupMsgDBIdleStep = [this] { return groupDb_->FillWordsStep(7); }});
  ASSERT_NE(threads_->Start(), 0);
  for (int i = 0; i < kAdded; ++i) {
    ChatMsgInfo chat = testing::ChatMessage("c" + std::to_string(i), 1 + i % 3, 1000, kNow + i,
                                            "new " + std::to_string(i));
    chat.msgId = chats_->NextChatMsgId();
    chats_->AddChatMessage(chat);
    GroupMsgInfo group = testing::GroupMessage("g" + std::to_string(i), 10, 1 + i % 5, kNow + i,
                                               "new " + std::to_string(i));
    group.msgId = groupMsgs_->NextGroupMsgId();
    groupMsgs_->AddUnreadGroupMessage(10, group, false);
  }
  const auto filled = [&] {
    return WithoutWords(*msgDb_->GetDatabase(), "ChatMsg_", history::kChatMsgWordsTable) == 0 &&
           WithoutWords(*groupDb_->GetDatabase(), "GroupMessage_",
                        history::kGroupMessageWordsTable) == 0;
  };
  ASSERT_TRUE(testing::WaitUntil(filled));
  threads_->Stop();
  EXPECT_TRUE(filled());
  EXPECT_EQ(testing::CountRows<MsgDatabase::ChatMsg>(*msgDb_->GetDatabase()), kOld + kAdded);
  EXPECT_EQ(testing::CountRows<GroupMsgDatabase::GroupMessage>(*groupDb_->GetDatabase()),
            kOld + kAdded);
  EXPECT_FALSE(msgDb_->FillWordsStep(7));
  EXPECT_FALSE(groupDb_->FillWordsStep(7));
}

// A folder whose file system can be filled and given space again: a small tmpfs mounted on it
// when the process may mount one (the kernel's own ENOSPC), else the platform layer's write seam
// failing every write of a file in it with ENOSPC.
class SmallDisk {
 public:
  SmallDisk(std::string folder, bool mount) : folder_(std::move(folder)) {
    ::mkdir(folder_.c_str(), 0700);
    mounted_ = mount && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                "size=4m,mode=0700") == 0;
  }
  ~SmallDisk() {
    Free();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  void Fill() {
    if (!mounted_) {
      fault_.emplace([prefix = folder_ + "/"](const std::string& path, size_t) {
        return path.compare(0, prefix.size(), prefix) == 0 ? ENOSPC : 0;
      });
      return;
    }
    const int fd = ::open(Ballast().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "x", 1) == 1) {
    }
    ::close(fd);
  }
  void Free() {
    fault_.reset();
    if (mounted_) ::unlink(Ballast().c_str());
  }

 private:
  std::string Ballast() const { return folder_ + "/ballast"; }

  const std::string folder_;
  bool mounted_ = false;
  std::optional<testing::ScopedWriteFault> fault_;
};

// The account's files on a small disk, parameter: whether to mount a tmpfs (skipped without the
// right to) or use the write seam. The clock runs by itself, so the retries come at full speed.
class SmallDiskTest : public WriteBehindTest, public ::testing::WithParamInterface<bool> {
 protected:
  SmallDiskTest() : WriteBehindTest(/*openNow=*/false) {
    clock_.Clock().SetAutoAdvance(true);
    disk_.emplace(dir_.File("disk"), GetParam());
    links_->userDataDir = litesql::testing::PathText(dir_.File("disk"));
    links_->tempDir = links_->userDataDir + "\\QZ2012tmp_1000";
    Open();
  }
  ~SmallDiskTest() override {
    threads_.reset();
    CloseCaches();
    disk_.reset();
  }

  int StoredChats() {
    std::vector<ChatMsgInfo> all;
    chats_->GetAllChatMessages(all);
    return static_cast<int>(all.size());
  }
  int StoredGroupMsgs() {
    std::vector<GroupMsgInfo> all;
    groupMsgs_->GetAllGroupMessageList(all);
    return static_cast<int>(all.size());
  }

  testing::ScopedManualClock clock_;
  std::optional<SmallDisk> disk_;
};

TEST_P(SmallDiskTest, EverythingAcceptedWhileFullIsStoredOnceInOrderAndALaterDeleteWins) {
  if (GetParam() && !disk_->Mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
  ASSERT_NE(threads_->Start(), 0);
  disk_->Fill();

  constexpr int kChats = 150;
  constexpr int kGroupMsgs = 80;
  std::vector<std::string> keptChats;
  for (int i = 0; i < kChats; ++i) {
    const int32_t from = 1 + i % 3;
    ChatMsgInfo m = testing::ChatMessage(JoinText("c", i), from, 1000, kNow + i, "hi");
    m.msgId = chats_->NextChatMsgId();
    chats_->AddChatMessage(m);
    if (from != 2) keptChats.push_back(m.msgGuid);
  }
  // Runs at once (refused as well) and is queued behind the adds that wait for space.
  chats_->DeleteContactChatMsgs(2);
  std::vector<std::string> groupGuids;
  for (int i = 0; i < kGroupMsgs; ++i) {
    GroupMsgInfo m = testing::GroupMessage(JoinText("g", i), 10, 1 + i % 5, kNow + i, "x");
    m.msgId = groupMsgs_->NextGroupMsgId();
    groupMsgs_->AddUnreadGroupMessage(10, m, false);
    groupGuids.push_back(m.msgGuid);
  }

  const std::string msgDbFailed = std::to_string(UICODE_WRITE_FAILED) + ":MsgDB.db";
  const std::string groupDbFailed = std::to_string(UICODE_WRITE_FAILED) + ":groupmsg.db";
  auto reports = [&](const std::string& report) {
    const std::vector<std::string> posted = results_.Posted();
    return std::count(posted.begin(), posted.end(), report);
  };
  ASSERT_TRUE(testing::WaitUntil([&] { return reports(msgDbFailed) > 0; }));
  ASSERT_TRUE(testing::WaitUntil([&] { return reports(groupDbFailed) > 0; }));
  EXPECT_EQ(StoredChats(), 0);
  EXPECT_EQ(StoredGroupMsgs(), 0);

  disk_->Free();
  // The writer threads get there by themselves, the delete last.
  ASSERT_TRUE(testing::WaitUntil([&] {
    return StoredChats() == static_cast<int>(keptChats.size()) && StoredGroupMsgs() == kGroupMsgs;
  }));
  EXPECT_EQ(reports(msgDbFailed), 1);
  EXPECT_EQ(reports(groupDbFailed), 1);

  Restart();
  std::vector<ChatMsgInfo> chats;
  chats_->GetAllChatMessages(chats);
  std::vector<std::string> chatGuids;
  for (const ChatMsgInfo& m : chats) chatGuids.push_back(m.msgGuid);
  EXPECT_EQ(chatGuids, keptChats);
  std::vector<GroupMsgInfo> groupMsgs;
  groupMsgs_->GetAllGroupMessageList(groupMsgs);
  std::vector<std::string> storedGroupGuids;
  for (const GroupMsgInfo& m : groupMsgs) storedGroupGuids.push_back(m.msgGuid);
  EXPECT_EQ(storedGroupGuids, groupGuids);
}

INSTANTIATE_TEST_SUITE_P(TmpfsOrWriteSeam, SmallDiskTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Tmpfs" : "WriteSeam");
                         });

// Runs `work` on each of `threads` threads until all return, or reports a deadlock and ends the
// process (threads that wait for each other can be neither joined nor left behind).
void RunOrReportDeadlock(const std::vector<std::function<void()>>& work) {
  std::mutex mutex;
  std::condition_variable done;
  size_t finished = 0;
  std::vector<std::thread> threads;
  for (const auto& body : work) {
    threads.emplace_back([&, body] {
      body();
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      done.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    // A wait for completion on the real clock, not a sleep: it ends as soon as the work does.
    if (!done.wait_for(lock, std::chrono::minutes(2), [&] { return finished == work.size(); })) {
      std::fprintf(stderr, "deadlock: %zu of %zu threads still waiting\n", work.size() - finished,
                   work.size());
      std::abort();
    }
  }
  for (std::thread& thread : threads) thread.join();
}

// The caches as MsgDB.db asks them, with a contact cache that holds its own lock while it asks
// the chat history cache back, the worst a contact cache may do.
class LockingContactLinks : public testing::FakeHistoryLinks {
 public:
  FriendInfo GetFriendInfo(int32_t id) override {
    CAutoLock lock(&contactLock);
    return FakeHistoryLinks::GetFriendInfo(id);
  }
  void GetContactGroupMembers(int32_t groupId, std::vector<FriendInfo>& members) override {
    CAutoLock lock(&contactLock);
    FakeHistoryLinks::GetContactGroupMembers(groupId, members);
  }
  std::vector<FriendInfo> GetDeletedContactsWithHistory() override {
    CAutoLock lock(&contactLock);
    std::vector<FriendInfo> contacts;
    for (const FriendInfo& contact : FakeHistoryLinks::GetDeletedContactsWithHistory()) {
      if (chats->HasChatHistoryWith(contact.userId)) contacts.push_back(contact);
    }
    return contacts;
  }

  CCritSec contactLock;
  IChatRecord* chats = nullptr;
};

class ChatContactLockTest : public testing::HistoryTest {
 protected:
  ChatContactLockTest() : locking_(std::make_shared<LockingContactLinks>()) {
    locking_->userDataDir = links_->userDataDir;
    for (int32_t id = 1; id <= 4; ++id) locking_->AddFriend(id, 0, "f" + std::to_string(id));
    locking_->deletedWithHistory = {4};
    msgDb_ = std::make_unique<CMsgDBAccess>("", locking_);
    EXPECT_TRUE(msgDb_->Open());
    msgDb_->GetDatabase()->verbose = false;
    chats_ = std::make_unique<CChatMsg>(
        &root_, [this] { return db::Borrow(msgDb_.get()); }, &queues_, &bus_);
    root_.chats = chats_.get();
    locking_->chats = chats_.get();
  }
  ~ChatContactLockTest() override {
    root_.chats = nullptr;
    chats_.reset();
    msgDb_->Close();
  }

  testing::MessageCacheRoot root_;
  testing::RecordingMessagePump results_;
  DataPump queues_;
  MessagePump bus_;
  std::shared_ptr<LockingContactLinks> locking_;
  std::unique_ptr<CMsgDBAccess> msgDb_;
  std::unique_ptr<CChatMsg> chats_;
};

TEST_F(ChatContactLockTest, ChatAndContactCachesNeverWaitForEachOther) {
  DBWriterThreads threads(
      DBWriterLinks{[this] { return &queues_; }, [this]() -> ICacheData* { return &root_; }});
  ASSERT_NE(threads.Start(), 0);
  constexpr int kRounds = 150;
  RunOrReportDeadlock({
      // The user interface: views that reach the contact cache under the chat cache's lock.
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          std::vector<HistoryRecord> rows;
          chats_->SearchContactGroupHistory(0, 0, "m", rows);
          chats_->SearchContactGroupHistory(5000, 0, "m", rows);
          HistoryDayMap days;
          chats_->GetContactHistoryByDay(1 + i % 4, days);
          std::map<int32_t, int32_t> counts;
          chats_->GetUnreadCounts(counts);
        }
      },
      // The contact cache: asks the chat cache while it holds its own lock.
      [&] {
        for (int i = 0; i < kRounds * 4; ++i) locking_->GetDeletedContactsWithHistory();
      },
      // The network thread: new messages and deletes of the deleted contacts' history.
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          chats_->AddChatMessage(
              testing::ChatMessage(JoinText("m", i), 1 + i % 4, 1000, kNow + i, JoinText("m", i)));
          if (i % 10 == 0) chats_->DeleteDeletedContactsChatMsgs();
          if (i % 15 == 0) queues_.QueueDeleteDeletedContactsChatMsgs();
        }
      },
  });
  threads.Stop();
  std::vector<ChatMsgInfo> kept;
  chats_->GetContactChatMessages(1, kept);
  EXPECT_FALSE(kept.empty());
}

// The same load against the contact cache itself: it answers the history views' questions and
// asks the chat history cache whether deleted contacts still have history.
class RealContactCacheLockTest : public ChatContactLockTest {
 protected:
  // MsgDB.db's questions about contacts go to the real contact cache.
  class ForwardingLinks : public testing::FakeHistoryLinks {
   public:
    FriendInfo GetFriendInfo(int32_t id) override { return friends->GetFriendInfo(id); }
    bool IsStranger(int32_t id) override { return friends->IsStranger(id); }
    bool IsVisibleStranger(int32_t id) override { return friends->IsVisibleStranger(id); }
    void GetContactGroupMembers(int32_t groupId, std::vector<FriendInfo>& members) override {
      friends->GetContactGroupMembers(groupId, members);
    }
    std::vector<FriendInfo> GetDeletedContactsWithHistory() override {
      return friends->GetDeletedContactsWithHistory();
    }
    ICacheFriend* friends = nullptr;
  };
};

TEST_F(RealContactCacheLockTest, ChatAndContactCachesNeverWaitForEachOther) {
  auto userLinks = std::make_shared<testing::FakeUserDBLinks>();
  userLinks->folder = links_->userDataDir;
  CUserDBAccess userDb(userLinks);
  ASSERT_TRUE(userDb.Open());
  userDb.GetDatabase()->verbose = false;
  auto links = std::make_shared<testing::FakeCacheLinks>();
  links->userDb = &userDb;
  links->ownUserId = 1000;
  links->onChatHistoryAsked = [this](int id) { chats_->HasChatHistoryWith(id); };
  CFriendCache friends(links);
  links->friends = &friends;
  for (int id = 1; id <= 4; ++id) {
    friends.AddOrUpdateFriend(testing::ServerContact(id, "f" + std::to_string(id), 0), false);
  }
  // Contact 4 is deleted but has chatted: the contact cache will ask the chat cache about it.
  friends.SetLastChatTime(4, static_cast<int>(kNow));
  friends.DeleteFriend(4);
  for (int id : links->TakeFriendSaves()) friends.SaveFriendToDB(id);

  auto forwarding = std::make_shared<ForwardingLinks>();
  forwarding->userDataDir = links_->userDataDir;
  forwarding->friends = &friends;
  chats_.reset();
  msgDb_->Close();
  msgDb_ = std::make_unique<CMsgDBAccess>("", forwarding);
  ASSERT_TRUE(msgDb_->Open());
  msgDb_->GetDatabase()->verbose = false;
  chats_ = std::make_unique<CChatMsg>(
      &root_, [this] { return db::Borrow(msgDb_.get()); }, &queues_, &bus_);
  root_.chats = chats_.get();

  DBWriterThreads threads(
      DBWriterLinks{[this] { return &queues_; }, [this]() -> ICacheData* { return &root_; }});
  ASSERT_NE(threads.Start(), 0);
  constexpr int kRounds = 150;
  RunOrReportDeadlock({
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          std::vector<HistoryRecord> rows;
          chats_->SearchContactGroupHistory(0, 0, "m", rows);
          chats_->SearchContactGroupHistory(5000, 0, "m", rows);
          std::map<int32_t, int32_t> counts;
          chats_->GetUnreadCounts(counts);
        }
      },
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          friends.GetDeletedContactsWithHistory();
          friends.SetRemark(1 + i % 4, JoinText("r", i));
          friends.GetFriendInfo(1 + i % 4);
        }
      },
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          chats_->AddChatMessage(
              testing::ChatMessage(JoinText("m", i), 1 + i % 4, 1000, kNow + i, JoinText("m", i)));
          if (i % 15 == 0) queues_.QueueDeleteDeletedContactsChatMsgs();
        }
      },
  });
  threads.Stop();
  root_.chats = nullptr;
  chats_.reset();
}

}  // namespace
}  // namespace velotrix
