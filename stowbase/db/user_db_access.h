// CUserDBAccess: the access object of user.db, the database of one messenger account (contacts,
// contact groups, own head images, custom emoticons, last-time rows). One instance per process,
// created under a lock by GetInstance and shared by its users, so a release never frees it, nor a
// close its connection, under an operation of another thread. The caches serialise their own
// calls, the ORM the statements on the one connection; the object's locks guard its opening and
// its contact rows. When an open failed (the folder not yet known, or the file refused by a full
// disk), the next operation opens it again first, naming the folder again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_util.h"
#include "public/crit_sec.h"
#include "schema/user_db.h"
#include "stowbase/friend_info.h"
#include "stowbase/settings_records.h"

namespace velotrix {

// What the access object asks of the caches: the cache root, the system cache and the login user
// cache. The cache root installs one for the singleton; tests pass their own. Called from the
// thread of the operation that needs it. The folder is asked before the open takes the object's
// open lock; the other calls of an open run under it (never under the lock of the instance slot):
// they may reach GetInstance again (and get the instance being opened, not yet open), but must not
// wait for a lock whose holder waits for this file's open.
class UserDBLinks {
 public:
  virtual ~UserDBLinks() = default;
  // The signed-in account's data folder, GBK text ending in "\"; empty while none is known (the
  // file is then not opened).
  virtual std::string GetUserDataDir() = 0;
  // The install type the system cache read from sys.db.
  virtual int32_t GetInstallType() = 0;
  // The signed-in account's emoticon folder, GBK text ending in "\"; empty when unknown.
  virtual std::string GetUserEmotionFolder() = 0;
};

class CUserDBAccess {
 public:
  // The links of the instances GetInstance creates from now on (the current instance keeps its
  // own). Null (the start) stands for links that know no folder, so nothing is opened.
  static void SetLinks(std::shared_ptr<UserDBLinks> links);

  // The instance, created and opened on the first call (under a lock: concurrent first calls
  // create one) and kept whatever the open gave, until a release. Never null. The caller shares
  // it: it stays valid for as long as the caller holds it.
  static std::shared_ptr<CUserDBAccess> GetInstance();
  // Closes `instance` (the compaction, db::CompactAtClose, then the file is closed) and, when it
  // is the process-wide instance, lets go of it, so the next GetInstance opens the file anew (the
  // old instance is freed with its last user; its operations fail from now on). Null releases
  // the process-wide instance when one exists and creates none.
  static void ReleaseInstance(CUserDBAccess* instance);
  // Hands the lock-wait deadline of a session's end (litesql::Database::setLockWaitDeadline,
  // platform-clock microseconds) to the instance's connections, those it opens from now on
  // included; nothing when there is no instance. Any thread.
  static void SetInstanceLockWaitDeadline(uint64_t deadlineMicros);
  // The same for this object's connections.
  void SetLockWaitDeadline(uint64_t deadlineMicros) { db_.SetLockWaitDeadline(deadlineMicros); }

  // An instance that is not yet open. Null links know no folder.
  explicit CUserDBAccess(std::shared_ptr<UserDBLinks> links);
  ~CUserDBAccess();
  CUserDBAccess(const CUserDBAccess&) = delete;
  CUserDBAccess& operator=(const CUserDBAccess&) = delete;

  // Opens user.db in the links' data folder (a new file gets its schema and the two last-time
  // rows; an old one is upgraded when needed). False when the folder is unknown or the ORM failed;
  // nothing is open then, and the next operation tries again (unless the folder can name no
  // file). Any connection held before is let go first (it closes once the operations on it are
  // done).
  bool Open();
  // True while a database object is held. Every operation below fails without one, touching
  // nothing.
  bool IsOpen() const { return db_.Peek() != nullptr; }
  // The database object, or null; for tests. Owned by this object, valid until the next Open or
  // Close.
  UserDatabase::UserDB* GetDatabase() { return db_.Peek().get(); }

  // ---- contacts ("UserInfo_") ----

  // Replaces the row cache with every row of "UserInfo_" in table order. False on an ORM error,
  // the cache then unchanged.
  bool LoadUserInfoRows();
  // Stores the contact into its cached row (found by user id) or inserts a new row and caches it.
  // The row cache is loaded first when it was never loaded. False on an ORM error.
  bool SaveFriendInfo(const FriendInfo& info);
  // Adds every contact that is not deleted or is recent to `friends` under its user id (a later
  // row of one id replaces an earlier one); `seen` is set for group 4999. False on an ORM error,
  // `friends` then unchanged.
  bool LoadFriendMap(std::map<int32_t, FriendInfo>& friends);
  // Appends the deleted contacts with chat history, by nick name: install types 0, 1, 2, 5
  // "isDeleted_" and "lastChatTime_" > 0; 4 (deleted or inactive) and "lastChatTime_" > 0; other
  // install types nothing. False on an ORM error, `contacts` then unchanged.
  bool LoadDeletedContacts(std::vector<FriendInfo>& contacts);
  // Appends the user ids (as stored, 64 bits) of the contacts in groups >= 0 that are not deleted,
  // newest chat first. False on an ORM error, `userIds` then unchanged.
  bool LoadRecentChatUserIds(std::vector<int64_t>& userIds);
  // "lastChatTime_" of the first row of the record's user id; 0 without a row or on an error.
  int32_t GetFriendLastChatTime(const FriendInfo& info);
  // Whether a row of the user id is deleted / inactive; false without a row or on an error.
  bool IsFriendDeleted(int32_t userId);
  bool IsFriendInactive(int32_t userId);

