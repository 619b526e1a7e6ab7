// CMsgDBAccess: the access object of MsgDB.db, the chat, chat image and bulletin history of the
// logged-in account. One instance per process (GetInstance, under a lock), shared by its users so
// that a release never frees it under an operation of another thread. Writes and the bulletin and
// picture reads share one connection, whose statements the ORM serialises; the chat reads each
// borrow a reading connection (kReaders at most), and the history views and searches never hold
// the last one, so the takes of new messages never wait for them. The writes of "ChatMsg_" hold the
// chat-message lock and those of "Bulletin_" the bulletin lock (lock order: a cache's lock, then
// these); reads and "ChatImage_" take none. Operations return false, 0 or leave their outputs as
// they were (but for rows already appended) on an ORM error or when the file is not open. When an
// open failed because the folder was not known yet or the file could not be made, the next
// operation opens it again first (under the chat-message lock), naming the folder again when it
// had none: a file whose creation a full disk refused, or whose folder the full disk kept from
// being named, is made once there is room.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db_access_util.h"
#include "db/history_db_links.h"
#include "db/history_index.h"
#include "db/history_query.h"
#include "db/words_filler.h"
#include "public/crit_sec.h"
#include "schema/msg_db.h"
#include "stowbase/chat_record.h"
#include "stowbase/message_records.h"

namespace velotrix {

class CMsgDBAccess {
 public:
  using DayMap = history::DayMap;
  // Reading connections at most: two long reads at once (a search and a history page, say) and
  // the short reads beside them.
  static constexpr int kReaders = 3;

  // The instance: the first call creates it with `userFolder` (GBK; empty: the links' per-account
  // folder at the time of the open) and the installed links, and opens the file (outside the
  // instance lock; a concurrent first use waits for the open); later calls return it and ignore
  // their argument. So whatever uses the file first after a release (ReleaseInstance,
  // CloseAllDBs) opens it again, in the folder of the account logged in then. Never null. The
  // caller shares it: it stays valid for as long as the caller holds it.
  static std::shared_ptr<CMsgDBAccess> GetInstance(const std::string& userFolder);
  // When an instance exists: the process lets go of it, the file is compacted (Close) and closed,
  // so the next GetInstance makes and opens a fresh one. The
  // old instance is freed with its last user; its operations fail from now on.
  static void ReleaseInstance();
  // Hands the lock-wait deadline of a session's end (litesql::Database::setLockWaitDeadline,
  // platform-clock microseconds) to the instance's connections, those it opens from now on
  // included; nothing when there is no instance. Any thread.
  static void SetInstanceLockWaitDeadline(uint64_t deadlineMicros);
  // The same for this object's connections.
  void SetLockWaitDeadline(uint64_t deadlineMicros) { db_.SetLockWaitDeadline(deadlineMicros); }

  // Interrupts every read running now on a reading connection of any instance alive (the one
  // GetInstance hands out, one a release is closing, a test's own): it fails as a read the ORM
  // refused does (false, nothing handed on; a count left as it was). Reads that take their
  // connection after the call are not affected, nor one that reads on the writer's connection
  // because no reading connection could be opened. Returns at once, never waiting for a read;
  // safe from any thread at any time.
  static void InterruptAllReads();

  // An instance that is not open. Null links: the installed ones (GetHistoryDBLinks).
  CMsgDBAccess(std::string userFolder, std::shared_ptr<HistoryDBLinks> links);
  ~CMsgDBAccess();
  CMsgDBAccess(const CMsgDBAccess&) = delete;
  CMsgDBAccess& operator=(const CMsgDBAccess&) = delete;

  // Opens MsgDB.db in the folder (creating the schema of a new file; upgrading an old one, then
  // rewriting its time texts from the integer times, a failure of which is ignored), then adds the
  // history indexes and the word table (history_index.h) when the file lacks them; their failure
  // leaves the queries slower, not wrong. A word table made here is empty: FillWordsStep fills it.
  // False when the folder is unknown or the ORM failed; nothing is open then, and the next
  // operation opens the file again in the same folder, or in the folder the links name then when
  // none was known. Under the chat-message lock, as Close.
  bool Open();
  // Waits for the reads on reading connections, then the compaction (db::CompactAtClose: "VACUUM"
  // unless the file has no free page, its failure ignored), then the file is closed.
  void Close();
  // One step of the word table's fill: the words of at most `maxRows` more messages, in one
  // transaction under the chat-message lock. True when messages are left to fill; false when the
  // fill is complete, the file is not open or has no word table, or the step failed (the next one
  // then does nothing until history::kWordsFillRetryMs have passed on the platform clock).
  bool FillWordsStep(int maxRows = history::kWordsFillStepRows);
  // FillWordsStep on the instance when one exists (none is made): the message writer thread's
  // work while its queue is empty.
  static bool FillInstanceWords();
  bool IsOpen() const { return db_.Peek() != nullptr; }

