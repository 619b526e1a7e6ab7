#include "bus/db_writer_threads.h"

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "public/bus_codes.h"
#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/datato_db.h"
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

}  // namespace

void DBWriterThread::Run() {
  failing_ = false;  // a new session starts without the last one's failures
  for (;;) {
    // Read before the pop: a stop asked for before an entry was queued then still finds it.
    const bool stopRequested = IsStopRequested();
    if (failing_ && !stopRequested) {
      // Waits for the next attempt in short sleeps, so a stop is seen soon.
      const uint64_t now = platform::MonotonicMicros();
      if (now < retryAtMicros_) {
        platform::CurrentClock().SleepMicros(
            std::min<uint64_t>(retryAtMicros_ - now, uint64_t{kIdleSleepMs} * 1000));
        continue;
      }
    }
    const Pass pass = WriteNext(links_.writeQueues(), stopRequested);
    if (pass != Pass::kIdle) continue;
    if (stopRequested) return;
    if (IdleStep()) {
      platform::SleepMs(kIdleStepPauseMs);
      continue;
    }
    platform::SleepMs(kIdleSleepMs);
  }
}

void DBWriterThread::NoteFailure(const char* fileName) {
  retryAtMicros_ = platform::MonotonicMicros() + uint64_t{kRetrySpacingMs} * 1000;
  if (failing_) return;
  failing_ = true;
  IMessagePump* results = links_.resultQueue ? links_.resultQueue() : nullptr;
  if (results != nullptr) results->PostToUI(UICODE_WRITE_FAILED, fileName);
}

DBWriterThread::Pass UserInfoThread::WriteNext(IDatatoDB* queues, bool stopping) {
  if (!held_) {
    int userId = 0;
    if (queues == nullptr || !queues->PopFriendSave(&userId)) return Pass::kIdle;
    held_ = userId;
  }
  ICacheData* root = CacheRoot();
  ICacheFriend* friends = root != nullptr ? root->GetCacheFriend() : nullptr;
  if (friends == nullptr || friends->SaveFriendToDB(*held_)) {
    NoteStored();
  } else {
    NoteFailure("user.db");
    if (!stopping) return Pass::kFailed;
  }
  held_.reset();
  return Pass::kWrote;
}

DBWriterThread::Pass GroupUserInfoThread::WriteNext(IDatatoDB* queues, bool stopping) {
  if (!held_) {
    int groupId = 0;
    int memberId = 0;
    if (queues == nullptr || !queues->PopGroupMemberSave(&groupId, &memberId)) return Pass::kIdle;
    held_.emplace(groupId, memberId);
  }
  ICacheData* root = CacheRoot();
  ICacheMyGroup* groups = root != nullptr ? root->GetCacheMyGroup() : nullptr;
  if (groups == nullptr || groups->SaveGroupMemberToDB(held_->first, held_->second)) {
    NoteStored();
  } else {
    NoteFailure("group.db");
    if (!stopping) return Pass::kFailed;
  }
  held_.reset();
  return Pass::kWrote;
}

DBWriterThread::Pass MessageWriterThread::WriteNext(IDatatoDB* queues, bool stopping) {
  if (queues != nullptr) {
    DBWriteItem item;
    while (held_.size() < kMaxBatch && Pop(*queues, &item)) held_.push_back(std::move(item));
  }
  if (held_.empty()) return Pass::kIdle;
  while (!held_.empty()) {
    const int type = held_.front().type;
    size_t run = 1;
    while (run < held_.size() && held_[run].type == type) ++run;
    if (run > 1 && Batchable(type)) {
      const std::vector<DBWriteItem> batch(held_.begin(), held_.begin() + run);
      if (WriteBatch(batch)) {
        held_.erase(held_.begin(), held_.begin() + run);
        NoteStored();
        continue;
      }
      // Rolled back: one by one, so the entries before a bad one are stored and it stays first.
    }
    for (size_t i = 0; i < run; ++i) {
      if (Write(held_.front())) {
        NoteStored();
      } else {
        NoteFailure(FileName());
        if (!stopping) return Pass::kFailed;
        // The session ends: the write is given up after its last attempt.
      }
      held_.pop_front();
    }
  }
  return Pass::kWrote;
}

bool UserMsgDBThread::Pop(IDatatoDB& queues, DBWriteItem* item) {
  return queues.PopMessageWrite(item);
}

bool UserMsgDBThread::Batchable(int type) const {
  return type == DBW_ADD_CHAT_MSG || type == DBW_ADD_BULLETIN;
}

bool UserMsgDBThread::Write(const DBWriteItem& item) {
  const auto type = static_cast<uint32_t>(item.type);
  if (type > DBW_DELETE_ALL_BULLETINS) return true;  // not a queue C type: dropped
  ICacheData* root = CacheRoot();
  if (root == nullptr) return true;
  if (IsBulletinWrite(type)) {
    IBulletinMsg* bulletins = root->GetBulletinMsg();
    return bulletins == nullptr || bulletins->WriteToDB(item);
  }
  IChatRecord* chats = root->GetChatRecord();
  return chats == nullptr || chats->WriteToDB(item);
}

bool UserMsgDBThread::WriteBatch(const std::vector<DBWriteItem>& items) {
  ICacheData* root = CacheRoot();
  if (root == nullptr) return false;  // one by one: each is dropped
  if (items.front().type == DBW_ADD_BULLETIN) {
    IBulletinMsg* bulletins = root->GetBulletinMsg();
    return bulletins != nullptr && bulletins->WriteBatchToDB(items);
  }
  IChatRecord* chats = root->GetChatRecord();
  return chats != nullptr && chats->WriteBatchToDB(items);
}

bool GroupMsgDBThread::Pop(IDatatoDB& queues, DBWriteItem* item) {
  return queues.PopGroupMessageWrite(item);
}

bool GroupMsgDBThread::Batchable(int type) const { return type == DBW_ADD_GROUP_MSG; }

bool GroupMsgDBThread::Write(const DBWriteItem& item) {
  const auto type = static_cast<uint32_t>(item.type);
  if (type < DBW_ADD_GROUP_MSG || type > DBW_DELETE_ALL_GROUP_MSGS) return true;  // dropped
  ICacheData* root = CacheRoot();
  ICacheMyGroupMsg* groupMsgs = root != nullptr ? root->GetCacheMyGroupMsg() : nullptr;
  return groupMsgs == nullptr || groupMsgs->WriteToDB(item);
}

bool GroupMsgDBThread::WriteBatch(const std::vector<DBWriteItem>& items) {
  ICacheData* root = CacheRoot();
  ICacheMyGroupMsg* groupMsgs = root != nullptr ? root->GetCacheMyGroupMsg() : nullptr;
  return groupMsgs != nullptr && groupMsgs->WriteBatchToDB(items);
}

DBWriterThreads::DBWriterThreads(const DBWriterLinks& links)
    : userInfo_(links), groupUserInfo_(links), userMsg_(links), groupMsg_(links) {}

DBWriterThreads::~DBWriterThreads() { Stop(); }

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

void DBWriterThreads::Stop() {
  CAutoLock guard(&lock_);
  if (!threadsStarted_) return;
  userInfo_.Stop();
  groupUserInfo_.Stop();
  userMsg_.Stop();
  groupMsg_.Stop();
  threadsStarted_ = false;
}

}  // namespace velotrix
