// Connections of another program to an encrypted database file of the system's, keyed as the
// system keys it (DatabaseKey() and the cipher settings): one that holds the file's write lock, as
// an open transaction elsewhere would, and one that reads a number from it. For tests and
// benchmarks; one thread uses an object at a time.
#pragma once

#include <string>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace litesql::testing {

// The file's writers wait their busy time-out and fail while the lock lasts; readers of a
// write-ahead-log file go on.
class StoreLock {
 public:
  StoreLock() = default;
  ~StoreLock() { Release(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Opens the file at the native path `nativeFile` and begins an immediate transaction, waiting up
  // to `waitMs` for a writer of the file to finish. Empty on success (the lock is held); else what
  // failed, and nothing is held. Fails when a lock is held already.
  std::string Acquire(const std::string& nativeFile, int waitMs);

  // Ends the transaction without writing anything and closes the connection; false when no lock
  // was held.
  bool Release();

  bool IsHeld() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;  // open exactly while the lock is held
};

// Reads the whole number in the first column of `sql`'s first row, read-only (a write-ahead-log
// file's writer is held up by none of it). The file appears before its header and tables do, and
// a connection opened on it then never reads them: a failed reading closes it, the next opens anew.
class StoreReader {
 public:
  StoreReader(std::string nativeFile, std::string sql)
      : file_(std::move(nativeFile)), sql_(std::move(sql)) {}
  ~StoreReader() { Close(); }
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;

  // The number; -1 when the file cannot be read (yet) or the statement gives no row.
  long Read();

 private:
  bool Open();
  void Close();

  const std::string file_;
  const std::string sql_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace litesql::testing
