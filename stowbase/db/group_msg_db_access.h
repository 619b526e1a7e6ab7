// CGroupMsgDBAccess: the access object of groupmsg.db, the group chat history of the logged-in
// account: the group messages ("GroupMessage_") with their writes, reads and history views, and
// the pictures of group messages ("GroupChatImage_"). One instance per process (GetInstance, under
// a lock), shared by its users so that a release never frees it under an operation of another
// thread; every thread shares its one connection, whose statements the ORM serialises. The six
// writes of "GroupMessage_" hold the object's lock (lock order: a cache's lock, then this one);
// reads and picture operations take none. Operations return false or leave their outputs as they
// were (but for rows already appended) on an ORM error or when the file is not open. When an open
// failed because the folder was not known yet or the file could not be made, the next operation
// opens it again first (under the object's lock), naming the folder again when it had none: a
// file whose creation a full disk refused, or whose folder it kept from being named, is made once
// there is room.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_util.h"
#include "db/history_db_links.h"
#include "db/history_index.h"
#include "db/history_query.h"
#include "db/words_filler.h"
#include "public/crit_sec.h"
#include "schema/group_msg_db.h"
#include "stowbase/group_records.h"
#include "stowbase/message_records.h"

namespace velotrix {

class CGroupMsgDBAccess {
 public:
  using DayMap = history::DayMap;
  // At most this many unread messages per group are loaded at log-in.
  static constexpr size_t kUnreadPerGroup = 1000;

  // The instance, created and opened in the links' per-account folder on the first call (the
  // open's result is not looked at). Never null. The caller shares it: it stays valid for as long
  // as the caller holds it.
  static std::shared_ptr<CGroupMsgDBAccess> GetInstance();
  // Closes `instance` (the compaction, db::CompactAtClose, then the file is closed) and, when it is
  // the process-wide instance, lets go of it (it is freed with its last user; its operations fail
  // from now on). Null releases the process-wide instance when one exists.
  static void ReleaseInstance(CGroupMsgDBAccess* instance);
  // Hands the lock-wait deadline of a session's end (litesql::Database::setLockWaitDeadline,
  // platform-clock microseconds) to the instance's connections, those it opens from now on
  // included; nothing when there is no instance. Any thread.
  static void SetInstanceLockWaitDeadline(uint64_t deadlineMicros);
  // The same for this object's connections.
  void SetLockWaitDeadline(uint64_t deadlineMicros) { db_.SetLockWaitDeadline(deadlineMicros); }

  // An instance that is not open. Null links: the installed ones (GetHistoryDBLinks).
  explicit CGroupMsgDBAccess(std::shared_ptr<HistoryDBLinks> links);
  ~CGroupMsgDBAccess();
  CGroupMsgDBAccess(const CGroupMsgDBAccess&) = delete;
  CGroupMsgDBAccess& operator=(const CGroupMsgDBAccess&) = delete;

  // Opens groupmsg.db in the links' per-account folder (a new file gets the schema; an old one
  // is upgraded when needed, then its time texts are rewritten from the integer times, a failure
  // of which is ignored), then adds the history indexes and the word table (history_index.h) when
  // the file lacks them; their failure leaves the queries slower, not wrong. False when the folder
  // is unknown or the ORM failed; nothing is open then, and the next operation opens the file
  // again in the same folder, or in the folder the links name then when none was known. A word
  // table made here is empty: FillWordsStep fills it.
  bool Open();
  // The compaction (db::CompactAtClose: "VACUUM" unless the file has no free page, its failure
  // ignored), then the file is closed.
  void Close();
  // One step of the word table's fill: the words of at most `maxRows` more messages, in one
  // transaction under the object's lock. True when messages are left to fill; false when the fill
  // is complete, the file is not open or has no word table, or the step failed (the next one then
  // does nothing until history::kWordsFillRetryMs have passed on the platform clock).
  bool FillWordsStep(int maxRows = history::kWordsFillStepRows);
  // FillWordsStep on the process-wide instance when one exists (none is made): the group message
  // writer thread's work while its queue is empty.
  static bool FillInstanceWords();
  // Runs `body` (the writes of one pass of the group message writer thread) in one transaction,
  // holding the message lock for its whole run: every write it makes joins the transaction. True
  // when the body returned true and the commit succeeded; otherwise everything is rolled back.
  // False, the body not run, when no file is open. The body must not wait for a lock that a
  // thread waiting for this file may hold.
  bool WriteBatch(const std::function<bool()>& body);
  // WriteBatch on the instance, one at a time with its release; without an instance, the body
  // alone.
  static bool WriteInstanceBatch(const std::function<bool()>& body);
  bool IsOpen() const { return db_.Peek() != nullptr; }
  // The open database, or null; owned by this object. For tests.
  GroupMsgDatabase::GroupMsg* GetDatabase() { return db_.Peek().get(); }

  // ---- group pictures ("GroupChatImage_"); the second number of a record is the group ----

  // Stores the picture unless the pair (guid, image) is stored; true in both cases.
  bool AddGroupChatImage(const ChatImageInfo& image);
  // AddGroupChatImage for each, in order; stops at the first error (the earlier ones stay).
  bool AddGroupChatImages(const std::vector<ChatImageInfo>& images);
  // The group's pictures: a record and its name appended per row.
  bool GetGroupChatImages(int32_t groupId, std::vector<ChatImageInfo>& out,
                          std::vector<std::string>& names);
  // Every picture whose group's category the selector takes: groups not of category 5 or 4999
  // always; of those, 0 none, 1 both, 5 or 4999 that one, any other value all.
  bool GetGroupChatImagesOfCategory(std::vector<std::string>& names,
                                    std::vector<ChatImageInfo>& out, int32_t selector);
  bool DeleteGroupChatImages(int32_t groupId);
  bool DeleteAllGroupChatImages();

