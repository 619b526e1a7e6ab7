// Selections: every operator of the conditions against the real database, orderings, limit and
// offset, counts and the first row.
#include "litesql/datasource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "litesql/except.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"

namespace litesql {
namespace {

using TestDatabase::Note;
using TestDatabase::TestDB;
using ::testing::ElementsAreArray;

// Holds five notes whose ids, counts and texts overlap just enough for each condition to pick a
// distinct, known set. Expected results are lists of ids.
class Selection : public ::testing::Test {
 protected:
  // Rows by id: text, count, userid. Stored out of id order, so that row-id order shows.
  Selection() : db_("sqlite3", testing::ConnectionText(dir_.File("d.db"))) {
    db_.create();
    Add(5, "b", 2, 4294967295);
    Add(3, "a", 2, 1);
    Add(9, "50%", 1, 1);
    Add(4, "o'brien", 3, -1);
    Add(7, "", 0, 0);
  }
  void Add(int id, const char* text, int count, int64_t userid) {
    Note note(db_);
    // The id is set by hand, so the row is stored under it and not under the next free one.
    note.id = id;
    note.text = text;
    note.count = count;
    note.userid = userid;
    note.update();
  }
  static std::vector<int> Ids(const std::vector<Note>& rows) {
    std::vector<int> ids;
    for (const Note& row : rows) ids.push_back(row.id);
    return ids;
  }

  // Must come before db_, which opens a file inside it and has to be closed first.
  testing::TempDir dir_;
  TestDB db_;
};

TEST_F(Selection, ConditionsSelectTheirRowsInRowIdOrder) {
  struct Case {
    const char* name;
    Expr expr;
    std::vector<int> ids;
  };
  // In "%0/%%" the slash makes the next % literal, so the pattern means anything, a 0, a percent
  // sign, anything, and finds "50%". Unescaped, "5_%" takes _ as any one character and finds the
  // same row. The raw condition wants a text longer than 1 and a count below 3, which leaves row
  // 9. The widened id must not turn into -1, or row 4 would match instead of row 5.
  const Case cases[] = {
      {"always true", Expr(), {3, 4, 5, 7, 9}},
      {"==", Note::Count == 2, {3, 5}},
      {"!=", Note::Count != 2, {4, 7, 9}},
      {"<", Note::Count < 2, {7, 9}},
      {"<=", Note::Count <= 2, {3, 5, 7, 9}},
      {">", Note::Count > 2, {4}},
      {">=", Note::Count >= 2, {3, 4, 5}},
      {"unsigned id widened", Note::Userid == uint32_t{4294967295}, {5}},
      {"quote is a value", Note::Text == "o'brien", {4}},
      {"empty text", Note::Text == "", {7}},
      {"and", Note::Count == 2 && Note::Text == "a", {3}},
      {"or", Note::Count == 3 || Note::Text == "a", {3, 4}},
      {"and with true", Expr() && Note::Text == "b", {5}},
      {"or with true", Expr() || Note::Text == "b", {3, 4, 5, 7, 9}},
      {"not", !(Note::Count == 2), {4, 7, 9}},
      {"like", Like(Note::Text, "%b%"), {4, 5}},
      {"like escaped", Like(Note::Text, "%0/%%", "/"), {9}},
      {"like unescaped", Like(Note::Text, "5_%"), {9}},
      {"raw with values", RawExpr("length(text_) > ? AND count_ < ?", {1, 3}), {9}},
      {"raw and", RawExpr("id_ > 4") && Note::Count == 2, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No ordering is given, so the ids must come in ascending order; the matcher checks the
    // sequence too.
    EXPECT_THAT(Ids(select<Note>(db_, c.expr).all()), ElementsAreArray(c.ids));
    // The count goes through a separate statement and has to agree with the rows for every
    // condition.
    EXPECT_EQ(select<Note>(db_, c.expr).count(), static_cast<int>(c.ids.size()));
  }
}

TEST_F(Selection, OrderingByColumnsInEitherDirection) {
  // A second orderBy adds a key and does not replace the first. Count descending gives 4, then the
  // tie of 3 and 5, then 9 and 7; the texts "a" and "b" put 3 before 5.
  EXPECT_THAT(Ids(select<Note>(db_).orderBy(Note::Count, false).orderBy(Note::Text).all()),
              ElementsAreArray({4, 3, 5, 9, 7}));
  // The same tie at count 2 is now broken by descending id, so 5 comes before 3.
  EXPECT_THAT(Ids(select<Note>(db_).orderBy(Note::Count).orderBy(Note::Id, false).all()),
              ElementsAreArray({7, 9, 5, 3, 4}));
}

TEST_F(Selection, LimitAndOffset) {
  auto page = [&](int limit, int offset) {
    return Ids(select<Note>(db_).orderBy(Note::Id).limit(limit).offset(offset).all());
  };
  EXPECT_THAT(page(2, 0), ElementsAreArray({3, 4}));
  EXPECT_THAT(page(2, 2), ElementsAreArray({5, 7}));
  // Five rows with four skipped leave a short last page.
  EXPECT_THAT(page(2, 4), ElementsAreArray({9}));
  EXPECT_THAT(page(0, 3), ElementsAreArray({7, 9}));  // an offset alone still skips
  EXPECT_THAT(page(0, 0), ElementsAreArray({3, 4, 5, 7, 9}));
  EXPECT_EQ(select<Note>(db_).limit(2).offset(1).count(), 5);  // counts ignore paging
}

TEST_F(Selection, OneIsTheFirstRowOrNotFound) {
  // Rows 3 and 5 match; the descending order makes 5 the first.
  EXPECT_EQ(select<Note>(db_, Note::Count == 2).orderBy(Note::Id, false).one().id.value(), 5);
  // one() respects an offset: 3 is skipped and 4 is returned.
  EXPECT_EQ(select<Note>(db_).offset(1).one().id.value(), 4);
  EXPECT_THROW(select<Note>(db_, Note::Count == 99).one(), NotFound);
}

TEST_F(Selection, RowsArriveStoredAndUnmarked) {
  const Note row = select<Note>(db_, Note::Id == 4).one();
  EXPECT_TRUE(row.isInDatabase());
  // The old key is the id under which the row is stored.
  EXPECT_EQ(row.getOldKey(), 4);
  EXPECT_EQ(row.type.value(), "Note");
  // Filling a field from the database does not count as a change.
  EXPECT_FALSE(row.text.modified());
  // A negative id stays negative and does not come back as 4294967295.
  EXPECT_EQ(row.userid.value(), -1);
}

}  // namespace
}  // namespace litesql
