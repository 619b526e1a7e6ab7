// Opens separate SQLCipher connections to a database file, keyed as the system keys it, to hold
// its write lock or read one number. StoreLock keeps a transaction open from Acquire to Release;
// StoreReader keeps its connection and statement between reads and reopens after a failure. The
// define must precede sqlite3.h, which hides sqlite3_key without it.
#define SQLITE_HAS_CODEC 1
#include "litesql/testing/outside_connection.h"

#include <sqlcipher/sqlite3.h>

#include "litesql/sqlite3_backend.h"

namespace litesql::testing {
namespace {

// Opens `file` keyed as the system keys it; nullptr (and `*error`) when it cannot be opened.
sqlite3* OpenKeyed(const std::string& file, int flags, int busyMs, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *error = "open: " + std::string(sqlite3_errmsg(db));
    // A failed open can still leave a handle, which holds the message and must be closed.
    sqlite3_close(db);
    return nullptr;
  }
  const std::string key = DatabaseKey();
  // The key comes first, then the cipher settings, both before any page is read.
  sqlite3_key(db, key.data(), static_cast<int>(key.size()));
  for (const char* pragma : kCipherPragmas) sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, busyMs);
  return db;
}

}  // namespace

std::string StoreLock::Acquire(const std::string& nativeFile, int waitMs) {
  if (db_ != nullptr) return "a lock is held already";
  std::string error;
  sqlite3* db = OpenKeyed(nativeFile, SQLITE_OPEN_READWRITE, waitMs, &error);
  if (db == nullptr) return error;
  // The read inside the transaction proves the key: a wrong one shows only at the first page read.
  for (const char* sql : {"BEGIN IMMEDIATE", "SELECT count(*) FROM sqlite_master"}) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = std::string(sql) + ": " + sqlite3_errmsg(db);
      sqlite3_close(db);
      return error;
    }
  }
  db_ = db;
  return {};
}

bool StoreLock::Release() {
  if (db_ == nullptr) return false;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
  return true;
}

long StoreReader::Read() {
  if (statement_ == nullptr && !Open()) {
    Close();
    return -1;
  }
  long value = -1;
  if (sqlite3_step(statement_) == SQLITE_ROW) value = sqlite3_column_int64(statement_, 0);
  // Ends the read, so no shared lock stays between calls and the next one sees newer commits.
  sqlite3_reset(statement_);
  // A stored negative counts as failure too: -5 is returned, but the connection is dropped.
  if (value < 0) Close();
  return value;
}

bool StoreReader::Open() {
  std::string error;
  db_ = OpenKeyed(file_, SQLITE_OPEN_READONLY, 10000, &error);
  return db_ != nullptr &&
         sqlite3_prepare_v2(db_, sql_.c_str(), -1, &statement_, nullptr) == SQLITE_OK;
}

void StoreReader::Close() {
  // Finalized first, since sqlite3_close refuses while a statement remains; both accept null after
  // a half-done Open.
  sqlite3_finalize(statement_);
  statement_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace litesql::testing
