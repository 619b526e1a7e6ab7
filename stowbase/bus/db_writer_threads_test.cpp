// The writer threads against fake caches and a manual clock: routing by item type, no sleep while
// a backlog lasts, a wait for work (or a retry's deadline) while idle, a stop that writes
// everything queued before it, a pass stored in one transaction with runs of added messages as
// bounded batches, refused writes staying first and tried again, elements posted once what precedes
// them is stored, the message threads' idle work, a stop past its lock-wait deadline that gives
// everything up at its first failure and reports it once, and what the message threads tell the
// reads that wait for their store: a slow writer is waited for, a refused or locked one is not.
#include "bus/db_writer_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus/data_pump.h"
#include "bus/message_pump_impl.h"
#include "platform/lock_wait_watch.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_join.h"
#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_last_chat_time.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/message_records.h"
#include "stowbase/testing/given_up_facts.h"
#include "stowbase/testing/null_cache_data.h"
#include "stowbase/testing/null_cache_friend.h"
#include "stowbase/testing/null_cache_my_group.h"
#include "stowbase/testing/null_login_user_cache.h"
#include "stowbase/testing/null_message_caches.h"
#include "stowbase/testing/recording_message_pump.h"

namespace velotrix {
namespace {

// Real-time bound of every wait for a writer thread: reached only when the code under test hangs.
constexpr auto kHangLimit = testing::kWaitLimit;

// What the fake caches were asked to write, with the clock's time of each write. A write can be
// stalled inside the cache until the test lets it go.
class WriteLog {
 public:
  // A write of an entry that `refuse` names fails (the entry is not logged); a batch that holds
  // one fails whole. Every attempt is counted.
  void Refuse(std::function<bool(const std::string&)> refuse) {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse_ = std::move(refuse);
  }
  bool Write(const std::string& entry) {
    if (Refused({entry})) return false;
    Add(entry);
    return true;
  }
  // A transaction: entries written inside it reach the log at a commit, none at a rollback.
  bool RunTransaction(const std::function<bool()>& body) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      staged_.emplace(std::this_thread::get_id(), std::vector<std::string>());
      ++transactions_;
    }
    const bool ok = body();
    std::vector<std::string> staged;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      const auto own = staged_.find(std::this_thread::get_id());
      staged = std::move(own->second);
      staged_.erase(own);
      if (ok) transactionSizes_.push_back(staged.size());
    }
    if (ok) {
      for (const std::string& entry : staged) Add(entry);
    }
    return ok;
  }
  std::vector<size_t> TransactionSizes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return transactionSizes_;
  }
  bool WriteBatch(const std::vector<std::string>& entries) {
    if (Refused(entries)) return false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      batchSizes_.push_back(entries.size());
    }
    for (const std::string& entry : entries) Add(entry);
    return true;
  }
  int Attempts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return attempts_;
  }
  bool WaitForAttempts(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [&] { return attempts_ >= count; });
  }
  std::vector<size_t> BatchSizes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return batchSizes_;
  }
  void Add(const std::string& entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (const auto own = staged_.find(std::this_thread::get_id()); own != staged_.end()) {
      own->second.push_back(entry);
      return;
    }
    entries_.push_back(entry);
    times_.push_back(platform::MonotonicMicros());
    changed_.notify_all();
    if (stallFirst_ && entries_.size() == 1) {
      changed_.wait_for(lock, kHangLimit, [this] { return !stallFirst_; });
    }
  }
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [&] { return entries_.size() >= count; });
  }
  void StallFirstWrite() {
    std::lock_guard<std::mutex> guard(mutex_);
    stallFirst_ = true;
  }
  void ReleaseStalledWrite() {
    std::lock_guard<std::mutex> guard(mutex_);
    stallFirst_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_;
  }
  std::vector<uint64_t> Times() {
    std::lock_guard<std::mutex> guard(mutex_);
    return times_;
  }

 private:
  bool Refused(const std::vector<std::string>& entries) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++attempts_;
    changed_.notify_all();
    if (!refuse_) return false;
    for (const std::string& entry : entries) {
      if (refuse_(entry)) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
  std::vector<uint64_t> times_;
  std::vector<size_t> batchSizes_;
  std::function<bool(const std::string&)> refuse_;
  // Inside a transaction, per thread: the writers share the log, and one's rollback drops none of
  // another's entries.
  std::map<std::thread::id, std::vector<std::string>> staged_;
  std::vector<size_t> transactionSizes_;  // of those committed
  int transactions_ = 0;
  int attempts_ = 0;
  bool stallFirst_ = false;
};

std::vector<std::string> DescribeAll(const char* cache, const std::vector<DBWriteItem>& items) {
  std::vector<std::string> entries;
  for (const DBWriteItem& item : items) {
    entries.push_back(std::string(cache) + ":" + std::to_string(item.type) + ":" + item.data);
  }
  return entries;
}

std::string Describe(const char* cache, const DBWriteItem& item) {
  return std::string(cache) + ":" + std::to_string(item.type) + ":" + item.data;
}

class FakeFriendCache : public NullCacheFriend {
 public:
  explicit FakeFriendCache(WriteLog* log) : log_(log) {}
  bool SaveFriendToDB(int userId) override {
    return log_->Write("friend:" + std::to_string(userId));
  }

 private:
  WriteLog* const log_;
};

class FakeMyGroupCache : public NullCacheMyGroup {
 public:
  explicit FakeMyGroupCache(WriteLog* log) : log_(log) {}
  bool SaveGroupMemberToDB(int groupId, int memberId) override {
    return log_->Write("member:" + std::to_string(groupId) + ":" + std::to_string(memberId));
  }

 private:
  WriteLog* const log_;
};

class FakeChatRecord : public NullChatRecord {
 public:
  explicit FakeChatRecord(WriteLog* log) : log_(log) {}
  bool WriteToDB(const DBWriteItem& item) override { return log_->Write(Describe("chat", item)); }
  bool WriteBatchToDB(const std::vector<DBWriteItem>& items) override {
    return log_->WriteBatch(DescribeAll("chat", items));
  }

 private:
  WriteLog* const log_;
};

class FakeBulletinMsg : public NullBulletinMsg {
 public:
  explicit FakeBulletinMsg(WriteLog* log) : log_(log) {}
  bool WriteToDB(const DBWriteItem& item) override {
    return log_->Write(Describe("bulletin", item));
  }
  bool WriteBatchToDB(const std::vector<DBWriteItem>& items) override {
    return log_->WriteBatch(DescribeAll("bulletin", items));
  }

 private:
  WriteLog* const log_;
};

class FakeMyGroupMsgCache : public NullCacheMyGroupMsg {
 public:
  explicit FakeMyGroupMsgCache(WriteLog* log) : log_(log) {}
  bool WriteToDB(const DBWriteItem& item) override { return log_->Write(Describe("group", item)); }
  bool WriteBatchToDB(const std::vector<DBWriteItem>& items) override {
    return log_->WriteBatch(DescribeAll("group", items));
  }

 private:
  WriteLog* const log_;
};

// The logged-in user of FakeCacheRoot.
constexpr int32_t kOwnId = 1000;
constexpr int32_t kPeerId = 2000;

class FakeLoginUser : public NullLoginUserCache {
 public:
  int GetUserID() override { return kOwnId; }
};

// Logs each stamp set as "stamp:<id>:<time>".
class FakeLastChatTime : public ICacheLastChatTime {
 public:
  explicit FakeLastChatTime(WriteLog* log) : log_(log) {}
  bool GetLastTime1(int*) override { return false; }
  bool GetLastTime2(int*) override { return false; }
  bool GetLastTime(int, int*) override { return false; }
  void SetLastTime(int id, int time) override {
    log_->Add("stamp:" + std::to_string(id) + ":" + std::to_string(time));
  }

 private:
  WriteLog* const log_;
};

// A queued chat message: serialized db.Message with a guid, a sender and a type.
std::string ChatMsg(const std::string& guid, int32_t fromUid, int32_t msgType = CHATMSG_TEXT) {
  db::Message message;
  message.set_msgguid(guid);
  message.set_fromuid(fromUid);
  message.set_msgtype(msgType);
  return pb::Serialize(message);
}

// A cache root whose sub-caches write into one log; counts the sub-cache lookups.
class FakeCacheRoot : public NullCacheData {
 public:
  explicit FakeCacheRoot(WriteLog* log)
      : friends_(log),
        groups_(log),
        chats_(log),
        bulletins_(log),
        groupMsgs_(log),
        lastTimes_(log) {}

  void ReleaseAll() override {}
  void ReleaseLogOut() override {}
  int StartDBThreads() override { return 0; }
  void CloseAllDBs() override {}
  ICacheFriend* GetCacheFriend() override { return Count(&friends_); }
  ICacheMyGroup* GetCacheMyGroup() override { return Count(&groups_); }
  IBulletinMsg* GetBulletinMsg() override { return Count(&bulletins_); }
  IChatRecord* GetChatRecord() override { return Count(&chats_); }
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override { return Count(&groupMsgs_); }
  ILoginUserCache* GetLoginUserCache() override { return &loginUser_; }
  ICacheLastChatTime* GetCacheLastChatTime() override { return &lastTimes_; }

