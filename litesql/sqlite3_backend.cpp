#include "litesql/sqlite3_backend.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "checked_vfs.h"
#include "codec_keys.h"
#include "litesql/except.h"
#include "litesql/path_limit.h"
#include "platform/clock.h"
#include "platform/deploy_settings.h"
#include "platform/file_system.h"
#include "platform/lock_wait_watch.h"
#include "platform/path_text.h"

namespace litesql {
namespace {

// Waits this long for another connection's write lock before a statement fails with "database is
// locked". The settings and history files are shared by a few connections of one user at most.
constexpr uint64_t kBusyTimeoutMs = 5000;
// The sleeps between two tries at a lock, in milliseconds, as SQLite's own busy handler takes
// them: short first, so a lock held for a moment costs little, then 100 ms at a time.
constexpr uint8_t kBusyStepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
// SQLite runs the progress handler after this many steps of its machine: a statement that finds
// the interrupt mark stops within microseconds, for one load of a flag per 1,000 steps.
constexpr int kProgressStepOps = 1000;
// The codec key is the first four characters of the pass phrase.
constexpr size_t kKeyLength = 4;

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Trailing spaces and ";" after the last statement are no statement of their own.
bool IsBlankTail(const char* tail) {
  for (; *tail != '\0'; ++tail) {
    if (*tail != ';' && *tail != ' ' && (*tail < '\t' || *tail > '\r')) return false;
  }
  return true;
}

void Bind(sqlite3_stmt* statement, int index, const BindValue& value) {
  switch (value.kind) {
    case BindValue::Kind::kNull:
      sqlite3_bind_null(statement, index);
      break;
    case BindValue::Kind::kInteger:
      sqlite3_bind_int64(statement, index, value.integer);
      break;
    case BindValue::Kind::kText:
      // A null data pointer would bind NULL: an empty text must stay ''.
      sqlite3_bind_text(statement, index, value.text.empty() ? "" : value.text.data(),
                        static_cast<int>(value.text.size()), SQLITE_STATIC);
      break;
  }
}

// litesql_time_text(x): see kTimeTextFunction. Reads the value only when it is a text: asking a
// number or a blob for its text would convert it.
void TimeTextFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  bool matches = false;
  if (argc == 1 && sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int length = sqlite3_value_bytes(argv[0]);
    matches = text != nullptr && IsTimeText(std::string_view(text, static_cast<size_t>(length)));
  }
  sqlite3_result_int(context, matches ? 1 : 0);
}

}  // namespace

bool IsTimeText(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS": digits everywhere but at the five separators.
  static constexpr std::string_view kShape = "0000-00-00 00:00:00";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
  }
  const auto two = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const int month = two(5);
  const int day = two(8);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && two(11) <= 23 && two(14) <= 59 &&
         two(17) <= 59;
}

