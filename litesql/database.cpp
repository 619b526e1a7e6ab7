/*
 * Runs SQL text with bound values on the one backend opened by the constructor, and keeps the
 * tables in a file in step with the schema the code declares. Queries and plain statements meet in
 * runStatement, while transactions have calls of their own. ComposeSchema turns table descriptions
 * into ordered CREATE statements; create runs them and records each text in the table schema_.
 * Later needsUpgrade compares those recorded texts with the current ones, and upgrade rebuilds the
 * tables that differ.
 */
#include "litesql/database.h"

#include <optional>

#include "litesql/except.h"
#include "litesql/sqlite3_backend.h"
#include "platform/debug_output.h"

namespace litesql {
namespace {

// Identifiers are spliced into statements, so they are never taken from anything but code; this
// keeps a wrong argument from turning into another statement.
bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    // A digit counts only from the second character on: "a1" passes, "1a" and "a b" do not.
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

void RequireIdentifier(std::string_view name) {
  if (!IsIdentifier(name)) throw SQLError("not a table name: " + std::string(name));
}

// Puts a name in double quotes and doubles a quote inside it, so a"b becomes "a""b" and still
// reads as one name.
std::string Quoted(std::string_view identifier) {
  std::string quoted = "\"";
  for (char c : identifier) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

// Runs `body` in one transaction of `db`: committed when it returns, rolled back when it throws
// (the exception goes on).
template <class Fn>
void RunInTransaction(const Database& db, Fn&& body) {
  // Outside the try: when begin throws there is no transaction of ours to roll back.
  db.begin();
  try {
    body();
    // Inside the try, so a commit that throws is followed by a rollback too.
    db.commit();
  } catch (...) {
    try {
      db.rollback();
    } catch (const Except&) {
      // The failure that got us here is the one to report.
    }
    throw;
  }
}

std::vector<BindValue> Views(const Params& params) {
  std::vector<BindValue> views;
  views.reserve(params.size());
  for (const Value& value : params) views.push_back(value.view());
  return views;
}

}  // namespace

void EchoStatement(std::string_view sql) {
  std::string line(sql);
  line += '\n';
  // One write per statement keeps lines of concurrent connections whole.
  velotrix::platform::DebugOutput(line);
}

Database::Database(std::string backendType, std::string connInfo, OpenOptions options)
    : backendType_(std::move(backendType)), connInfo_(std::move(connInfo)), options_(options) {
  openDatabase();
}

Database::~Database() = default;

// The name must match exactly. For any other the exception leaves the constructor, so no Database
// exists without a backend.
void Database::openDatabase() {
  if (backendType_ == "sqlite3") {
    backend_ = std::make_unique<SQLite3>(connInfo_, options_);
  } else {
    throw DatabaseError("Unknown backend: " + backendType_);
  }
  setNewFile(backend_->isNewFile());
}

ExecResult Database::runStatement(std::string_view sql, std::span<const BindValue> params,
                                  const RowCallback* onRow) const {
  // Echoed before it runs, so a failing statement shows up as well; the text keeps its question
  // marks, as the bound values are not printed. Relaxed is enough because the flag guards no other
  // data.
  if (verbose.load(std::memory_order_relaxed)) EchoStatement(sql);
  return backend_->execute(sql, params, onRow);
}

Records Database::query(const std::string& sql, const Params& params) const {
  Records records;
  // Columns are taken as text whatever their type, and the rows gather in memory until the
  // statement ends. Callers therefore compare a count with "0", not with 0.
  const RowCallback collect = [&records](const RowReader& row) {
    Record record;
    const int columns = row.columnCount();
    record.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) record.emplace_back(row.getText(i));
    records.push_back(std::move(record));
  };
  const std::vector<BindValue> views = Views(params);
  runStatement(sql, views, &collect);
  return records;
}

void Database::execute(const std::string& sql, const Params& params) const {
  const std::vector<BindValue> views = Views(params);
  runStatement(sql, views);
}

void Database::delete_(const std::string& table, const Expr& expr) const {
  RequireIdentifier(table);
  std::string sql = "DELETE FROM " + table;
  // An expression that is true for every row gets no WHERE, so the whole table is emptied.
  if (!expr.isTrue()) sql += " WHERE " + expr.asString();
  execute(sql, expr.params());
}

void Database::begin() const {
  if (verbose.load(std::memory_order_relaxed)) EchoStatement(backend_->beginText());
  backend_->begin();
}

void Database::commit() const {
  if (verbose.load(std::memory_order_relaxed)) EchoStatement("COMMIT");
  backend_->commit();
}

void Database::rollback() const {
  if (verbose.load(std::memory_order_relaxed)) EchoStatement("ROLLBACK");
  backend_->rollback();
}

bool Database::inTransaction() const { return backend_->inTransaction(); }

bool Database::TableExists(const std::string& name) const {
  const Records rows =
      query("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {name});
  return !rows.empty() && !rows[0].empty() && rows[0][0] != "0";
}

// Deleting first keeps one row per name and type, since schema_ has no unique constraint. Call it
// inside a transaction, as create and upgrade do, or a failure between the two statements loses
// the record.
void Database::RecordItem(const SchemaItem& item) const {
  execute("DELETE FROM schema_ WHERE name_=? AND type_=?", {item.name, item.type});
  execute("INSERT INTO schema_ (name_,type_,sql_) VALUES (?,?,?)",
          {item.name, item.type, item.sql});
}

void Database::create() const {
  const std::vector<SchemaItem> items = getSchema();
  RunInTransaction(*this, [&] {
    // The order matters: schema_ comes first in the list ComposeSchema builds, so it exists by the
    // time its own row is recorded.
    for (const SchemaItem& item : items) {
      execute(item.sql);
      RecordItem(item);
    }
  });
}

bool Database::needsUpgrade() const {
  // A file that lost its schema table (say a crash between creating the file and creating the
  // schema) is upgraded into a whole schema rather than failing at every open.
  if (!TableExists("schema_")) return true;
  const Records recorded = query("SELECT name_,type_,sql_ FROM schema_");
  for (const SchemaItem& item : getSchema()) {
    const Record* match = nullptr;
    for (const Record& row : recorded) {
      if (row.size() == 3 && row[0] == item.name) {
        match = &row;
        break;
      }
    }
    // The texts are compared character by character, so a changed space already asks for an
    // upgrade. Recorded items the code no longer declares are ignored.
    if (match == nullptr || (*match)[2] != item.sql) return true;
  }
  return false;
}

void Database::upgrade() const {
  const std::vector<SchemaItem> items = getSchema();
  RunInTransaction(*this, [&] {
    // Read once, before the loop adds rows. Without schema_ the list is empty, and each item is
    // then looked up in sqlite_master instead.
    const Records recorded =
        TableExists("schema_") ? query("SELECT name_,type_,sql_ FROM schema_") : Records();
    for (const SchemaItem& item : items) {
      std::optional<std::string> recordedSql;
      for (const Record& row : recorded) {
        if (row.size() == 3 && row[0] == item.name) {
          recordedSql = row[2];
          break;
        }
      }
      if (!recordedSql) {
        // Not recorded: made, unless the file holds it already (then judged by its own statement).
        const Records existing =
            query("SELECT sql FROM sqlite_master WHERE type=? AND name=?", {item.type, item.name});
        if (existing.empty()) {
          execute(item.sql);
        } else if (item.type == "table" && existing[0][0] != item.sql) {
          RebuildTable(item);
        }
        RecordItem(item);
      } else if (item.type == "table" && *recordedSql != item.sql) {
        RebuildTable(item);
        RecordItem(item);
      }
    }
    // A rebuilt table loses its indexes; the recorded ones are made again.
    for (const SchemaItem& item : items) {
      if (item.type != "index") continue;
      // An index the first loop has just made is found here and not made twice. No record is
      // written, because the first loop left or added one.
      if (query("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", {item.name}).empty()) {
        execute(item.sql);
      }
    }
  });
}

// Moves the old table aside, creates the new one under its name and copies over what both can
// hold. It relies on the transaction of upgrade: a failure halfway brings the old table back.
void Database::RebuildTable(const SchemaItem& item) const {
  RequireIdentifier(item.name);
  if (!TableExists(item.name)) {
    execute(item.sql);
    return;
  }
  const std::string backup = item.name + "backup";
  execute("ALTER TABLE " + item.name + " RENAME TO " + backup);
  execute(item.sql);
  std::vector<std::string> oldColumns;
  // Column 1 of a table_info row is the column's name.
  for (const Record& row : query("PRAGMA table_info(" + backup + ")")) oldColumns.push_back(row[1]);
  std::string columns;
  for (const Record& row : query("PRAGMA table_info(" + item.name + ")")) {
    // Keeps the columns found in both tables: old id_, a_, b_ and new id_, b_, c_ give "id_","b_".
    // The values of a_ are dropped, and c_ gets its default.
    for (const std::string& old : oldColumns) {
      if (old == row[1]) {
        if (!columns.empty()) columns += ',';
        columns += Quoted(row[1]);
        break;
      }
    }
  }
  if (!columns.empty()) {
    // The same list stands on both sides, so values follow their names even when the column order
    // has changed.
    execute("INSERT INTO " + item.name + " (" + columns + ") SELECT " + columns + " FROM " +
            backup);
  }
  execute("DROP TABLE " + backup);
}

void Database::drop() const {
  for (const SchemaItem& item : getSchema()) {
    if (item.type == "index") continue;  // goes with its table
    try {
      // One transaction per item, so a failed drop undoes only itself.
      RunInTransaction(*this, [&] {
        if (item.type == "table") {
          RequireIdentifier(item.name);
          execute("DROP TABLE " + item.name);
        } else if (item.type == "sequence") {
          execute(backend_->getDropSequence(item.name));
        }
      });
    } catch (const Except&) {
      // One item that cannot be dropped does not keep the others.
    }
  }
}

// Lists schema_, then sequences, tables and indexes, so an index comes after its table. Stored
// files hold these texts: changing even the spacing of a table's statement makes upgrade rebuild
// that table.
std::vector<Database::SchemaItem> ComposeSchema(const Backend& backend,
                                                std::span<const TableSchema> tables) {
  const std::string text = backend.getSQLType(A_field_type_string);
  const std::string rowIdType = backend.getRowIDType();
  std::vector<Database::SchemaItem> items;
  items.emplace_back(
      "schema_", "table",
      "CREATE TABLE schema_ (name_ " + text + ", type_ " + text + ", sql_ " + text + ")");
  if (backend.supportsSequences()) {
    for (const TableSchema& table : tables) {
      const std::string name(table.sequence);
      items.emplace_back(name, "sequence", backend.getCreateSequence(name));
    }
  }
  for (const TableSchema& table : tables) {
    const std::string name(table.table);
    std::string sql = "CREATE TABLE " + name + " (id_ " + rowIdType;
    // Starts at 1 because field 0 is the id, already written as id_ with the backend's row id
    // type.
    for (size_t i = 1; i < table.fields.size(); ++i) {
      const FieldType& field = table.fields[i];
      sql += ',';
      sql += field.name();
      sql += ' ';
      sql += backend.getSQLType(field.type());
      // Added without a space, so a constraint has to bring its own leading one.
      sql += field.constraint();
    }
    sql += ")";
    items.emplace_back(name, "table", std::move(sql));
  }
  for (const TableSchema& table : tables) {
    const std::string name(table.table);
    items.emplace_back(name + "id_idx", "index",
                       "CREATE INDEX " + name + "id_idx ON " + name + " (id_)");
  }
  return items;
}

}  // namespace litesql
