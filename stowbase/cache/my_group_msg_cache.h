// CMyGroupMsgCache: the group message cache behind ICacheMyGroupMsg (see
// stowbase/cache_my_group_msg.h for what each operation does). Threads: any. Locks, in this order:
// pendingLock_ (the unread lists, the dropped marks and the id counter; it also serialises the
// deletes) before flagsLock_ (the notify flags). Both come before the locks of the caches asked on
// the way (my groups through groupmsg.db, the login user and web addresses) and before the access
// object's and the write queue's locks. The history views and searches take neither, so a long
// read never holds up the takes of new messages. WriteToDB and WriteBatchToDB take neither either:
// queue D's one writer thread calls them, also inside a transaction that holds groupmsg.db's
// locks, so storing never waits for the unread lists.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/cache_my_group_msg.h"

namespace velotrix {

class ICacheData;
class IDatatoDB;

class CMyGroupMsgCache final : public ICacheMyGroupMsg {
 public:
  // Most offline messages TakeUnreadGroupMessages2 hands out at once (counting what the caller's
  // list holds).
  static constexpr size_t kOfflinePortion = 20;

  // `db` gives groupmsg.db for each operation. Borrowed and never null: `root` (the login user
  // and web-address caches) outlives the cache; `queues` outlives every call. Loads nothing.
  CMyGroupMsgCache(ICacheData* root, GroupMsgDBLink db, IDatatoDB* queues);
  ~CMyGroupMsgCache() override;
  CMyGroupMsgCache(const CMyGroupMsgCache&) = delete;
  CMyGroupMsgCache& operator=(const CMyGroupMsgCache&) = delete;

