// litesql's SQLite3 backend over SQLCipher, with this system's changes: the connection text, the
// new-file flag, the path in the system's text form and the database key. One connection per
// object, shared by every thread: one recursive lock is held for each statement and for the whole
// of each transaction. A statement that finds the file locked by another connection waits for it on
// the platform clock, up to its busy time-out and never past the connection's lock-wait deadline,
// and notes the wait on the calling thread's lock-wait watch (platform/lock_wait_watch.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "litesql/backend.h"
#include "platform/work_signal.h"

struct sqlite3;
struct sqlite3_stmt;

namespace litesql {

// The parameters of a connection text.
struct ConnectionParams {
  std::string database;             // path text of the file, GBK with "\" separators
  std::string beginText = "BEGIN";  // "BEGIN IMMEDIATE" / "BEGIN EXCLUSIVE" by "transaction="
};

// Parses "database=<path>;transaction=immediate". The path is carried exactly, "=" and ";"
// included: from the first "database=" that starts the text or follows a ";" to the last
// ";transaction=" after it, or to the end (trailing ";" dropped). Other parameters are "key=value"
// pieces between ";", compared exactly; unknown keys are ignored. A reading connection is an open
// option (OpenOptions), never text: an "access" parameter is refused, and so is a file name (the
// part after the last "\") holding ";", which is a parameter cut into the path. Throws
// DatabaseError on those, on a missing or empty path ("no database-param specified") and on
// "transaction" given twice outside it.
//   "database=\a;b=c\user.db;transaction=immediate" -> path "\a;b=c\user.db", BEGIN IMMEDIATE
//   "database=\a\MsgDB.db;access=read" -> DatabaseError, no file named "MsgDB.db;access=read"
ConnectionParams ParseConnectionText(std::string_view connInfo);

// The codec key of every connection: the first four characters of the deployment setting
// "db_passphrase"; empty when the setting is missing or empty (a connection then refuses to open).
//   "57204836" -> "5720"
std::string DatabaseKey();

// Derives the keys of the existing files among `connInfos` (connection texts) at once, one thread
// each, so that their first opens in this process find them cached; returns when all are done.
// Texts that do not parse, files without a salt yet and failed derivations are passed over: their
// opens report them.
void DeriveKeysAtOnce(const std::vector<std::string>& connInfos);

// The cipher settings given at every open, so that a SQLCipher with other defaults reads the same
// files. They are the 3.x format: also what `sqlcipher` needs as PRAGMAs after the key.
inline constexpr const char* kCipherPragmas[] = {
    "PRAGMA cipher_page_size = 1024",
    "PRAGMA kdf_iter = 64000",
    "PRAGMA cipher_hmac_algorithm = HMAC_SHA1",
    "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA1",
    "PRAGMA cipher_use_hmac = ON",
};

// The rollback journal of every connection, set after the cipher settings: kept between
// transactions with its header zeroed, so a commit rewrites a block instead of creating and
// deleting a file, and cut back to 1 MiB after a large transaction. The journal's pages are
// encrypted like the file's; the database file itself is unchanged. A file that switches to a
// write-ahead log afterwards does so from this mode.
inline constexpr const char* kJournalPragmas[] = {
    "PRAGMA journal_mode = PERSIST",
    "PRAGMA journal_size_limit = 1048576",
};

// An SQL function of every connection: litesql_time_text(x) is 1 when x is a text that IsTimeText
// accepts, else 0 (for numbers, blobs and NULL too). SQLite's DateTime() gives such a text back
// unchanged, or moves a day past the end of a short month into the next month of the same year,
// so a condition may compare it as text and leave DateTime() to the other texts: a text compare
// costs a fraction of a DateTime() call.
inline constexpr const char* kTimeTextFunction = "litesql_time_text";
// "YYYY-MM-DD HH:MM:SS" with a month 01-12, a day 01-31, an hour 00-23 and minutes and seconds
// 00-59 (the year any four digits).
//   "2023-11-15 06:13:20" -> true; "2023-11-15 24:00:00", "2023-11-15T06:13:20" -> false
bool IsTimeText(std::string_view text);

class SQLite3 final : public Backend {
 public:
  // Parses `connInfo`, records whether the file exists, opens it (creating it unless
  // `options.readOnly`; a read-only connection refuses writes) and keys the codec with
  // DatabaseKey(): a file that has its salt with the key derived from it, derived once per process
  // (the same key SQLCipher derives from the pass phrase), a new one with the pass phrase. A
  // missing or empty pass phrase is refused before the file is touched. A wrong key shows only at
  // the first statement ("file is encrypted or is not a database"). Throws DatabaseError.
  explicit SQLite3(const std::string& connInfo, OpenOptions options = {});
  ~SQLite3() override;

