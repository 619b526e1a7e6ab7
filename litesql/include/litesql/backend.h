// The database backend interface of litesql, with the new-file flag this system adds. Only the
// SQLite3 backend exists. Every statement runs under the connection's recursive lock; see SQLite3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "litesql/field.h"
#include "litesql/row_reader.h"
#include "litesql/value.h"

namespace litesql {

// A result row as texts in column order; SQL NULL reads as the empty text.
using Record = std::vector<std::string>;
using Records = std::vector<Record>;

// What a finished statement left behind, read under the same lock as the statement ran.
struct ExecResult {
  int64_t changes = 0;          // rows inserted, updated or deleted by the statement
  int64_t lastInsertRowid = 0;  // the connection's last inserted row id
};

// How a connection opens its file, beside its connection text.
struct OpenOptions {
  // A second connection that only reads a file another connection of the process keeps: it
  // leaves the file's journal mode alone (a change would need the file to itself), refuses writes
  // and never creates the file.
  bool readOnly = false;
};

// Called once per result row, under the connection's lock: it must not call out of the layer.
using RowCallback = std::function<void(const RowReader&)>;

class Backend {
 public:
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend() = default;

  // True when the database file did not exist before this backend opened it.
  virtual bool isNewFile() const { return newFile_; }
  virtual void setNewFile(bool newFile) { newFile_ = newFile; }
  // Size of the destination that convertCodePage fills, its terminating zero included.
  static constexpr size_t kConvertBufferBytes = 8192;
  // `source`, up to its zero, from code page `sourceCodePage` to `targetCodePage` (936, 950 or
  // 65001) through fixed buffers of 4096 UTF-16 units and 8192 bytes, written with its zero into
  // `destination` (kConvertBufferBytes bytes, never written past). Returns the length in bytes;
  // -1 and empty text for an unknown code page or a text that does not fit.
  //   convertCodePage(936, 65001, "\xD6\xD0", out) -> 3, out = "\xE4\xB8\xAD"
  virtual int convertCodePage(unsigned int sourceCodePage, unsigned int targetCodePage,
                              const char* source, char* destination) const;

  virtual bool supportsSequences() const = 0;
  // The SQL type of the row-id column ("INTEGER PRIMARY KEY").
  virtual std::string getRowIDType() const = 0;
  // The SQL type of a field type code ("TEXT" for string); empty for an unknown code.
  virtual std::string getSQLType(AT_field_type type, const std::string& length = "") const = 0;
  virtual std::string getCreateSequence(const std::string& name) const = 0;
  virtual std::string getDropSequence(const std::string& name) const = 0;

  // The statement that begins a transaction ("BEGIN IMMEDIATE" for "transaction=immediate").
  virtual std::string beginText() const = 0;
  // A transaction holds the connection's lock from begin to commit or rollback, so the calling
  // thread must end it. Throw SQLError on failure; begin leaves no transaction and no lock behind
  // then.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  // True when the calling thread holds a transaction (another thread's transaction is waited for).
  virtual bool inTransaction() = 0;

  // Runs `sql` with `params` bound to its placeholders in order (their count must match) and hands
  // every result row to `onRow` when given. Text without placeholders may hold several statements.
  // Throws SQLError.
  virtual ExecResult execute(std::string_view sql, std::span<const BindValue> params,
                             const RowCallback* onRow) = 0;

  // Makes the statement running now, and every one run after it, fail with SQLError
  // "interrupted" until clearInterrupt(): the end of a read that another thread gives up. Safe
  // from any thread at any time while the backend lives; returns at once, never waiting for the
  // statement or the connection's lock.
  virtual void interrupt() = 0;
  // Statements run normally again. Safe from any thread.
  virtual void clearInterrupt() = 0;

  // The connection's lock-wait deadline, in platform-clock microseconds
  // (platform::MonotonicMicros): a statement that finds the file locked by another connection waits
  // for it up to its busy time-out from its first refusal, and never past this deadline (it then
  // fails with "database is locked"); platform::kNoDeadline, as at the open: the time-out alone. A
  // wait under way heeds a new deadline at once. Safe from any thread at any time while the backend
  // lives; never waits.
  virtual void setLockWaitDeadline(uint64_t deadlineMicros) = 0;
  virtual uint64_t lockWaitDeadline() const = 0;

 private:
  bool newFile_ = false;
};

}  // namespace litesql