  int Lookups() const { return lookups_.load(); }

 private:
  template <typename T>
  T* Count(T* cache) {
    lookups_.fetch_add(1);
    return cache;
  }

  FakeFriendCache friends_;
  FakeMyGroupCache groups_;
  FakeChatRecord chats_;
  FakeBulletinMsg bulletins_;
  FakeMyGroupMsgCache groupMsgs_;
  FakeLoginUser loginUser_;
  FakeLastChatTime lastTimes_;
  std::atomic<int> lookups_{0};
};

// The real queues, which note the clock's time of every pop and can serve items of any type.
class ObservedQueues : public DataPump {
 public:
  bool PopFriendSave(int* userId) override {
    NotePoll();
    return DataPump::PopFriendSave(userId);
  }
  bool PopGroupMemberSave(int* groupId, int* memberId) override {
    NotePoll();
    return DataPump::PopGroupMemberSave(groupId, memberId);
  }

  // Items for queue C or D that no queue operation makes (types out of range).
  void InjectMessageWrite(int type, const std::string& data) {
    std::lock_guard<std::mutex> guard(mutex_);
    messageWrites_.push_back(DBWriteItem{type, data});
  }
  void InjectGroupMessageWrite(int type, const std::string& data) {
    std::lock_guard<std::mutex> guard(mutex_);
    groupMessageWrites_.push_back(DBWriteItem{type, data});
  }

  bool WaitForPolls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return polled_.wait_for(lock, kHangLimit, [&] { return pollTimes_.size() >= count; });
  }
  std::vector<uint64_t> PollTimes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return pollTimes_;
  }
  bool IsEmpty() {
    int a, b;
    return !DataPump::PopFriendSave(&a) && !DataPump::PopGroupMemberSave(&a, &b) &&
           !TakeMessageWrite() && !TakeGroupMessageWrite();
  }

 protected:
  // An injected item has no place of the queue's (0).
  bool PopMessageWrite(DBWriteItem* item, uint64_t* seq) override {
    NotePoll();
    if (PopInjected(&messageWrites_, item)) return (*seq = 0, true);
    return DataPump::PopMessageWrite(item, seq);
  }
  bool PopGroupMessageWrite(DBWriteItem* item, uint64_t* seq) override {
    NotePoll();
    if (PopInjected(&groupMessageWrites_, item)) return (*seq = 0, true);
    return DataPump::PopGroupMessageWrite(item, seq);
  }

 private:
  void NotePoll() {
    std::lock_guard<std::mutex> guard(mutex_);
    pollTimes_.push_back(platform::MonotonicMicros());
    polled_.notify_all();
  }
  bool PopInjected(std::deque<DBWriteItem>* injected, DBWriteItem* item) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (injected->empty()) return false;
    *item = injected->front();
    injected->pop_front();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable polled_;
  std::vector<uint64_t> pollTimes_;
  std::deque<DBWriteItem> messageWrites_;
  std::deque<DBWriteItem> groupMessageWrites_;
};

// What `unstored` tells, as testing::GivenUpFacts shows it.
std::string FactsOf(const UnstoredWrites& unstored) {
  return testing::GivenUpFacts(pb::Serialize(UnstoredFacts::Of(unstored, kOwnId).Facts()));
}

// The types of the message entries left, queue C's then queue D's.
std::vector<int> TypesOf(const UnstoredWrites& unstored) {
  std::vector<int> types;
  for (const DBWriteItem& item : unstored.messageWrites) types.push_back(item.type);
  for (const DBWriteItem& item : unstored.groupMessageWrites) types.push_back(item.type);
  return types;
}

class DBWriterThreadTest : public ::testing::Test {
 protected:
  DBWriterLinks Links() {
    return DBWriterLinks{[this] { return &queues_; }, [this] { return &root_; },
                         [this] { return &results_; }};
  }
  // Links whose message threads store a pass in one transaction of the log.
  DBWriterLinks BatchLinks() {
    DBWriterLinks links = Links();
    links.msgDBBatch = [this](const std::function<bool()>& body) {
      return log_.RunTransaction(body);
    };
    links.groupMsgDBBatch = links.msgDBBatch;
    return links;
  }
  // Until the one thread of the test waits on the manual clock.
  bool WaitUntilAsleep() {
    return testing::WaitUntil([&] { return clock_.Clock().BlockedThreads() == 1; });
  }
  // Waits until the thread waits, then moves the clock on by `ms`.
  void AdvanceWhenAsleep(uint64_t ms) {
    ASSERT_TRUE(WaitUntilAsleep());
    clock_.Clock().AdvanceMs(ms);
  }
  // Lets a thread waiting for a retry wake, and every later retry come at once.
  void LetSleepsPass() {
    clock_.Clock().SetAutoAdvance(true);
    clock_.Clock().AdvanceMs(DBWriterThread::kRetrySpacingMs);
  }
  // The bus elements posted on the request queue, as "type:data".
  std::vector<std::string> RequestsPosted() {
    std::string bytes;
    while (results_.Pop(&bytes)) {
      cache::Msg element;
      EXPECT_TRUE(pb::Parse(bytes, &element));
      requests_.push_back(std::to_string(element.type()) + ":" + element.data());
    }
    return requests_;
  }

  testing::ScopedManualClock clock_;  // first: outlives every thread of a test
  ObservedQueues queues_;
  WriteLog log_;
  FakeCacheRoot root_{&log_};
  testing::RecordingMessagePump results_;
  std::vector<std::string> requests_;  // popped from results_'s request queue so far
};

TEST_F(DBWriterThreadTest, BacklogIsWrittenBackToBackWithoutSleeping) {
  queues_.QueueFriendSave(1);
  queues_.QueueFriendSave(2);
  queues_.QueueFriendSave(3);
  const uint64_t start = platform::MonotonicMicros();
  UserInfoThread thread(Links());
  ASSERT_TRUE(thread.Start());
  // The clock does not move by itself: a sleep between the writes would never end.
  ASSERT_TRUE(log_.WaitForCount(3));
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"friend:1", "friend:2", "friend:3"}));
  EXPECT_EQ(log_.Times(), (std::vector<uint64_t>{start, start, start}));
  LetSleepsPass();
  thread.Stop();
}

// An idle thread waits for work, however far the clock moves, and an entry queued ends the wait
// at once; the caches are not touched meanwhile.
TEST_F(DBWriterThreadTest, IdleThreadWaitsForWorkWithoutPolling) {
  UserMsgDBThread thread(Links());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitUntilAsleep());
  const size_t polls = queues_.PollTimes().size();
  clock_.Clock().AdvanceMs(60 * 1000);
  ASSERT_TRUE(WaitUntilAsleep());
  EXPECT_EQ(queues_.PollTimes().size(), polls) << "woke without work";
  EXPECT_EQ(root_.Lookups(), 0);

  const uint64_t queuedAt = platform::MonotonicMicros();
  queues_.QueueAddChatMsg("m");
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_EQ(log_.Times(), std::vector<uint64_t>{queuedAt});
  thread.Stop();
}

TEST_F(DBWriterThreadTest, MessageWritesReachTheCacheOfTheirType) {
  const int types[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 100, INT32_MIN};
  for (int type : types) queues_.InjectMessageWrite(type, JoinText("d", type));
  const std::vector<std::string> expected = {
      "chat:0:d0",     "bulletin:1:d1",   "chat:2:d2",       "chat:3:d3",       "bulletin:4:d4",
      "bulletin:5:d5", "chat:6:d6",       "chat:7:d7",       "chat:8:d8",       "chat:9:d9",
      "chat:10:d10",   "bulletin:11:d11", "bulletin:12:d12", "bulletin:13:d13", "bulletin:14:d14"};
  clock_.Clock().SetAutoAdvance(true);
  UserMsgDBThread thread(Links());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(expected.size()));
  thread.Stop();
  EXPECT_EQ(log_.Entries(), expected);
  EXPECT_TRUE(queues_.IsEmpty()) << "dropped items are popped all the same";
}

TEST_F(DBWriterThreadTest, GroupMessageWritesOfTypes15To21ReachTheGroupMessageCache) {
  for (int type : {14, 15, 16, 17, 18, 19, 20, 21, 22, -15}) {
    queues_.InjectGroupMessageWrite(type, "g");
  }
  const std::vector<std::string> expected = {"group:15:g", "group:16:g", "group:17:g", "group:18:g",
                                             "group:19:g", "group:20:g", "group:21:g"};
  clock_.Clock().SetAutoAdvance(true);
  GroupMsgDBThread thread(Links());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(expected.size()));
  thread.Stop();
  EXPECT_EQ(log_.Entries(), expected);
  EXPECT_TRUE(queues_.IsEmpty());
}

