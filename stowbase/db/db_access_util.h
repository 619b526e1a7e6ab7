// Helpers shared by the database access objects: the one place that turns the ORM's exceptions into
// results, the open sequence every access object follows, user-id widening, a transaction guard and
// the compaction of a file. Free functions; they use the database object the caller passes, under
// the caller's serialisation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "litesql/database.h"
#include "litesql/except.h"
#include "platform/mutex.h"
#include "public/crit_sec.h"

namespace velotrix::db {

// Runs `body` and reports whether it ran to its end: a litesql::Except (or one of its kinds) gives
// false. Nothing is logged; other exceptions pass. Every access operation goes through it.
template <class Fn>
bool CatchOrmErrors(Fn&& body) {
  try {
    std::forward<Fn>(body)();
    return true;
  } catch (const litesql::Except&) {
    return false;
  }
}

// True for SQLite's "database is locked": another connection holds the file for now, so the same
// statement may succeed when run again.
bool IsBusyError(const litesql::Except& error);
// Waits `pauseMs` on the platform clock (CatchOrmErrorsRetryingBusy).
void PauseBeforeRetry(uint32_t pauseMs);

// CatchOrmErrors that runs `body` again while it fails with a busy error: after each such failure
// it waits `pauseMs` on the platform clock, at most `retries` times; then the busy error counts as
// any other (false). `body` must be safe to run again after it threw.
template <class Fn>
bool CatchOrmErrorsRetryingBusy(Fn&& body, int retries, uint32_t pauseMs) {
  for (int attempt = 0;; ++attempt) {
    try {
      body();
      return true;
    } catch (const litesql::Except& error) {
      if (attempt >= retries || !IsBusyError(error)) return false;
    }
    PauseBeforeRetry(pauseMs);
  }
}

// User ids are 32-bit signed in every record and stored in bigint columns as their 32 bits read
// unsigned (upper half 0): -1 <-> 4294967295. Conditions on such a column widen the same way.
inline int64_t WidenUserId(int32_t userId) {
  return static_cast<int64_t>(static_cast<uint32_t>(userId));
}
inline int32_t NarrowUserId(int64_t stored) {
  return static_cast<int32_t>(static_cast<uint32_t>(stored));
}

// The connection text of a database file in a folder: the folder (GBK, normally ending in "\")
// through UTF-16 and back, formatted into "database=%s\<file>;transaction=immediate".
//   ("\home\a\", u"user.db") -> "database=\home\a\\user.db;transaction=immediate"
// Empty when the folder is empty, not GBK or not absolute: opening then fails before any file is
// touched, instead of naming a file at the root or beside the process.
std::string BuildConnectionText(std::string_view folderGbk, std::u16string_view fileName);

// After an open of the file in the folder failed: whether the next operation should try again.
// It should when the folder is not known yet (the settings database that names it failed, say on
// a full disk) or the file could be named (the disk refused it); not for a folder text that can
// never name a file (not GBK, not absolute).
bool WorthReopening(std::string_view folderGbk, std::u16string_view fileName);

// The steps of an open that depend on the database: run on a new file after the schema was
// created, or after an upgrade of an existing one. Either may be empty.
struct OpenSteps {
  std::function<void(litesql::Database&)> afterCreate;
  std::function<void(litesql::Database&)> afterUpgrade;
};

// Writes a debug line naming the file and why it did not open: without one, an account whose
// files cannot open simply stores nothing.
void ReportOpenFailure(std::string_view folderGbk, std::u16string_view fileName,
                       std::string_view reason);

// The open sequence: builds the connection text, constructs the database class DB with the backend
// "sqlite3", sets the statement echo (shown while VELOTRIX_DEBUG is set), then creates the schema
// and runs `afterCreate` on a new file, or upgrades a file whose schema is behind and runs
// `afterUpgrade`. `out` receives the database object as soon as it is constructed, so a failure
// after that keeps it (usable, perhaps without all default rows). Returns false, with a debug
// line saying why, when the folder is unusable or the ORM threw; `out` is empty when the database
// object could not be constructed.
template <class DB>
bool OpenDatabase(std::string_view folderGbk, std::u16string_view fileName, const OpenSteps& steps,
                  std::unique_ptr<DB>& out) {
  out.reset();
  const std::string connInfo = BuildConnectionText(folderGbk, fileName);
  if (connInfo.empty()) {
    ReportOpenFailure(folderGbk, fileName, "the folder is empty, not GBK or not absolute");
    return false;
  }
  try {
    out = std::make_unique<DB>("sqlite3", connInfo);
    out->verbose = true;
    if (out->isNewFile()) {
      out->create();
      if (steps.afterCreate) steps.afterCreate(*out);
    } else if (out->needsUpgrade()) {
      out->upgrade();
      if (steps.afterUpgrade) steps.afterUpgrade(*out);
    }
    return true;
  } catch (const litesql::Except& error) {
    ReportOpenFailure(folderGbk, fileName, error.what());
    return false;
  }
}

// The database of an access object as its operations reach it. The object's open publishes the
// database only once its schema is made; an open that failed where a file could be named (the file
// could not be made or its schema not written: a full disk, an I/O error) leaves the holder marked,
// and the object's next operation opens the file again. So a file whose creation failed is made
// whole, its schema and all, once the disk has room again, with the page size and cipher settings
// of every open (the backend sets them each time): the stored format is the same. An operation
// keeps the database it took for as long as it uses it, so a close or a reopen meanwhile never
// frees it under the operation. Safe from any thread.
template <class DB>
class DatabaseHolder {
 public:
  // The published database, or null.
  std::shared_ptr<DB> Get() const {
    platform::MutexLock guard(&lock_);
    return db_;
  }
  // Publishes `db` (an open that completed) in place of any other, and clears the mark.
  void Publish(std::unique_ptr<DB> db) {
    std::shared_ptr<DB> previous;
    platform::MutexLock guard(&lock_);
    previous = std::exchange(db_, std::move(db));
    reopenDue_ = false;
  }
  // An open failed: the database published before, if any, is given up, and ReopenDue holds
  // until the next Publish or Take.
  void MarkOpenFailed() {
    std::shared_ptr<DB> previous;
    platform::MutexLock guard(&lock_);
    previous = std::move(db_);
    reopenDue_ = true;
  }
  bool ReopenDue() const {
    platform::MutexLock guard(&lock_);
    return reopenDue_;
  }
  // Takes the published database out (a close) and clears the mark.
  std::shared_ptr<DB> Take() {
    platform::MutexLock guard(&lock_);
    reopenDue_ = false;
    return std::move(db_);
  }
  // Opens `fileName` in `folder` (OpenDatabase) and publishes it; true when it opened. Nothing
  // half-made is used: after a failure where a file could be named (WorthReopening) the holder is
  // marked, so the next operation tries again, else it is emptied.
  bool OpenAndPublish(std::string_view folder, std::u16string_view fileName,
                      const OpenSteps& steps) {
    std::unique_ptr<DB> db;
    if (!OpenDatabase(folder, fileName, steps, db)) {
      if (WorthReopening(folder, fileName)) {
        MarkOpenFailed();
      } else {
        (void)Take();
      }
      return false;
    }
    Publish(std::move(db));
    return true;
  }
  // The published database for an operation of `owner`, or null. When an open failed and is due
  // again, owner.OpenLocked() runs first under the CCritSec owner.openLock_, unless another thread
  // opened it while this one waited for the lock. The owner makes this holder its friend.
  template <class Owner>
  std::shared_ptr<DB> GetReopening(Owner& owner) {
    if (ReopenDue()) {
      CAutoLock guard(&owner.openLock_);
      if (ReopenDue()) (void)owner.OpenLocked();
    }
    return Get();
  }

