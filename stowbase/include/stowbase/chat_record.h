// IChatRecord: the one-to-one chat history cache. It holds what arrived and is not yet read (texts,
// calls, file offers, the last shake of each contact, unread counts per sender), hands out message
// ids, writes new messages and read marks behind the caller's back through the write queues and
// answers the history views from MsgDB.db. Any thread may call it; every operation but WriteToDB,
// WriteBatchToDB, HasChatHistoryWith, FindContactHistoryPage, PostWhenStored and
// IsChatMessageStoredOrQueued runs under the cache lock.
//
// Output containers are appended to, never cleared first. Views read only what the writer thread
// has stored: a message added a moment ago may still be queued. Period codes: 0 since 1997-01-01,
// 1 last 7 days, 2 last month, 3 last 3 months, any other value last year. Pages count from 1;
// page 0, and a page size below 1, append nothing. "Sorted" means by time ascending as unsigned
// 32-bit numbers.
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

// What a look-up of a message in the store found. kCannotTell: the file could not be read (no file
// open, an I/O error, a read cut short); the message may be stored or not.
enum class StoreLookup { kStored, kNotStored, kCannotTell };

class IChatRecord {
 public:
  virtual ~IChatRecord() = default;

  virtual void Reserved0() = 0;
  // Whether MsgDB.db holds a message from or to the user (false also on a database error). Takes
  // no cache lock, so the contact cache may ask it while it holds its own lock.
  virtual bool HasChatHistoryWith(int32_t userId) = 0;
  // The next message id: one above the last handed out (the last stored at construction).
  virtual int32_t NextChatMsgId() = 0;
  // Performs a queued write of types 0, 2, 3 and 6 to 10 on MsgDB.db and ignores other types;
  // once a read mark (2, 3) is stored (after the commit of the writer's transaction, when one is
  // open) posts UICODE_MESSAGES_READ to the user interface. False when the database refused the
  // write (a full disk, an I/O error, no file open): the writer thread then keeps the item and
  // tries it again. Called by UserMsgDBThread alone; takes no lock of the cache.
  virtual bool WriteToDB(const DBWriteItem& item) = 0;
  // Items of type 0 only, in order, in one transaction (the writer's, when one is open): true
  // when all are stored, false when none is (the caller then writes them one by one). Called by
  // UserMsgDBThread alone.
  virtual bool WriteBatchToDB(const std::vector<DBWriteItem>& items) = 0;
  // Adds the stored unread messages per sender, then replaces the count of every sender counted in
  // memory, and of every sender with rows a take has read whose read mark is not stored yet, by
  // the length of GetUnreadMessages for that sender (such a sender left with none is removed).
  // Exact as of its return; messages added meanwhile do not wait for its read of the file.
  virtual void GetUnreadCounts(std::map<int32_t, int32_t>& counts) = 0;
  // The sender's stored unread messages (but those a take has read and whose read mark waits in
  // the write queue) merged with the texts, calls and file offers pending in memory (a pending
  // message already listed lends its read flag to the listed one), without those read; sorted.
  // Shakes play no part.
  virtual void GetUnreadMessages(int32_t userId, std::vector<ChatMsgInfo>& out) = 0;