TEST_F(DBWriterThreadTest, GroupMemberSavesPassBothIds) {
  queues_.QueueGroupMemberSave(1, 2);
  queues_.QueueGroupMemberSave(2, 1);
  clock_.Clock().SetAutoAdvance(true);
  GroupUserInfoThread thread(Links());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(2));
  thread.Stop();
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"member:1:2", "member:2:1"}));
}

// A stop asked for while a write is in progress and more entries wait: the thread writes them all
// before it ends, so none is left for whoever starts the threads next.
TEST_F(DBWriterThreadTest, StopWritesEverythingQueuedBeforeIt) {
  log_.StallFirstWrite();
  queues_.QueueFriendSave(1);
  UserInfoThread thread(Links());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(1));  // inside the write of user 1
  queues_.QueueFriendSave(2);
  queues_.QueueFriendSave(3);
  std::thread stopper([&] { thread.Stop(); });
  testing::WaitUntil([&] { return thread.IsStopRequested(); });
  log_.ReleaseStalledWrite();
  stopper.join();
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"friend:1", "friend:2", "friend:3"}));
  EXPECT_TRUE(queues_.IsEmpty());
}

TEST_F(DBWriterThreadTest, EntriesWithoutACacheAreDropped) {
  NullCacheData rootWithoutCaches;  // every sub-cache getter returns null
  const DBWriterLinks noCaches{[this] { return &queues_; }, [&] { return &rootWithoutCaches; }};
  const DBWriterLinks noRoot{[this] { return &queues_; }, [] { return nullptr; }};
  clock_.Clock().SetAutoAdvance(true);
  for (const DBWriterLinks& links : {noCaches, noRoot}) {
    queues_.QueueFriendSave(1);
    queues_.QueueGroupMemberSave(1, 2);
    queues_.QueueAddChatMsg("m");
    queues_.QueueAddBulletin("b");
    queues_.QueueAddGroupMsg("g");
    DBWriterThreads threads(links);
    threads.Start();
    threads.Stop();
    EXPECT_TRUE(queues_.IsEmpty());
  }
  EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(DBWriterThreadTest, NoWriteQueuesMeansNothingToWrite) {
  clock_.Clock().SetAutoAdvance(true);
  UserInfoThread thread(DBWriterLinks{[] { return nullptr; }, [this] { return &root_; }});
  ASSERT_TRUE(thread.Start());
  thread.Stop();
  EXPECT_EQ(root_.Lookups(), 0);
}

TEST_F(DBWriterThreadTest, GroupStartsOnceAndStopDrainsEveryQueue) {
  clock_.Clock().SetAutoAdvance(true);
  DBWriterThreads threads(Links());
  threads.Stop();  // never started: nothing to do
  EXPECT_FALSE(threads.IsStarted());

  EXPECT_NE(threads.Start(), 0);
  EXPECT_NE(threads.Start(), 0) << "running threads are not started again";
  EXPECT_TRUE(threads.IsStarted());
  queues_.QueueFriendSave(7);
  queues_.QueueGroupMemberSave(1, 2);
  queues_.QueueReadAllChatMsgs();
  queues_.QueueReadBulletin("b");
  queues_.QueueReadGroupMsgs(5);
  threads.Stop();
  EXPECT_FALSE(threads.IsStarted());
  EXPECT_TRUE(queues_.IsEmpty());
  std::vector<std::string> entries = log_.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"bulletin:4:b", "chat:3:", "friend:7", "group:16:5",
                                               "member:1:2"}));

  // Started again after a stop, they write what is queued from then on.
  queues_.QueueFriendSave(8);
  EXPECT_NE(threads.Start(), 0);
  ASSERT_TRUE(log_.WaitForCount(6));
  EXPECT_EQ(log_.Entries().back(), "friend:8");
}

// A refused write stays first: the entries behind it wait, nothing is written twice, a delete
// queued behind refused adds lands after them, and the user interface hears of it once.
TEST_F(DBWriterThreadTest, RefusedWriteStaysFirstAndIsTriedAgainAfterTheSpacing) {
  std::atomic<bool> full{true};
  log_.Refuse([&](const std::string&) { return full.load(); });
  queues_.QueueAddChatMsg("m1");
  queues_.QueueAddChatMsg("m2");
  queues_.QueueDeleteContactChatMsgs(5);
  UserMsgDBThread thread(Links());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForAttempts(2));  // the batch of two, then m1 alone
  ASSERT_TRUE(WaitUntilAsleep());        // reported by then
  const std::vector<std::string> report = {std::to_string(UICODE_WRITE_FAILED) + ":MsgDB.db"};
  EXPECT_EQ(results_.Posted(), report);

  // No attempt before the spacing has passed, also when new entries wake the thread.
  AdvanceWhenAsleep(DBWriterThread::kRetrySpacingMs / 2);
  queues_.QueueAddChatMsg("m0");
  AdvanceWhenAsleep(DBWriterThread::kRetrySpacingMs / 2 - 1);
  ASSERT_TRUE(WaitUntilAsleep());
  EXPECT_EQ(log_.Attempts(), 2);
  AdvanceWhenAsleep(1);
  ASSERT_TRUE(log_.WaitForAttempts(4));  // refused again: still one report
  EXPECT_TRUE(log_.Entries().empty());
  EXPECT_EQ(results_.Posted(), report);

  full = false;
  AdvanceWhenAsleep(DBWriterThread::kRetrySpacingMs);
  ASSERT_TRUE(log_.WaitForCount(4));
  EXPECT_EQ(log_.Entries(),
            (std::vector<std::string>{"chat:0:m1", "chat:0:m2", "chat:7:5", "chat:0:m0"}));
  EXPECT_EQ(results_.Posted(), report);

  // A later failure starts a new run, reported again.
  full = true;
  queues_.QueueAddChatMsg("m3");
  LetSleepsPass();
  testing::WaitUntil([&] { return results_.Posted().size() == 2; });
  full = false;
  ASSERT_TRUE(log_.WaitForCount(5));
  thread.Stop();
  EXPECT_EQ(log_.Entries().back(), "chat:0:m3");
}

// A run of adds is one batch; when the batch fails, the entries before the bad one are stored one
// by one and the bad one stays first, the rest waiting behind it in order.
TEST_F(DBWriterThreadTest, FailedBatchFallsBackToSingleWritesAndKeepsTheBadEntryFirst) {
  std::atomic<bool> badRefused{true};
  log_.Refuse(
      [&](const std::string& entry) { return entry == "group:15:g2" && badRefused.load(); });
  for (const char* guid : {"g0", "g1", "g2", "g3", "g4"}) queues_.QueueAddGroupMsg(guid);
  queues_.QueueDeleteMyGroupMsgs(9);
  GroupMsgDBThread thread(Links());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(2));
  ASSERT_TRUE(log_.WaitForAttempts(4));  // batch, g0, g1, g2
  ASSERT_TRUE(WaitUntilAsleep());
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"group:15:g0", "group:15:g1"}));
  EXPECT_EQ(results_.Posted(),
            std::vector<std::string>{std::to_string(UICODE_WRITE_FAILED) + ":groupmsg.db"});

  badRefused = false;
  LetSleepsPass();
  ASSERT_TRUE(log_.WaitForCount(6));
  thread.Stop();
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"group:15:g0", "group:15:g1", "group:15:g2",
                                                      "group:15:g3", "group:15:g4", "group:19:9"}));
  // Tried again, the entries from the bad one on are one batch.
  EXPECT_EQ(log_.BatchSizes(), std::vector<size_t>{3});
}

TEST_F(DBWriterThreadTest, PassStoresAtMostMaxBatchEntriesPerTransactionInOrder) {
  const int count = 2 * static_cast<int>(DBWriterThread::kMaxBatch) + 7;
  std::vector<std::string> expected;
  for (int i = 0; i < count; ++i) {
    const std::string guid = JoinText("m", i);
    if (i == 3) {
      queues_.QueueReadAllChatMsgs();  // ends the first run of adds
      expected.push_back("chat:3:");
    }
    queues_.QueueAddChatMsg(guid);
    expected.push_back("chat:0:" + guid);
  }
  clock_.Clock().SetAutoAdvance(true);
  UserMsgDBThread thread(Links());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(expected.size()));
  thread.Stop();
  EXPECT_EQ(log_.Entries(), expected);
  const size_t max = DBWriterThread::kMaxBatch;
  // The first pass takes 3 adds, the read mark and max - 4 adds; the last the 8 left.
  EXPECT_EQ(log_.BatchSizes(), (std::vector<size_t>{3, max - 4, max, 8}));
  EXPECT_TRUE(results_.Posted().empty());
}

