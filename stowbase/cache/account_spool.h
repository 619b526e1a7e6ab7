// AccountSpool: the logged-in account's spool (db/spool_db.h) as the cache root keeps it. At the
// account's first login of a session it is opened and taken back, in its order, ahead of anything
// the session writes: the message records into write queues C and D (each entry naming its record,
// DBWriteItem::spoolSeq), the messages the user was never shown into the caches' memory as if they
// came now, and the saves of user.db and group.db handed to the writer threads of queues A and B
// before their own. A record leaves the spool once stored. At the session's end what the writers
// left unstored is added behind the rest, in one synced transaction, and told
// (UICODE_SPOOLED); what the spool refuses is told as lost (UICODE_WRITES_GIVEN_UP).
// Safe from any thread: one lock guards the spool and its saves, held across the spool's own file
// work but never across a call out of this class (the caches' replays and the stores of the saves
// run outside it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus/unstored_writes.h"
#include "db/spool_db.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace velotrix {

class ICacheFriend;
class ICacheMyGroup;
class ICacheMyGroupMsg;
class IChatRecord;
class IDatatoDB;
class IMessagePump;

class AccountSpool {
 public:
  struct Links {
    std::function<IDatatoDB*()> writeQueues;
    std::function<IMessagePump*()> bus;
    // The caches that take the messages never shown, made when first asked; may return null
    // (the messages are then queued as any record).
    std::function<IChatRecord*()> chats;
    std::function<ICacheMyGroupMsg*()> groupMsgs;
    // Store one save of the spool in user.db (kSpoolContactSave) or group.db (kSpoolMemberSave);
    // false when the file refused it.
    std::function<bool(const SpoolRecord& save)> storeSave;
  };

  explicit AccountSpool(Links links) : links_(std::move(links)) {}
  AccountSpool(const AccountSpool&) = delete;
  AccountSpool& operator=(const AccountSpool&) = delete;

  // A login of the account whose folder is `folderGbk` (GBK, no ending "\"): opens its spool and
  // takes its records back, unless the spool of that folder is open already (a login repeated on a
  // new connection of the same session). The notices of what it took wait for PostReplayNotices.
  // A spool another process uses, or that cannot be read, is told then and left alone.
  void OpenAndReplay(const std::string& folderGbk);
  // Posts, once, what the last replay told: UICODE_SPOOL_REPLAYED, then for the messages never
  // shown one UICODE_NEW_MESSAGE per sender and one UICODE_SPOOL_GROUP_MSG per group, in the
  // order first met. Nothing when there is nothing to tell.
  void PostReplayNotices();

  // The writer thread of queue A (kFriendSaves) or B (kGroupMemberSaves): stores the spool's saves
  // of its file, oldest first, each leaving the spool once stored; true when none remains.
  bool StoreSaves(WriteQueue queue);
  // Writer threads of queues C and D: the records of `seqs` are stored and leave the spool; false
  // when the spool could not write that now.
  bool Forget(const std::vector<uint64_t>& seqs);

  // Whether a spool is open (for the account logged in).
  bool IsOpen();
  // The folder of the open spool; empty while none is open.
  std::string Folder();

  // What the end of a session did not store. `snapshotSave` turns an id of queue A, or a pair of
  // queue B, into its save record as memory holds it now (false: nothing to save); `untaken` holds
  // the guids of the messages the user interface was never shown. Everything goes behind the
  // spool's records; the records stored meanwhile leave it, the replayed ones shown since are
  // marked shown. Then UICODE_SPOOLED counts what the spool holds; what it refused is told as
  // UICODE_WRITES_GIVEN_UP with its reason. A spool that is not open is opened in `folderGbk`
  // first (empty: none, everything is given up). The spool stays open.
  struct Snapshots {
    std::function<bool(int userId, SpoolRecord* save)> contact;
    std::function<bool(int groupId, int memberId, SpoolRecord* save)> member;
  };
  void Settle(UnstoredWrites unstored, int32_t ownUserId, const std::set<std::string>& untaken,
              const Snapshots& snapshots, const std::string& folderGbk);
  // Closes the spool and drops what this session took of it (the account leaves).
  void Close();

 private:
  // Opens the spool of `folderGbk` unless it is open; the reason when it cannot be had.
  std::string OpenLocked(const std::string& folderGbk) VELOTRIX_REQUIRES(lock_);

  const Links links_;
  platform::Mutex lock_;
  std::unique_ptr<SpoolDB> spool_ VELOTRIX_GUARDED_BY(lock_);
  std::string folder_ VELOTRIX_GUARDED_BY(lock_);  // of spool_
  // The saves of user.db and group.db taken back and not yet stored, oldest first.
  std::deque<SpoolRecord> contactSaves_ VELOTRIX_GUARDED_BY(lock_);
  std::deque<SpoolRecord> memberSaves_ VELOTRIX_GUARDED_BY(lock_);
  // Records stored whose removal the spool refused: removed with the next write.
  std::vector<int64_t> unforgotten_ VELOTRIX_GUARDED_BY(lock_);
  // The replayed messages never shown, by spool record: their guids.
  std::vector<std::pair<int64_t, std::string>> unshown_ VELOTRIX_GUARDED_BY(lock_);
  // The last replay's notices, until posted: (code, data).
  std::vector<std::pair<int, std::string>> notices_ VELOTRIX_GUARDED_BY(lock_);
};

// The spool's save of the contact `userId` as `friends` holds it now; false when it holds none.
bool SnapshotContactSave(ICacheFriend& friends, int userId, SpoolRecord* save);
// The spool's save of the member of the group as `groups` holds it now; false when it holds none.
bool SnapshotMemberSave(ICacheMyGroup& groups, int groupId, int memberId, SpoolRecord* save);
// Stores a save of the spool in its file (user.db, group.db, through their access objects): false
// when the file refused it; true for a record that is no save or does not parse, which stores
// nothing.
bool StoreSpooledSave(const SpoolRecord& save);

}  // namespace velotrix