  void Reserved1() override {}
  bool WriteToDB(const DBWriteItem& item) override;
  bool WriteBatchToDB(const std::vector<DBWriteItem>& items) override;
  void GetGroupHistoryPageByDay(int32_t groupId, uint32_t page, int32_t pageSize,
                                HistoryDayMap& out) override;
  void GetGroupHistoryByDay(int32_t groupId, HistoryDayMap& out) override;
  bool GetGroupHistoryInRangeFlat(int32_t groupId, int64_t from, int64_t to,
                                  HistoryRecord* out) override;
  void GetGroupHistoryInRange(int32_t groupId, int64_t from, int64_t to,
                              HistoryDayMap& out) override;
  void SearchGroupHistoryPage(int32_t groupId, int32_t period, const std::string& keyword,
                              uint32_t page, int32_t pageSize,
                              std::vector<HistoryRecord>& out) override;
  void SearchGroupHistory(int32_t groupId, int32_t period, const std::string& keyword,
                          std::vector<HistoryRecord>& out) override;
  void SearchGroupHistoryKeyword(int32_t period, const std::string& keyword,
                                 std::vector<HistoryRecord>& out, int32_t listKind) override;
  void GetAllGroupMessages(std::vector<HistoryRecord>& out, int32_t selector) override;
  void GetGroupMessages(int32_t groupId, std::vector<HistoryRecord>& out) override;
  bool SearchGroupHistoryInPeriod(int32_t groupId, int32_t period, const std::string& keyword,
                                  int32_t* count) override;
  bool CountGroupHistory(int32_t groupId, int32_t* count) override;
  void FindGroupHistoryPage(int32_t groupId, const std::string& msgGuid, uint32_t pageSize,
                            int32_t* page) override;
  int32_t NextGroupMsgId() override;
  void QueueGroupMessage(const GroupMsgInfo& message) override;
  int32_t GetGroupMessageList(int32_t groupId, std::vector<GroupMsgInfo>& out) override;
  int32_t GetAllGroupMessageList(std::vector<GroupMsgInfo>& out) override;
  void AddGroupMessages(const std::vector<GroupMsgInfo>& messages) override;
  int32_t GetMyGroupsMessageList(std::vector<GroupMsgInfo>& out) override;
  int32_t TakeUnreadGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out) override;
  int32_t GetUnreadGroupCounts(std::map<int32_t, int32_t>& out) override;
  // Both re-enter pendingLock_ through the clear operations.
  int32_t MarkAllGroupMsgsRead() override VELOTRIX_NO_THREAD_SAFETY_ANALYSIS;
  int32_t MarkGroupMsgsRead(int32_t groupId) override VELOTRIX_NO_THREAD_SAFETY_ANALYSIS;
  void DropPendingOfGroup(int32_t groupId) override;
  int32_t CopyPendingGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out,
                                   uint32_t limit) override;
  void TakeUnreadGroupMessages1(int32_t groupId, std::vector<GroupMsgInfo>& out) override;
  int32_t CountPendingGroupMessages2(int32_t groupId) override;
  int32_t TakeUnreadGroupMessages2(int32_t groupId, std::vector<GroupMsgInfo>& out) override;
  int32_t GetUnreadGroupCount(int32_t groupId) override;
  void AddUnreadGroupMessage(int32_t groupId, const GroupMsgInfo& message, bool offline) override;
  void DeleteMyGroupMsgs(int32_t groupId) override;
  void DeleteAllGroupMsgs() override;
  void DeleteGroupMsg(const std::string& msgGuid) override;
  void GetOnlineGroupHistoryUrl(std::string* url, int32_t groupId) override;
  void ClearPendingGroupMessages() override;
  void ClearPendingOfGroup(int32_t groupId) override;
  void SetGroupNotifyFlag(int32_t groupId, bool flag) override;
  bool GetGroupNotifyFlag(int32_t groupId, bool* flag) override;
  void LoadUnreadGroupMessages() override;
  void SetLastTimeWhenStored(int32_t groupId, int32_t time) override;
  void ReplayGroupMessage(const DBWriteItem& write) override;
  void TakeSpooledGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out) override;
  void GetUntakenGuids(std::set<std::string>* guids) override;

 private:
  using MessageQueue = std::deque<GroupMsgInfo>;

  bool IsDropped(int32_t groupId) const VELOTRIX_REQUIRES(pendingLock_);
  void QueueGroupRead(int32_t groupId);
  std::shared_ptr<CGroupMsgDBAccess> Db() const { return db_(); }

  ICacheData* const root_;   // outlives the cache
  const GroupMsgDBLink db_;  // never returns null
  IDatatoDB* const queues_;  // outlives every call

  CCritSec pendingLock_ VELOTRIX_ACQUIRED_BEFORE(flagsLock_);
  CCritSec flagsLock_;

  // Per group, in arrival order: unread live messages; unread offline messages (with the live
  // messages that DropPendingOfGroup moved in front, newest first); unread messages loaded from
  // groupmsg.db, newest first.
  std::map<int32_t, MessageQueue> liveUnread_ VELOTRIX_GUARDED_BY(pendingLock_);
  std::map<int32_t, MessageQueue> offlineUnread_ VELOTRIX_GUARDED_BY(pendingLock_);
  std::map<int32_t, std::vector<GroupMsgInfo>> storedUnread_ VELOTRIX_GUARDED_BY(pendingLock_);
  // Per group, oldest first: the messages of the account's spool that were never shown
  // (ReplayGroupMessage), until taken.
  std::map<int32_t, MessageQueue> spooledUnread_ VELOTRIX_GUARDED_BY(pendingLock_);
  // True from DropPendingOfGroup until ClearPendingOfGroup: the group's unread messages are
  // hidden from the counts and from TakeUnreadGroupMessages.
  std::map<int32_t, bool> droppedGroups_ VELOTRIX_GUARDED_BY(pendingLock_);
  int32_t msgIdCounter_ VELOTRIX_GUARDED_BY(pendingLock_) = 0;  // the last id handed out
  // Steers TakeUnreadGroupMessages2; a true flag is kept only while offline messages wait.
  std::map<int32_t, bool> notifyFlags_ VELOTRIX_GUARDED_BY(flagsLock_);
};

}  // namespace velotrix