  // ---- the message writer's batches ----

  // Runs `body` (the writes of one pass of the message writer thread) in one transaction,
  // holding the chat-message and bulletin locks (in that order) for its whole run: every write
  // the body makes on this object joins the transaction, and other threads' writes wait. True
  // when the body returned true and the commit succeeded; otherwise everything is rolled back.
  // Effects given to AfterStored meanwhile run after the commit, outside every lock, or are
  // dropped with a rollback. The body must not wait for a lock that a thread waiting for this
  // file may hold (the caches' locks). False, the body not run, when no file is open.
  bool WriteBatch(const std::function<bool()>& body);
  // WriteBatch on the instance, holding its slot so that the instance stays and lookups wait
  // (they would otherwise take the slot's lock after the file's); without an instance, the body
  // alone.
  static bool WriteInstanceBatch(const std::function<bool()>& body);
  // Runs `effect` once what the calling thread wrote is stored: at once outside WriteBatch,
  // after the commit inside it (dropped at a rollback). For effects that must not precede the
  // commit (the read mark's notice, the caches' bookkeeping of stored marks).
  void AfterStored(std::function<void()> effect);
  // The open database, or null; owned by this object, valid until the next Open or Close. For
  // tests and the caches' own statements.
  MsgDatabase::MsgDB* GetDatabase() { return db_.Peek().get(); }

  // ---- bulletins ("Bulletin_"); the type is compared with "bulletinType_" ----

  // The largest "msgid_" read as a number into `msgId` (0 when the table is empty).
  bool GetLastBulletinId(int32_t& msgId);
  // Unread valid bulletins of the type, newest first.
  bool GetUnreadBulletins(int32_t type, std::vector<BulletinInfo>& out);
  // Bulletins of the type from the period's start on whose "addmsg_", "username_" or
  // "groupname_" contains the keyword, oldest first.
  bool SearchBulletins(std::vector<HistoryRecord>& out, const std::string& keyword, int32_t type,
                       int32_t periodCode);
  // Valid bulletins of the type by local day, oldest first.
  bool GetBulletinsByDay(int32_t type, DayMap& days);
  // The oldest bulletin of the type in [from, to) filled into `out` (fields it does not give keep
  // the caller's values); false, `out` untouched, when there is none.
  bool GetFirstBulletinInRange(int32_t type, int64_t from, int64_t to, HistoryRecord& out);
  // One page (oldest first) of the valid bulletins of the type, by day. A limit of 0 is no limit.
  bool GetBulletinPageByDay(int32_t type, int32_t limit, int32_t offset, DayMap& days);
  // Every bulletin of the type, valid time or not.
  bool CountBulletins(int32_t type, int32_t& count);
  // Valid bulletins of the type, oldest first.
  bool GetBulletinList(int32_t type, std::vector<HistoryRecord>& out);
  // The time of the newest bulletin of the type; 0 when there is none or on an error.
  int32_t GetLastBulletinTime(int32_t type);
  // Every valid bulletin, in table order.
  bool GetAllBulletins(std::vector<BulletinInfo>& out);
  // Valid bulletins of the type, oldest first.
  bool GetBulletinsOfType(std::vector<BulletinInfo>& out, int32_t type);
  // The bulletin of the guid into `out`; true also when there is none (`out` untouched).
  bool GetBulletinByGuid(const std::string& guid, BulletinInfo& out);
  // Stores the bulletin (a time not above 1997 becomes the server time; an empty guid a new one);
  // a guid already stored leaves the table as it was and is no error.
  bool InsertBulletin(const BulletinInfo& bulletin);
  // InsertBulletin for each, in order, in one transaction (the caller's, when
  // the calling thread has one open): all are stored, or none on an error.
  bool InsertBulletins(const std::vector<BulletinInfo>& bulletins);
  bool DeleteAllBulletins();
  bool DeleteBulletinsOfType(int32_t type);
  bool DeleteBulletin(const std::string& guid);
  bool MarkAllBulletinsRead();
  bool MarkBulletinRead(const std::string& guid);

