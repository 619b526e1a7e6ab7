// CChatMsg: the chat history cache behind IChatRecord (see stowbase/chat_record.h for what each
// operation does). Threads: any. Locks: cacheLock_ guards the in-memory tables and is held for a
// whole operation that changes them, database work and queueing included. Lock order: cacheLock_
// before the access object's locks and the write queue's lock. The takes read the stored unread
// messages before they take the lock, the unread counts read MsgDB.db without it and are made exact
// under it from what memory holds, and the history views and searches, which read only MsgDB.db
// and reach the contact caches through it, take no lock: a long read never holds up a message that
// arrives (the receive thread adds it under the lock), and the contact cache may ask while it holds
// its own. WriteToDB and WriteBatchToDB take none either: queue C's one writer
// thread calls them, also inside a transaction that holds MsgDB.db's locks; what a stored read
// mark changes in memory it changes after the commit (CMsgDBAccess::AfterStored), under
// cacheLock_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/chat_record.h"

namespace velotrix {

class ICacheData;
class IDatatoDB;
class IMessagePump;

class CChatMsg final : public IChatRecord {
 public:
  // `db` gives MsgDB.db (open) for each operation. Borrowed and never null: `root` (the login user
  // and web-address caches) outlives the cache; `queues` and `bus` outlive every call made on it.
  // Reads the last stored message id.
  CChatMsg(ICacheData* root, MsgDBLink db, IDatatoDB* queues, IMessagePump* bus);
  ~CChatMsg() override;
  CChatMsg(const CChatMsg&) = delete;
  CChatMsg& operator=(const CChatMsg&) = delete;

  void Reserved0() override {}
  bool HasChatHistoryWith(int32_t userId) override;
  StoreLookup IsChatMessageStoredOrQueued(const std::string& msgGuid) override;
  void ReplayChatMessage(const DBWriteItem& write) override;
  void GetUntakenGuids(std::set<std::string>* guids) override;
  int32_t NextChatMsgId() override;
  bool WriteToDB(const DBWriteItem& item) override;
  bool WriteBatchToDB(const std::vector<DBWriteItem>& items) override;
  void GetUnreadCounts(std::map<int32_t, int32_t>& counts) override;
  void GetUnreadMessages(int32_t userId, std::vector<ChatMsgInfo>& out) override;
  void DiscardPendingCalls(int32_t userId) override;
  void DiscardPendingCallsOfType3(int32_t userId) override;
  void DiscardPendingCallsOfType2(int32_t userId) override;
  void DiscardPendingFile(int32_t userId, int32_t fileId) override;
  void DropPendingFile(int32_t userId, int32_t fileId) override;
  void PopPendingFileMsg(int32_t userId, int32_t fileId) override;
  void TakeOfflineFileOffer(int32_t userId, ChatMsgInfo* out) override;
  void TakeIncomingOfflineFile(int32_t userId, ChatMsgInfo* out) override;
  void TakeUnreadMessages(int32_t userId, std::vector<ChatMsgInfo>& out) override;
  void GetAllChatMessages(std::vector<ChatMsgInfo>& out) override;
  bool GetContactHistoryInRangeFlat(int32_t userId, int64_t from, int64_t to,
                                    HistoryRecord* out) override;
  void GetContactHistoryInRange(int32_t userId, int64_t from, int64_t to,
                                HistoryDayMap& out) override;
  void SearchContactHistoryPage(int32_t userId, int32_t period, const std::string& keyword,
                                uint32_t page, int32_t pageSize,
                                std::vector<HistoryRecord>& out) override;
  void SearchContactHistory(int32_t period, const std::string& keyword,
                            std::vector<HistoryRecord>& out) override;
  void SearchContactGroupHistory(int32_t contactGroupId, int32_t period, const std::string& keyword,
                                 std::vector<HistoryRecord>& out) override;
  void SearchAllHistory(int32_t userId, int32_t period, const std::string& keyword,
                        std::vector<HistoryRecord>& out) override;
  void GetContactHistoryPageByDay(int32_t userId, uint32_t page, int32_t pageSize,
                                  HistoryDayMap& out) override;
  void GetContactHistoryByDay(int32_t userId, HistoryDayMap& out) override;
  void SearchContactHistoryInPeriod(int32_t userId, int32_t period, const std::string& keyword,
                                    int32_t* count) override;
  void CountContactHistory(int32_t userId, int32_t* count) override;
  void FindContactHistoryPage(int32_t userId, const std::string& msgGuid, uint32_t pageSize,
                              int32_t* page) override;
  void DeleteChatMsg(const std::string& msgGuid) override;
  void DeleteContactGroupChatMsgs(int32_t contactGroupId) override;
  void DeleteContactChatMsgs(int32_t userId) override;
  void DeleteAllChatMsgs() override;
  void DeleteDeletedContactsChatMsgs() override;
  void AddChatMessages(const std::vector<ChatMsgInfo>& messages) override;
  void AddChatMessage(const ChatMsgInfo& message) override;
  void GetContactGroupChatMessages(int32_t contactGroupId, std::vector<ChatMsgInfo>& out) override;
  void GetContactChatMessages(int32_t userId, std::vector<ChatMsgInfo>& out) override;
  void GetDeletedContactsChatMessages(std::vector<ChatMsgInfo>& out) override;
  void ForgetContactUnread(int32_t userId) override;
  void MarkAllChatMsgsRead() override;
  std::map<int32_t, int32_t> GetUnreadCountMap() override;
  void GetFileMsgPath(int32_t fromUid, int32_t fileId, std::string* path) override;
  void GetOnlineHistoryUrl(std::string* url, int32_t peerId) override;
  void DiscardPendingFiles(int32_t userId) override;
  void DiscardAllPendingCallsAndFiles() override;
  void PostWhenStored(int busType, const std::string& data) override;

