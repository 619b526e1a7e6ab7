// Null implementations of the message caches for tests of other parts: every operation does
// nothing and answers as a cache holding nothing (false, 0, empty). A fake derives from one and
// overrides what its test looks at. Not thread-safe beyond what a derived fake adds.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stowbase/bulletin_msg.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"

namespace velotrix {

// Three stateless classes, one each for the chat, bulletin and group message caches, follow a
// common pattern: database writes answer true and are dropped, ids and counts are 0, and range
// queries answer false. Output parameters are never written, whether containers, strings or
// pointers, so a caller must initialise them itself and may read them as empty only if they
// started empty. No method calls another, so a batch or list call does not reach its single-item
// counterpart, and a fake that records messages has to override both.
class NullChatRecord : public IChatRecord {
 public:
  void Reserved0() override {}
  bool HasChatHistoryWith(int32_t userId) override { return false; }
  // Tells callers that the guid is new, even one just passed through AddChatMessage or WriteToDB.
  // A test of duplicate handling has to override this, for instance with a set of the guids seen.
  StoreLookup IsChatMessageStoredOrQueued(const std::string& msgGuid) override {
    return StoreLookup::kNotStored;
  }
  void ReplayChatMessage(const DBWriteItem& write) override {}
  void GetUntakenGuids(std::set<std::string>* guids) override {}
  // Gives 0 on each call, so two messages numbered through it share the id 0. Where a test needs
  // distinct ids, override it with a counter.
  int32_t NextChatMsgId() override { return 0; }
  bool WriteToDB(const DBWriteItem& item) override { return true; }
  // True for a batch of any size, an empty one included. The items are not passed on to WriteToDB,
  // so a fake that records only there sees 0 of a batch of 3.
  bool WriteBatchToDB(const std::vector<DBWriteItem>& items) override { return true; }
  // An entry such as {7, 2} already in `counts` stays, whereas GetUnreadCountMap below returns a
  // new, empty map each time.
  void GetUnreadCounts(std::map<int32_t, int32_t>& counts) override {}
  void GetUnreadMessages(int32_t userId, std::vector<ChatMsgInfo>& out) override {}
  void DiscardPendingCalls(int32_t userId) override {}
  void DiscardPendingCallsOfType3(int32_t userId) override {}
  void DiscardPendingCallsOfType2(int32_t userId) override {}
  void DiscardPendingFile(int32_t userId, int32_t fileId) override {}
  void DropPendingFile(int32_t userId, int32_t fileId) override {}
  void PopPendingFileMsg(int32_t userId, int32_t fileId) override {}
  // Nothing marks the absence of an offer: `out` keeps its old content and there is no result to
  // test, so pass a fresh ChatMsgInfo.
  void TakeOfflineFileOffer(int32_t userId, ChatMsgInfo* out) override {}
  void TakeIncomingOfflineFile(int32_t userId, ChatMsgInfo* out) override {}
  void TakeUnreadMessages(int32_t userId, std::vector<ChatMsgInfo>& out) override {}
  void GetAllChatMessages(std::vector<ChatMsgInfo>& out) override {}
  bool GetContactHistoryInRangeFlat(int32_t userId, int64_t from, int64_t to,
                                    HistoryRecord* out) override {
    return false;
  }
  void GetContactHistoryInRange(int32_t userId, int64_t from, int64_t to,
                                HistoryDayMap& out) override {}
  void SearchContactHistoryPage(int32_t userId, int32_t period, const std::string& keyword,
                                uint32_t page, int32_t pageSize,
                                std::vector<HistoryRecord>& out) override {}
  void SearchContactHistory(int32_t period, const std::string& keyword,
                            std::vector<HistoryRecord>& out) override {}
  void SearchContactGroupHistory(int32_t contactGroupId, int32_t period, const std::string& keyword,
                                 std::vector<HistoryRecord>& out) override {}
  void SearchAllHistory(int32_t userId, int32_t period, const std::string& keyword,
                        std::vector<HistoryRecord>& out) override {}
  void GetContactHistoryPageByDay(int32_t userId, uint32_t page, int32_t pageSize,
                                  HistoryDayMap& out) override {}
  void GetContactHistoryByDay(int32_t userId, HistoryDayMap& out) override {}
  // `count` is not set to 0: a counter that held 5 still holds 5, and an uninitialised one stays
  // so. Start it at 0 to read the call as no matches.
  void SearchContactHistoryInPeriod(int32_t userId, int32_t period, const std::string& keyword,
                                    int32_t* count) override {}
  void CountContactHistory(int32_t userId, int32_t* count) override {}
  // Leaves `page` alone whatever the guid, so the caller's starting value decides which page it
  // goes on with.
  void FindContactHistoryPage(int32_t userId, const std::string& msgGuid, uint32_t pageSize,
                              int32_t* page) override {}
  void DeleteChatMsg(const std::string& msgGuid) override {}
  void DeleteContactGroupChatMsgs(int32_t contactGroupId) override {}
  void DeleteContactChatMsgs(int32_t userId) override {}
  void DeleteAllChatMsgs() override {}
  void DeleteDeletedContactsChatMsgs() override {}
  void AddChatMessages(const std::vector<ChatMsgInfo>& messages) override {}
  void AddChatMessage(const ChatMsgInfo& message) override {}
  void GetContactGroupChatMessages(int32_t contactGroupId, std::vector<ChatMsgInfo>& out) override {
  }
  void GetContactChatMessages(int32_t userId, std::vector<ChatMsgInfo>& out) override {}
  void GetDeletedContactsChatMessages(std::vector<ChatMsgInfo>& out) override {}
  void ForgetContactUnread(int32_t userId) override {}
  void MarkAllChatMsgsRead() override {}
  std::map<int32_t, int32_t> GetUnreadCountMap() override { return {}; }
  void GetFileMsgPath(int32_t fromUid, int32_t fileId, std::string* path) override {}
  void GetOnlineHistoryUrl(std::string* url, int32_t peerId) override {}
  void DiscardPendingFiles(int32_t userId) override {}
  void DiscardAllPendingCallsAndFiles() override {}
  // Drops `data` and posts nothing, neither at once nor later; a test that expects the post has to
  // override this.
  void PostWhenStored(int busType, const std::string& data) override {}
};

// Holds no bulletins, so the getters, the counters and the two Pop calls find nothing. Because the
// Pop calls return no result, code that drains bulletins in a loop can end on GetUnreadCount1 or
// GetUnreadCount2, which are 0 from the start, but not on the popped value.
class NullBulletinMsg : public IBulletinMsg {
 public:
  void Reserved0() override {}
  bool WriteToDB(const DBWriteItem& item) override { return true; }
  bool WriteBatchToDB(const std::vector<DBWriteItem>& items) override { return true; }
  void GetUnreadBulletins1(std::vector<BulletinInfo>& out) override {}
  void MarkAllBulletinsRead() override {}
  void MarkBulletinRead(const std::string& msgGuid) override {}
  // An unknown guid gives no error: `out` stays as the caller built it, so a default BulletinInfo
  // comes back as default.
  void GetBulletinByGuid(const std::string& msgGuid, BulletinInfo& out) override {}
  void PopUnreadBulletin1(BulletinInfo& out) override {}
  void GetUnreadBulletins2(std::vector<BulletinInfo>& out) override {}
  void PopUnreadBulletin2(BulletinInfo& out) override {}
  void DeleteBulletin(const std::string& msgGuid) override {}
  void DeleteAllBulletins() override {}
  void DeleteBulletinsOfType(const int32_t& type) override {}
  int32_t NextBulletinId() override { return 0; }
  void GetAllBulletins(std::vector<BulletinInfo>& out) override {}
  void GetBulletinsByType(int32_t type, std::vector<BulletinInfo>& out) override {}
  void GetBulletinPageByDay(const int32_t& type, uint32_t page, int32_t pageSize,
                            HistoryDayMap& out) override {}
  bool GetBulletinsInRange(const int32_t& type, int64_t from, int64_t to,
                           HistoryRecord* out) override {
    return false;
  }
  void GetBulletinsByDay(const int32_t& type, HistoryDayMap& out) override {}
  // `keyword` follows `out` here, while the history searches of NullChatRecord take it before
  // `out`; an override has to keep this order to match the base method.
  void SearchBulletins(const int32_t& type, int32_t period, std::vector<HistoryRecord>& out,
                       const std::string& keyword) override {}
  void CountBulletinsOfType(const int32_t& type, int32_t* count) override {}
  void FindBulletinPage(const int32_t& type, const std::string& msgGuid, uint32_t pageSize,
                        int32_t* page) override {}
  void GetLastBulletinTime(const int32_t& type, std::u16string& out) override {}
  void AddBulletins(const std::vector<BulletinInfo>& bulletins) override {}
  void AddBulletin(const BulletinInfo& bulletin) override {}
  int32_t GetUnreadCount1() override { return 0; }
  int32_t GetUnreadCount2() override { return 0; }
};

// Holds no group messages and no notify flags, so the int32_t results are 0 and the bool queries
// give false; only the two database writes answer true. Queueing changes nothing: after
// QueueGroupMessage or AddUnreadGroupMessage for group 4, GetUnreadGroupCount(4) is still 0.
class NullCacheMyGroupMsg : public ICacheMyGroupMsg {
 public:
  void Reserved1() override {}
  bool WriteToDB(const DBWriteItem& item) override { return true; }
  bool WriteBatchToDB(const std::vector<DBWriteItem>& items) override { return true; }
  void GetGroupHistoryPageByDay(int32_t groupId, uint32_t page, int32_t pageSize,
                                HistoryDayMap& out) override {}
  void GetGroupHistoryByDay(int32_t groupId, HistoryDayMap& out) override {}
  bool GetGroupHistoryInRangeFlat(int32_t groupId, int64_t from, int64_t to,
                                  HistoryRecord* out) override {
    return false;
  }
  void GetGroupHistoryInRange(int32_t groupId, int64_t from, int64_t to,
                              HistoryDayMap& out) override {}
  void SearchGroupHistoryPage(int32_t groupId, int32_t period, const std::string& keyword,
                              uint32_t page, int32_t pageSize,
                              std::vector<HistoryRecord>& out) override {}
  void SearchGroupHistory(int32_t groupId, int32_t period, const std::string& keyword,
                          std::vector<HistoryRecord>& out) override {}
  void SearchGroupHistoryKeyword(int32_t period, const std::string& keyword,
                                 std::vector<HistoryRecord>& out, int32_t listKind) override {}
  void GetAllGroupMessages(std::vector<HistoryRecord>& out, int32_t selector) override {}
  void GetGroupMessages(int32_t groupId, std::vector<HistoryRecord>& out) override {}
  bool SearchGroupHistoryInPeriod(int32_t groupId, int32_t period, const std::string& keyword,
                                  int32_t* count) override {
    return false;
  }
  // Returns false and leaves `count` unset, which is not the same as true with a count of 0; a
  // caller that skips the check reads its own starting value.
  bool CountGroupHistory(int32_t groupId, int32_t* count) override { return false; }
  void FindGroupHistoryPage(int32_t groupId, const std::string& msgGuid, uint32_t pageSize,
                            int32_t* page) override {}
  int32_t NextGroupMsgId() override { return 0; }
  void QueueGroupMessage(const GroupMsgInfo& message) override {}
  // The result 0 does not depend on `out`: a vector that comes in with 3 messages goes out with 3.
  int32_t GetGroupMessageList(int32_t groupId, std::vector<GroupMsgInfo>& out) override {
    return 0;
  }
  int32_t GetAllGroupMessageList(std::vector<GroupMsgInfo>& out) override { return 0; }
  void AddGroupMessages(const std::vector<GroupMsgInfo>& messages) override {}
  int32_t GetMyGroupsMessageList(std::vector<GroupMsgInfo>& out) override { return 0; }
  int32_t TakeUnreadGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out) override {
    return 0;
  }
  int32_t GetUnreadGroupCounts(std::map<int32_t, int32_t>& out) override { return 0; }
  int32_t MarkAllGroupMsgsRead() override { return 0; }
  int32_t MarkGroupMsgsRead(int32_t groupId) override { return 0; }
  void DropPendingOfGroup(int32_t groupId) override {}
  // `limit` makes no difference: 0 and 100 both copy nothing.
  int32_t CopyPendingGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out,
                                   uint32_t limit) override {
    return 0;
  }
  void TakeUnreadGroupMessages1(int32_t groupId, std::vector<GroupMsgInfo>& out) override {}
  int32_t CountPendingGroupMessages2(int32_t groupId) override { return 0; }
  int32_t TakeUnreadGroupMessages2(int32_t groupId, std::vector<GroupMsgInfo>& out) override {
    return 0;
  }
  int32_t GetUnreadGroupCount(int32_t groupId) override { return 0; }
  void AddUnreadGroupMessage(int32_t groupId, const GroupMsgInfo& message, bool offline) override {}
  void DeleteMyGroupMsgs(int32_t groupId) override {}
  void DeleteAllGroupMsgs() override {}
  void DeleteGroupMsg(const std::string& msgGuid) override {}
  void GetOnlineGroupHistoryUrl(std::string* url, int32_t groupId) override {}
  void ClearPendingGroupMessages() override {}
  void ClearPendingOfGroup(int32_t groupId) override {}
  void SetGroupNotifyFlag(int32_t groupId, bool flag) override {}
  // False, with `flag` not written, even after SetGroupNotifyFlag(4, true). The result and the
  // flag are separate answers, so a fake that stores flags must set both.
  bool GetGroupNotifyFlag(int32_t groupId, bool* flag) override { return false; }
  void LoadUnreadGroupMessages() override {}
  void SetLastTimeWhenStored(int32_t groupId, int32_t time) override {}
  void ReplayGroupMessage(const DBWriteItem& write) override {}
  void TakeSpooledGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out) override {}
  // Adds no guid and removes none, so one set can be passed here and to
  // NullChatRecord::GetUntakenGuids in turn without losing what it held.
  void GetUntakenGuids(std::set<std::string>* guids) override {}
};

}  // namespace velotrix