// A stop does not wait for space to return: a write still failing is tried once more and left
// unstored with everything behind it, in order (a read mark never passes its message), so the
// next session starts with nothing taken.
TEST_F(DBWriterThreadTest, StopLeavesARefusedWriteWithEverythingBehindIt) {
  log_.Refuse([](const std::string& entry) { return entry != "bulletin:4:b"; });
  queues_.QueueAddBulletin("a");
  queues_.QueueAddBulletin("c");
  queues_.QueueReadBulletin("b");
  UserMsgDBThread thread(Links());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForAttempts(2));
  LetSleepsPass();
  thread.Stop();
  EXPECT_TRUE(log_.Entries().empty());
  EXPECT_TRUE(queues_.IsEmpty());
  EXPECT_EQ(results_.Posted().size(), 1u);
  const UnstoredWrites left = thread.TakeUnstored();
  EXPECT_EQ(FactsOf(left), "BULLETIN 2, READ_MARK 1");
  EXPECT_EQ(TypesOf(left),
            (std::vector<int>{DBW_ADD_BULLETIN, DBW_ADD_BULLETIN, DBW_READ_BULLETIN}));

  log_.Refuse(nullptr);
  queues_.QueueAddBulletin("d");
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(1));
  thread.Stop();
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"bulletin:1:d"}));
}

TEST_F(DBWriterThreadTest, RefusedContactAndMemberSavesStayAndAreReportedWithTheirFile) {
  std::atomic<bool> full{true};
  log_.Refuse([&](const std::string&) { return full.load(); });
  queues_.QueueFriendSave(1);
  queues_.QueueFriendSave(2);
  queues_.QueueGroupMemberSave(3, 4);
  UserInfoThread users(Links());
  GroupUserInfoThread members(Links());
  ASSERT_TRUE(users.Start());
  ASSERT_TRUE(members.Start());
  ASSERT_TRUE(testing::WaitUntil([&] { return results_.Posted().size() == 2; }));
  std::vector<std::string> posted = results_.Posted();
  std::sort(posted.begin(), posted.end());
  const std::string code = std::to_string(UICODE_WRITE_FAILED);
  EXPECT_EQ(posted, (std::vector<std::string>{code + ":group.db", code + ":user.db"}));

  full = false;
  LetSleepsPass();
  ASSERT_TRUE(log_.WaitForCount(3));
  users.Stop();
  members.Stop();
  std::vector<std::string> entries = log_.Entries();
  EXPECT_LT(std::find(entries.begin(), entries.end(), "friend:1"),
            std::find(entries.begin(), entries.end(), "friend:2"));
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"friend:1", "friend:2", "member:3:4"}));
  EXPECT_EQ(results_.Posted().size(), 2u);
}

// Queue C's and queue D's thread, with the idle step each runs and a write of its queue.
struct IdleCase {
  const char* name;
  bool group;
  const char* written;  // the log entry of the write queued during the idle work
};
constexpr IdleCase kIdleCases[] = {{"queue C", false, "chat:0:queued"},
                                   {"queue D", true, "group:15:queued"}};

std::unique_ptr<DBWriterThread> MessageThread(bool group, const DBWriterLinks& links) {
  if (group) return std::make_unique<GroupMsgDBThread>(links);
  return std::make_unique<UserMsgDBThread>(links);
}

// Idle steps follow each other after a pause of kIdleStepPauseMs while the queue stays empty and
// a step says more remains; a write queued meanwhile goes before the next step; once a step says
// none remains the thread waits for work, and tries again after it.
TEST_F(DBWriterThreadTest, MessageThreadsRunIdleStepsOnlyWhileTheirQueueIsEmpty) {
  clock_.Clock().SetAutoAdvance(true);
  for (const IdleCase& c : kIdleCases) {
    SCOPED_TRACE(c.name);
    WriteLog log;
    FakeCacheRoot root(&log);
    std::atomic<int> steps{0};
    DBWriterLinks links{[this] { return &queues_; }, [&root] { return &root; },
                        [this] { return &results_; }};
    (c.group ? links.groupMsgDBIdleStep : links.msgDBIdleStep) = [&, group = c.group] {
      const int step = ++steps;
      log.Add("step:" + std::to_string(step));
      if (step == 2) {
        if (group) {
          queues_.InjectGroupMessageWrite(DBW_ADD_GROUP_MSG, "queued");
        } else {
          queues_.InjectMessageWrite(DBW_ADD_CHAT_MSG, "queued");
        }
      }
      return step < 4;
    };
    const uint64_t start = platform::MonotonicMicros();
    std::unique_ptr<DBWriterThread> thread = MessageThread(c.group, links);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(log.WaitForCount(5));
    ASSERT_TRUE(WaitUntilAsleep());
    const uint64_t idle = 60 * 1000 * 1000;
    clock_.Clock().Advance(idle);
    ASSERT_TRUE(WaitUntilAsleep());
    EXPECT_EQ(log.Entries().size(), 5u) << "an idle step without work";
    if (c.group) {
      queues_.QueueAddGroupMsg("later");
    } else {
      queues_.QueueAddChatMsg("later");
    }
    ASSERT_TRUE(log.WaitForCount(7));
    thread->Stop();
    const std::vector<std::string> entries = log.Entries();
    const std::string later = std::string(c.group ? "group:15" : "chat:0") + ":later";
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 7),
              (std::vector<std::string>{"step:1", "step:2", c.written, "step:3", "step:4", later,
                                        "step:5"}));
    const uint64_t pause = DBWriterThread::kIdleStepPauseMs * 1000;
    const uint64_t end = start + 3 * pause + idle;
    const std::vector<uint64_t> times = log.Times();
    EXPECT_EQ(std::vector<uint64_t>(times.begin(), times.begin() + 7),
              (std::vector<uint64_t>{start, start + pause, start + 2 * pause, start + 2 * pause,
                                     start + 3 * pause, end, end}));
  }
}

// A stop ends idle work that never runs out after the step in progress.
TEST_F(DBWriterThreadTest, StopEndsIdleWorkThatNeverRunsOut) {
  clock_.Clock().SetAutoAdvance(true);
  for (const IdleCase& c : kIdleCases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> steps{0};
    DBWriterLinks links = Links();
    (c.group ? links.groupMsgDBIdleStep : links.msgDBIdleStep) = [&] {
      ++steps;
      return true;
    };
    std::unique_ptr<DBWriterThread> thread = MessageThread(c.group, links);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(testing::WaitUntil([&] { return steps.load() >= 3; }));
    thread->Stop();
    const int stopped = steps.load();
    std::this_thread::yield();
    EXPECT_EQ(steps.load(), stopped);
  }
}

// One pass, one transaction: adds, read marks, deletes, bulletins and an element to post are
// stored together in queue order (runs of adds still as batches inside it), and the element is
// posted once the transaction is committed.
TEST_F(DBWriterThreadTest, PassOfMixedKindsIsOneTransactionInQueueOrder) {
  queues_.QueueAddChatMsg("m1");
  queues_.QueueAddChatMsg("m2");
  queues_.QueueReadChatMsgs(READMSG_CONTACT_ALL, 7);
  queues_.QueueAddBulletin("b1");
  queues_.QueuePostWhenStored(150, "ack1");
  queues_.QueueDeleteChatMsg("m1");
  queues_.QueueReadBulletin("b1");
  queues_.QueueAddChatMsg("m3");
  UserMsgDBThread thread(BatchLinks());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(7));
  ASSERT_TRUE(WaitUntilAsleep());
  const std::vector<std::string> entries = log_.Entries();
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0], "chat:0:m1");
  EXPECT_EQ(entries[1], "chat:0:m2");
  EXPECT_EQ(entries[2].substr(0, 7), "chat:2:");
  EXPECT_EQ(std::vector<std::string>(entries.begin() + 3, entries.end()),
            (std::vector<std::string>{"bulletin:1:b1", "chat:6:m1", "bulletin:4:b1", "chat:0:m3"}));
  EXPECT_EQ(log_.TransactionSizes(), std::vector<size_t>{7});
  EXPECT_EQ(log_.BatchSizes(), std::vector<size_t>{2}) << "m1 and m2 as one batch inside it";
  EXPECT_EQ(RequestsPosted(), std::vector<std::string>{"150:ack1"});
  thread.Stop();
}