ConnectionParams ParseConnectionText(std::string_view connInfo) {
  ConnectionParams params;
  bool transactionSeen = false;
  // The parameters other than the path: "key=value" pieces between ";".
  const auto parseParameters = [&](std::string_view text) {
    for (std::string_view piece : Split(text, ';')) {
      // The read-only flag is an open option: text that still asks for it must not open the file
      // read-write.
      if (piece.starts_with("access=")) {
        throw DatabaseError("connection text gives \"access\": read-only is an open option");
      }
      if (!piece.starts_with("transaction=")) continue;
      if (transactionSeen) throw DatabaseError("connection text gives \"transaction\" twice");
      transactionSeen = true;
      std::string_view value = piece.substr(std::string_view("transaction=").size());
      value = value.substr(0, value.find('='));
      if (value == "immediate") {
        params.beginText = "BEGIN IMMEDIATE";
      } else if (value == "exclusive") {
        params.beginText = "BEGIN EXCLUSIVE";
      }
    }
  };
  // The path is carried exactly, "=" and ";" included (a folder named after a user name may hold
  // either): it runs from the first "database=" that starts a piece to the last ";transaction="
  // after it, or to the end of the text. The access objects put the transaction last.
  constexpr std::string_view kDatabase = "database=";
  constexpr std::string_view kDatabaseAfterPiece = ";database=";
  constexpr std::string_view kTransaction = ";transaction=";
  size_t databaseAt = connInfo.starts_with(kDatabase) ? 0 : std::string_view::npos;
  if (databaseAt == std::string_view::npos) {
    const size_t found = connInfo.find(kDatabaseAfterPiece);
    if (found != std::string_view::npos) databaseAt = found + 1;
  }
  if (databaseAt == std::string_view::npos) throw DatabaseError("no database-param specified");
  parseParameters(connInfo.substr(0, databaseAt));
  const std::string_view rest = connInfo.substr(databaseAt + kDatabase.size());
  const size_t transactionAt = rest.rfind(kTransaction);
  std::string_view path = rest;
  if (transactionAt != std::string_view::npos) {
    path = rest.substr(0, transactionAt);
    parseParameters(rest.substr(transactionAt + 1));
  } else {
    while (!path.empty() && path.back() == ';') path.remove_suffix(1);
  }
  if (path.empty()) throw DatabaseError("no database-param specified");
  // No file of the system has ";" in its name: there it is a parameter after the path
  // ("...\MsgDB.db;access=read"), which would otherwise name another file.
  const size_t nameAt = path.rfind('\\');
  if (path.find(';', nameAt == std::string_view::npos ? 0 : nameAt) != std::string_view::npos) {
    throw DatabaseError("the file name holds \";\": " + std::string(path));
  }
  params.database = std::string(path);
  return params;
}

std::string DatabaseKey() {
  // The pass phrase is a deployment setting only: a missing one opens nothing rather than a file
  // under a key built into the program. A short one is not read past.
  std::string passphrase = velotrix::platform::DeploySetting("db_passphrase");
  if (passphrase.size() > kKeyLength) passphrase.resize(kKeyLength);
  return passphrase;
}

void DeriveKeysAtOnce(const std::vector<std::string>& connInfos) {
  const std::string passphrase = DatabaseKey();
  if (passphrase.empty() || !DerivedKeysEnabled()) return;
  std::vector<Salt> salts;
  for (const std::string& connInfo : connInfos) {
    try {
      velotrix::Result<std::string> native =
          velotrix::platform::NativePathFromText(ParseConnectionText(connInfo).database);
      if (!native.ok()) continue;
      if (std::optional<Salt> salt = ReadFileSalt(*native)) salts.push_back(*salt);
    } catch (const DatabaseError&) {
      // A text that does not parse: its open says so.
    }
  }
  const auto derive = [&passphrase](const Salt& salt) {
    try {
      (void)CachedKey(passphrase, salt);
    } catch (const DatabaseError&) {
      // The open tries again and reports it.
    }
  };
  // The calling thread derives the last key itself.
  std::vector<std::thread> threads;
  for (size_t i = 0; i + 1 < salts.size(); ++i) {
    try {
      threads.emplace_back(derive, salts[i]);
    } catch (const std::system_error&) {
      derive(salts[i]);  // no thread to be had: in turn
    }
  }
  if (!salts.empty()) derive(salts.back());
  for (std::thread& thread : threads) thread.join();
}

// ---- RowReader ----

int RowReader::columnCount() const { return sqlite3_column_count(statement_); }
bool RowReader::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
bool RowReader::isInteger(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
}
int64_t RowReader::getInteger(int column) const { return sqlite3_column_int64(statement_, column); }
std::string_view RowReader::getText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

// ---- StatementCache ----

SQLite3::StatementCache::~StatementCache() { Clear(); }

