// The row-object pattern: states, what each update() sends, and the faults it must not have.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "litesql/datasource.h"
#include "litesql/except.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"

namespace litesql {
namespace {

using TestDatabase::Msg;
using TestDatabase::Note;
using TestDatabase::TestDB;
using ::testing::HasSubstr;

// Each test gets a new database file with empty tables, so the first row stored in a table has id
// 1, which many expectations rely on.
class RowObject : public ::testing::Test {
 protected:
  RowObject() : db_("sqlite3", testing::ConnectionText(dir_.File("p.db"))) { db_.create(); }

  // Runs `fn` and returns the statements it sent, one per line.
  template <class Fn>
  std::string Sent(Fn fn) {
    testing::ScopedDebugOutput debug;
    // Switched on just around `fn`, so statements sent before it stay out of the text. `fn` must
    // not throw, or verbose and the capture would both stay on.
    db_.verbose = true;
    ::testing::internal::CaptureStderr();
    fn();
    db_.verbose = false;
    return ::testing::internal::GetCapturedStderr();
  }
  // Reads the row past the object layer, as text in column order: index 1 is type_, 3 is count_, 5
  // is text_. A missing row gives an empty record.
  Record Row(int id) {
    const Records rows = db_.query("SELECT * FROM Note_ WHERE id_=?", {id});
    return rows.empty() ? Record() : rows[0];
  }
  // Returns the object read back, not the one inserted: after its insert that one still has its id
  // marked, while a row read from the table starts with no marks.
  Note Stored() {
    Note note(db_);
    note.text = "t";
    note.update();
    return select<Note>(db_, Note::Id == note.id.value()).one();
  }

