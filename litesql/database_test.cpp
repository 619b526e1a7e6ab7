// Schema keeping (create, needsUpgrade, upgrade, drop) and the raw statements of the database
// class.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "litesql/datasource.h"
#include "litesql/except.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"

// The Note table as a later version declares it: `count_` gone, `extra_` added, the rest kept.
#define TESTDB2_NOTE_COLUMNS(X)                          \
  X(flag, Flag, boolean, true, litesql::ColumnOptions()) \
  X(userid, Userid, bigint, 0, litesql::ColumnOptions()) \
  X(extra, Extra, string, 0, litesql::ColumnOptions())   \
  X(text, Text, string, 0, litesql::ColumnOptions())     \
  X(when, When, datetime, 0, litesql::ColumnOptions())

namespace TestDatabase2 {
// The row class for the changed Note_ table; the macro below declares its fields from the column
// list above.
class Note : public litesql::Persistent {
  LITESQL_ROW_CLASS(Note, TESTDB2_NOTE_COLUMNS)
};
// Pairs the changed Note with the unchanged TestDatabase::Msg. A file created by
// TestDatabase::TestDB therefore differs from this schema in Note_ alone, and an upgrade can be
// checked for leaving Msg_ rows in place.
class TestDB : public litesql::Database {
 public:
  TestDB(std::string backendType, std::string connInfo)
      : litesql::Database(std::move(backendType), std::move(connInfo)) {}
  std::vector<SchemaItem> getSchema() const override {
    return litesql::ComposeSchemaOf<Note, TestDatabase::Msg>(backend());
  }
};
}  // namespace TestDatabase2

namespace litesql {
namespace {

using TestDatabase::Msg;
using TestDatabase::Note;
using TestDatabase::TestDB;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test works on one file in its own temporary directory. Conn() names the same file every
// time, so a second database object in a test opens what the first one left behind.
class DatabaseSchema : public ::testing::Test {
 protected:
  std::string Conn() const { return testing::ConnectionText(dir_.File("s.db")); }
  // Ordering by rowid returns the entries as they were inserted, which lets a test compare them
  // with getSchema() index by index.
  Records Recorded(const Database& db) const {
    return db.query("SELECT name_,type_,sql_ FROM schema_ ORDER BY rowid");
  }