sqlite3_stmt* SQLite3::StatementCache::Find(std::string_view sql) {
  auto it = index_.find(sql);
  if (it == index_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->second;
}

void SQLite3::StatementCache::Add(std::string sql, sqlite3_stmt* statement) {
  if (entries_.size() >= kCapacity) {
    index_.erase(entries_.back().first);
    sqlite3_finalize(entries_.back().second);
    entries_.pop_back();
  }
  entries_.emplace_front(std::move(sql), statement);
  index_.emplace(entries_.front().first, entries_.begin());
}

void SQLite3::StatementCache::Clear() {
  for (auto& entry : entries_) sqlite3_finalize(entry.second);
  entries_.clear();
  index_.clear();
}

// ---- SQLite3 ----

SQLite3::SQLite3(const std::string& connInfo, OpenOptions options) {
  const ConnectionParams params = ParseConnectionText(connInfo);
  beginText_ = params.beginText;

  velotrix::Result<std::string> native = velotrix::platform::NativePathFromText(params.database);
  if (!native.ok()) throw DatabaseError(native.message());
  const velotrix::platform::PathText nativeText = velotrix::platform::PathText::FromNative(*native);
  const bool exists = velotrix::platform::PathExists(nativeText);
  setNewFile(!exists);

  const std::string passphrase = DatabaseKey();
  // An empty key would leave the file unencrypted.
  if (passphrase.empty()) throw DatabaseError("the setting db_passphrase is missing or empty");
  // A file with a salt is keyed with its derived key, derived once per process; a new one with
  // the pass phrase, from which SQLCipher derives the key under the salt it picks. The raw key
  // names its salt: a file replaced in between fails its first statement as under a wrong key.
  const std::optional<Salt> salt =
      exists && DerivedKeysEnabled() ? ReadFileSalt(*native) : std::nullopt;
  const SecretText key = salt ? RawKeyText(passphrase, *salt) : SecretText();

  // SQLite makes a new file as the umask says; made here first, nobody else may write it, but
  // where its folder is shared with a group (sys.db of every user of the machine). Its journals
  // take its mode. Another connection may make it meanwhile; SQLite reports what else fails.
  if (!exists && !options.readOnly && native->size() <= kMaxDatabasePathBytes) {
    (void)velotrix::platform::File::Create(
        nativeText, velotrix::platform::File::Creation::kWriteCreateNew,
        velotrix::platform::NewEntries::kSharedAsParent, velotrix::platform::File::Links::kRefuse);
  }
  // Without SQLITE_OPEN_URI the path is a plain file name, whatever it holds. A reading
  // connection opens read-write as well (readers write the write-ahead log's shared memory too),
  // but never makes the file; query_only below refuses its writes.
  const int openFlags = SQLITE_OPEN_READWRITE | (options.readOnly ? 0 : SQLITE_OPEN_CREATE);
  const int opened = sqlite3_open_v2(native->c_str(), &db_, openFlags, CheckedVfsName());
  if (opened != SQLITE_OK) {
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(message);
  }
  if (salt) {
    sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
  } else {
    sqlite3_key(db_, passphrase.data(), static_cast<int>(passphrase.size()));
  }
  for (const char* pragma : kCipherPragmas) {
    char* error = nullptr;
    if (sqlite3_exec(db_, pragma, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      sqlite3_close(db_);
      db_ = nullptr;
      throw DatabaseError(message);
    }
  }
  sqlite3_busy_handler(db_, &SQLite3::OnBusy, this);
  sqlite3_progress_handler(db_, kProgressStepOps, &SQLite3::OnProgress, this);
  // Only a cost: a file that refuses the mode keeps the default journal and opens as before (a
  // wrong key still shows at the first statement).
  if (!options.readOnly) {
    for (const char* pragma : kJournalPragmas) {
      (void)sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr);
    }
  } else if (sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(message);
  }
  if (sqlite3_create_function_v2(db_, kTimeTextFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 nullptr, &TimeTextFunction, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(message);
  }
}

SQLite3::~SQLite3() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (inTransaction_) {
    // Ends the transaction of the thread that destroys the connection; SQLite would roll it back
    // too.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    inTransaction_ = false;
    lock_.unlock();
  }
  cache_.Clear();
  sqlite3_close(db_);
}

std::string SQLite3::getSQLType(AT_field_type type, const std::string& length) const {
  switch (type) {
    case A_field_type_boolean:
    case A_field_type_integer:
    case A_field_type_time:
    case A_field_type_date:
    case A_field_type_datetime:
      return "INTEGER";
    case A_field_type_bigint:
      return "BIGINT";
    case A_field_type_string:
      return "TEXT";
    case A_field_type_float:
      return "FLOAT";
    case A_field_type_double:
      return "DOUBLE";
    case A_field_type_blob:
      return "BLOB";
  }
  return "";
}

std::string SQLite3::getCreateSequence(const std::string& name) const {
  return "CREATE SEQUENCE " + name + " START 1 INCREMENT 1";
}

std::string SQLite3::getDropSequence(const std::string& name) const {
  return "DROP SEQUENCE " + name;
}

void SQLite3::begin() {
  lock_.lock();
  try {
    Run(beginText_, {}, nullptr);
  } catch (...) {
    lock_.unlock();
    throw;
  }
  // The lock taken above stays held until commit or rollback.
  inTransaction_ = true;
}

void SQLite3::commit() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!inTransaction_) throw SQLError("cannot commit - no transaction is active");
  EndTransaction("COMMIT");
}