  // ---- chat images ("ChatImage_"); no lock: the chat image cache serialises its calls ----

  // Stores the picture unless the pair (guid, image) is stored; true in both cases.
  bool AddChatImage(const ChatImageInfo& image);
  // AddChatImage for each, in order; stops at the first error (the earlier ones stay).
  bool AddChatImages(const std::vector<ChatImageInfo>& images);
  // The pictures the user sent or received: a record and its name appended per row.
  bool GetContactChatImages(int32_t userId, std::vector<std::string>& names,
                            std::vector<ChatImageInfo>& out);
  bool GetAllChatImages(std::vector<std::string>& names, std::vector<ChatImageInfo>& out);
  bool DeleteContactChatImages(int32_t userId);
  bool DeleteAllChatImages();

  // ---- the chat message store ("ChatMsg_" writes and whole reads) ----

  // Stores the message under the chat-message lock (a time not above 1997 becomes the server
  // time; an empty guid a new one); a guid already stored is no error and changes nothing.
  bool InsertChatMsg(const ChatMsgInfo& message);
  // InsertChatMsg for each, in order, in one transaction (the caller's, when
  // the calling thread has one open): all are stored, or none on an error.
  bool InsertChatMsgs(const std::vector<ChatMsgInfo>& messages);
  bool DeleteChatMsg(const std::string& guid);
  // The messages the user sent or received.
  bool DeleteContactChatMsgs(int32_t userId);
  // DeleteContactChatMsgs for each member of the contact group, in the contact cache's order.
  bool DeleteContactGroupChatMsgs(int32_t contactGroupId);
  bool DeleteAllChatMsgs();
  // DeleteContactChatMsgs for each deleted contact that still has history.
  bool DeleteDeletedContactsChatMsgs();
  // Marks read the unread messages received from the user.
  bool MarkContactChatMsgsRead(int32_t userId);
  // Marks read those unread messages received from the user that the lists name, by guid or by
  // row id, in one transaction under the chat-message lock.
  bool MarkListedChatMsgsRead(int32_t userId, const std::vector<std::string>& msgGuids,
                              const std::vector<int64_t>& rowIds);
  bool MarkAllChatMsgsRead();
  // Every valid message, in table order. Read records carry the row id as msgId.
  bool GetAllChatMessages(std::vector<ChatMsgInfo>& out);
  // The valid messages received from the user and every message sent to the user.
  bool GetContactChatMessages(int32_t userId, std::vector<ChatMsgInfo>& out);
  bool GetContactGroupChatMessages(int32_t contactGroupId, std::vector<ChatMsgInfo>& out);
  bool GetDeletedContactsChatMessages(std::vector<ChatMsgInfo>& out);
  // The file path of the newest message of the sender with the file id; `path` untouched when
  // there is none.
  bool GetFileMsgPath(int32_t senderId, int32_t fileId, std::string& path);

  // ---- chat history queries ----

  // At least one message from or to the user; false also on an error.
  bool HasChatHistoryWith(int32_t userId);
  // Whether a row with the guid is stored: kCannotTell when the read failed (no file open, an I/O
  // error, an interrupted read), never taken for kNotStored.
  StoreLookup LookUpChatMsg(const std::string& guid);
  // "msgid_" of the newest row (greatest row id) read as a number; 0 for an empty table.
  bool GetLastChatMsgId(int32_t& msgId);
  // Under the chat-message lock: marks read the unread call and file messages (types 2, 3, 5, 6)
  // from or to the user, or of every user for 0.
  bool MarkCallAndFileMsgsRead(int32_t userId);
  // The sender's unread valid messages (all / text of type 0 only), by row id; the first only
  // those with row ids up to `lastRowId`.
  bool GetUnreadChatMsgsFrom(int32_t senderId, std::vector<ChatMsgInfo>& out,
                             int64_t lastRowId = INT64_MAX);
  bool GetUnreadTextMsgsFrom(int32_t senderId, std::vector<ChatMsgInfo>& out);
  // Adds the unread valid messages with row ids up to `lastRowId` per sender, leaving out
  // strangers that are not visible (CountsUnreadOf).
  bool CountUnreadChatMsgs(std::map<int32_t, int32_t>& counts, int64_t lastRowId = INT64_MAX);
  // Whether CountUnreadChatMsgs counts the sender's messages: false for a stranger that is not
  // visible. Asks the contact cache.
  bool CountsUnreadOf(int32_t senderId);