// The read marks of a shown message wait for the next kept message's store and share its
// transaction, so its waiter does not wait behind a commit of theirs; the clock does not move for
// either. Marks that no write follows are written once the linger ends, or at once at a stop.
TEST_F(DBWriterThreadTest, ReadMarksAloneWaitForTheNextStoreAndShareItsTransaction) {
  const uint64_t start = platform::MonotonicMicros();
  queues_.QueueAddChatMsg("k1");
  queues_.QueuePostWhenStored(150, "next1");
  UserMsgDBThread thread(BatchLinks());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(testing::WaitUntil([&] { return RequestsPosted().size() == 1; }));
  ASSERT_TRUE(WaitUntilAsleep());
  // Queues a read mark and waits until the thread lingers over it.
  const auto queueMarkAndWaitForLinger = [&](int userId) {
    const size_t polls = queues_.PollTimes().size();
    queues_.QueueReadChatMsgs(READMSG_CONTACT_ALL, userId);
    ASSERT_TRUE(queues_.WaitForPolls(polls + 2));
    ASSERT_TRUE(WaitUntilAsleep());
  };

  queueMarkAndWaitForLinger(7);
  EXPECT_EQ(log_.Entries().size(), 1u) << "a lone read mark lingers";
  queues_.QueueAddChatMsg("k2");
  queues_.QueuePostWhenStored(150, "next2");
  ASSERT_TRUE(testing::WaitUntil([&] { return RequestsPosted().size() == 2; }));
  ASSERT_EQ(log_.Entries().size(), 3u);
  EXPECT_EQ(log_.Entries()[1].substr(0, 7), "chat:2:");
  EXPECT_EQ(log_.Entries()[2], "chat:0:k2");
  EXPECT_EQ(log_.TransactionSizes(), (std::vector<size_t>{2})) << "the mark joined k2's";
  EXPECT_EQ(log_.Times(), std::vector<uint64_t>(3, start));
  EXPECT_EQ(RequestsPosted(), (std::vector<std::string>{"150:next1", "150:next2"}));

  queueMarkAndWaitForLinger(8);
  clock_.Clock().AdvanceMs(DBWriterThread::kReadMarkLingerMs - 1);
  ASSERT_TRUE(WaitUntilAsleep());
  EXPECT_EQ(log_.Entries().size(), 3u);
  clock_.Clock().AdvanceMs(1);
  ASSERT_TRUE(log_.WaitForCount(4));
  EXPECT_EQ(log_.Times().back(), start + uint64_t{DBWriterThread::kReadMarkLingerMs} * 1000);

  queueMarkAndWaitForLinger(9);
  thread.Stop();
  EXPECT_EQ(log_.Entries().size(), 5u) << "a stop writes lingering marks at once";
}

// A write refused inside the transaction rolls it back whole; the entries are written again one
// by one: those before the refused one are stored once, an element behind it waits until it is
// stored, and nothing is stored twice or out of order.
TEST_F(DBWriterThreadTest, FailureInsideTheTransactionRollsBackAndNothingIsStoredTwice) {
  std::atomic<bool> refused{true};
  log_.Refuse([&](const std::string& entry) { return entry == "chat:6:bad" && refused.load(); });
  queues_.QueueAddChatMsg("m1");
  queues_.QueuePostWhenStored(150, "ack1");
  queues_.QueueReadAllChatMsgs();
  queues_.QueueDeleteChatMsg("bad");
  queues_.QueueAddChatMsg("m2");
  queues_.QueuePostWhenStored(150, "ack2");
  UserMsgDBThread thread(BatchLinks());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(2));
  ASSERT_TRUE(WaitUntilAsleep());
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"chat:0:m1", "chat:3:"}));
  EXPECT_TRUE(log_.TransactionSizes().empty());
  EXPECT_EQ(RequestsPosted(), std::vector<std::string>{"150:ack1"});

  refused = false;
  AdvanceWhenAsleep(DBWriterThread::kRetrySpacingMs);
  ASSERT_TRUE(log_.WaitForCount(4));
  ASSERT_TRUE(WaitUntilAsleep());
  EXPECT_EQ(log_.Entries(),
            (std::vector<std::string>{"chat:0:m1", "chat:3:", "chat:6:bad", "chat:0:m2"}));
  EXPECT_EQ(log_.TransactionSizes(), std::vector<size_t>{2}) << "bad and m2, tried again together";
  EXPECT_EQ(RequestsPosted(), (std::vector<std::string>{"150:ack1", "150:ack2"}));
  thread.Stop();
}

// The two chat deletes that ask the contact cache run between transactions, never inside one.
TEST_F(DBWriterThreadTest, DeletesThatAskTheContactCacheEndTheTransaction) {
  queues_.QueueAddChatMsg("m1");
  queues_.QueueReadAllChatMsgs();
  queues_.QueueDeleteContactGroupChatMsgs(3);
  queues_.QueueAddChatMsg("m2");
  queues_.QueueDeleteDeletedContactsChatMsgs();
  queues_.QueueAddChatMsg("m3");
  queues_.QueueAddChatMsg("m4");
  clock_.Clock().SetAutoAdvance(true);
  UserMsgDBThread thread(BatchLinks());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(7));
  thread.Stop();
  EXPECT_EQ(log_.Entries(),
            (std::vector<std::string>{"chat:0:m1", "chat:3:", "chat:8:3", "chat:0:m2",
                                      "chat:9:", "chat:0:m3", "chat:0:m4"}));
  EXPECT_EQ(log_.TransactionSizes(), (std::vector<size_t>{2, 2}));
}

// A stop leaves writes that still fail; the elements waiting for them are dropped, not posted.
TEST_F(DBWriterThreadTest, StopThatLeavesAWriteDropsWhatWaitsForIt) {
  log_.Refuse([](const std::string& entry) { return entry == "chat:0:lost"; });
  queues_.QueueAddChatMsg("kept");
  queues_.QueuePostWhenStored(150, "ack-kept");
  queues_.QueueAddChatMsg("lost");
  queues_.QueuePostWhenStored(150, "ack-lost");
  UserMsgDBThread thread(BatchLinks());
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(log_.WaitForCount(1));
  ASSERT_TRUE(WaitUntilAsleep());
  LetSleepsPass();
  thread.Stop();
  EXPECT_EQ(log_.Entries(), std::vector<std::string>{"chat:0:kept"});
  EXPECT_EQ(RequestsPosted(), std::vector<std::string>{"150:ack-kept"});
  EXPECT_TRUE(queues_.IsEmpty());
}

// Queue C's and queue D's waits for room, with what the producers queue and the writer takes.
struct RoomCase {
  const char* name;
  std::function<void(IDatatoDB&, const std::string&)> add;
  std::function<TakenWrite(IDatatoDB&)> take;
  std::function<void(IDatatoDB&, const std::function<bool()>&)> waitForRoom;
  std::function<size_t(DataPump&)> entries;
  std::function<size_t(IDatatoDB&)> bytes;
};

std::vector<RoomCase> RoomCases() {
  return {
      {"queue C", [](IDatatoDB& q, const std::string& data) { q.QueueAddChatMsg(data); },
       [](IDatatoDB& q) { return q.TakeMessageWrite(); },
       [](IDatatoDB& q, const std::function<bool()>& giveUp) { q.WaitForMessageWriteRoom(giveUp); },
       [](DataPump& q) { return q.MessageWritesWaiting(); },
       [](IDatatoDB& q) { return q.MessageWriteBytesWaiting(); }},
      {"queue D", [](IDatatoDB& q, const std::string& data) { q.QueueAddGroupMsg(data); },
       [](IDatatoDB& q) { return q.TakeGroupMessageWrite(); },
       [](IDatatoDB& q, const std::function<bool()>& giveUp) {
         q.WaitForGroupMessageWriteRoom(giveUp);
       },
       [](DataPump& q) { return q.GroupMessageWritesWaiting(); },
       [](IDatatoDB& q) { return q.GroupMessageWriteBytesWaiting(); }},
  };
}

// The wait for room in queue C or D: a producer at the bound waits until the writer takes an
// entry, and is let go without one once the writer has taken nothing for the stall time.
TEST_F(DBWriterThreadTest, ProducerAtTheBoundWaitsForTheWriterAndNotForAStalledOne) {
  for (const RoomCase& q : RoomCases()) {
    SCOPED_TRACE(q.name);
    queues_.ClearAll();
    for (size_t i = 0; i < kMessageWriteBound; ++i) q.add(queues_, "m");
    std::atomic<bool> released{false};
    // No entry was ever taken: a writer that does not run keeps nobody waiting.
    q.waitForRoom(queues_, {});

    ASSERT_TRUE(q.take(queues_));  // the writer runs: now it counts
    q.add(queues_, "m");
    std::thread producer([&] {
      q.waitForRoom(queues_, {});
      released = true;
    });
    ASSERT_TRUE(WaitUntilAsleep());
    clock_.Clock().AdvanceMs(kMessageWriteStallMs / 2);
    ASSERT_TRUE(WaitUntilAsleep());
    EXPECT_FALSE(released.load());
    ASSERT_TRUE(q.take(queues_));  // below the bound again
    producer.join();
    EXPECT_TRUE(released.load());

    q.add(queues_, "m");
    released = false;
    std::thread stalled([&] {
      q.waitForRoom(queues_, {});
      released = true;
    });
    ASSERT_TRUE(WaitUntilAsleep());
    clock_.Clock().AdvanceMs(kMessageWriteStallMs);
    stalled.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(q.entries(queues_), kMessageWriteBound);
  }
}