  // The messages in memory (pending lists, last shakes) plus the names of taken messages
  // whose read mark is not stored yet; for tests and benches. Any thread.
  size_t PendingMessageCount();
  // GetUnreadCounts as one read of MsgDB.db with the cache lock held across it, which messages
  // that arrive meanwhile wait for: what GetUnreadCounts falls back to; for benches. Any thread.
  void GetUnreadCountsHoldingLock(std::map<int32_t, int32_t>& counts);

  // How many times GetUnreadCounts reads MsgDB.db without the cache lock before it holds the lock
  // across a read: a read starts again when stored rows changed under it other than by new rows
  // (a read mark, a delete). And how many rounds one read takes at most to read the rows of the
  // senders that memory came to count while it read.
  static constexpr int kUnreadCountReads = 3;
  static constexpr int kUnreadCountRounds = 4;

 private:
  using MessageList = std::vector<ChatMsgInfo>;
  using FileLists = std::map<int32_t, MessageList>;  // file id -> offers in arrival order

  // The names of the messages of one sender that a take has read and whose read mark is not
  // stored yet: by guid and, for rows stored without one, by row id.
  struct TakenNames {
    std::set<std::string> guids;
    std::set<int64_t> rowIds;
  };

  // The sender's stored unread messages, read without the cache lock, and what a call to `use`
  // under the lock makes of them. When a listed read mark was stored between the read and the
  // lock (ForgetTaken), the rows are read again under the lock: the earlier read may show a row
  // unread that the forgotten names no longer leave out.
  template <typename Use>
  void WithStoredUnread(int32_t userId, Use use);
  // The messages GetUnreadMessages lists, unsorted: the stored unread rows read before (but those
  // a take has handed out), then the sender's pending texts, calls and file offers, a pending one
  // already listed (by guid) lending its read flag to the listed one; those read left out. They
  // point into `stored` and the pending lists, and stay valid while neither changes.
  std::vector<const ChatMsgInfo*> MergedUnread(int32_t userId, const MessageList& stored) const
      VELOTRIX_REQUIRES(cacheLock_);
  // What GetUnreadMessages gives: MergedUnread's messages, unread, appended to `out` and sorted.
  void MergeUnread(int32_t userId, const MessageList& stored, MessageList& out)
      VELOTRIX_REQUIRES(cacheLock_);
  // TakeUnreadMessages from the stored unread messages read before.
  void TakeUnreadLocked(int32_t userId, MessageList stored, MessageList& out)
      VELOTRIX_REQUIRES(cacheLock_);
  // Whether a stored message of the sender was taken and its read mark is not stored yet.
  bool IsTakenUnstored(int32_t userId, const ChatMsgInfo& stored) const
      VELOTRIX_REQUIRES(cacheLock_);
  // A listed read mark of the sender is stored: its names are no longer left out.
  void ForgetTaken(int32_t userId, const std::vector<std::string>& msgGuids,
                   const std::vector<int64_t>& rowIds);
  // One read of GetUnreadCounts without the cache lock, made exact under it: the file's counts up
  // to a row id, the stored unread rows of the senders memory counts (of those that came meanwhile
  // too, in further rounds), and the rows stored since, read last under the lock. False, `counts`
  // untouched, when stored rows changed under the read or the rounds ran out.
  bool CountUnreadBesideArrivals(const std::shared_ptr<CMsgDBAccess>& db,
                                 std::map<int32_t, int32_t>& counts);
  // The senders whose counts GetUnreadCounts takes from memory: those counted in memory, and those
  // with taken rows whose read mark is not stored.
  std::vector<int32_t> SendersCountedInMemory() const VELOTRIX_REQUIRES(cacheLock_);
  // Replaces the count of each of those senders by the length of MergedUnread over the stored
  // unread rows `storedOf(userId)` gives (a sender of taken rows left with none is removed).
  template <typename StoredOf>
  void CountFromMemory(std::map<int32_t, int32_t>& counts, StoredOf storedOf)
      VELOTRIX_REQUIRES(cacheLock_);
  // Lowers the user's count by n; the entry goes at 0 or below. Nothing for an unknown user.
  void LowerCount(int32_t userId, int32_t n) VELOTRIX_REQUIRES(cacheLock_);
  void QueueCallFileReadMark(int32_t userId);
  // Removes the user's pending calls of one message type, lowers the count and marks the user's
  // calls and files read.
  void DiscardPendingCallsOfKind(int32_t userId, int32_t msgType) VELOTRIX_REQUIRES(cacheLock_);
  // Removes the offers of one file of the user and lowers the count; false when the user holds
  // no pending file.
  bool ForgetPendingFile(int32_t userId, int32_t fileId) VELOTRIX_REQUIRES(cacheLock_);
  // (a) and (b) of DiscardPendingFiles for one user.
  void GiveUpPendingOf(int32_t userId) VELOTRIX_REQUIRES(cacheLock_);
  // Takes the first offline offer of the user that `match` accepts into *out; see
  // TakeOfflineFileOffer.
  template <typename Match>
  void TakeOfflineOffer(int32_t userId, ChatMsgInfo* out, Match match)
      VELOTRIX_REQUIRES(cacheLock_);
  void PostMessagesRead();