void SQLite3::rollback() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!inTransaction_) throw SQLError("cannot rollback - no transaction is active");
  EndTransaction("ROLLBACK");
}

bool SQLite3::inTransaction() {
  // Only the thread of a transaction gets the lock while it runs.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return inTransaction_;
}

void SQLite3::EndTransaction(const char* sql) {
  // A failed COMMIT may leave the transaction open (the caller then rolls back); a failure from
  // which SQLite rolled back itself ends it. Run() settles which through SyncTransactionState.
  Run(sql, {}, nullptr);
  inTransaction_ = false;
  lock_.unlock();
}

void SQLite3::SyncTransactionState() {
  if (inTransaction_ && sqlite3_get_autocommit(db_) != 0) {
    inTransaction_ = false;
    // Only the thread of the transaction can be here, since it holds the lock.
    lock_.unlock();
  }
}

int SQLite3::OnBusy(void* self, int priorCalls) {
  // SQLite calls this on the thread of the statement, which holds lock_.
  auto* connection = static_cast<SQLite3*>(self);
  velotrix::platform::NoteHeldByLock();
  // A statement given up waits no further step for the lock.
  if (connection->interrupted_.load(std::memory_order_relaxed)) return 0;
  const uint64_t now = velotrix::platform::MonotonicMicros();
  if (priorCalls == 0) connection->busySinceMicros_ = now;
  const uint64_t deadlineSet = connection->lockWaitDeadline();
  const uint64_t deadline =
      std::min(connection->busySinceMicros_ + kBusyTimeoutMs * 1000, deadlineSet);
  if (now >= deadline) return 0;  // the statement fails with SQLITE_BUSY
  const size_t step = std::min(static_cast<size_t>(priorCalls), std::size(kBusyStepsMs) - 1);
  // To a time, not for a length: a clock that moved since `now` was read cuts the sleep short
  // instead of carrying it past the deadline.
  const uint64_t wakeAt = std::min(now + uint64_t{kBusyStepsMs[step]} * 1000, deadline);
  std::unique_lock<std::mutex> sleeping(connection->busySleepLock_);
  // An interrupt wakes the sleep: the statement given up waits no longer for the lock. A new
  // deadline does too; the next call of the handler heeds it.
  (void)velotrix::platform::CurrentClock().SleepUntil(
      sleeping, connection->busyWake_, wakeAt, [connection, deadlineSet] {
        return connection->interrupted_.load(std::memory_order_relaxed) ||
               connection->lockWaitDeadline() != deadlineSet;
      });
  return connection->interrupted_.load(std::memory_order_relaxed) ? 0 : 1;
}

int SQLite3::OnProgress(void* self) {
  return static_cast<const SQLite3*>(self)->interrupted_.load(std::memory_order_relaxed) ? 1 : 0;
}

void SQLite3::interrupt() {
  {
    // Set under the sleep's lock, so a busy wait that has just found the mark unset is asleep
    // before the notice.
    std::lock_guard<std::mutex> guard(busySleepLock_);
    interrupted_.store(true, std::memory_order_relaxed);
  }
  busyWake_.notify_all();
  // Without lock_, which the running statement holds: SQLite allows this call from any thread
  // while the connection is open, and db_ is set for the object's whole life. A statement that
  // starts after it clears SQLite's own flag, which is why the mark above stays.
  sqlite3_interrupt(db_);
}

void SQLite3::clearInterrupt() { interrupted_.store(false, std::memory_order_relaxed); }