 private:
  mutable platform::Mutex lock_;  // taken alone
  std::shared_ptr<DB> db_ VELOTRIX_GUARDED_BY(lock_);
  bool reopenDue_ VELOTRIX_GUARDED_BY(lock_) = false;
};

// Runs "VACUUM" on the database and discards its result. Throws the ORM's exceptions.
void VacuumDatabase(const litesql::Database& database);

// One transaction on a database for the life of the guard: begun by the constructor (throws the
// ORM's exceptions), committed by Commit, rolled back by the destructor when Commit did not run
// (a rollback that fails is ignored: SQLite has then ended the transaction itself). Used by one
// thread, which must end it.
class Transaction {
 public:
  explicit Transaction(const litesql::Database& database);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws the ORM's exceptions; the destructor then rolls back.
  void Commit();

 private:
  const litesql::Database& database_;  // outlives the guard
  bool open_ = true;
};

// A transaction for a few statements that must land together: begun only when the calling thread
// holds none, otherwise the statements join the caller's transaction (a batch of the writer
// thread), which commits them. Used by one thread; the destructor rolls back its own transaction
// when Commit did not run.
class JoinedTransaction {
 public:
  explicit JoinedTransaction(const litesql::Database& database);
  ~JoinedTransaction();
  JoinedTransaction(const JoinedTransaction&) = delete;
  JoinedTransaction& operator=(const JoinedTransaction&) = delete;

  // Throws the ORM's exceptions; the destructor then rolls back.
  void Commit();

 private:
  std::unique_ptr<Transaction> own_;  // null when joined
};

}  // namespace velotrix::db