  std::shared_ptr<CMsgDBAccess> Db() const { return db_(); }

  ICacheData* const root_;   // outlives the cache
  const MsgDBLink db_;       // never returns null
  IDatatoDB* const queues_;  // outlives every call
  IMessagePump* const bus_;  // outlives every call

  CCritSec cacheLock_;

  // The last message id handed out; starts at the last stored one.
  int32_t lastChatMsgId_ VELOTRIX_GUARDED_BY(cacheLock_) = 0;
  // Keyed by sender (fromUid). Counts are > 0; lists that become empty through a removal go
  // with their key (DiscardPendingFiles alone leaves an empty file list under its id).
  std::map<int32_t, int32_t> unreadCounts_ VELOTRIX_GUARDED_BY(cacheLock_);
  // Types 0, 1 not read when they came; a take or a mark of all read empties the sender's list.
  std::map<int32_t, MessageList> pendingText_ VELOTRIX_GUARDED_BY(cacheLock_);
  std::map<int32_t, MessageList> pendingCalls_ VELOTRIX_GUARDED_BY(cacheLock_);  // types 2, 3
  std::map<int32_t, ChatMsgInfo> lastShake_ VELOTRIX_GUARDED_BY(cacheLock_);     // type 4
  std::map<int32_t, FileLists> pendingFiles_ VELOTRIX_GUARDED_BY(cacheLock_);    // types 5, 6
  // By sender: the messages a take has read whose read mark waits in the write queue. The unread
  // reads and counts leave their stored rows out, so a row stored unread before its mark is never
  // handed out or counted twice. Names leave when their mark is stored; a sender without names
  // goes.
  std::map<int32_t, TakenNames> taken_ VELOTRIX_GUARDED_BY(cacheLock_);
  // Calls of ForgetTaken so far.
  uint64_t forgets_ VELOTRIX_GUARDED_BY(cacheLock_) = 0;
};

}  // namespace velotrix