  // ---- contact groups ("GroupInfo_") ----

  // Makes the table follow the map: the first row of each group gets its name (or a row is
  // inserted), then every row whose id is not in the map is deleted. False on an ORM error.
  bool SyncContactGroups(const std::map<int32_t, ContactGroupInfo>& groups);
  // The first row of the group gets the name, or a row is inserted. False on an ORM error.
  bool SetContactGroupName(const std::string& name, int32_t groupId);
  // Deletes every row of the group. False on an ORM error.
  bool DeleteContactGroup(int32_t groupId);

  // ---- own head images ("Headimage_") ----

  // The largest "headid_" into `headId`, 0 when the table is empty. False on an ORM error,
  // `headId` then unchanged.
  bool GetMaxSelfHeadImageId(int32_t& headId);
  bool InsertSelfHeadImage(const HeadImageInfo& image);
  // Adds each row by ascending id unless its id is already a key (the first row of an id wins).
  bool LoadSelfHeadImages(std::map<int32_t, HeadImageInfo>& images);
  bool DeleteSelfHeadImage(int32_t headId);

  // ---- custom emoticons ("EmotionShow_") ----

  // Sets each type present in the table to its largest id; other entries stay.
  bool LoadLastEmotionIds(std::map<int32_t, int32_t>& lastIds);
  // Adds the emoticons whose image file exists in the emoticon folder (type -> id -> record; the
  // first row of a type and id wins) and deletes the rows whose file is gone. When the folder is
  // unknown, or holds none of the files, no row is deleted. Stops silently on an ORM error,
  // keeping what it added and deleted.
  void LoadCustomEmotions(std::map<int32_t, std::map<int32_t, EmotionInfo>>& emotions);
  // Keyed by the MD5 text: the first row with it takes the record's id, type and texts, or a row
  // is inserted. False on an ORM error.
  bool SaveCustomEmotion(const EmotionInfo& emotion);
  bool DeleteCustomEmotion(int32_t emotionType, int32_t emotionId);

  // ---- last-time rows ("GBLastTime_") ----

  // Inserts the rows (1, 0) and (2, 0); for a new file only.
  bool FillLastTimeDefaults();
  // The time of key 1 (2) into `time`; a missing row of that key is written with time 0 first.
  // False on an ORM error, `time` then unchanged.
  bool EnsureLastTimeRow1(int32_t& time);
  bool EnsureLastTimeRow2(int32_t& time);
  // The time of the key's first row into `time`, 0 without a row (nothing is written).
  bool GetLastTime(int32_t key, int32_t& time);
  // The key's first row gets the time, or a row is inserted.
  bool SetLastTime(int32_t key, int32_t time);

 private:
  bool EnsureLastTimeRow(int32_t key, int32_t& time);
  // The two last-time rows; throws the ORM's exceptions.
  static void StoreLastTimeDefaults(const UserDatabase::UserDB& db);
  // Runs `body` on the open database, converting ORM errors to false; false when none is open.
  // The connection is held for the run, so a close meanwhile does not free it under `body`.
  template <class Fn>
  bool Run(Fn&& body) {
    const std::shared_ptr<UserDatabase::UserDB> db = Database();
    if (db == nullptr) return false;
    return db::CatchOrmErrors([&] { body(*db); });
  }
  // The open database, opened again first when the last open failed; null when none is open.
  std::shared_ptr<UserDatabase::UserDB> Database();
  // How db_ opens user.db.
  db::OpenRecipe<UserDatabase::UserDB> Recipe();
  // Loads rowCache_ from `db`; throws the ORM's exceptions.
  void LoadRows(const std::shared_ptr<UserDatabase::UserDB>& db) VELOTRIX_REQUIRES(rowCacheLock_);
  // The compaction (db::CompactAtClose: "VACUUM" unless the file has no free page, its failure
  // ignored), then closes the file.
  void Close();

  const std::shared_ptr<UserDBLinks> links_;  // never null
  UserDBLinks& Links() { return *links_; }
  CCritSec openLock_;                            // held by every open
  db::DatabaseHolder<UserDatabase::UserDB> db_;  // empty until an open completed
  CCritSec rowCacheLock_ VELOTRIX_ACQUIRED_BEFORE(openLock_);
  // Mirrors "UserInfo_" so that saving a contact needs no query; the rows are bound to
  // rowCacheDb_, the connection they were read from (null: never loaded since the last close).
  std::vector<UserDatabase::UserInfo> rowCache_ VELOTRIX_GUARDED_BY(rowCacheLock_);
  std::shared_ptr<UserDatabase::UserDB> rowCacheDb_ VELOTRIX_GUARDED_BY(rowCacheLock_);
};

}  // namespace velotrix