  // Pending calls and file offers of a sender. A "call/file read mark" is a queued read mark of
  // the sender's call and file messages; "the count" is the sender's unread count in memory, which
  // disappears once lowered to 0 or below.
  //
  // Removes the oldest pending call (count - 1, call/file read mark); nothing when there is none.
  virtual void DiscardPendingCalls(int32_t userId) = 0;
  // Removes every pending call of type 3 (2), count - 1 each; a call/file read mark is queued
  // whenever the sender has a call list.
  virtual void DiscardPendingCallsOfType3(int32_t userId) = 0;
  virtual void DiscardPendingCallsOfType2(int32_t userId) = 0;
  // Removes the offers of the file (count - their number); a call/file read mark is queued
  // whenever the sender has offers. DropPendingFile is the same without the read mark.
  virtual void DiscardPendingFile(int32_t userId, int32_t fileId) = 0;
  virtual void DropPendingFile(int32_t userId, int32_t fileId) = 0;
  // Removes the oldest offer of the file (with a call/file read mark when there was one); count - 1
  // whenever the sender has offers.
  virtual void PopPendingFileMsg(int32_t userId, int32_t fileId) = 0;
  // Takes the sender's first pending offline file in state kOfflineFileOffer into *out (count - 1,
  // call/file read mark); *out untouched when there is none.
  virtual void TakeOfflineFileOffer(int32_t userId, ChatMsgInfo* out) = 0;
  // The same for kIncomingOfflineFile and an offer not sent by the logged-in user.
  virtual void TakeIncomingOfflineFile(int32_t userId, ChatMsgInfo* out) = 0;