  bool supportsSequences() const override { return false; }
  std::string getRowIDType() const override { return "INTEGER PRIMARY KEY"; }
  std::string getSQLType(AT_field_type type, const std::string& length = "") const override;
  std::string getCreateSequence(const std::string& name) const override;
  std::string getDropSequence(const std::string& name) const override;

  std::string beginText() const override { return beginText_; }
  void begin() override;
  void commit() override;
  void rollback() override;
  bool inTransaction() override;

  ExecResult execute(std::string_view sql, std::span<const BindValue> params,
                     const RowCallback* onRow) override;

  // sqlite3_interrupt, and a mark that the progress handler and each statement's start read, so
  // that a statement between two of SQLite's own checks, or one about to start, stops too.
  void interrupt() override;
  void clearInterrupt() override;

  // Wakes a busy wait under way, so that it heeds the new deadline at once.
  void setLockWaitDeadline(uint64_t deadlineMicros) override;
  uint64_t lockWaitDeadline() const override {
    return lockWaitDeadlineMicros_.load(std::memory_order_acquire);
  }

 private:
  // The members below the lock are guarded by it (the private helpers expect it held).
  // Prepared statements by text, most recently used first, so that repeated statements skip
  // parsing.
  class StatementCache {
   public:
    static constexpr size_t kCapacity = 64;
    ~StatementCache();
    sqlite3_stmt* Find(std::string_view sql);
    void Add(std::string sql, sqlite3_stmt* statement);
    void Clear();

   private:
    std::list<std::pair<std::string, sqlite3_stmt*>> entries_;
    std::unordered_map<std::string_view, decltype(entries_)::iterator> index_;
  };

  // SQLite's busy handler: notes the wait on the thread's lock-wait watch, sleeps a step and
  // returns 1 while the wait for the lock may go on, 0 once its time-out from the first refusal,
  // or the lock-wait deadline, is reached, or as soon as the connection is interrupted (the sleep
  // included). A new deadline ends the sleep early.
  static int OnBusy(void* self, int priorCalls);
  // SQLite's progress handler: non-zero (the statement stops, "interrupted") while interrupted_.
  static int OnProgress(void* self);
  // Throws SQLError "interrupted" while interrupted_.
  void ThrowIfInterrupted() const;
  ExecResult Run(std::string_view sql, std::span<const BindValue> params, const RowCallback* onRow);
  void RunOne(sqlite3_stmt* statement, std::span<const BindValue> params, const RowCallback* onRow);
  // After a failure inside a transaction: SQLite may have rolled it back itself; then release it.
  void SyncTransactionState();
  void EndTransaction(const char* sql);
  [[noreturn]] void ThrowError();

  std::string beginText_ = "BEGIN";
  // The connection; its lock is the innermost of the system: nothing outside the layer is called
  // while it is held.
  std::recursive_mutex lock_;
  sqlite3* db_ = nullptr;       // null only while the constructor fails
  bool inTransaction_ = false;  // then lock_ is held once more
  StatementCache cache_;
  uint64_t busySinceMicros_ = 0;  // platform clock: the first refusal of the lock waited for now
  // Set by interrupt(), from any thread, until clearInterrupt(); read without lock_.
  std::atomic<bool> interrupted_{false};
  // Set by setLockWaitDeadline, from any thread; read without lock_.
  std::atomic<uint64_t> lockWaitDeadlineMicros_{velotrix::platform::kNoDeadline};
  // The busy handler's sleep, which interrupt() and setLockWaitDeadline wake; the lock is held
  // only around the sleep's checks of interrupted_ and of the deadline.
  std::mutex busySleepLock_;
  std::condition_variable busyWake_;
};

}  // namespace litesql
