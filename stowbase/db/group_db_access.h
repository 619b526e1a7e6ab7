// CGroupDBAccess: the access object of group.db, the user's chat groups, group categories, group
// members and group pictures. One instance per process (GetInstance, under a lock), shared by its
// users so that a release never frees it, nor a close its connection, under an operation of
// another thread. It keeps the whole member table in memory under its member lock; member look-ups
// never read the file. The other operations take no lock of this object (the my-group cache
// serialises them); the ORM serialises the statements on the one connection. When an open failed
// (the folder not yet known, or the file refused by a full disk), the next operation opens it
// again first, naming the folder again. 32-bit ids are stored in bigint columns
// widened without sign (-1 is stored as 4294967295 and found again by -1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_util.h"
#include "db/history_db_links.h"
#include "public/crit_sec.h"
#include "schema/group_db.h"
#include "stowbase/group_records.h"

namespace velotrix {

class CGroupDBAccess {
 public:
  // The instance, created and opened in the links' per-account folder on the first call (the
  // open's result is not looked at). Never null. The caller shares it: it stays valid for as long
  // as the caller holds it.
  static std::shared_ptr<CGroupDBAccess> GetInstance();
  // Closes `instance` (the compaction, db::CompactAtClose, then the file is closed) and, when it is
  // the process-wide instance, lets go of it, so the next GetInstance opens group.db anew (the old
  // instance is freed with its last user; its operations fail from now on). Null releases the
  // process-wide instance when one exists.
  static void ReleaseInstance(CGroupDBAccess* instance);
  // Hands the lock-wait deadline of a session's end (litesql::Database::setLockWaitDeadline,
  // platform-clock microseconds) to the instance's connections, those it opens from now on
  // included; nothing when there is no instance. Any thread.
  static void SetInstanceLockWaitDeadline(uint64_t deadlineMicros);
  // The same for this object's connections.
  void SetLockWaitDeadline(uint64_t deadlineMicros) { db_.SetLockWaitDeadline(deadlineMicros); }

  // An instance that is not open. Null links: the installed ones (GetHistoryDBLinks).
  explicit CGroupDBAccess(std::shared_ptr<HistoryDBLinks> links);
  ~CGroupDBAccess();
  CGroupDBAccess(const CGroupDBAccess&) = delete;
  CGroupDBAccess& operator=(const CGroupDBAccess&) = delete;

  // Opens group.db in the links' per-account folder (a new file gets the schema, an old one is
  // upgraded when needed), after letting go of the connection held before (it closes once the
  // operations on it are done). False when the folder is unknown or the ORM failed; the next
  // operation then tries again (unless the folder can name no file).
  bool Open();
  // The compaction (db::CompactAtClose: "VACUUM" unless the file has no free page, its failure
  // ignored), then the file is closed and the member rows dropped.
  void Close();
  bool IsOpen() const { return db_.Peek() != nullptr; }
  // The open database, or null; owned by this object, valid until the next Open or Close. For
  // tests.
  GroupDatabase::GroupDB* GetDatabase() { return db_.Peek().get(); }

  // Every operation returns false (outputs untouched) on an ORM error or without an open file;
  // rows written before an error stay written.

  // ---- groups ("GroupDetail_"); every read and write carries all sixteen fields ----

  // Stored groups missing from the list move to category 5; each listed group rewrites the first
  // stored row of its id, or is inserted (rows inserted here are not matched by later groups).
  bool SyncMyGroups(const std::vector<MyGroupInfo>& groups);
  // Rewrites the first stored row of the group's id, or inserts one.
  bool SaveMyGroup(const MyGroupInfo& group);
  // 1 and the group in `out` when exactly one row has the id; else 0, `out` untouched.
  int32_t GetMyGroup(int32_t groupId, MyGroupInfo& out);
  // Appends the groups the selector picks: 0 category 0; 1 categories 5 and 4999; 5 or 4999 that
  // category; any other value every group. When none is picked the list is cleared instead.
  bool GetMyGroupsOfCategory(int32_t selector, std::vector<MyGroupInfo>& out);
  bool DeleteMyGroup(int32_t groupId);

  // ---- categories and pictures: update the first row of the id or insert ----
  bool SetGroupCategory(const GroupCategoryInfo& category);
  // The groups of the category keep their category id.
  bool DeleteGroupCategory(int32_t categoryId);
  bool SetGroupPicture(const GroupPictureInfo& picture);
  bool DeleteGroupPicture(int32_t groupId);

  // ---- members ("GroupUserList_") ----

  // Replaces the member rows with the whole table; on an error they stay as they were.
  bool LoadGroupUserList();
  // False when a member row of the group and user has this head image id and image text (case
  // matters); true otherwise (a new member or another head image).
  bool IsGroupMemberHeadChanged(int32_t groupId, int32_t userId, int32_t headId,
                                const std::string& headImage);
  // The first member row of the group and user into `out`; false, `out` untouched, when none.
  bool GetGroupMember(int32_t groupId, int32_t userId, GroupMemberInfo& out);
  // Writes the member into every member row of its group and user (all mapped columns but the
  // allow-modify-nickname flag), or inserts a row and adds it to the member rows.
  bool SaveGroupMember(const GroupMemberInfo& member);
  // The largest last chat time (read as a number) among the group's stored members into `time`;
  // 0 when the group has none.
  bool GetGroupLastChatTime(int32_t groupId, int32_t& time);

 private:
  // Runs `body` on the open database, converting ORM errors to false; false when none is open.
  // The connection is held for the run, so a close meanwhile does not free it under `body`.
  template <class Fn>
  bool Run(Fn&& body) {
    const std::shared_ptr<GroupDatabase::GroupDB> db = Database();
    if (db == nullptr) return false;
    return db::CatchOrmErrors([&] { body(*db); });
  }
  // The open database, opened again first when the last open failed; null when none is open.
  std::shared_ptr<GroupDatabase::GroupDB> Database();

  const std::shared_ptr<HistoryDBLinks> links_;    // never null
  CCritSec openLock_;                              // held by every open
  db::DatabaseHolder<GroupDatabase::GroupDB> db_;  // empty until an open completed
  CCritSec memberLock_ VELOTRIX_ACQUIRED_BEFORE(openLock_);
  // The member table as row objects bound to memberRowsDb_, the connection they were read from or
  // written to (null: none since the last close).
  std::vector<GroupDatabase::GroupUserList> memberRows_ VELOTRIX_GUARDED_BY(memberLock_);
  std::shared_ptr<GroupDatabase::GroupDB> memberRowsDb_ VELOTRIX_GUARDED_BY(memberLock_);
};

}  // namespace velotrix
