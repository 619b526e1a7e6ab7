// ICacheMyGroupMsg: the messages of the user's chat groups. It keeps the unread group messages
// (live ones, offline ones fetched from the server, and unread ones loaded from groupmsg.db),
// counts them per group, hands out local message ids, writes new messages and read marks behind
// the caller's back through the write queues, answers the group history views from groupmsg.db
// and deletes history at once. Any thread may call it. Locks: the pending lock (unread lists,
// history views, deletes) before the flags lock (notify flags); WriteToDB holds only the writer
// lock, so storing never waits for the unread lists.
//
// Output containers are appended to, never cleared first; "sorted" means by time ascending as
// unsigned 32-bit numbers. Pages count from 1; page 0, and a page size below 1, append nothing.
// Period codes as in chat_record.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix {

struct DBWriteItem;

class ICacheMyGroupMsg {
 public:
  virtual ~ICacheMyGroupMsg() = default;

  virtual void Reserved1() = 0;
  // Performs a queued write of types 15 to 19 and 21 on groupmsg.db and ignores type 20 and other
  // types. False when the database refused the write: the writer thread then keeps the item and
  // tries it again. Called by GroupMsgDBThread.
  virtual bool WriteToDB(const DBWriteItem& item) = 0;
  // Items of type 15 only, in order, in one transaction: true when all are stored, false when
  // none is (the caller then writes them one by one). Called by GroupMsgDBThread.
  virtual bool WriteBatchToDB(const std::vector<DBWriteItem>& items) = 0;
  // History views of groupmsg.db.
  virtual void GetGroupHistoryPageByDay(int32_t groupId, uint32_t page, int32_t pageSize,
                                        HistoryDayMap& out) = 0;
  virtual void GetGroupHistoryByDay(int32_t groupId, HistoryDayMap& out) = 0;
  // The group's first stored message with from <= time < to into *out; true when there is one.
  virtual bool GetGroupHistoryInRangeFlat(int32_t groupId, int64_t from, int64_t to,
                                          HistoryRecord* out) = 0;
  virtual void GetGroupHistoryInRange(int32_t groupId, int64_t from, int64_t to,
                                      HistoryDayMap& out) = 0;
  virtual void SearchGroupHistoryPage(int32_t groupId, int32_t period, const std::string& keyword,
                                      uint32_t page, int32_t pageSize,
                                      std::vector<HistoryRecord>& out) = 0;
  virtual void SearchGroupHistory(int32_t groupId, int32_t period, const std::string& keyword,
                                  std::vector<HistoryRecord>& out) = 0;
  // The keyword search over the list of groups that listKind chooses; not sorted.
  virtual void SearchGroupHistoryKeyword(int32_t period, const std::string& keyword,
                                         std::vector<HistoryRecord>& out, int32_t listKind) = 0;
  // The stored messages of the groups that the category selector picks, sorted.
  virtual void GetAllGroupMessages(std::vector<HistoryRecord>& out, int32_t selector) = 0;
  virtual void GetGroupMessages(int32_t groupId, std::vector<HistoryRecord>& out) = 0;
  // *count := the number of matches / stored messages of the group; the store's result.
  virtual bool SearchGroupHistoryInPeriod(int32_t groupId, int32_t period,
                                          const std::string& keyword, int32_t* count) = 0;
  virtual bool CountGroupHistory(int32_t groupId, int32_t* count) = 0;
  // *page := the page (pageSize messages by client time, then row id) holding the guid; the last
  // page when none has it, 0 when the group has none or pageSize is 0.
  virtual void FindGroupHistoryPage(int32_t groupId, const std::string& msgGuid, uint32_t pageSize,
                                    int32_t* page) = 0;
  // 1, 2, 3, ... from the creation of the cache.
  virtual int32_t NextGroupMsgId() = 0;
  // Queues the message for storing; memory unchanged.
  virtual void QueueGroupMessage(const GroupMsgInfo& message) = 0;
  // The stored messages of one group / of all groups; the result is always 1.
  virtual int32_t GetGroupMessageList(int32_t groupId, std::vector<GroupMsgInfo>& out) = 0;
  virtual int32_t GetAllGroupMessageList(std::vector<GroupMsgInfo>& out) = 0;
  // Each message queued as QueueGroupMessage does.
  virtual void AddGroupMessages(const std::vector<GroupMsgInfo>& messages) = 0;
  // The stored messages of the groups of categories 5 and 4999; the result is always 1.
  virtual int32_t GetMyGroupsMessageList(std::vector<GroupMsgInfo>& out) = 0;
  // Copies of the group's stored, offline and live unread messages (the lists keep them);
  // nothing for a dropped group. Result 1.
  virtual int32_t TakeUnreadGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out) = 0;
  // Per group: live, offline, stored and spooled unread messages; dropped groups are left out.
  // Result 1.
  virtual int32_t GetUnreadGroupCounts(std::map<int32_t, int32_t>& out) = 0;
  // Queues a read mark of every group message and forgets every unread message and notify flag.
  // Result 1.
  virtual int32_t MarkAllGroupMsgsRead() = 0;
  // Queues the group's read mark and forgets its unread messages (ClearPendingOfGroup). Result 1.
  virtual int32_t MarkGroupMsgsRead(int32_t groupId) = 0;
  // The group's live messages move, marked isMoved, to the front of its offline list (newest
  // first) and the group is hidden from the counts until it is cleared.
  virtual void DropPendingOfGroup(int32_t groupId) = 0;
  // Moves stored unread messages of the group to out while out holds fewer than `limit`; 1 when
  // more remain, else 0.
  virtual int32_t CopyPendingGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out,
                                           uint32_t limit) = 0;
  // Queues the group's read mark and moves its live messages to out.
  virtual void TakeUnreadGroupMessages1(int32_t groupId, std::vector<GroupMsgInfo>& out) = 0;
  // The number of the group's offline unread messages.
  virtual int32_t CountPendingGroupMessages2(int32_t groupId) = 0;
  // Queues the group's read mark and moves offline messages to out while out holds fewer than 20
  // (without a true notify flag only up to the first message fetched offline); 1 when more
  // remain, else 0.
  virtual int32_t TakeUnreadGroupMessages2(int32_t groupId, std::vector<GroupMsgInfo>& out) = 0;
  // Live plus offline unread messages of the group; 0 for a dropped group.
  virtual int32_t GetUnreadGroupCount(int32_t groupId) = 0;
  // An unread message joins the offline (offline true) or live list of groupId (the argument, not
  // the message's groupId); every message is queued for storing.
  virtual void AddUnreadGroupMessage(int32_t groupId, const GroupMsgInfo& message,
                                     bool offline) = 0;
  // Deletes at once and again behind the queued writes (none brings one back); unread lists stay.
  virtual void DeleteMyGroupMsgs(int32_t groupId) = 0;
  virtual void DeleteAllGroupMsgs() = 0;
  virtual void DeleteGroupMsg(const std::string& msgGuid) = 0;
  // *url := the address of the group's online history (UTF-8), from the web-address template and
  // the own account's domain, domain user id and platform key, each value URL-encoded; empty when
  // no template is known.
  virtual void GetOnlineGroupHistoryUrl(std::string* url, int32_t groupId) = 0;
  // Forgets every unread message and notify flag (the dropped marks stay).
  virtual void ClearPendingGroupMessages() = 0;
  // Forgets the group's unread messages and clears its dropped mark.
  virtual void ClearPendingOfGroup(int32_t groupId) = 0;
  // A true flag is kept only while the group has offline messages waiting; false is kept.
  virtual void SetGroupNotifyFlag(int32_t groupId, bool flag) = 0;
  // *flag := the group's flag and true; false (flag untouched) when the group has none.
  virtual bool GetGroupNotifyFlag(int32_t groupId, bool* flag) = 0;
  // Appends the unread messages stored in groupmsg.db to the stored unread lists.
  virtual void LoadUnreadGroupMessages() = 0;

  // Ours. The group's last-time stamp (ICacheLastChatTime::SetLastTime) goes to user.db once
  // every message queued before the call is stored (IDatatoDB::QueueLastTimeWhenStored); the
  // writer writes a burst's stamps at most once a second. Takes no lock of the cache.
  virtual void SetLastTimeWhenStored(int32_t groupId, int32_t time) = 0;
  // Ours: a group message of the account's spool that the user was never shown (`write`, a
  // DBW_ADD_GROUP_MSG entry naming its spool record): it waits in the group's list of spooled
  // messages, counted among the group's unread (GetUnreadGroupCounts), and `write` is queued as it
  // is.
  virtual void ReplayGroupMessage(const DBWriteItem& write) = 0;
  // Ours: queues the group's read mark and moves its spooled messages (ReplayGroupMessage) to out,
  // oldest first.
  virtual void TakeSpooledGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out) = 0;
  // Ours: adds to `guids` those of the unread messages held in memory that the user interface has
  // not taken (live, offline and spooled ones: never shown).
  virtual void GetUntakenGuids(std::set<std::string>* guids) = 0;
};

}  // namespace velotrix
