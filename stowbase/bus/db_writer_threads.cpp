#include "bus/db_writer_threads.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/clock.h"
#include "platform/free_memory.h"
#include "platform/lock_wait_watch.h"
#include "public/bus_codes.h"
#include "public/byte_order.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_last_chat_time.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/datato_db.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"

namespace velotrix {
namespace {

// Item types of queue C that the bulletin cache performs; the chat record cache takes 0 to 14
// otherwise. Compared unsigned, so negative types fall outside both.
bool IsBulletinWrite(uint32_t type) {
  switch (type) {
    case DBW_ADD_BULLETIN:
    case DBW_READ_BULLETIN:
    case DBW_READ_ALL_BULLETINS:
    case DBW_DELETE_BULLETIN:
    case DBW_DELETE_BULLETINS_TYPE1:
    case DBW_DELETE_BULLETINS_TYPE2:
    case DBW_DELETE_ALL_BULLETINS:
      return true;
    default:
      return false;
  }
}

// Types that only mark messages read: what was shown, which nobody waits to see stored.
bool IsReadMark(int type) {
  switch (type) {
    case DBW_READ_CHAT_MSGS:
    case DBW_READ_ALL_CHAT_MSGS:
    case DBW_READ_BULLETIN:
    case DBW_READ_ALL_BULLETINS:
    case DBW_READ_GROUP_MSGS:
    case DBW_READ_ALL_GROUP_MSGS:
      return true;
    default:
      return false;
  }
}

}  // namespace

void DBWriterThread::RequestStop(uint64_t lockWaitDeadlineMicros) {
  // Before the flag, which publishes it: the thread reads it only once it has seen a stop.
  stopDeadlineMicros_.store(lockWaitDeadlineMicros, std::memory_order_relaxed);
  SetStopRequested(true);
  // With the fence in WaitForWork: either the thread sees the flag and does not wait, or this
  // load finds the signal it waits on (a notification before its wait ends that wait at once).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (platform::WorkSignal* signal = waitingOn_.load(std::memory_order_seq_cst)) signal->Notify();
}

void DBWriterThread::Stop(uint64_t lockWaitDeadlineMicros) {
  RequestStop(lockWaitDeadlineMicros);
  Wait();
}

bool DBWriterThread::StopDeadlinePassed() const {
  const uint64_t deadline = stopDeadlineMicros_.load(std::memory_order_relaxed);
  return deadline != platform::kNoDeadline && platform::MonotonicMicros() >= deadline;
}

void DBWriterThread::WaitForWork(IDatatoDB* queues, uint64_t deadlineMicros) {
  platform::WorkSignal& signal = queues != nullptr ? queues->QueueSignal(queue_) : ownSignal_;
  waitingOn_.store(&signal, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!IsStopRequested()) (void)signal.WaitUntil(deadlineMicros);
  waitingOn_.store(nullptr, std::memory_order_seq_cst);
}

void DBWriterThread::Run() {
  // A new session starts without the last one's failures and what it left.
  failing_ = false;
  leftAny_ = false;
  leavingAll_ = false;
  // The reads that wait for the store see the thread run, and no longer once it has ended.
  IDatatoDB* const runQueues = links_.writeQueues();
  RunStarts(runQueues);
  if (runQueues != nullptr) runQueues->NoteWriterRuns(queue_, true);
  RunPasses();
  if (runQueues != nullptr) runQueues->NoteWriterRuns(queue_, false);
}

void DBWriterThread::RunPasses() {
  for (;;) {
    // Read before the pop: a stop asked for before an entry was queued then still finds it.
    const bool stopRequested = IsStopRequested();
    IDatatoDB* const queues = links_.writeQueues();
    // The lock waits of the pass's statements show on the queue's watch.
    const platform::ScopedLockWaitWatch watching(queues != nullptr ? queues->WriterLockWaits(queue_)
                                                                   : nullptr);
    if (failing_ && !stopRequested && platform::MonotonicMicros() < retryAtMicros_) {
      // Entries queued meanwhile end the wait early; they wait behind the refused one anyway.
      WaitForWork(queues, retryAtMicros_);
      continue;
    }
    const Pass pass = WriteNext(queues, stopRequested);
    if (pass == Pass::kLinger) {
      WaitForWork(queues, LingerDeadline());
      continue;
    }
    if (pass != Pass::kIdle) {
      trimDue_ = trimsWhenIdle_;
      continue;
    }
    if (stopRequested) {
      RunStopped(queues);
      return;
    }
    if (IdleStep()) {
      platform::SleepMs(kIdleStepPauseMs);
      continue;
    }
    uint64_t deadline = platform::kNoDeadline;
    if (trimDue_) {
      // The idle edge after a burst: what it freed goes back to the system, but not more often
      // than the spacing, so a queue that empties many times a second does not pay each time.
      const uint64_t now = platform::MonotonicMicros();
      const uint64_t trimAt = lastTrimMicros_ + uint64_t{kTrimSpacingMs} * 1000;
      if (lastTrimMicros_ == 0 || now >= trimAt) {
        platform::ReturnFreeMemory();
        lastTrimMicros_ = platform::MonotonicMicros();
        trimDue_ = false;
      } else {
        deadline = trimAt;
      }
    }
    WaitForWork(queues, deadline);
  }
}

void DBWriterThread::NoteFailure(const char* fileName) {
  retryAtMicros_ = platform::MonotonicMicros() + uint64_t{kRetrySpacingMs} * 1000;
  if (IDatatoDB* queues = links_.writeQueues()) queues->NoteWriteRefused(queue_);
  if (failing_) return;
  failing_ = true;
  IMessagePump* results = links_.resultQueue ? links_.resultQueue() : nullptr;
  if (results != nullptr) results->PostToUI(UICODE_WRITE_FAILED, fileName);
}

bool DBWriterThread::LeavesUnstoredAfterFailure(const char* fileName, bool stopping) {
  NoteFailure(fileName);
  if (!stopping) return false;
  // The session ends: the save is not tried again, and every one behind it stays behind it.
  leavingAll_ = true;
  return true;
}

bool DBWriterThread::SpooledSavesStored(bool stopping, const char* fileName) {
  MaybeLeaveTheRest(stopping);
  if (leavingAll_) return false;
  const auto& store = Links().storeSpooledSaves;
  if (!store || store(queue_)) return true;
  // They stay in the spool; the queue's own saves wait behind them.
  (void)LeavesUnstoredAfterFailure(fileName, stopping);
  return false;
}

DBWriterThread::Pass UserInfoThread::WriteNext(IDatatoDB* queues, bool stopping) {
  if (!taken_) {
    int userId = 0;
    if (queues == nullptr || !queues->PopFriendSave(&userId)) {
      // The spool's saves go even when the queue has none.
      if (!leavingAll_ && !SpooledSavesStored(stopping, "user.db") && !stopping) {
        return Pass::kFailed;
      }
      return Pass::kIdle;
    }
    taken_ = userId;
  }
  bool stored = false;
  if (SpooledSavesStored(stopping, "user.db")) {
    ICacheData* root = CacheRoot();
    ICacheFriend* friends = root != nullptr ? root->GetCacheFriend() : nullptr;
    stored = friends == nullptr || friends->SaveFriendToDB(*taken_);
    if (stored) {
      NoteStored();
    } else if (!LeavesUnstoredAfterFailure("user.db", stopping)) {
      return Pass::kFailed;
    }
  } else if (!stopping) {
    return Pass::kFailed;
  }
  if (!stored) Unstored().friendSaves.push_back(*taken_);
  taken_.reset();
  return Pass::kWrote;
}

DBWriterThread::Pass GroupUserInfoThread::WriteNext(IDatatoDB* queues, bool stopping) {
  if (!taken_) {
    int groupId = 0;
    int memberId = 0;
    if (queues == nullptr || !queues->PopGroupMemberSave(&groupId, &memberId)) {
      if (!leavingAll_ && !SpooledSavesStored(stopping, "group.db") && !stopping) {
        return Pass::kFailed;
      }
      return Pass::kIdle;
    }
    taken_.emplace(groupId, memberId);
  }
  bool stored = false;
  if (SpooledSavesStored(stopping, "group.db")) {
    ICacheData* root = CacheRoot();
    ICacheMyGroup* groups = root != nullptr ? root->GetCacheMyGroup() : nullptr;
    stored = groups == nullptr || groups->SaveGroupMemberToDB(taken_->first, taken_->second);
    if (stored) {
      NoteStored();
    } else if (!LeavesUnstoredAfterFailure("group.db", stopping)) {
      return Pass::kFailed;
    }
  } else if (!stopping) {
    return Pass::kFailed;
  }
  if (!stored) Unstored().memberSaves.push_back(*taken_);
  taken_.reset();
  return Pass::kWrote;
}

DBWriterThread::Pass MessageWriterThread::WriteNext(IDatatoDB* queues, bool stopping) {
  workQueues_ = queues;
  if (queues != nullptr) {
    while (taken_.size() < kMaxBatch) {
      TakenWrite write = Take(*queues);
      if (!write) break;
      taken_.push_back(std::move(write));
    }
  }
  if (taken_.empty()) {
    // A work queued while nothing was left to store runs now.
    RunStoredWork();
    ForgetStoredSpooled();
    if (lastTimes_.empty()) return Pass::kIdle;
    if (!stopping && platform::MonotonicMicros() < LastTimesDueMicros()) return Pass::kLinger;
    WriteLastTimes();
    return Pass::kWrote;
  }
  MaybeLeaveTheRest(stopping);
  if (leavingAll_) {
    while (!taken_.empty()) LeaveFirst();
    return Pass::kWrote;
  }
  if (!stopping && Lingers()) return Pass::kLinger;
  LookUpCaches(taken_);
  while (!taken_.empty()) {
    size_t joinable = 0;
    while (joinable < taken_.size() && Joinable(taken_[joinable].Item().type)) ++joinable;
    if (joinable > 1 && BatchLink()) {
      if (WriteInTransaction(joinable)) {
        ForgetStoredSpooled();
        // A pass of a stop ends at its deadline, between transactions.
        MaybeLeaveTheRest(stopping);
        if (leavingAll_) break;
        continue;
      }
      if (MaybeLeaveAll(stopping)) break;
      // Rolled back whole: one by one, so the entries before a bad one are stored and it stays
      // first.
    }
    const bool wrote = WriteOneByOne(std::max<size_t>(joinable, 1), stopping);
    ForgetStoredSpooled();
    if (!wrote) return Pass::kFailed;
    MaybeLeaveTheRest(stopping);
    if (leavingAll_) break;
  }
  while (!taken_.empty()) LeaveFirst();
  return Pass::kWrote;
}

uint64_t MessageWriterThread::LingerDeadline() const {
  return lingerUntilMicros_ != 0 ? lingerUntilMicros_ : LastTimesDueMicros();
}

void MessageWriterThread::RunStarts(IDatatoDB* queues) {
  // No token is out between runs: the entries done are those taken before this run.
  storedThrough_ = queues != nullptr ? queues->MarkDone(Queue()) : 0;
  workQueues_ = queues;
}

void MessageWriterThread::RunStopped(IDatatoDB* queues) {
  workQueues_ = queues;
  if (leftAny_) {
    LeaveWorkBefore(0);
  } else {
    RunStoredWork();
  }
  if (!lastTimes_.empty()) WriteLastTimes();
  ForgetStoredSpooled();
  // What the spool did not take back yet goes with the rest to the session's end.
  std::vector<uint64_t>& unforgotten = Unstored().storedSpooled;
  unforgotten.insert(unforgotten.end(), storedSpooled_.begin(), storedSpooled_.end());
  storedSpooled_.clear();
}

void MessageWriterThread::ReleaseFirst() {
  storedThrough_ = std::max(storedThrough_, taken_.front().Seq());
  if (const uint64_t spoolSeq = taken_.front().Item().spoolSeq; spoolSeq != 0) {
    storedSpooled_.push_back(spoolSeq);
  }
  taken_.pop_front();
}

void MessageWriterThread::LeaveFirst() {
  const uint64_t seq = taken_.front().Seq();
  if (!leftAny_) {
    // Everything before it is stored: the works that wait for no more run first.
    RunStoredWork();
    leftAny_ = true;
  }
  if (seq != 0) LeaveWorkBefore(seq);
  Unstored().Of(Queue()).push_back(taken_.front().Item());
  taken_.pop_front();
}

void MessageWriterThread::LeaveWorkBefore(uint64_t seq) {
  if (workQueues_ == nullptr) return;
  const uint64_t through = seq == 0 ? std::numeric_limits<uint64_t>::max() : seq - 1;
  for (DBWriteItem& work : workQueues_->TakeWorkWhenStored(Queue(), through)) {
    // The posts answer the server of the session that ends: they go with it.
    if (work.type == DBW_POST_WHEN_STORED) continue;
    Unstored().Of(Queue()).push_back(std::move(work));
  }
}

void MessageWriterThread::ForgetStoredSpooled() {
  if (storedSpooled_.empty()) return;
  const auto& forget = Links().forgetSpooled;
  // Kept when the spool cannot take it now: offered again with the next ones.
  if (!forget || forget(storedSpooled_)) storedSpooled_.clear();
}

size_t MessageWriterThread::RunAt(size_t from, size_t limit) const {
  const int type = taken_[from].Item().type;
  size_t end = from + 1;
  while (end < limit && taken_[end].Item().type == type) ++end;
  return end - from;
}

std::vector<DBWriteItem> MessageWriterThread::ItemsAt(size_t from, size_t count) const {
  std::vector<DBWriteItem> items;
  items.reserve(count);
  for (size_t at = from; at < from + count; ++at) items.push_back(taken_[at].Item());
  return items;
}

bool MessageWriterThread::MaybeLeaveAll(bool stopping) {
  if (!stopping) return false;
  NoteFailure(FileName());
  leavingAll_ = true;
  while (!taken_.empty()) LeaveFirst();
  return true;
}

bool MessageWriterThread::Lingers() {
  const bool marksAlone = std::all_of(taken_.begin(), taken_.end(), [](const TakenWrite& write) {
    return IsReadMark(write.Item().type);
  });
  if (marksAlone) {
    const uint64_t now = platform::MonotonicMicros();
    if (lingerUntilMicros_ == 0) lingerUntilMicros_ = now + uint64_t{kReadMarkLingerMs} * 1000;
    if (now < lingerUntilMicros_) return true;
  }
  lingerUntilMicros_ = 0;
  return false;
}

bool MessageWriterThread::WriteInTransaction(size_t count) {
  if (!BatchLink()([&] { return WriteRange(0, count); })) return false;
  for (size_t i = 0; i < count; ++i) ReleaseFirst();
  NoteStored();
  RunStoredWork();
  return true;
}

bool MessageWriterThread::WriteOneByOne(size_t count, bool stopping) {
  while (count > 0) {
    const int type = taken_.front().Item().type;
    const size_t run = RunAt(0, count);
    if (run > 1 && Batchable(type)) {
      if (WriteBatch(ItemsAt(0, run))) {
        for (size_t i = 0; i < run; ++i) ReleaseFirst();
        count -= run;
        NoteStored();
        RunStoredWork();
        continue;
      }
      if (MaybeLeaveAll(stopping)) return true;
    }
    for (size_t i = 0; i < run; ++i) {
      if (WriteRange(0, 1)) {
        NoteStored();
        ReleaseFirst();
        RunStoredWork();
        continue;
      }
      // The session ends: the refused write is not tried again, and what follows it stays
      // behind it.
      if (MaybeLeaveAll(stopping)) return true;
      NoteFailure(FileName());
      return false;
    }
    count -= run;
  }
  return true;
}

bool MessageWriterThread::WriteRange(size_t from, size_t count) {
  const size_t limit = from + count;
  for (size_t at = from; at < limit;) {
    const DBWriteItem& item = taken_[at].Item();
    const size_t run = RunAt(at, limit);
    if (run > 1 && Batchable(item.type)) {
      if (!WriteBatch(ItemsAt(at, run))) return false;
      at += run;
      continue;
    }
    if (!Write(item)) return false;
    ++at;
  }
  return true;
}

void MessageWriterThread::RunStoredWork() {
  if (leftAny_ || workQueues_ == nullptr) return;
  const std::vector<DBWriteItem> works = workQueues_->TakeWorkWhenStored(Queue(), storedThrough_);
  IMessagePump* bus = nullptr;
  bool busLookedUp = false;
  for (const DBWriteItem& item : works) {
    if (item.spoolSeq != 0) storedSpooled_.push_back(item.spoolSeq);
    if (item.type == DBW_LAST_TIME_WHEN_STORED) {
      if (item.data.size() != 8) continue;
      const auto* bytes = reinterpret_cast<const uint8_t*>(item.data.data());
      // The latest time of each group waits for the next write of the stamps.
      lastTimes_[static_cast<int32_t>(detail::LoadU32LE(bytes))] =
          static_cast<int32_t>(detail::LoadU32LE(bytes + 4));
      continue;
    }
    if (item.type != DBW_POST_WHEN_STORED) continue;
    if (!std::exchange(busLookedUp, true)) {
      bus = Links().resultQueue ? Links().resultQueue() : nullptr;
    }
    cache::Msg element;
    if (bus == nullptr || !pb::Parse(item.data, &element)) continue;
    bus->Post(element.type(), element.data());
  }
  if (!lastTimes_.empty() && platform::MonotonicMicros() >= LastTimesDueMicros()) {
    WriteLastTimes();
  }
}

uint64_t MessageWriterThread::LastTimesDueMicros() const {
  if (lastTimes_.empty()) return platform::kNoDeadline;
  if (!lastTimesWrittenMicros_) return 0;
  return *lastTimesWrittenMicros_ + uint64_t{kLastTimeSpacingMs} * 1000;
}

void MessageWriterThread::WriteLastTimes() {
  // After the commit, outside any transaction: user.db's lock may be awaited here.
  ICacheData* root = CacheRoot();
  ICacheLastChatTime* stamps = root != nullptr ? root->GetCacheLastChatTime() : nullptr;
  if (stamps != nullptr) {
    for (const auto& [groupId, time] : lastTimes_) stamps->SetLastTime(groupId, time);
  }
  lastTimes_.clear();
  lastTimesWrittenMicros_ = platform::MonotonicMicros();
}

bool UserMsgDBThread::Batchable(int type) const {
  return type == DBW_ADD_CHAT_MSG || type == DBW_ADD_BULLETIN;
}

bool UserMsgDBThread::Joinable(int type) const {
  // These ask the contact cache for their people, whose lock may be held by a thread that waits
  // for MsgDB.db: never while a transaction holds the file.
  return type != DBW_DELETE_CONTACT_GROUP_CHAT_MSGS &&
         type != DBW_DELETE_DELETED_CONTACTS_CHAT_MSGS;
}

void UserMsgDBThread::LookUpCaches(const std::deque<TakenWrite>& taken) {
  bool needChats = false;
  bool needBulletins = false;
  for (const TakenWrite& write : taken) {
    const auto type = static_cast<uint32_t>(write.Item().type);
    if (type > DBW_DELETE_ALL_BULLETINS) continue;
    (IsBulletinWrite(type) ? needBulletins : needChats) = true;
  }
  ICacheData* root = (needChats || needBulletins) ? CacheRoot() : nullptr;
  chats_ = root != nullptr && needChats ? root->GetChatRecord() : nullptr;
  bulletins_ = root != nullptr && needBulletins ? root->GetBulletinMsg() : nullptr;
}

bool UserMsgDBThread::Write(const DBWriteItem& item) {
  const auto type = static_cast<uint32_t>(item.type);
  if (type > DBW_DELETE_ALL_BULLETINS) return true;  // not a queue C type: dropped
  if (IsBulletinWrite(type)) return bulletins_ == nullptr || bulletins_->WriteToDB(item);
  return chats_ == nullptr || chats_->WriteToDB(item);
}

bool UserMsgDBThread::WriteBatch(const std::vector<DBWriteItem>& items) {
  if (items.front().type == DBW_ADD_BULLETIN) {
    return bulletins_ != nullptr && bulletins_->WriteBatchToDB(items);
  }
  return chats_ != nullptr && chats_->WriteBatchToDB(items);
}

bool GroupMsgDBThread::Batchable(int type) const { return type == DBW_ADD_GROUP_MSG; }

void GroupMsgDBThread::LookUpCaches(const std::deque<TakenWrite>& taken) {
  const bool needed = std::any_of(taken.begin(), taken.end(), [](const TakenWrite& write) {
    const int type = write.Item().type;
    return type >= DBW_ADD_GROUP_MSG && type <= DBW_DELETE_ALL_GROUP_MSGS;
  });
  ICacheData* root = needed ? CacheRoot() : nullptr;
  groupMsgs_ = root != nullptr ? root->GetCacheMyGroupMsg() : nullptr;
}

bool GroupMsgDBThread::Write(const DBWriteItem& item) {
  const auto type = static_cast<uint32_t>(item.type);
  if (type < DBW_ADD_GROUP_MSG || type > DBW_DELETE_ALL_GROUP_MSGS) return true;  // dropped
  return groupMsgs_ == nullptr || groupMsgs_->WriteToDB(item);
}

bool GroupMsgDBThread::WriteBatch(const std::vector<DBWriteItem>& items) {
  return groupMsgs_ != nullptr && groupMsgs_->WriteBatchToDB(items);
}

DBWriterThreads::DBWriterThreads(const DBWriterLinks& links)
    : links_(links), userInfo_(links), groupUserInfo_(links), userMsg_(links), groupMsg_(links) {}

DBWriterThreads::~DBWriterThreads() {
  // Without a root to put them in an account's spool, they are lost.
  UnstoredFacts::Of(Stop(), 0).Post(links_.resultQueue, UICODE_WRITES_GIVEN_UP,
                                    "the writers stopped without an account");
}

int DBWriterThreads::Start() {
  CAutoLock guard(&lock_);
  userInfo_.Start();
  groupUserInfo_.Start();
  userMsg_.Start();
  const bool lastRuns = groupMsg_.Start();
  threadsStarted_ = true;
  return lastRuns ? 1 : 0;
}

bool DBWriterThreads::IsStarted() {
  CAutoLock guard(&lock_);
  return threadsStarted_;
}

UnstoredWrites DBWriterThreads::Stop(uint64_t lockWaitDeadlineMicros) {
  CAutoLock guard(&lock_);
  return StopLocked(lockWaitDeadlineMicros);
}

UnstoredWrites DBWriterThreads::StopLocked(uint64_t lockWaitDeadlineMicros) {
  UnstoredWrites unstored;
  if (!threadsStarted_) return unstored;
  DBWriterThread* const threads[] = {&userInfo_, &groupUserInfo_, &userMsg_, &groupMsg_};
  // All are asked before any is waited for: a thread that waits for its file's lock then costs
  // the others nothing, and the one deadline of a release covers the four.
  for (DBWriterThread* thread : threads) thread->RequestStop(lockWaitDeadlineMicros);
  for (DBWriterThread* thread : threads) {
    thread->Wait();
    unstored.Add(thread->TakeUnstored());
  }
  threadsStarted_ = false;
  return unstored;
}

UnstoredWrites DBWriterThreads::StopAtSessionEnd(uint64_t lockWaitDeadlineMicros) {
  CAutoLock guard(&lock_);
  const bool wereStarted = threadsStarted_;
  UnstoredWrites unstored = StopLocked(lockWaitDeadlineMicros);
  IDatatoDB* queues = links_.writeQueues ? links_.writeQueues() : nullptr;
  if (queues == nullptr) return unstored;
  // Entries queued while the threads stopped (a contact's save, a read mark) are written by one
  // more run, unless something was left unstored: they must not pass it.
  if (wereStarted && unstored.IsEmpty() && platform::MonotonicMicros() < lockWaitDeadlineMicros) {
    (void)Start();
    unstored = StopLocked(lockWaitDeadlineMicros);
  }
  // The threads are stopped: these pops race with nobody's. Whatever is still queued stays behind
  // what its queue left.
  int userId = 0;
  while (queues->PopFriendSave(&userId)) unstored.friendSaves.push_back(userId);
  int groupId = 0;
  int memberId = 0;
  while (queues->PopGroupMemberSave(&groupId, &memberId)) {
    unstored.memberSaves.emplace_back(groupId, memberId);
  }
  // Each token ends with its turn: the entry no longer counts as queued. The works that wait beside
  // each queue go in their order among its entries; the posts answer the session that ends.
  for (const WriteQueue queue : {WriteQueue::kMessageWrites, WriteQueue::kGroupMessageWrites}) {
    std::vector<DBWriteItem>& left = unstored.Of(queue);
    auto leaveWorkThrough = [&](uint64_t through) {
      for (DBWriteItem& work : queues->TakeWorkWhenStored(queue, through)) {
        if (work.type != DBW_POST_WHEN_STORED) left.push_back(std::move(work));
      }
    };
    while (TakenWrite write = queue == WriteQueue::kMessageWrites
                                  ? queues->TakeMessageWrite()
                                  : queues->TakeGroupMessageWrite()) {
      if (write.Seq() != 0) leaveWorkThrough(write.Seq() - 1);
      left.push_back(write.Item());
    }
    leaveWorkThrough(std::numeric_limits<uint64_t>::max());
  }
  return unstored;
}

}  // namespace velotrix