// Beyond the byte bound a producer waits whether the writer takes or not (a stuck store lets no
// more through), until a take makes room, the queue is emptied, or the producer gives up.
TEST_F(DBWriterThreadTest, ProducerAtTheByteBoundWaitsUntilRoomOrItGivesUp) {
  const std::string big(kMessageWriteByteBound / 4, 'x');
  for (const RoomCase& q : RoomCases()) {
    SCOPED_TRACE(q.name);
    for (int i = 0; i < 4; ++i) q.add(queues_, big);
    ASSERT_GE(q.bytes(queues_), kMessageWriteByteBound);
    std::atomic<bool> giveUp{false};
    const std::function<bool()> stopping = [&] { return giveUp.load(); };
    const struct {
      const char* name;
      std::function<void()> release;
      bool seenAtTheNextPoll;  // else at once
    } cases[] = {
        {"a take", [&] { ASSERT_TRUE(q.take(queues_)); }, false},
        {"the producer gives up", [&] { giveUp = true; }, true},
        {"the queue is emptied", [&] { queues_.ClearAll(); }, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      while (q.bytes(queues_) < kMessageWriteByteBound) q.add(queues_, big);
      giveUp = false;
      std::atomic<bool> released{false};
      std::thread producer([&] {
        q.waitForRoom(queues_, stopping);
        released = true;
      });
      // The writer stalls for longer than the entry bound's wait: the byte bound still holds.
      for (int i = 0; i < 3; ++i) AdvanceWhenAsleep(kMessageWriteStallMs);
      ASSERT_TRUE(WaitUntilAsleep());
      EXPECT_FALSE(released.load());
      c.release();
      if (c.seenAtTheNextPoll) {
        // It may look before it sleeps again, or after: the clock moves on until it has looked.
        EXPECT_TRUE(testing::WaitUntil([&] {
          clock_.Clock().AdvanceMs(kMessageWriteGiveUpPollMs);
          return released.load();
        }));
      }
      producer.join();
      EXPECT_TRUE(released.load());
    }
    EXPECT_EQ(q.bytes(queues_), 0u) << "an emptied queue counts no bytes";
  }
}

// Entries that act after the commit (an acknowledgement on queue C, a group's last-time stamp on
// queue D) do not split a run of added messages: one batch, in a transaction and without one,
// and what they do comes after the commit.
TEST_F(DBWriterThreadTest, EntriesAfterTheCommitDoNotSplitABatchOfAdds) {
  const struct {
    const char* name;
    bool group;
    bool inTransaction;
  } kCases[] = {{"queue C, transaction", false, true},
                {"queue C, one by one", false, false},
                {"queue D, transaction", true, true},
                {"queue D, one by one", true, false}};
  clock_.Clock().SetAutoAdvance(true);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteLog log;
    FakeCacheRoot root(&log);
    testing::RecordingMessagePump bus;
    DBWriterLinks links{[this] { return &queues_; }, [&root] { return &root; },
                        [&bus] { return &bus; }};
    if (c.inTransaction) {
      links.msgDBBatch = [&log](const std::function<bool()>& body) {
        return log.RunTransaction(body);
      };
      links.groupMsgDBBatch = links.msgDBBatch;
    }
    for (int i = 1; i <= 3; ++i) {
      const std::string text = JoinText("m", i);
      if (c.group) {
        queues_.QueueAddGroupMsg(text);
        queues_.QueueLastTimeWhenStored(5001, 100 + i);
      } else {
        queues_.QueueAddChatMsg(text);
        queues_.QueuePostWhenStored(150, text);
      }
    }
    std::unique_ptr<DBWriterThread> thread = MessageThread(c.group, links);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(log.WaitForCount(c.group ? 4 : 3));
    thread->Stop();
    const std::string add = c.group ? "group:15:" : "chat:0:";
    std::vector<std::string> expected = {add + "m1", add + "m2", add + "m3"};
    if (c.group) expected.push_back("stamp:5001:103");
    EXPECT_EQ(log.Entries(), expected);
    EXPECT_EQ(log.BatchSizes(), std::vector<size_t>{3});
    std::vector<std::string> posted;
    std::string bytes;
    while (bus.Pop(&bytes)) {
      cache::Msg element;
      ASSERT_TRUE(pb::Parse(bytes, &element));
      posted.push_back(element.data());
    }
    EXPECT_EQ(posted,
              c.group ? std::vector<std::string>{} : (std::vector<std::string>{"m1", "m2", "m3"}));
  }
}

// A group's last-time stamp goes to user.db once its message is stored, never before; the stamps
// of a burst once a second of the clock, each group's latest; a stop writes those noted at once.
TEST_F(DBWriterThreadTest, StampIsWrittenOnceItsMessageIsStoredAndAtMostOnceASecond) {
  std::atomic<bool> refused{true};
  log_.Refuse([&](const std::string& entry) { return entry == "group:15:g2" && refused.load(); });
  const uint64_t start = platform::MonotonicMicros();
  const uint64_t spacing = uint64_t{DBWriterThread::kLastTimeSpacingMs} * 1000;
  queues_.QueueAddGroupMsg("g1");
  queues_.QueueLastTimeWhenStored(5001, 101);
  queues_.QueueAddGroupMsg("g2");
  queues_.QueueLastTimeWhenStored(5001, 102);
  GroupMsgDBThread thread(BatchLinks());
  ASSERT_TRUE(thread.Start());
  // g1 and its stamp; g2 refused: its stamp waits with it.
  ASSERT_TRUE(log_.WaitForCount(2));
  ASSERT_TRUE(WaitUntilAsleep());
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"group:15:g1", "stamp:5001:101"}));

  refused = false;
  AdvanceWhenAsleep(DBWriterThread::kRetrySpacingMs);
  ASSERT_TRUE(log_.WaitForCount(4));
  EXPECT_EQ(log_.Entries()[2], "group:15:g2");
  EXPECT_EQ(log_.Entries()[3], "stamp:5001:102");
  const uint64_t written = log_.Times()[3];
  EXPECT_EQ(written, start + uint64_t{DBWriterThread::kRetrySpacingMs} * 1000) << "with g2";

  // A burst to two groups: stored at once, each group's latest stamp a second after the last.
  ASSERT_TRUE(WaitUntilAsleep());
  for (int i = 3; i <= 5; ++i) {
    queues_.QueueAddGroupMsg(JoinText("g", i));
    queues_.QueueLastTimeWhenStored(5001, 100 + i);
    queues_.QueueLastTimeWhenStored(5002, 200 + i);
  }
  ASSERT_TRUE(log_.WaitForCount(7));
  AdvanceWhenAsleep(DBWriterThread::kLastTimeSpacingMs - 1);
  ASSERT_TRUE(WaitUntilAsleep());
  EXPECT_EQ(log_.Entries().size(), 7u) << "a stamp within the second";
  clock_.Clock().AdvanceMs(1);
  ASSERT_TRUE(log_.WaitForCount(9));
  const std::vector<std::string> entries = log_.Entries();
  EXPECT_EQ(std::vector<std::string>(entries.begin() + 7, entries.end()),
            (std::vector<std::string>{"stamp:5001:105", "stamp:5002:205"}));
  EXPECT_EQ(log_.Times().back(), written + spacing);

  ASSERT_TRUE(WaitUntilAsleep());
  queues_.QueueAddGroupMsg("g6");
  queues_.QueueLastTimeWhenStored(5001, 106);
  ASSERT_TRUE(log_.WaitForCount(10));
  thread.Stop();
  EXPECT_EQ(log_.Entries().back(), "stamp:5001:106") << "a stop writes it at once";
  EXPECT_EQ(log_.Times().back(), written + spacing);
}

// The works that wait for the store take no place in their queue: neither an entry, a byte nor a
// step of the store mark. One queued while nothing waits runs at once; one behind a refused entry
// waits for it, and runs after the retry that stores it.
TEST_F(DBWriterThreadTest, WorksRideTheStoreMarkWithoutAPlaceInTheQueue) {
  const uint64_t markBefore = queues_.MarkQueued(WriteQueue::kMessageWrites);
  queues_.QueuePostWhenStored(150, "at once");
  queues_.QueueLastTimeWhenStored(5001, 100);
  EXPECT_EQ(queues_.MessageWritesWaiting(), 0u);
  EXPECT_EQ(queues_.MessageWriteBytesWaiting(), 0u);
  EXPECT_EQ(queues_.GroupMessageWritesWaiting(), 0u);
  EXPECT_EQ(queues_.MarkQueued(WriteQueue::kMessageWrites), markBefore);
  std::atomic<bool> refused{true};
  log_.Refuse([&](const std::string& entry) { return entry == "chat:0:m1" && refused.load(); });
  DBWriterThreads threads(BatchLinks());
  ASSERT_NE(threads.Start(), 0);
  ASSERT_TRUE(testing::WaitUntil([&] { return RequestsPosted().size() == 1; }));
  ASSERT_TRUE(log_.WaitForCount(1));
  EXPECT_EQ(log_.Entries(), std::vector<std::string>{"stamp:5001:100"});

  queues_.QueueAddChatMsg("m1");
  queues_.QueuePostWhenStored(150, "after m1");
  ASSERT_TRUE(log_.WaitForAttempts(1));  // m1 refused, waiting for its next attempt
  EXPECT_EQ(RequestsPosted().size(), 1u);
  refused = false;
  ASSERT_TRUE(testing::WaitUntil([&] {
    clock_.Clock().AdvanceMs(DBWriterThread::kRetrySpacingMs);
    return RequestsPosted().size() == 2;
  }));
  EXPECT_EQ(RequestsPosted(), (std::vector<std::string>{"150:at once", "150:after m1"}));
  EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"stamp:5001:100", "chat:0:m1"}));
  threads.Stop();
}