  // ---- reads beside the writes (the unread counts read without the chat cache's lock) ----

  // The greatest row id of "ChatMsg_" (0 for an empty table): rows stored later have greater ids,
  // as long as no row is deleted (a change, below).
  bool GetLastChatRowId(int64_t& rowId);
  // The unread valid messages with row ids above `rowId` (those stored since it was the last), by
  // row id; msgId is the row id.
  bool GetUnreadChatMsgsAfter(int64_t rowId, std::vector<ChatMsgInfo>& out);
  // How many changes of stored "ChatMsg_" rows other than inserts (read marks, deletes, an open
  // or close of the file) have been committed, each counted once it is (with the writer's batch it
  // joined): when the count is the same after a read as before it, every row the read saw is as
  // it was, though rows may have been added. Never waits, so a read beside a write that waits for
  // another program's lock is never held up by it. Any thread.
  uint64_t RowChanges() const { return rowChanges_.load(std::memory_order_acquire); }
  // Keyword searches (on "msg_", from the period's start on) in one contact's history.
  bool SearchContactMsgs(int32_t userId, int32_t periodCode, const std::string& keyword,
                         std::vector<HistoryRecord>& out);
  bool SearchContactMsgsPage(int32_t userId, int32_t periodCode, const std::string& keyword,
                             int32_t limit, int32_t offset, std::vector<HistoryRecord>& out);
  bool CountContactHistorySearch(int32_t userId, int32_t periodCode, const std::string& keyword,
                                 int32_t& count);
  // The same over every member of a contact group / every deleted contact with history / every
  // contact group in id order, then the deleted contacts.
  bool SearchContactGroupHistory(int32_t contactGroupId, int32_t periodCode,
                                 const std::string& keyword, std::vector<HistoryRecord>& out);
  bool SearchDeletedContactsHistory(int32_t periodCode, const std::string& keyword,
                                    std::vector<HistoryRecord>& out);
  bool SearchEveryContactHistory(int32_t periodCode, const std::string& keyword,
                                 std::vector<HistoryRecord>& out);
  // A contact's valid history: whole (by client time then row id, as pages go), by day, a page
  // by day (oldest first; limit 0: none), in [from, to) by day, the first in [from, to), count.
  bool GetContactHistoryList(int32_t userId, std::vector<HistoryRecord>& out);
  bool GetContactHistoryByDay(int32_t userId, DayMap& days);
  bool GetContactHistoryPageByDay(int32_t userId, int32_t limit, int32_t offset, DayMap& days);
  bool GetContactHistoryInRange(int32_t userId, int64_t from, int64_t to, DayMap& days);
  // False, `out` untouched, when there is no message in the range.
  bool GetFirstContactMsgInRange(int32_t userId, int64_t from, int64_t to, HistoryRecord& out);
  bool CountContactHistory(int32_t userId, int32_t& count);

 private:
  class Labeller;
  // How the rows of a history view are labelled (Labeller).
  enum class LabelVariant { kGroup, kDeleted, kGroupOrDeleted };

  // Runs `body` as a change of stored chat rows (a read mark, a delete) under the chat-message
  // lock, counted in rowChanges_ once it is committed (with the batch it joins) or has failed.
  template <class Fn>
  bool ChangeRows(Fn&& body) {
    CAutoLock guard(&chatMsgLock_);
    BeginRowChange();
    const bool ran = Run(std::forward<Fn>(body));
    EndRowChange(/*batchEnded=*/false);
    return ran;
  }
  void BeginRowChange() VELOTRIX_REQUIRES(chatMsgLock_);
  // Ends the change under way unless the batch it joined is still open (`batchEnded`: the batch's
  // own end).
  void EndRowChange(bool batchEnded) VELOTRIX_REQUIRES(chatMsgLock_);