  testing::TempDir dir_;
};

TEST_F(DatabaseSchema, ComposedFromTheColumnLists) {
  TestDB db("sqlite3", Conn());
  const std::vector<Database::SchemaItem> items = db.getSchema();
  // The order is checked as well as the text: schema_ comes first because the other items are
  // recorded in it, and the indexes come last because their tables must exist.
  EXPECT_THAT(
      items,
      ElementsAre(
          Database::SchemaItem("schema_", "table",
                               "CREATE TABLE schema_ (name_ TEXT, type_ TEXT, sql_ TEXT)"),
          Database::SchemaItem("Note_", "table",
                               "CREATE TABLE Note_ (id_ INTEGER PRIMARY KEY,type_ TEXT,"
                               "flag_ INTEGER,count_ INTEGER,userid_ BIGINT,text_ TEXT,"
                               "when_ INTEGER)"),
          Database::SchemaItem("Msg_", "table",
                               "CREATE TABLE Msg_ (id_ INTEGER PRIMARY KEY,type_ TEXT,"
                               "msgGuid_ TEXT UNIQUE ON CONFLICT IGNORE,body_ TEXT)"),
          Database::SchemaItem("Note_id_idx", "index", "CREATE INDEX Note_id_idx ON Note_ (id_)"),
          Database::SchemaItem("Msg_id_idx", "index", "CREATE INDEX Msg_id_idx ON Msg_ (id_)")));
  EXPECT_EQ(db.getSchema(), items);
}

TEST_F(DatabaseSchema, CreateRecordsEveryItemAndAReopenedFileNeedsNoUpgrade) {
  {
    TestDB db("sqlite3", Conn());
    db.create();
    const Records recorded = Recorded(db);
    const std::vector<Database::SchemaItem> items = db.getSchema();
    // Stops the test on a size mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(recorded.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(recorded[i], (Record{items[i].name, items[i].type, items[i].sql}));
    }
  }
  // The first object is destroyed by now, so the answer can only come from what was written to the
  // file.
  TestDB again("sqlite3", Conn());
  EXPECT_FALSE(again.needsUpgrade());
}

TEST_F(DatabaseSchema, CreateOnAnExistingSchemaFailsAtTheFirstStatement) {
  TestDB db("sqlite3", Conn());
  db.create();
  // A try block instead of EXPECT_THROW, because the message is checked too.
  try {
    db.create();
    ADD_FAILURE() << "no error";
  } catch (const SQLError& e) {
    // schema_ is the first item of getSchema(), so its name in the message shows that no later
    // statement was reached.
    EXPECT_STREQ(e.what(), "SQLError: table schema_ already exists");
  }
  EXPECT_EQ(Recorded(db).size(), 5u);  // rolled back: nothing recorded twice
}

TEST_F(DatabaseSchema, ChangedTableIsRebuiltKeepingSharedColumns) {
  {
    TestDB db("sqlite3", Conn());
    db.create();
    Note note(db);
    note.flag = false;
    note.count = 5;
    // One less than 2^32, so the value survives the rebuild only if it is carried in 64 bits.
    note.userid = 4294967295;
    note.text = "kept";
    note.update();
    // A row in the table that does not change; its count is checked after the upgrade.
    Msg msg(db);
    msg.msgGuid = "g";
    msg.update();
  }
  // Opens the same file with the newer schema, after the block above has closed the older object.
  TestDatabase2::TestDB db("sqlite3", Conn());
  ASSERT_TRUE(db.needsUpgrade());
  db.upgrade();
  EXPECT_FALSE(db.needsUpgrade());

  // SELECT * follows the column order of the table, so the comparison also shows that count_ is
  // gone and extra_ sits before text_.
  const Records rows = db.query("SELECT * FROM Note_");
  ASSERT_EQ(rows.size(), 1u);
  // id_, type_, flag_, userid_, extra_ (NULL), text_, when_
  EXPECT_EQ(rows[0], (Record{"1", "Note", "0", "4294967295", "", "kept", "0"}));
  // A NULL reads as an empty text in a Record, so the row above cannot tell the two apart; only
  // SQL can.
  EXPECT_EQ(db.query("SELECT count(*) FROM Note_ WHERE extra_ IS NULL")[0][0], "1");
  // The full list of names also shows that the rebuild leaves no helper table behind.
  EXPECT_THAT(testing::SchemaObjects(db),
              ElementsAre("Msg_", "Msg_id_idx", "Note_", "Note_id_idx", "schema_"));
  EXPECT_EQ(select<Msg>(db).count(), 1);
  // Index 1 is Note_, as schema_ takes index 0. The recorded statement must be the new one, not
  // the one the file was created with.
  EXPECT_EQ(db.query("SELECT sql_ FROM schema_ WHERE name_='Note_'")[0][0], db.getSchema()[1].sql);
}

TEST_F(DatabaseSchema, FileWithoutSchemaTableIsUpgradedIntoTheWholeSchema) {
  {
    TestDB db("sqlite3", Conn());  // created, then left empty (say the process ended here)
  }
  TestDB db("sqlite3", Conn());
  // The file already exists from the first opening, so it does not count as new although it holds
  // no table. The missing schema shows through needsUpgrade() instead.
  EXPECT_FALSE(db.isNewFile());
  ASSERT_TRUE(db.needsUpgrade());
  db.upgrade();
  EXPECT_FALSE(db.needsUpgrade());
  EXPECT_EQ(Recorded(db).size(), 5u);
}

TEST_F(DatabaseSchema, DropRemovesEveryTable) {
  TestDB db("sqlite3", Conn());
  db.create();
  db.drop();
  // schema_ is dropped along with the tables it describes, so no object at all remains.
  EXPECT_TRUE(testing::SchemaObjects(db).empty());
  db.drop();  // nothing left to drop: every item fails and is skipped
}

// Starts each test with three Msg_ rows, a, b and c, whose bodies are the guid plus an exclamation
// mark. They are inserted as plain SQL, without row objects, and get their ids in that order.
class DatabaseStatements : public ::testing::Test {
 protected:
  DatabaseStatements() : db_("sqlite3", testing::ConnectionText(dir_.File("q.db"))) {
    db_.create();
    for (const char* guid : {"a", "b", "c"}) {
      db_.execute("INSERT INTO Msg_ (msgGuid_,body_) VALUES (?,?)",
                  {guid, std::string(guid) + "!"});
    }
  }

