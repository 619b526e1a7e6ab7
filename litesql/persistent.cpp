/*
 * Maps one object to one row of its table. RowSql::Build makes the table's fixed statements, and a
 * field visitor pairs fields with columns purely by position, so the visit must follow the column
 * order. update() is the usual way in: an object not yet stored goes through create(), which
 * inserts all its fields, while a stored one sends just its modified columns. The row is found by
 * oldKey, the id it was last known under, so an id can itself be changed.
 */
#include "litesql/persistent.h"

#include <algorithm>

namespace litesql {

RowSql RowSql::Build(std::string_view table, const std::vector<FieldType>& fields) {
  RowSql sql;
  sql.table = std::string(table);
  std::string names;
  std::string marks;
  for (const FieldType& field : fields) {
    sql.columns.push_back(field.name());
    if (!names.empty()) {
      names += ',';
      marks += ',';
    }
    names += field.name();
    marks += '?';
  }
  sql.insert = "INSERT INTO " + sql.table + " (" + names + ") VALUES (" + marks + ")";
  sql.select = "SELECT " + names + " FROM " + sql.table;
  sql.deleteById = "DELETE FROM " + sql.table + " WHERE id_=?";
  return sql;
}

// The id must be the first column. An empty record still counts as stored, under key 0.
Persistent::Persistent(const Database& database, const Record& record)
    : db(&database), inDatabase(true), oldKey(record.empty() ? 0 : convert::ToInteger(record[0])) {}

Persistent::Persistent(const Database& database, const RowReader& row)
    : db(&database), inDatabase(true), oldKey(0) {
  if (row.columnCount() > 0) convert::FromColumn(row, 0, oldKey);
}

// Fields past the end of a short record keep their value and mark; surplus columns are ignored.
void Persistent::loadRecord(const Record& record) {
  size_t column = 0;
  FieldVisitorFn visitor([&](auto& field) {
    if (column < record.size()) field.loadText(record[column]);
    ++column;
  });
  visitFields(visitor);
}

void Persistent::loadRow(const RowReader& row) {
  const int columns = row.columnCount();
  int column = 0;
  FieldVisitorFn visitor([&](auto& field) {
    if (column < columns) field.load(row, column);
    ++column;
  });
  visitFields(visitor);
}

void Persistent::create() {
  typeField() = std::string(typeName());
  const Field<int32_t>& idRef = idField();
  std::vector<BindValue> values;
  values.reserve(rowSql().columns.size());
  FieldVisitorFn visitor([&](auto& field) {
    // An id of 0 goes in as NULL, so that SQLite assigns the next row id.
    if (static_cast<const void*>(&field) == &idRef && idRef.value() == 0) {
      values.push_back(BindValue::Null());
    } else {
      values.push_back(field.bindValue());
    }
    // Cleared before the insert runs, so a failed insert leaves the marks clear. That loses
    // nothing: inDatabase is still false, and the next update() inserts every field whatever its
    // mark.
    field.setModified(false);
  });
  visitFields(visitor);
  const ExecResult result = db->runStatement(rowSql().insert, values);
  // A UNIQUE ... ON CONFLICT IGNORE column skipped the row: the last inserted row id names another
  // row, so the object stays not stored (and its id as it was).
  if (result.changes == 0) return;
  const int32_t key =
      idRef.value() != 0 ? idRef.value() : static_cast<int32_t>(result.lastInsertRowid);
  oldKey = key;
  inDatabase = true;
  // The assignment marks the id as modified, so the next update() sends it once more.
  if (idRef.value() == 0) idField() = key;
}

void Persistent::update() {
  if (!inDatabase) {
    create();
    return;
  }
  const RowSql& sql = rowSql();
  std::string statement;
  std::vector<BindValue> values;
  size_t column = 0;
  FieldVisitorFn visitor([&](auto& field) {
    if (field.modified()) {
      statement += statement.empty() ? "UPDATE " + sql.table + " SET " : ",";
      statement += sql.columns[column];
      statement += "=?";
      values.push_back(field.bindValue());
    }
    ++column;
  });
  visitFields(visitor);
  if (!values.empty()) {
    statement += " WHERE id_=?";
    // The old key finds the row: an id changed from 1 to 40 binds 40 in SET and 1 here. The marks
    // stay set, so a later update() sends the same columns again.
    values.push_back(BindValue::Integer(oldKey));
    db->runStatement(statement, values);
  }
  oldKey = idField().value();
}

void Persistent::delRecord() {
  const BindValue key = BindValue::Integer(idField().value());
  db->runStatement(rowSql().deleteById, std::span<const BindValue>(&key, 1));
}

// onDelete() runs while the row still exists. The fields keep their values, id included, so a
// later update() inserts the row again under the same id.
void Persistent::del() {
  onDelete();
  delRecord();
  inDatabase = false;
}

}  // namespace litesql