// The four threads with every write refused, as while another program holds the files locked.
class LockedStopTest : public DBWriterThreadTest {
 protected:
  LockedStopTest() {
    log_.Refuse([](const std::string&) { return true; });
  }

  // The UICODE_WRITES_GIVEN_UP reports posted so far, by their facts.
  std::vector<std::string> Reports() {
    return testing::GivenUpFacts(results_.PostedData(UICODE_WRITES_GIVEN_UP));
  }
};

// A stop once its deadline has passed: no thread tries again; each leaves what it has taken and
// what is queued unstored, and the four threads' parts come back as one, each received text with
// its sender. The received texts' guids no longer count as queued, and the acknowledgement that
// waited for them is never posted.
TEST_F(LockedStopTest, StopPastItsDeadlineLeavesEverythingAtOnce) {
  queues_.QueueAddChatMsg(ChatMsg("sent-1", kOwnId));
  queues_.QueueAddChatMsg(ChatMsg("in-1", kPeerId));
  queues_.QueueAddChatMsg(ChatMsg("call-1", kPeerId, CHATMSG_AVCALL));
  queues_.QueueAddChatMsg(ChatMsg("in-2", kPeerId));
  queues_.QueuePostWhenStored(150, "ack");
  queues_.QueueAddBulletin("b");
  queues_.QueueReadAllChatMsgs();
  queues_.QueueDeleteChatMsg("old");
  queues_.QueueAddChatMsg(ChatMsg("sent-2", kOwnId));
  for (int i = 0; i < 3; ++i) queues_.QueueAddGroupMsg("g" + std::to_string(i));
  queues_.QueueReadGroupMsgs(5);
  queues_.QueueFriendSave(1);
  queues_.QueueFriendSave(2);
  queues_.QueueGroupMemberSave(3, 4);
  DBWriterThreads threads(BatchLinks());
  ASSERT_NE(threads.Start(), 0);
  // Each thread failed and waits for its next attempt.
  ASSERT_TRUE(clock_.AwaitBlocked(4));
  const int attemptsBefore = log_.Attempts();
  EXPECT_TRUE(Reports().empty()) << "nothing is given up while the session runs";

  // A received text and a sent one that arrive while the threads wait.
  queues_.QueueAddChatMsg(ChatMsg("in-3", kPeerId));
  queues_.QueueAddChatMsg(ChatMsg("sent-3", kOwnId));
  // Its deadline has passed already.
  const UnstoredWrites left = threads.Stop(platform::MonotonicMicros());

  EXPECT_EQ(log_.Attempts(), attemptsBefore) << "no attempt past the deadline";
  EXPECT_EQ(FactsOf(left),
            "SENT_MESSAGE 3, RECEIVED_MESSAGE 3, CALL_OR_FILE_RECORD 1, BULLETIN 1, "
            "READ_MARK 1, DELETE 1, GROUP_MESSAGE 3, GROUP_READ_MARK 1, "
            "CONTACT_SAVE 2, MEMBER_SAVE 1; received: 2000, 2000, 2000");
  EXPECT_EQ(left.friendSaves, (std::vector<int>{1, 2}));
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(log_.Entries().empty());
  EXPECT_TRUE(RequestsPosted().empty());
  EXPECT_TRUE(queues_.IsEmpty());
  EXPECT_EQ(queues_.ChatGuidsQueued(), 0u);
}

// The end of a session leaves, in the same count, what waits after the threads have stopped
// (queued after a thread found its queue empty, or for threads that never ran).
TEST_F(LockedStopTest, StopAtSessionEndLeavesWhatIsStillQueued) {
  queues_.QueueAddChatMsg(ChatMsg("sent-1", kOwnId));
  queues_.QueueAddChatMsg(ChatMsg("in-1", kPeerId));
  queues_.QueueReadGroupMsgs(5);
  queues_.QueueFriendSave(9);
  queues_.QueueGroupMemberSave(3, 4);
  const uint64_t messageMark = queues_.MarkQueued(WriteQueue::kMessageWrites);
  const uint64_t groupMark = queues_.MarkQueued(WriteQueue::kGroupMessageWrites);
  DBWriterThreads threads(BatchLinks());
  const UnstoredWrites left = threads.StopAtSessionEnd(platform::MonotonicMicros());
  EXPECT_EQ(log_.Attempts(), 0);
  EXPECT_EQ(FactsOf(left),
            "SENT_MESSAGE 1, RECEIVED_MESSAGE 1, GROUP_READ_MARK 1, CONTACT_SAVE 1, MEMBER_SAVE 1; "
            "received: 2000");
  EXPECT_TRUE(queues_.IsEmpty());
  EXPECT_EQ(queues_.ChatGuidsQueued(), 0u);
  // A reader waiting for them is let go: nothing more will be done with them.
  EXPECT_EQ(queues_.WaitUntilStored(WriteQueue::kMessageWrites, messageMark, 0, {}),
            StoreWait::kStored);
  EXPECT_EQ(queues_.WaitUntilStored(WriteQueue::kGroupMessageWrites, groupMark, 0, {}),
            StoreWait::kStored);
}

// A group message the end of a session leaves keeps its last-time stamp behind it, and the post
// that waited for a message left is dropped with the session it answered. Queued again for the
// account's next login, the message is stored and then its stamp set.
TEST_F(LockedStopTest, StampWaitsBehindItsLeftMessageAndIsSetOnceItIsStoredAgain) {
  queues_.QueueAddGroupMsg("g1");
  queues_.QueueLastTimeWhenStored(5001, 101);
  queues_.QueueAddGroupMsg("g2");
  queues_.QueueLastTimeWhenStored(5001, 102);
  queues_.QueueAddChatMsg(ChatMsg("in-1", kPeerId));
  queues_.QueuePostWhenStored(150, "stored");
  queues_.QueueReadAllChatMsgs();
  log_.Refuse([](const std::string& entry) {
    return entry == "group:15:g2" || entry.starts_with("chat:3");
  });
  DBWriterThreads threads(BatchLinks());
  ASSERT_NE(threads.Start(), 0);
  // Each message thread stored what it could (in-1, g1 and its stamp) before the stop.
  ASSERT_TRUE(log_.WaitForCount(3));
  // Its deadline has passed already.
  const UnstoredWrites left = threads.StopAtSessionEnd(platform::MonotonicMicros());
  EXPECT_EQ(RequestsPosted(), std::vector<std::string>{"150:stored"});
  EXPECT_EQ(FactsOf(left), "READ_MARK 1, GROUP_MESSAGE 1");
  EXPECT_EQ(TypesOf(left), (std::vector<int>{DBW_READ_ALL_CHAT_MSGS, DBW_ADD_GROUP_MSG,
                                             DBW_LAST_TIME_WHEN_STORED}));
  std::vector<DBWriteItem> kept = left.messageWrites;
  kept.insert(kept.end(), left.groupMessageWrites.begin(), left.groupMessageWrites.end());
  std::vector<std::string> stamps;
  for (const std::string& entry : log_.Entries()) {
    if (entry.starts_with("stamp:")) stamps.push_back(entry);
  }
  EXPECT_EQ(stamps, std::vector<std::string>{"stamp:5001:101"});

  // The next login of the account: queued again in their order, the files free.
  log_.Refuse([](const std::string&) { return false; });
  for (const DBWriteItem& item : kept) queues_.QueueItem(item);
  clock_.Clock().SetAutoAdvance(true);
  // Counted before the threads start: they may write at once.
  const size_t before = log_.Entries().size();
  ASSERT_NE(threads.Start(), 0);
  ASSERT_TRUE(log_.WaitForCount(before + 3));
  threads.Stop();
  const std::vector<std::string> entries = log_.Entries();
  const auto g2 = std::find(entries.begin(), entries.end(), "group:15:g2");
  const auto stamp = std::find(entries.begin(), entries.end(), "stamp:5001:102");
  ASSERT_NE(g2, entries.end());
  ASSERT_NE(stamp, entries.end());
  EXPECT_LT(g2, stamp);
}

