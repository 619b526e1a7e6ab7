// SpoolDB: the spool of an account, "spool.db" in its folder: what a session's end could not store
// in the account's databases, kept in order for the account's next login, in any process, which
// stores it before anything else. One encrypted SQLite file under the databases' key, made 0600,
// written in one synced transaction per batch; a process takes the lock of the account's folder for
// as long as it keeps the object, so one process at a time uses it. Each record carries a
// checksum: one that fails it, or that cannot be read, is lost alone and counted, and the file is
// written anew without it. One owner thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/lock_file.h"
#include "platform/status.h"

namespace litesql {
class Database;
}

namespace velotrix {

// Record types beyond the write queues' DBW_ types: a contact's row of user.db (spool.Contact)
// and a group member's row of group.db (spool.GroupMember), as a save found them.
inline constexpr int32_t kSpoolContactSave = 2001;
inline constexpr int32_t kSpoolMemberSave = 2002;

// The databases a record is for, by its type.
enum class SpoolFile { kMsgDB, kGroupMsgDB, kUserDB, kGroupDB, kNone };
SpoolFile SpoolFileOf(int32_t type);

struct SpoolRecord {
  int64_t seq = 0;    // the record's place, from 1, in the order appended; 0 until appended
  int32_t type = 0;   // a DBW_ type of queue C or D (DBW_LAST_TIME_WHEN_STORED too) or a save
  std::string data;   // as the type says
  std::string label;  // DBWriteItem::label
  // Whether the user interface showed the message (added messages; true for every other record).
  bool shown = true;
};

class SpoolDB {
 public:
  // The file's name in the account's folder.
  static constexpr char16_t kFileName[] = u"spool.db";

  // Takes the lock of the account's folder `folderGbk` (GBK, no ending "\") and opens its
  // "spool.db" (made when missing). Errors: the folder is empty or unusable, another process holds
  // the lock ("in use by another process"), the file does not open (not a spool, the wrong key).
  static Result<std::unique_ptr<SpoolDB>> Open(const std::string& folderGbk);
  ~SpoolDB();
  SpoolDB(const SpoolDB&) = delete;
  SpoolDB& operator=(const SpoolDB&) = delete;

  // Every record that reads whole, oldest first; `lost` gets how many could not be read or
  // failed their checksum: those are removed from the file. An error when the file cannot be
  // read at all (nothing is removed then).
  Result<std::vector<SpoolRecord>> ReadAll(size_t* lost);
  // In one transaction, synced before it returns: removes `stored` (records that reached their
  // databases), marks `nowShown` as shown, and appends `appended` in order, setting their seq.
  // Nothing changes on an error.
  Status Update(std::span<const int64_t> stored, std::span<const int64_t> nowShown,
                std::vector<SpoolRecord>& appended);
  Status Remove(std::span<const int64_t> stored) {
    std::vector<SpoolRecord> none;
    return Update(stored, {}, none);
  }
  // How many records the file holds; 0 when it cannot tell.
  size_t Count();
  // The native path of the file, for messages.
  const std::string& Path() const { return path_; }

 private:
  SpoolDB(std::string folderGbk, platform::LockFile lock, std::string path);
  // (Re)opens the file; false with the reason in `why`.
  bool OpenFile(std::string* why);
  // Writes `records` into a new file beside the damaged one and puts it in the damaged one's
  // place (which stays as "spool.db.damaged").
  Status Rebuild(std::vector<SpoolRecord>& records);

  const std::string folderGbk_;
  std::unique_ptr<litesql::Database> db_;
  platform::LockFile lock_;  // the account folder's, held while the object lives
  std::string path_;         // native
  bool damaged_ = false;     // opened only as a damaged file: ReadAll writes it anew
};

// The checksum a record carries over its type, shown flag, label and data.
uint32_t SpoolChecksum(const SpoolRecord& record);

}  // namespace velotrix
