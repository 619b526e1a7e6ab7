// CRecordDBAccess: the access object of Record.db, the history archive that export and import go
// through, in the account's private temporary folder (created mode 0700; a folder that others can
// enter or that another user owns is refused). One instance per process (GetInstance, under a
// lock), shared by its users so that CloseRecordDB never frees it under an operation of another
// thread. The archive objects call it from several threads: its lock serialises every operation, a
// list is archived in one transaction, and a busy file is waited for and tried again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_util.h"
#include "db/history_db_links.h"
#include "public/crit_sec.h"
#include "schema/record_db.h"
#include "stowbase/message_records.h"

namespace velotrix {

class CRecordDBAccess {
 public:
  // A busy file is tried again this often, with this pause on the platform clock between tries
  // (each try itself waits up to the connection's busy timeout).
  static constexpr int kBusyRetries = 10;
  static constexpr uint32_t kBusyPauseMs = 100;

  // The instance, created and opened on the first call (the open's result is not looked at: an
  // instance that could not open tries again at its next operation). Never null. The caller
  // shares it: it stays valid, and its file open, for as long as the caller holds it.
  static std::shared_ptr<CRecordDBAccess> GetInstance();
  // The cache root's CloseRecordDB: the process lets go of the instance, when there is one; its
  // file closes (no VACUUM) once no operation uses it any more. Nothing is created. The next
  // GetInstance opens Record.db in the temporary folder of the account then logged in.
  static void ReleaseInstance();
  // Hands the lock-wait deadline of a session's end (litesql::Database::setLockWaitDeadline,
  // platform-clock microseconds) to the instance's connections, those it opens from now on
  // included; nothing when there is no instance. Any thread.
  static void SetInstanceLockWaitDeadline(uint64_t deadlineMicros);
  // The same for this object's connections.
  void SetLockWaitDeadline(uint64_t deadlineMicros) { db_.SetLockWaitDeadline(deadlineMicros); }

  // An instance that is not open. Null links: the installed ones (GetHistoryDBLinks).
  explicit CRecordDBAccess(std::shared_ptr<HistoryDBLinks> links);
  ~CRecordDBAccess();
  CRecordDBAccess(const CRecordDBAccess&) = delete;
  CRecordDBAccess& operator=(const CRecordDBAccess&) = delete;

  // Makes sure of the private temporary folder, then opens Record.db there (creating the schema of
  // a new file; upgrading an old one, then rewriting its time texts from the integer times, a
  // failure of which is ignored). False when the folder is unknown or unsafe or the ORM failed.
  bool Open();
  bool IsOpen() const;
  // The open database, or null; owned by this object. For tests.
  RecordDatabase::RecordDB* GetDatabase() { return db_.Peek().get(); }

  // Reads append one record per row in table order (bulletins by "msgid_"); the picture reads
  // also append each picture's name. On an error the outputs are left as they were.
  bool ReadArchivedChatMsgs(std::vector<ChatMsgInfo>& out);
  bool ReadArchivedChatImages(std::vector<ChatImageInfo>& out, std::vector<std::string>& names);
  bool ReadArchivedGroupImages(std::vector<ChatImageInfo>& out, std::vector<std::string>& names);
  bool ReadArchivedGroupMsgs(std::vector<GroupMsgInfo>& out);
  bool ReadArchivedBulletins(std::vector<BulletinInfo>& out);

  // Archives store each item unless it is there: a chat message by guid, a picture by (image,
  // guid), a bulletin by msgId, a group message by the table's unique guid. Times are stored as
  // local time text as they are. False when an item could not be stored: the items before it
  // stay archived, the rest are not tried.
  bool ArchiveChatMsgs(const std::vector<ChatMsgInfo>& messages);
  bool ArchiveChatImages(const std::vector<ChatImageInfo>& images);
  bool ArchiveGroupImages(const std::vector<ChatImageInfo>& images);
  bool ArchiveGroupMsgs(const std::vector<GroupMsgInfo>& messages);
  bool ArchiveBulletins(const std::vector<BulletinInfo>& bulletins);

 private:
  // How db_ opens Record.db.
  db::OpenRecipe<RecordDatabase::RecordDB> Recipe();
  // Under lock_, retrying a busy file: runs `read` on the open database.
  template <class Fn>
  bool Read(Fn&& read);
  // Under lock_, in one transaction, retrying a busy file: `store` for each item in order.
  template <class Item, class Fn>
  bool Archive(const std::vector<Item>& items, Fn&& store);

  const std::shared_ptr<HistoryDBLinks> links_;  // never null
  // Serialises every operation of the archive objects' threads, the open among them.
  mutable CCritSec lock_;
  db::DatabaseHolder<RecordDatabase::RecordDB> db_;  // empty until an open completed
};

}  // namespace velotrix