  // Declared before db_, whose initializer needs the path. Members are destroyed in reverse order,
  // so the database closes before the directory object goes.
  testing::TempDir dir_;
  TestDB db_;
};

TEST_F(DatabaseStatements, DeleteByExpressionOrEverything) {
  // Row b matches by its guid and row c by its body, so both sides of the OR have to work for a
  // alone to remain.
  db_.delete_("Msg_", Msg::MsgGuid == "b" || Msg::Body == "c!");
  EXPECT_EQ(db_.query("SELECT msgGuid_ FROM Msg_"), (Records{{"a"}}));
  db_.delete_("Msg_");
  EXPECT_EQ(select<Msg>(db_).count(), 0);
  EXPECT_THROW(db_.delete_("Msg_; DROP TABLE Note_"), SQLError);
}

TEST_F(DatabaseStatements, QueryBindsValuesAndReadsNullAsEmpty) {
  db_.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"o'brien"});
  EXPECT_EQ(db_.query("SELECT msgGuid_, body_ FROM Msg_ WHERE msgGuid_=?", {"o'brien"}),
            (Records{{"o'brien", ""}}));
  // The missing body is still NULL in the table; the empty text above arises only on reading.
  EXPECT_EQ(db_.query("SELECT count(*) FROM Msg_ WHERE body_ IS NULL"), (Records{{"1"}}));
}

TEST_F(DatabaseStatements, SeveralStatementsRunWithoutParameters) {
  // One call runs both updates. Row c is touched by neither and keeps its body.
  db_.query(
      "update Msg_ set body_='x' where msgGuid_='a'; update Msg_ set body_='y' where "
      "msgGuid_='b';");
  EXPECT_EQ(db_.query("SELECT body_ FROM Msg_ ORDER BY id_"), (Records{{"x"}, {"y"}, {"c!"}}));
  // Values are accepted for a single statement only; with several, the call throws.
  EXPECT_THROW(db_.query("SELECT 1; SELECT ?", {1}), SQLError);
}

TEST_F(DatabaseStatements, ParameterCountMustMatch) {
  // One value too few here, one too many on the next line; both are errors.
  EXPECT_THROW(db_.query("SELECT * FROM Msg_ WHERE msgGuid_=?"), SQLError);
  EXPECT_THROW(db_.query("SELECT * FROM Msg_", {"x"}), SQLError);
  // SQLite refuses VACUUM while another statement is in progress, so success also shows that the
  // two failed queries left none running.
  EXPECT_EQ(db_.query("VACUUM"), Records{});  // cached statements are all reset
}

TEST_F(DatabaseStatements, FailedStatementInsideATransactionKeepsItOpen) {
  db_.begin();
  db_.execute("DELETE FROM Msg_ WHERE msgGuid_='a'");
  EXPECT_THROW(db_.execute("INSERT INTO Nowhere_ VALUES (1)"), SQLError);
  db_.rollback();
  // Row a is back, so the DELETE was undone. Had the failed INSERT committed the work before it,
  // two rows would remain.
  EXPECT_EQ(select<Msg>(db_).count(), 3);
}

}  // namespace
}  // namespace litesql
