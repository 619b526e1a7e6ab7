// litesql's database base class with this system's new-file flag: opens the backend by name, runs
// statements, keeps the schema (`schema_`) and upgrades it. A database object is shared by threads;
// its backend serialises every statement and transaction under one lock.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "litesql/backend.h"
#include "litesql/expr.h"

namespace litesql {

class Database {
 public:
  // One item of a schema: name, kind ("table", "sequence" or "index") and the statement creating
  // it.
  struct SchemaItem {
    SchemaItem(std::string n, std::string t, std::string s)
        : name(std::move(n)), type(std::move(t)), sql(std::move(s)) {}
    std::string name;
    std::string type;
    std::string sql;
    friend bool operator==(const SchemaItem&, const SchemaItem&) = default;
  };

  // Keeps both texts and opens the backend they name: "sqlite3" with the connection text and the
  // options; any other name throws DatabaseError "Unknown backend: <name>". Copies the backend's
  // new-file flag.
  Database(std::string backendType, std::string connInfo, OpenOptions options = {});
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Deletes the backend, which closes the file.
  virtual ~Database();

  // True when the file did not exist before this object opened it.
  virtual bool isNewFile() const { return newFile_; }
  virtual void setNewFile(bool newFile) { newFile_ = newFile; }
  // The ordered schema of the database class; empty here.
  virtual std::vector<SchemaItem> getSchema() const { return {}; }

  // In one transaction: runs every schema item and records it in `schema_`. Fails (SQLError) on a
  // file that already holds a table of the schema.
  void create() const;
  // True when an item is not recorded in `schema_` (or there is no `schema_`) or its recorded
  // statement differs.
  bool needsUpgrade() const;
  // In one transaction: runs and records the items not yet recorded, and rebuilds every table whose
  // recorded statement differs, keeping the values of the columns that both statements have (the
  // others are NULL); indexes lost with a rebuilt table are made again.
  void upgrade() const;
  // Drops every table and sequence of the schema, `schema_` included, each in its own transaction;
  // an item that fails is rolled back and skipped.
  void drop() const;

  // "DELETE FROM <table>" with the condition; the always-true condition deletes every row.
  void delete_(const std::string& table, const Expr& expr = Expr()) const;
  // Runs a statement with its parameters and returns its rows as texts (NULL as the empty text).
  Records query(const std::string& sql, const Params& params = {}) const;
  void execute(const std::string& sql, const Params& params = {}) const;

  // A transaction belongs to the calling thread: other threads' statements wait until it ends.
  void begin() const;
  void commit() const;
  void rollback() const;
  // True when the calling thread holds a transaction begun here (waits for another thread's).
  bool inTransaction() const;

  // The one road of every statement of the layer: echoes it when verbose, then runs it.
  ExecResult runStatement(std::string_view sql, std::span<const BindValue> params,
                          const RowCallback* onRow = nullptr) const;

  // Backend::interrupt and clearInterrupt on this connection: safe from any thread while the
  // object lives, never waiting. For a reading connection whose read another thread gives up.
  void interrupt() const { backend_->interrupt(); }
  void clearInterrupt() const { backend_->clearInterrupt(); }
  // Backend::setLockWaitDeadline and lockWaitDeadline on this connection: safe from any thread
  // while the object lives, never waiting. For the end of a session, which hands its deadline to
  // the connections it drains and closes.
  void setLockWaitDeadline(uint64_t deadlineMicros) const {
    backend_->setLockWaitDeadline(deadlineMicros);
  }
  uint64_t lockWaitDeadline() const { return backend_->lockWaitDeadline(); }

  const Backend& backend() const { return *backend_; }
  const std::string& backendType() const { return backendType_; }
  const std::string& connInfo() const { return connInfo_; }

  // While true, every statement goes to the debug output (stderr while VELOTRIX_DEBUG is set) with
  // its placeholders, never its values.
  std::atomic<bool> verbose{false};

 protected:
  void openDatabase();

 private:
  bool TableExists(const std::string& name) const;
  void RecordItem(const SchemaItem& item) const;
  void RebuildTable(const SchemaItem& item) const;

  std::string backendType_;
  std::string connInfo_;
  OpenOptions options_;
  std::unique_ptr<Backend> backend_;
  bool newFile_ = false;
};

// The table part of a schema: what getSchema needs of one row class.
struct TableSchema {
  std::string_view table;
  std::string_view sequence;
  std::vector<FieldType> fields;  // id_ first
};

// The schema of an ordered list of tables by the rule of the generated database classes: "schema_",
// the sequences (when the backend has them), the tables, then one index on id_ per table.
std::vector<Database::SchemaItem> ComposeSchema(const Backend& backend,
                                                std::span<const TableSchema> tables);

// Writes one statement, followed by a line end, to the debug output (platform/debug_output.h:
// stderr while VELOTRIX_DEBUG is set, else nowhere); the one sink of the verbose echo.
void EchoStatement(std::string_view sql);

}  // namespace litesql