  // Runs `body` on the open database, converting ORM errors to false; false when none is open.
  template <class Fn>
  bool Run(Fn&& body) {
    const std::shared_ptr<MsgDatabase::MsgDB> db = Database();
    if (db == nullptr) return false;
    return db::CatchOrmErrors([&] { body(*db); });
  }
  // Run on a reading connection of its own (the writer's when none can be opened): the write-ahead
  // log lets it read the last commit while a write is under way (this process's writer waiting
  // for a lock another process holds, say), and a long read holds no connection a short one
  // needs. The body runs statements only: it asks no cache (see DatabaseHolder::Read).
  template <class Fn>
  bool RunRead(db::ReadKind kind, Fn&& body) {
    const db::ReadLease<MsgDatabase::MsgDB> lease = db_.Read(kind);
    if (!lease) return false;
    return db::CatchOrmErrors([&] { body(*lease); });
  }
  // Reads chat rows with `select(db)` (a std::vector<MsgDatabase::ChatMsg>) on a reading
  // connection, then, after the read (the labels come from the caches), hands each to `add` as a
  // record labelled as `variant`. False, nothing handed on, when the read failed.
  template <class Select, class Add>
  bool ReadLabelled(LabelVariant variant, Select&& select, Add&& add);
  // The open database, opened again first when the last open failed; null when none is open.
  std::shared_ptr<MsgDatabase::MsgDB> Database();
  // The folder an open uses: the one the object was made with, else the links' per-account folder
  // (asked without a lock of this object held: the links reach the caches).
  std::string FolderToOpen();
  // How db_ opens MsgDB.db.
  db::OpenRecipe<MsgDatabase::MsgDB> Recipe();
  // The word table's fill state for a keyword search of one contact; none when the file has no
  // word table.
  std::optional<history::WordsFill> WordsForSearch() const;
  // WriteBatch, leaving the effects of a committed batch in `effects` for the caller to run.
  bool WriteBatchKeepingEffects(const std::function<bool()>& body,
                                std::vector<std::function<void()>>* effects);
  // Throw the ORM's exceptions.
  void DeleteOfContact(const MsgDatabase::MsgDB& db, int32_t userId);
  // Stores the message's row and, once the file has its word table, the row's words, inside the
  // caller's transaction.
  void StoreChatMsg(const MsgDatabase::MsgDB& db, const ChatMsgInfo& message);
  // The keyword's rows of each list of people in turn (each person's rows by client time then
  // row id), labelled with the contact group or as deleted contacts: one selection for all, on a
  // reading connection, the labels after it. False, nothing appended, when the read failed.
  struct PeopleList {
    std::vector<FriendInfo> people;
    bool deletedLabel = false;
  };
  bool SearchPeople(const std::vector<PeopleList>& lists, int32_t periodCode,
                    const std::string& keyword, std::vector<HistoryRecord>& out);

  const std::string userFolder_;                 // GBK; empty: the links' folder
  const std::shared_ptr<HistoryDBLinks> links_;  // never null
  CCritSec chatMsgLock_;                         // held by every "ChatMsg_" write and every open
  CCritSec bulletinLock_;                        // held by every "Bulletin_" write
  db::DatabaseHolder<MsgDatabase::MsgDB> db_;    // empty until an open completed
  // Inside WriteBatch: its effects wait for the commit here.
  bool batchOpen_ VELOTRIX_GUARDED_BY(chatMsgLock_) = false;
  // Changes of stored chat rows other than inserts that have ended (committed or failed), opens
  // and closes of the file. Written under the chat-message lock, read without it.
  std::atomic<uint64_t> rowChanges_{0};
  // A change is under way: it is counted when it ends.
  bool rowChangeOpen_ VELOTRIX_GUARDED_BY(chatMsgLock_) = false;
  std::vector<std::function<void()>> batchEffects_ VELOTRIX_GUARDED_BY(chatMsgLock_);
  // The word table of "ChatMsg_": every insert adds to it once the file has it, searches over all
  // history read it. Written under the chat-message lock.
  history::WordsFiller words_{history::kChatMsgWordsTable, "ChatMsg_", "msg_"};
};

}  // namespace velotrix
