// Checks shared by the tests of the database classes: the schema items and what a new file records
// of them, the upgrade of a table recorded in an older form, the msgGuid rules of the history
// tables and the type codes of a database's columns. For tests only; one thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/datasource.h"
#include "litesql/field.h"

namespace schema_testing {

using Item = litesql::Database::SchemaItem;
using Items = std::span<const Item>;

// getSchema() yields `expected` item by item, and a second call yields the same list.
inline void ExpectSchema(const litesql::Database& db, Items expected) {
  const std::vector<Item> items = db.getSchema();
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(items[i], expected[i]);
  }
  EXPECT_EQ(db.getSchema(), items);
}

// The file records `expected` in schema_, in order, and holds each table and index under exactly
// that statement.
inline void ExpectRecorded(const litesql::Database& db, Items expected) {
  const litesql::Records rows = db.query("SELECT name_,type_,sql_ FROM schema_ ORDER BY rowid");
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i], (litesql::Record{expected[i].name, expected[i].type, expected[i].sql}));
    EXPECT_EQ(db.query("SELECT sql FROM sqlite_master WHERE type=? AND name=?",
                       {expected[i].type, expected[i].name}),
              (litesql::Records{{expected[i].sql}}));
  }
}

// A new file created from the schema records every item; opened again, it is not new and needs no
// upgrade.
template <class DB>
void ExpectCreatedAndReopened(const std::string& conn, Items expected) {
  {
    const DB db("sqlite3", conn);
    ASSERT_TRUE(db.isNewFile());
    db.create();
    ExpectRecorded(db, expected);
  }
  const DB again("sqlite3", conn);
  EXPECT_FALSE(again.isNewFile());
  EXPECT_FALSE(again.needsUpgrade());
}

// Re-creates the (empty) `table` of a created file under the older statement `oldSql`, with its id
// index, and records that statement, as an older version of the system would have left it.
inline void MakeOlderTable(const litesql::Database& db, const std::string& table,
                           const std::string& oldSql) {
  db.execute("DROP TABLE " + table);
  db.execute(oldSql);
  db.execute("CREATE INDEX " + table + "id_idx ON " + table + " (id_)");
  db.execute("UPDATE schema_ SET sql_=? WHERE name_=?", {oldSql, table});
}

// Opens the file again, which must need an upgrade, and upgrades it: afterwards `table` holds its
// statement in the file and in schema_, keeps its id index, and nothing needs upgrading.
template <class DB>
std::unique_ptr<DB> ReopenAndUpgrade(const std::string& conn, const Item& table) {
  auto db = std::make_unique<DB>("sqlite3", conn);
  EXPECT_TRUE(db->needsUpgrade());
  db->upgrade();
  EXPECT_FALSE(db->needsUpgrade());
  EXPECT_EQ(db->query("SELECT sql FROM sqlite_master WHERE type='table' AND name=?", {table.name}),
            (litesql::Records{{table.sql}}));
  EXPECT_EQ(db->query("SELECT sql_ FROM schema_ WHERE name_=?", {table.name}),
            (litesql::Records{{table.sql}}));
  EXPECT_EQ(db->query("SELECT count(*) FROM sqlite_master WHERE type='index' AND name=?",
                      {table.name + "id_idx"}),
            (litesql::Records{{"1"}}));
  return db;
}

// A table whose msgGuid_ is UNIQUE ON CONFLICT IGNORE: a repeated guid, the empty one included, is
// skipped without an error, leaves the stored row as it was, and leaves the skipped object not
// stored with id 0 (not the id of another row).
template <class Row>
void ExpectRepeatedGuidIsSkipped(const litesql::Database& db) {
  SCOPED_TRACE(std::string(Row::table__));
  Row first(db);
  first.msgGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  first.msg = "first";
  first.update();
  ASSERT_TRUE(first.isInDatabase());

  Row repeat(db);
  repeat.msgGuid = first.msgGuid.value();
  repeat.msg = "repeat";
  EXPECT_NO_THROW(repeat.update());
  EXPECT_FALSE(repeat.isInDatabase());
  EXPECT_EQ(repeat.id.value(), 0);
  EXPECT_EQ(repeat.getOldKey(), 0);

  Row empty(db);
  empty.update();
  ASSERT_TRUE(empty.isInDatabase());
  Row emptyAgain(db);
  EXPECT_NO_THROW(emptyAgain.update());
  EXPECT_FALSE(emptyAgain.isInDatabase());
  EXPECT_EQ(emptyAgain.id.value(), 0);

  EXPECT_EQ(litesql::select<Row>(db).count(), 2);
  EXPECT_EQ(litesql::select<Row>(db, Row::MsgGuid == first.msgGuid.value()).one().msg.value(),
            "first");
}

// A table whose msgGuid_ carries no constraint: rows sharing a guid are all kept.
template <class Row>
void ExpectRepeatedGuidIsKept(const litesql::Database& db) {
  SCOPED_TRACE(std::string(Row::table__));
  Row first(db);
  first.msgGuid = "{guid}";
  first.image = "a.png";
  first.update();
  Row second(db);
  second.msgGuid = "{guid}";
  second.image = "b.png";
  second.update();
  EXPECT_TRUE(second.isInDatabase());
  EXPECT_NE(second.id.value(), first.id.value());
  EXPECT_EQ(litesql::select<Row>(db, Row::MsgGuid == "{guid}").count(), 2);
}

// "Table_.column_" of every column of the classes Rows whose type code is `type`, in schema order.
template <class... Rows>
std::vector<std::string> ColumnsOfType(litesql::AT_field_type type) {
  std::vector<litesql::FieldType> fields;
  (Rows::getFieldTypes(fields), ...);
  std::vector<std::string> names;
  for (const litesql::FieldType& field : fields) {
    if (field.type() == type) names.push_back(field.fullName());
  }
  return names;
}

}  // namespace schema_testing