  // ---- the group message store (writes under the lock) ----

  // Stores the message (a time not above 1997 becomes the server time; an empty guid a new one);
  // a guid already stored changes nothing and is no error.
  bool InsertGroupMsg(const GroupMsgInfo& message);
  // InsertGroupMsg for each, in order, in one transaction (the caller's, when
  // the calling thread has one open): all are stored, or none on an error.
  bool InsertGroupMsgs(const std::vector<GroupMsgInfo>& messages);
  bool DeleteGroupMsg(const std::string& guid);
  bool DeleteGroupMsgsOfGroup(int32_t groupId);
  bool DeleteAllGroupMsgs();
  // Marks read the group's unread messages (the id as the store writes it).
  bool MarkGroupMsgsRead(uint32_t groupId);
  bool MarkAllGroupMsgsRead();
  // Valid messages by row id: of one group / of all groups / of the groups of category 5 or 4999.
  bool GetGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out);
  bool GetAllGroupMessages(std::vector<GroupMsgInfo>& out);
  bool GetMyGroupsMessages(std::vector<GroupMsgInfo>& out);
  // The unread valid messages, newest first, per group (up to kUnreadPerGroup in a group's list,
  // counting what it held), leaving out the groups of category 5 or 4999.
  bool LoadUnreadGroupMsgs(std::map<uint32_t, std::vector<GroupMsgInfo>>& unread);

  // ---- group history views (display rows named by the my-group cache) ----

  // The group's valid history by row id; the second by client time then row id (the page view's).
  bool GetGroupHistory(int32_t groupId, std::vector<HistoryRecord>& out);
  bool GetGroupHistoryForPage(int32_t groupId, std::vector<HistoryRecord>& out);
  bool GetGroupHistoryByDay(int32_t groupId, DayMap& days);
  // One page (oldest first; a limit of 0 is no limit) by day.
  bool GetGroupHistoryPageByDay(int32_t groupId, int32_t limit, int32_t offset, DayMap& days);
  // The messages in [from, to) by day.
  bool GetGroupHistoryInRange(int32_t groupId, DayMap& days, int64_t from, int64_t to);
  // The first message in [from, to) into `out` (no names); false, `out` untouched, when none.
  bool GetFirstGroupHistoryInRange(int32_t groupId, HistoryRecord& out, int64_t from, int64_t to);
  // Messages of the group from the period's start on whose text matches the pattern (used as the
  // LIKE pattern itself, its % and _ being wildcards), by row id / one page oldest first.
  bool SearchGroupHistory(const std::string& keyword, int32_t groupId, int32_t periodCode,
                          std::vector<HistoryRecord>& out);
  bool SearchGroupHistoryPage(const std::string& keyword, int32_t groupId, int32_t periodCode,
                              int32_t limit, int32_t offset, std::vector<HistoryRecord>& out);
  // Every valid message whose group's category the selector takes (as
  // GetGroupChatImagesOfCategory).
  bool GetCategoryGroupHistory(std::vector<HistoryRecord>& out, int32_t selector);
  // SearchGroupHistory over a list of groups: 0 the groups of category 0, 1 those of category 5
  // or 4999, 2 both; any other value searches nothing. Stops at the first group that fails.
  bool SearchCategoryGroupHistory(std::vector<HistoryRecord>& out, int32_t periodCode,
                                  const std::string& keyword, int32_t listKind);
  // The group's valid messages / the valid ones that SearchGroupHistory would find.
  bool CountGroupHistory(int32_t groupId, int32_t& count);
  bool CountGroupHistorySearch(int32_t groupId, int32_t periodCode, const std::string& keyword,
                               int32_t& count);

 private:
  class Namer;

  template <class Fn>
  bool Run(Fn&& body) {
    const std::shared_ptr<GroupMsgDatabase::GroupMsg> db = Database();
    if (db == nullptr) return false;
    return db::CatchOrmErrors([&] { body(*db); });
  }
  // The open database, opened again first when the last open failed; null when none is open.
  std::shared_ptr<GroupMsgDatabase::GroupMsg> Database();
  // How db_ opens groupmsg.db.
  db::OpenRecipe<GroupMsgDatabase::GroupMsg> Recipe();
  // Stores the message's row and, once the file has its word table, the row's words, inside the
  // caller's transaction. Throws the ORM's exceptions.
  void StoreGroupMsg(const GroupMsgDatabase::GroupMsg& db, const GroupMsgInfo& message);

  const std::shared_ptr<HistoryDBLinks> links_;  // never null
  CCritSec lock_;  // held by every "GroupMessage_" write and every open
  db::DatabaseHolder<GroupMsgDatabase::GroupMsg> db_;  // empty until an open completed
  // The word table of "GroupMessage_": every insert adds to it once the file has it, searches
  // across groups read it. Written under the lock.
  history::WordsFiller words_{history::kGroupMessageWordsTable, "GroupMessage_", "msg_"};
};

}  // namespace velotrix