  // Declared before db_, so the folder is there when the constructor opens the file and outlives
  // the connection.
  testing::TempDir dir_;
  TestDB db_;
};

TEST_F(RowObject, NewObjectHoldsDefaultsAllMarked) {
  const Note note(db_);
  EXPECT_FALSE(note.isInDatabase());
  EXPECT_EQ(note.getOldKey(), 0);
  EXPECT_EQ(note.id.value(), 0);
  EXPECT_TRUE(note.flag.value());
  EXPECT_EQ(note.count.value(), 7);
  EXPECT_EQ(note.text.value(), "");
  EXPECT_TRUE(note.id.modified() && note.type.modified() && note.text.modified() &&
              note.when.modified());
}

TEST_F(RowObject, FirstStoreInsertsEveryColumnAndTakesTheRowId) {
  Note note(db_);
  // The largest unsigned 32-bit value, too big for a signed 32-bit integer, shows that the column
  // keeps the wider range.
  note.userid = 4294967295;
  const std::string sent = Sent([&] { note.update(); });
  EXPECT_EQ(sent,
            "INSERT INTO Note_ (id_,type_,flag_,count_,userid_,text_,when_) VALUES "
            "(?,?,?,?,?,?,?)\n");
  EXPECT_TRUE(note.isInDatabase());
  EXPECT_EQ(note.id.value(), 1);
  EXPECT_EQ(note.getOldKey(), 1);
  EXPECT_EQ(note.type.value(), "Note");
  EXPECT_EQ(Row(1), (Record{"1", "Note", "1", "7", "4294967295", "", "0"}));
  // An empty text went in as '', not NULL.
  EXPECT_EQ(db_.query("SELECT count(*) FROM Note_ WHERE text_ IS NULL")[0][0], "0");
  // Only id is marked now; the next update writes it alone.
  EXPECT_EQ(Sent([&] { note.update(); }), "UPDATE Note_ SET id_=? WHERE id_=?\n");
}

TEST_F(RowObject, ReadRowSendsOnlyAssignedColumnsAndKeepsTheMarks) {
  Note note = Stored();
  EXPECT_EQ(Sent([&] { note.update(); }), "");
  note.count = 9;
  EXPECT_EQ(Sent([&] { note.update(); }), "UPDATE Note_ SET count_=? WHERE id_=?\n");
  // update() does not clear the marks, so count_ goes out again though nothing was assigned in
  // between.
  EXPECT_EQ(Sent([&] { note.update(); }), "UPDATE Note_ SET count_=? WHERE id_=?\n");
  EXPECT_EQ(Row(note.id)[3], "9");
}

// The row is looked up by the old key 1 and given id 40, so nothing is left under 1 and the text
// moves along. Only then does the old key become 40.
TEST_F(RowObject, NewIdMovesTheRow) {
  Note note = Stored();
  note.id = 40;
  note.update();
  EXPECT_EQ(note.getOldKey(), 40);
  EXPECT_TRUE(Row(1).empty());
  EXPECT_EQ(Row(40)[5], "t");
}

TEST_F(RowObject, DeletedObjectIsInsertedAgainUnderItsId) {
  Note note = Stored();
  note.del();
  EXPECT_FALSE(note.isInDatabase());
  EXPECT_TRUE(Row(1).empty());
  EXPECT_EQ(note.text.value(), "t");
  note.del();  // nothing left to delete: no error
  note.update();
  // The object was read without marks and its text never assigned since. It still comes back,
  // because an insert sends every field, and the id of 1 is bound instead of NULL.
  EXPECT_EQ(Row(1)[5], "t");
}

TEST_F(RowObject, PresetIdIsKeptAndATakenOneFailsLeavingTheObjectNew) {
  Note first(db_);
  first.id = 42;
  first.update();
  EXPECT_EQ(Row(42)[1], "Note");
  Note second(db_);
  second.id = 42;
  second.text = "x";
  EXPECT_THROW(second.update(), SQLError);
  EXPECT_FALSE(second.isInDatabase());
  // create() clears the marks before its statement runs, so they are gone even though the insert
  // threw. The object still counts as new, so the next update() is a full INSERT and "x" arrives
  // under 43.
  EXPECT_FALSE(second.text.modified());
  second.id = 43;
  EXPECT_THAT(Sent([&] { second.update(); }), HasSubstr("INSERT INTO Note_"));
  EXPECT_EQ(Row(43)[5], "x");
}

// An insert skipped by UNIQUE ... ON CONFLICT IGNORE must not take the id of another row.
TEST_F(RowObject, IgnoredInsertLeavesTheObjectOutWithIdZero) {
  Msg first(db_);
  first.msgGuid = "dup";
  first.update();
  Note other(db_);
  other.update();  // the last inserted row id now names this row
  Msg second(db_);
  second.msgGuid = "dup";
  second.body = "lost";
  second.update();
  // The skipped insert changed no rows, so create() returns before it takes a key. Otherwise
  // `second` would take id 1 from the Note row, and its later edits would land on the row of
  // `first` in Msg_.
  EXPECT_FALSE(second.isInDatabase());
  EXPECT_EQ(second.id.value(), 0);
  EXPECT_EQ(second.getOldKey(), 0);
  EXPECT_EQ(select<Msg>(db_).count(), 1);
  EXPECT_EQ(select<Note>(db_).count(), 1);
}

TEST_F(RowObject, ResultRowFillsLeadingFieldsOnly) {
  // Three values fill id, type and flag. The count gets none, so it keeps its default of 7 and its
  // mark.
  const Note shorter(db_, Record{"5", "Note", "0"});
  EXPECT_TRUE(shorter.isInDatabase());
  EXPECT_EQ(shorter.getOldKey(), 5);
  EXPECT_FALSE(shorter.flag.value());
  EXPECT_FALSE(shorter.flag.modified());
  EXPECT_EQ(shorter.count.value(), 7);
  EXPECT_TRUE(shorter.count.modified());
  // Nine values for seven fields: when_ takes the seventh, "4", and the last two are dropped.
  const Note longer(db_, Record{"6", "Note", "1", "2", "3", "t", "4", "extra", "more"});
  EXPECT_EQ(longer.when.value(), DateTime(4));
  const Note empty(db_, Record{});
  EXPECT_EQ(empty.getOldKey(), 0);
  EXPECT_TRUE(empty.isInDatabase());
}

TEST_F(RowObject, CopiesCarryMarksAndState) {
  Note note = Stored();
  note.text = "changed";
  const Note copy(note);
  EXPECT_TRUE(copy.isInDatabase());
  EXPECT_TRUE(copy.text.modified());
  EXPECT_FALSE(copy.count.modified());
  // A new object has all its fields marked, so the clear mark on count below can only have come
  // from the assignment.
  Note assigned(db_);
  assigned = note;
  EXPECT_EQ(assigned.getOldKey(), note.getOldKey());
  EXPECT_FALSE(assigned.count.modified());
  // Compares addresses: the assigned field still refers to the static description of its class,
  // not to a copy.
  EXPECT_EQ(&assigned.text.fieldType(), &Note::Text);
  const std::unique_ptr<Note> heap = note.upcastCopy();
  EXPECT_EQ(heap->text.value(), "changed");
  EXPECT_TRUE(heap->typeIsCorrect());
}

TEST_F(RowObject, StaticsFollowTheNamingRules) {
  EXPECT_EQ(Note::type__, "Note");
  EXPECT_EQ(Note::table__, "Note_");
  EXPECT_EQ(Note::sequence__, "Note_seq");
  EXPECT_EQ(Note::Own::Id.fullName(), "Note_.id_");
  // The order counts as much as the names, since inserts and updates match fields to columns by
  // position.
  std::vector<FieldType> fields;
  Note::getFieldTypes(fields);
  std::vector<std::string> names;
  for (const FieldType& field : fields) names.push_back(field.name());
  EXPECT_EQ(names, (std::vector<std::string>{"id_", "type_", "flag_", "count_", "userid_", "text_",
                                             "when_"}));
  EXPECT_EQ(fields[4].type(), A_field_type_bigint);
  EXPECT_EQ(fields[6].table(), "Note_");
}

}  // namespace
}  // namespace litesql