void SQLite3::setLockWaitDeadline(uint64_t deadlineMicros) {
  {
    // As interrupt(): a busy wait that has just read the old deadline is asleep before the notice.
    std::lock_guard<std::mutex> guard(busySleepLock_);
    lockWaitDeadlineMicros_.store(deadlineMicros, std::memory_order_release);
  }
  busyWake_.notify_all();
}

void SQLite3::ThrowIfInterrupted() const {
  if (interrupted_.load(std::memory_order_relaxed)) throw SQLError("interrupted");
}

void SQLite3::ThrowError() {
  // A statement that could not even be prepared for the lock (the schema's read) is held up by it.
  if ((sqlite3_errcode(db_) & 0xff) != SQLITE_BUSY) velotrix::platform::NoteNotHeldByLock();
  std::string message = sqlite3_errmsg(db_);
  SyncTransactionState();
  throw SQLError(message);
}

ExecResult SQLite3::execute(std::string_view sql, std::span<const BindValue> params,
                            const RowCallback* onRow) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return Run(sql, params, onRow);
}

ExecResult SQLite3::Run(std::string_view sql, std::span<const BindValue> params,
                        const RowCallback* onRow) {
  if (sqlite3_stmt* cached = cache_.Find(sql)) {
    RunOne(cached, params, onRow);
  } else {
    const char* tail = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, &tail) !=
        SQLITE_OK) {
      ThrowError();
    }
    const char* const end = sql.data() + sql.size();
    const bool single = tail == end || IsBlankTail(std::string(tail, end).c_str());
    if (single) {
      if (statement != nullptr) {
        cache_.Add(std::string(sql), statement);
        RunOne(statement, params, onRow);
      }
    } else {
      // Several statements (as sqlite3_exec runs them) take no parameters: numbering would be
      // ambiguous.
      if (!params.empty()) {
        sqlite3_finalize(statement);
        throw SQLError("parameters given to several statements");
      }
      while (true) {
        if (statement != nullptr) {
          try {
            RunOne(statement, {}, onRow);
          } catch (...) {
            sqlite3_finalize(statement);
            throw;
          }
          sqlite3_finalize(statement);
          statement = nullptr;
        }
        if (tail == nullptr || tail >= end) break;
        const char* from = tail;
        if (sqlite3_prepare_v2(db_, from, static_cast<int>(end - from), &statement, &tail) !=
            SQLITE_OK) {
          ThrowError();
        }
        if (statement == nullptr) break;
      }
    }
  }
  return ExecResult{sqlite3_changes(db_), sqlite3_last_insert_rowid(db_)};
}

void SQLite3::RunOne(sqlite3_stmt* statement, std::span<const BindValue> params,
                     const RowCallback* onRow) {
  // Leaves the statement reset and without bindings on every path, so the cache never holds a
  // running statement (which would block VACUUM and DROP) or a pointer to a freed text.
  struct Reset {
    sqlite3_stmt* statement;
    ~Reset() {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
  } reset{statement};

  ThrowIfInterrupted();
  const int expected = sqlite3_bind_parameter_count(statement);
  if (static_cast<size_t>(expected) != params.size()) {
    throw SQLError("statement takes " + std::to_string(expected) + " parameter(s), " +
                   std::to_string(params.size()) + " given: " + sqlite3_sql(statement));
  }
  for (size_t i = 0; i < params.size(); ++i) Bind(statement, static_cast<int>(i + 1), params[i]);

  while (true) {
    const int stepped = sqlite3_step(statement);
    // A statement that failed for the lock leaves the thread held up by it: it may try again.
    if ((stepped & 0xff) != SQLITE_BUSY) velotrix::platform::NoteNotHeldByLock();
    if (stepped == SQLITE_DONE) return;
    if (stepped != SQLITE_ROW) {
      const std::string message = sqlite3_errmsg(db_);
      // Resetting first lets SQLite finish any rollback of its own before the state is read.
      sqlite3_reset(statement);
      SyncTransactionState();
      throw SQLError(message);
    }
    if (onRow != nullptr) (*onRow)(RowReader(statement));
  }
}

}  // namespace litesql