  // Stored unread texts, the pending texts, the newest pending call, the newest offer of each file
  // and the last shake of the sender; all these leave memory and the sender's count goes. Every
  // unread message of the sender found, stored or pending, is read from then on: a read mark naming
  // them is queued, and until it is stored the unread reads leave them out, so no message is
  // handed out twice and one stored meanwhile stays unread for the next take. Sorted.
  virtual void TakeUnreadMessages(int32_t userId, std::vector<ChatMsgInfo>& out) = 0;
  // Every stored valid message, sorted.
  virtual void GetAllChatMessages(std::vector<ChatMsgInfo>& out) = 0;
  // The contact's first stored message with from <= time < to into *out; true when there is one.
  virtual bool GetContactHistoryInRangeFlat(int32_t userId, int64_t from, int64_t to,
                                            HistoryRecord* out) = 0;
  // The contact's messages in [from, to) by local day, each day sorted.
  virtual void GetContactHistoryInRange(int32_t userId, int64_t from, int64_t to,
                                        HistoryDayMap& out) = 0;
  // One page of the contact's keyword matches in the period, sorted.
  virtual void SearchContactHistoryPage(int32_t userId, int32_t period, const std::string& keyword,
                                        uint32_t page, int32_t pageSize,
                                        std::vector<HistoryRecord>& out) = 0;
  // The keyword matches of every contact.
  virtual void SearchContactHistory(int32_t period, const std::string& keyword,
                                    std::vector<HistoryRecord>& out) = 0;
  // The keyword matches of the members of a contact group; ids above 4999 mean the deleted
  // contacts that still have history.
  virtual void SearchContactGroupHistory(int32_t contactGroupId, int32_t period,
                                         const std::string& keyword,
                                         std::vector<HistoryRecord>& out) = 0;
  // The keyword matches of one contact, sorted.
  virtual void SearchAllHistory(int32_t userId, int32_t period, const std::string& keyword,
                                std::vector<HistoryRecord>& out) = 0;
  // One page of the contact's history by local day, each day sorted.
  virtual void GetContactHistoryPageByDay(int32_t userId, uint32_t page, int32_t pageSize,
                                          HistoryDayMap& out) = 0;
  // The contact's whole history by local day, each day sorted.
  virtual void GetContactHistoryByDay(int32_t userId, HistoryDayMap& out) = 0;
  // *count := the number of the contact's matches in the period (untouched on an error).
  virtual void SearchContactHistoryInPeriod(int32_t userId, int32_t period,
                                            const std::string& keyword, int32_t* count) = 0;
  // *count := the number of the contact's stored valid messages.
  virtual void CountContactHistory(int32_t userId, int32_t* count) = 0;
  // *page := the page (pageSize rows by client time, then row id) holding the message; the last
  // page when none has the guid, 0 when the contact has none or pageSize is 0. No cache lock.
  virtual void FindContactHistoryPage(int32_t userId, const std::string& msgGuid, uint32_t pageSize,
                                      int32_t* page) = 0;
  // Deletes at once and again behind the queued writes (none brings history back): one message;
  // the members of a contact group; one contact; all; the deleted contacts that still have history.
  virtual void DeleteChatMsg(const std::string& msgGuid) = 0;
  virtual void DeleteContactGroupChatMsgs(int32_t contactGroupId) = 0;
  virtual void DeleteContactChatMsgs(int32_t userId) = 0;
  virtual void DeleteAllChatMsgs() = 0;
  virtual void DeleteDeletedContactsChatMsgs() = 0;
  // Each message serialised and queued for storing; memory untouched.
  virtual void AddChatMessages(const std::vector<ChatMsgInfo>& messages) = 0;
  // Keeps the message by type (0, 1 texts; 2, 3 calls; 4 the sender's last shake; 5, 6 file
  // offers), counts it when unread (never a shake) and queues it for storing, except a call or
  // offer still kOffered, which lives in memory only. Any other type is ignored.
  virtual void AddChatMessage(const ChatMsgInfo& message) = 0;
  // The stored messages of the members of a contact group / of one contact / of the deleted
  // contacts with history; each sorted.
  virtual void GetContactGroupChatMessages(int32_t contactGroupId,
                                           std::vector<ChatMsgInfo>& out) = 0;
  virtual void GetContactChatMessages(int32_t userId, std::vector<ChatMsgInfo>& out) = 0;
  virtual void GetDeletedContactsChatMessages(std::vector<ChatMsgInfo>& out) = 0;
  // Forgets the sender's count and pending texts, marks the pending calls and offers read (they
  // stay) and queues a read mark of every message of the sender.
  virtual void ForgetContactUnread(int32_t userId) = 0;
  // Forgets every count, text, call and offer pending (shakes stay) and queues a read mark of all.
  virtual void MarkAllChatMsgsRead() = 0;
  // A copy of the per-sender counts in memory.
  virtual std::map<int32_t, int32_t> GetUnreadCountMap() = 0;
  // *path := the file path of the sender's newest stored message about the file (untouched when
  // there is none).
  virtual void GetFileMsgPath(int32_t fromUid, int32_t fileId, std::string* path) = 0;
  // *url := the address of the online chat history with the peer (UTF-8), from the web-address
  // template and the own account's domain, domain user id and platform key, each value
  // URL-encoded; empty when no template is known.
  virtual void GetOnlineHistoryUrl(std::string* url, int32_t peerId) = 0;
  // Gives up the sender's unhandled newest call and file offers (kEndedBeforeStart; an unhandled
  // offline offer empties its list and lowers the count) and queues a call/file read mark.
  virtual void DiscardPendingFiles(int32_t userId) = 0;
  // DiscardPendingFiles for every sender, with one read mark of all calls and files.
  virtual void DiscardAllPendingCallsAndFiles() = 0;

  // Posts {busType, data} on the bus's request queue once every message added before the call
  // is stored (IDatatoDB::QueuePostWhenStored): the server's acknowledgement of a message.
  virtual void PostWhenStored(int busType, const std::string& data) = 0;
  // Whether the message with the guid arrived before: kStored when it waits in the write queue
  // (IDatatoDB::IsChatMessageQueued, taken by the writer included) or MsgDB.db holds it;
  // kNotStored when neither does (also a message whose write was dropped); kCannotTell when it
  // is not queued and MsgDB.db could not be read. Takes no cache lock.
  virtual StoreLookup IsChatMessageStoredOrQueued(const std::string& msgGuid) = 0;

  // Ours: a message of the account's spool that the user was never shown (`write`, a
  // DBW_ADD_CHAT_MSG entry naming its spool record): kept as AddChatMessage keeps one that arrives
  // now, unread, and `write` is queued as it is.
  virtual void ReplayChatMessage(const DBWriteItem& write) = 0;
  // Ours: adds to `guids` those of the messages from other users held unread in memory (arrived and
  // not taken: never shown).
  virtual void GetUntakenGuids(std::set<std::string>* guids) = 0;
};

}  // namespace velotrix