// A contact's save queued as the threads stop (by a write of another thread during the stop, so
// that queue A's thread may be gone already) is stored by the end's further run, or by that
// thread, never left unstored while user.db takes it: over many ends in a row.
TEST_F(DBWriterThreadTest, SaveQueuedAsTheThreadsStopIsStored) {
  clock_.Clock().SetAutoAdvance(true);
  DBWriterThreads threads(BatchLinks());
  for (int end = 0; end < 200; ++end) {
    SCOPED_TRACE(end);
    const std::string saved = JoinText("friend:", end);
    log_.Refuse([this, end, queued = false](const std::string& entry) mutable {
      if (entry.starts_with("chat:") && !std::exchange(queued, true)) queues_.QueueFriendSave(end);
      return false;
    });
    ASSERT_NE(threads.Start(), 0);
    queues_.QueueAddChatMsg(ChatMsg(JoinText("in-", end), kPeerId));
    const UnstoredWrites left =
        threads.StopAtSessionEnd(platform::MonotonicMicros() + 60ull * 1000 * 1000);
    EXPECT_TRUE(left.IsEmpty()) << FactsOf(left);
    const std::vector<std::string> entries = log_.Entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), saved), entries.end());
    EXPECT_TRUE(queues_.IsEmpty());
  }
}

// A reader's mark on queue C or D is reached once the writer has committed what was queued before
// it: what the reader then reads holds every entry.
TEST_F(DBWriterThreadTest, StoreMarkIsReachedOnceItsEntriesAreCommitted) {
  const struct {
    const char* name;
    WriteQueue queue;
    std::function<void(const std::string&)> add;
    const char* logged;  // how the log names an added message
  } kCases[] = {
      {"queue C", WriteQueue::kMessageWrites,
       [this](const std::string& data) { queues_.QueueAddChatMsg(data); }, "chat:0:"},
      {"queue D", WriteQueue::kGroupMessageWrites,
       [this](const std::string& data) { queues_.QueueAddGroupMsg(data); }, "group:15:"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.add("m1");
    c.add("m2");
    const uint64_t mark = queues_.MarkQueued(c.queue);
    DBWriterThreads threads(BatchLinks());
    std::atomic<int> reached{-1};
    std::thread reader([&] {
      reached = static_cast<int>(queues_.WaitUntilStored(c.queue, mark, kMessageWriteStallMs, {}));
    });
    ASSERT_NE(threads.Start(), 0);
    // The writer's commit ends the wait: the clock does not move meanwhile.
    EXPECT_TRUE(testing::WaitUntil([&] { return reached.load() != -1; }));
    if (reached.load() == -1) {  // lets go a reader the writer never did
      threads.Stop();
      clock_.Clock().AdvanceMs(kMessageWriteStallMs);
    }
    reader.join();
    EXPECT_EQ(reached.load(), static_cast<int>(StoreWait::kStored));
    const std::vector<std::string> stored = log_.Entries();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), std::string(c.logged) + "m1"), 1);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), std::string(c.logged) + "m2"), 1);
    threads.Stop();
  }
}

// What a message thread tells a reader waiting for its store: a write that takes long is waited
// for however long, while a write refused, or held up by a lock (its statements note the wait on
// the watch the thread installs, as the database layer's busy handler does), lets the reader go
// after the stall time, the lock named as such.
TEST_F(DBWriterThreadTest, ReaderWaitsForASlowWriterAndNotForARefusedOrLockedOne) {
  constexpr uint64_t kStall = kMessageWriteStallMs;
  const struct {
    const char* name;
    WriteQueue queue;
    std::function<void()> add;
    std::function<std::unique_ptr<DBWriterThread>()> thread;
  } kQueues[] = {
      {"queue C", WriteQueue::kMessageWrites, [this] { queues_.QueueAddChatMsg("m"); },
       [this] { return std::make_unique<UserMsgDBThread>(Links()); }},
      {"queue D", WriteQueue::kGroupMessageWrites, [this] { queues_.QueueAddGroupMsg("g"); },
       [this] { return std::make_unique<GroupMsgDBThread>(Links()); }},
  };
  enum class Writes { kSlow, kRefused, kHeldByLock };
  const struct {
    const char* name;
    Writes writes;
    StoreWait outcome;
  } kCases[] = {{"slow", Writes::kSlow, StoreWait::kStored},
                {"refused", Writes::kRefused, StoreWait::kStalled},
                {"held by a lock", Writes::kHeldByLock, StoreWait::kLockHeld}};
  for (const auto& q : kQueues) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(q.name) + ", " + c.name);
      // A slow write waits inside the cache until the test lets it go.
      std::mutex gateLock;
      std::condition_variable gateChanged;
      bool inside = false;
      bool letGo = false;
      log_.Refuse([&, writes = c.writes](const std::string&) {
        if (writes == Writes::kHeldByLock) platform::NoteHeldByLock();
        if (writes != Writes::kSlow) return true;
        std::unique_lock<std::mutex> guard(gateLock);
        inside = true;
        gateChanged.notify_all();
        gateChanged.wait(guard, [&] { return letGo; });
        return false;
      });
      q.add();
      const uint64_t mark = queues_.MarkQueued(q.queue);
      std::atomic<int> waited{-1};
      std::atomic<uint64_t> lookedAt{0};  // when the reader last looked at the writer
      std::thread reader([&] {
        waited = static_cast<int>(queues_.WaitUntilStored(q.queue, mark, kStall, [&] {
          lookedAt = platform::MonotonicMicros();
          return false;
        }));
      });
      ASSERT_TRUE(clock_.AwaitBlocked(1));
      std::unique_ptr<DBWriterThread> thread = q.thread();
      // Whatever fails, the writer and the reader end before the thread is waited for.
      const struct AtExit {
        std::function<void()> run;
        ~AtExit() { run(); }
      } endBoth{[&] {
        {
          std::lock_guard<std::mutex> guard(gateLock);
          letGo = true;
        }
        gateChanged.notify_all();
        thread->Stop();
        // A reader the writer did not let go: no writer runs now.
        if (waited.load() == -1) clock_.Clock().AdvanceMs(kStall);
        if (reader.joinable()) reader.join();
      }};
      ASSERT_TRUE(thread->Start());
      if (c.writes == Writes::kSlow) {
        {
          std::unique_lock<std::mutex> guard(gateLock);
          ASSERT_TRUE(gateChanged.wait_for(guard, kHangLimit, [&] { return inside; }));
        }
        for (int i = 0; i < 10; ++i) {
          ASSERT_EQ(waited.load(), -1) << "the read ended early";
          ASSERT_TRUE(clock_.AwaitBlocked(1));
          clock_.Clock().AdvanceMs(kStall);
          const uint64_t now = platform::MonotonicMicros();
          ASSERT_TRUE(testing::WaitUntil([&] { return lookedAt >= now || waited != -1; }));
        }
        EXPECT_EQ(waited.load(), -1) << "a working writer is waited for";
        {
          std::lock_guard<std::mutex> guard(gateLock);
          letGo = true;
        }
        gateChanged.notify_all();
      } else {
        ASSERT_TRUE(log_.WaitForAttempts(1));
        ASSERT_TRUE(clock_.AwaitBlocked(2));  // the reader, and the writer before its next try
        clock_.Clock().AdvanceMs(kStall - 1);
        ASSERT_TRUE(clock_.AwaitBlocked(2));
        EXPECT_EQ(waited.load(), -1);
        clock_.Clock().AdvanceMs(1);
      }
      EXPECT_TRUE(testing::WaitUntil([&] { return waited.load() != -1; }));
      endBoth.run();
      EXPECT_EQ(waited.load(), static_cast<int>(c.outcome));
      log_.Refuse({});
      queues_.ClearAll();
    }
  }
}

// All four are asked to stop before any is waited for: queue D's thread gives up while queue C's
// thread is still inside a write.
TEST_F(DBWriterThreadTest, StopAsksEveryThreadBeforeWaitingForOne) {
  log_.Refuse([](const std::string& entry) { return entry.starts_with("group:"); });
  log_.StallFirstWrite();
  queues_.QueueAddGroupMsg("g");
  DBWriterThreads threads(Links());
  ASSERT_NE(threads.Start(), 0);
  ASSERT_TRUE(log_.WaitForAttempts(1));  // queue D's thread failed and waits to try again
  queues_.QueueAddChatMsg("inside");
  ASSERT_TRUE(log_.WaitForCount(1));  // queue C's thread is inside its write
  const int attemptsBefore = log_.Attempts();
  std::thread stopper([&] {
    UnstoredFacts::Of(threads.Stop(), kOwnId)
        .Post([this] { return &results_; }, UICODE_WRITES_GIVEN_UP);
  });
  EXPECT_TRUE(log_.WaitForAttempts(attemptsBefore + 1)) << "queue D's thread was not asked";
  log_.ReleaseStalledWrite();
  stopper.join();
  const std::vector<std::string> reports =
      testing::GivenUpFacts(results_.PostedData(UICODE_WRITES_GIVEN_UP));
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "GROUP_MESSAGE 1"), 1);
}

}  // namespace
}  // namespace velotrix
