// Helpers shared by the database access objects: the one place that turns the ORM's exceptions into
// results, the open sequence and the holder through which every access object opens and reopens its
// file, user-id widening, a transaction guard and the compaction of a file. The free functions use
// the database object the caller passes, under the caller's serialisation; the holder is safe from
// any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "db/reader_pool.h"
#include "litesql/database.h"
#include "litesql/except.h"
#include "platform/mutex.h"
#include "platform/work_signal.h"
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
// "sqlite3", sets the statement echo (shown while VELOTRIX_DEBUG is set) and the lock-wait deadline
// (litesql::Database::setLockWaitDeadline; platform::kNoDeadline: none), then creates the schema
// and runs `afterCreate` on a new file, or upgrades a file whose schema is behind and runs
// `afterUpgrade`. `out` receives the database object as soon as it is constructed, so a failure
// after that keeps it (usable, perhaps without all default rows). Returns false, with a debug
// line saying why, when the folder is unusable or the ORM threw; `out` is empty when the database
// object could not be constructed.
template <class DB>
bool OpenDatabase(std::string_view folderGbk, std::u16string_view fileName, const OpenSteps& steps,
                  std::unique_ptr<DB>& out, uint64_t lockWaitDeadline = platform::kNoDeadline) {
  out.reset();
  const std::string connInfo = BuildConnectionText(folderGbk, fileName);
  if (connInfo.empty()) {
    ReportOpenFailure(folderGbk, fileName, "the folder is empty, not GBK or not absolute");
    return false;
  }
  try {
    out = std::make_unique<DB>("sqlite3", connInfo);
    out->verbose = true;
    if (lockWaitDeadline != platform::kNoDeadline) out->setLockWaitDeadline(lockWaitDeadline);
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

// How an access object opens its file: the holder below runs it, the same way for every file.
template <class DB>
struct OpenRecipe {
  std::u16string fileName;  // "user.db"
  // The folder (GBK, ending in "\") to open in; empty while it is not known. Asked before the
  // open lock is taken: the links reach the caches, whose locks come before the access object's.
  // Asked again at each reopen (the links make a folder that is gone again), but a folder once
  // known stays the file's: the object belongs to one account.
  std::function<std::string()> folder;
  OpenSteps steps;
  // Optional: whether the file may be opened in the folder; false fails the open, which is tried
  // again at the next use.
  std::function<bool(const std::string& folder)> acceptFolder;
  // Optional: runs on a database that opened, under the open lock, before it is published (what
  // the file may lack without being unusable: indexes, word tables). Must not throw.
  std::function<void(DB&)> prepare;
  // The most reading connections kept beside the published database (ReaderPool; 0: none, reads
  // use the database itself). Each opens read-only (litesql::OpenOptions) when a read finds none
  // idle, so DB takes the options as its third constructor argument.
  int readers = 0;
};

// The database of an access object as its operations reach it, and the one open and reopen path of
// every access object. The database is published only once its schema is made; an open that failed
// where a file could be named (the file could not be made or its schema not written: a full disk,
// an I/O error; or the folder was not known yet) leaves the holder marked, and the object's next
// use opens the file again. So a file whose creation failed is made whole, its schema and its
// default rows too, once the disk has room, with the page size and cipher settings of every open
// (the backend sets them each time): the stored format is the same. An operation keeps the
// database it took for as long as it uses it, so a close or a reopen meanwhile never frees it
// under the operation. Reads may take a reading connection of their own instead (Read). Safe from
// any thread. Lock order: the owner's open lock (which its own writes may hold while they reach
// the database), then the holder's own lock and the reading connections' lock, each taken alone.
template <class DB>
class DatabaseHolder {
 public:
  // `openLock`, the owner's, outlives the holder; every open runs under it.
  DatabaseHolder(CCritSec* openLock, OpenRecipe<DB> recipe)
      : openLock_(openLock), recipe_(std::move(recipe)) {}
  DatabaseHolder(const DatabaseHolder&) = delete;
  DatabaseHolder& operator=(const DatabaseHolder&) = delete;

  // Opens the file in the folder the recipe names now (any database published before is let go
  // first: a second connection to the file would hold its own locks) and publishes it; true when
  // it opened. After a failure where a file could be named (WorthReopening) the holder is marked,
  // so the next use tries again, else it stays empty.
  bool Open() {
    const std::string named = AskFolder();
    CAutoLock guard(openLock_);
    {
      platform::MutexLock stateGuard(&lock_);
      folder_ = named;
    }
    return OpenLocked();
  }
  // Opens the file unless it was opened (or closed) before: the first use of an access object
  // that its getter made. Runs outside the getter's slot lock.
  void OpenFirstTime() {
    if (!Fresh()) return;
    const std::string named = AskFolder();
    CAutoLock guard(openLock_);
    if (!Fresh()) return;
    {
      platform::MutexLock stateGuard(&lock_);
      folder_ = named;
    }
    (void)OpenLocked();
  }
  // The published database for an operation, or null. When an open failed and is due again, the
  // file is opened again first, unless another thread did so while this one waited for the open
  // lock, or this thread is inside the open (what the open calls gets the database as it is).
  std::shared_ptr<DB> Get() {
    if (ReopenDue()) {
      const std::string named = AskFolder();
      CAutoLock guard(openLock_);
      if (ReopenDue()) {
        {
          platform::MutexLock stateGuard(&lock_);
          if (folder_.empty()) folder_ = named;
        }
        (void)OpenLocked();
      }
    }
    return Peek();
  }
  // A connection for one read: a reading connection when the recipe keeps them (ReaderPool::Borrow
  // says when it waits), else the published database; empty when none is open. Opens the file
  // first as Get does. Hold it for the read's statements only: a close waits for every lease
  // under the owner's open lock, so the holder of one must not wait for that lock, a cache's lock
  // or another lease.
  ReadLease<DB> Read(ReadKind kind) {
    const std::shared_ptr<DB> db = Get();
    if (db == nullptr) return ReadLease<DB>();
    return readers_.Borrow(db, kind, [this] { return OpenReader(); });
  }
  // Interrupts the reads lent a reading connection now (ReaderPool::InterruptLent): they fail, as
  // a read the ORM refused does. Returns at once; safe from any thread, also during a close.
  void InterruptReads() { readers_.InterruptLent(); }
  // Hands `deadlineMicros` (litesql::Database::setLockWaitDeadline) to the published database, to
  // its reading connections and to every connection opened from now on: the end of a session that
  // drains and closes the file, whose lock waits may not outlast it. Returns at once; safe from
  // any thread.
  void SetLockWaitDeadline(uint64_t deadlineMicros) {
    std::shared_ptr<DB> db;
    {
      platform::MutexLock guard(&lock_);
      lockWaitDeadline_ = deadlineMicros;
      db = db_;
    }
    if (db != nullptr) db->setLockWaitDeadline(deadlineMicros);
    readers_.SetLockWaitDeadline(deadlineMicros);
  }
  // The file's name, as the recipe gives it ("MsgDB.db").
  const std::u16string& FileName() const { return recipe_.fileName; }
  // The published database, or null; opens nothing.
  std::shared_ptr<DB> Peek() const {
    platform::MutexLock guard(&lock_);
    return db_;
  }
  // The folder of the last open (GBK); empty while none was known.
  std::string Folder() const {
    platform::MutexLock guard(&lock_);
    return folder_;
  }
  // A close: takes the published database out, and no use opens the file again; returns once
  // every read lent a reading connection has ended and those connections are closed, so the
  // caller has the file to itself (but for the returned database's own users). Under the open
  // lock, so an open running meanwhile publishes before it and is taken too.
  std::shared_ptr<DB> Close() {
    CAutoLock guard(openLock_);
    std::shared_ptr<DB> db;
    {
      platform::MutexLock stateGuard(&lock_);
      reopenDue_ = false;
      fresh_ = false;
      db = std::move(db_);
    }
    readers_.CloseAll();
    return db;
  }

 private:
  bool ReopenDue() const {
    platform::MutexLock guard(&lock_);
    return reopenDue_ && openingThread_ != std::this_thread::get_id();
  }
  bool Fresh() const {
    platform::MutexLock guard(&lock_);
    return fresh_ && openingThread_ != std::this_thread::get_id();
  }
  std::string AskFolder() const { return recipe_.folder ? recipe_.folder() : std::string(); }

  // A reading connection to the file of the last open; null, with a debug line, when it cannot
  // be opened.
  std::shared_ptr<DB> OpenReader() const {
    const std::string folder = Folder();
    const std::string text = BuildConnectionText(folder, recipe_.fileName);
    if (text.empty()) return nullptr;
    try {
      auto reader = std::make_shared<DB>("sqlite3", text, litesql::OpenOptions{.readOnly = true});
      reader->verbose = true;
      return reader;
    } catch (const litesql::Except& error) {
      ReportOpenFailure(folder, recipe_.fileName, error.what());
      return nullptr;
    }
  }

  bool OpenLocked() VELOTRIX_REQUIRES(*openLock_) {
    std::shared_ptr<DB> previous;
    std::string folder;
    uint64_t lockWaitDeadline = platform::kNoDeadline;
    {
      platform::MutexLock guard(&lock_);
      previous = std::move(db_);
      folder = folder_;
      lockWaitDeadline = lockWaitDeadline_;
      openingThread_ = std::this_thread::get_id();
    }
    // Freed outside the state lock: its last statements may still be running elsewhere.
    previous.reset();
    readers_.Publish(nullptr);
    OpenSteps steps = recipe_.steps;
    bool filled = false;
    if (steps.afterCreate) {
      steps.afterCreate = [&filled, fill = recipe_.steps.afterCreate](litesql::Database& database) {
        filled = true;
        fill(database);
      };
      // The file a failed open began to make exists now, so it opens as an old file whose schema
      // is behind: it is made whole here, its default rows included.
      if (creationPending_) steps.afterUpgrade = steps.afterCreate;
    }
    std::unique_ptr<DB> db;
    bool opened = false;
    if (!recipe_.acceptFolder || recipe_.acceptFolder(folder)) {
      opened = OpenDatabase(folder, recipe_.fileName, steps, db, lockWaitDeadline);
    } else {
      ReportOpenFailure(folder, recipe_.fileName, "the folder is refused");
    }
    // Or its schema was made whole and only the default rows failed: the file opens as a current
    // one, and they are written now.
    if (opened && creationPending_ && !filled && recipe_.steps.afterCreate) {
      opened = CatchOrmErrors([&] { recipe_.steps.afterCreate(*db); });
    }
    if (opened && recipe_.prepare) recipe_.prepare(*db);
    if (!opened && db != nullptr && db->isNewFile()) creationPending_ = true;
    if (opened) creationPending_ = false;
    // Nothing half-made is used: every operation would fail on its missing tables.
    std::unique_ptr<DB> failed = opened ? nullptr : std::move(db);
    std::shared_ptr<DB> published = std::move(db);
    // Before the database: a read that finds it published finds the readers ready for it.
    if (opened) readers_.Publish(published);
    platform::MutexLock guard(&lock_);
    // Only now: a first use meanwhile waits for this open instead of finding nothing open.
    fresh_ = false;
    openingThread_ = std::thread::id();
    reopenDue_ = !opened && WorthReopening(folder, recipe_.fileName);
    if (opened) db_ = std::move(published);
    return opened;
  }

  CCritSec* const openLock_;  // the owner's
  const OpenRecipe<DB> recipe_;
  // An open that made a new file failed: the open that completes it runs afterCreate.
  bool creationPending_ VELOTRIX_GUARDED_BY(*openLock_) = false;
  mutable platform::Mutex lock_;  // taken alone
  std::shared_ptr<DB> db_ VELOTRIX_GUARDED_BY(lock_);
  // The folder of the last open; empty while none was known.
  std::string folder_ VELOTRIX_GUARDED_BY(lock_);
  // Of every connection opened from now on (SetLockWaitDeadline).
  uint64_t lockWaitDeadline_ VELOTRIX_GUARDED_BY(lock_) = platform::kNoDeadline;
  bool reopenDue_ VELOTRIX_GUARDED_BY(lock_) = false;
  // Neither opened nor closed yet.
  bool fresh_ VELOTRIX_GUARDED_BY(lock_) = true;
  // The thread inside OpenLocked, if any.
  std::thread::id openingThread_ VELOTRIX_GUARDED_BY(lock_);
  // Beside db_: published with it, closed with it.
  ReaderPool<DB> readers_{recipe_.readers};
};

// Runs "VACUUM" on the database and discards its result. Throws the ORM's exceptions.
void VacuumDatabase(const litesql::Database& database);

// Who hears of the compactions at the close of a file (CompactAtClose): the cache root, which
// tells the user interface, so that a long one is not taken for a hang. Called on the closing
// thread, possibly under the access object's and the cache root's locks: an implementation must
// not wait for another thread. The name is the file's in UTF-8 ("MsgDB.db").
class CompactionListener {
 public:
  virtual ~CompactionListener() = default;
  virtual void CompactionStarted(const std::string& fileName) = 0;
  virtual void CompactionEnded(const std::string& fileName) = 0;
};

// Makes `listener` the process's (null: none), for the compactions that start from now on. Safe
// from any thread.
void SetCompactionListener(std::shared_ptr<CompactionListener> listener);
// Removes `listener` when it is the one installed; another installed since stays.
void RemoveCompactionListener(const CompactionListener* listener);

// What CompactAtClose did.
enum class Compaction {
  kSkipped,  // the file has no free page: nothing to give back
  kDone,
  kFailed,  // VACUUM failed (a file locked past the lock-wait deadline, a full disk): the file is
            // as it was
};

// The compaction of a history or account file as its connection closes: "VACUUM" on `database`,
// told to the installed listener before it starts and once it is over (its failure included).
// Skipped, with nothing told, when the file has no free page; when the free pages cannot be
// counted it runs. A file locked by another program makes it wait as any statement does (the
// busy time-out, cut short by the connection's lock-wait deadline). Throws nothing.
Compaction CompactAtClose(const litesql::Database& database, std::u16string_view fileName);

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
