#include "bus/db_writer_threads.h"

#include <cstdint>

#include "platform/clock.h"
#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/datato_db.h"
#include "stowbase/entry_points.h"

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

DBWriterLinks DBWriterLinks::Exported() {
  return DBWriterLinks{&GetDatatoDBInstance, &GetCacheDataInstance};
}

void DBWriterThread::Run() {
  for (;;) {
    // Read before the pop: a stop asked for before an entry was queued then still finds it.
    const bool stopRequested = IsStopRequested();
    IDatatoDB* queues = links_.writeQueues();
    if (queues != nullptr && WriteNext(*queues)) continue;
    if (stopRequested) return;
    platform::SleepMs(kIdleSleepMs);
  }
}

bool UserInfoThread::WriteNext(IDatatoDB& queues) {
  int userId = 0;
  if (!queues.PopFriendSave(&userId)) return false;
  ICacheData* root = CacheRoot();
  if (ICacheFriend* friends = root != nullptr ? root->GetCacheFriend() : nullptr) {
    friends->SaveFriendToDB(userId);
  }
  return true;
}

bool GroupUserInfoThread::WriteNext(IDatatoDB& queues) {
  int groupId = 0;
  int memberId = 0;
  if (!queues.PopGroupMemberSave(&groupId, &memberId)) return false;
  ICacheData* root = CacheRoot();
  if (ICacheMyGroup* groups = root != nullptr ? root->GetCacheMyGroup() : nullptr) {
    groups->SaveGroupMemberToDB(groupId, memberId);
  }
  return true;
}

bool UserMsgDBThread::WriteNext(IDatatoDB& queues) {
  DBWriteItem item;
  if (!queues.PopMessageWrite(&item)) return false;
  const auto type = static_cast<uint32_t>(item.type);
  if (type > DBW_DELETE_ALL_BULLETINS) return true;  // not a queue C type: dropped
  ICacheData* root = CacheRoot();
  if (root == nullptr) return true;
  if (IsBulletinWrite(type)) {
    if (IBulletinMsg* bulletins = root->GetBulletinMsg()) bulletins->WriteToDB(item);
  } else if (IChatRecord* chats = root->GetChatRecord()) {
    chats->WriteToDB(item);
  }
  return true;
}

bool GroupMsgDBThread::WriteNext(IDatatoDB& queues) {
  DBWriteItem item;
  if (!queues.PopGroupMessageWrite(&item)) return false;
  const auto type = static_cast<uint32_t>(item.type);
  if (type < DBW_ADD_GROUP_MSG || type > DBW_DELETE_ALL_GROUP_MSGS) return true;  // dropped
  ICacheData* root = CacheRoot();
  if (ICacheMyGroupMsg* groupMsgs = root != nullptr ? root->GetCacheMyGroupMsg() : nullptr) {
    groupMsgs->WriteToDB(item);
  }
  return true;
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
