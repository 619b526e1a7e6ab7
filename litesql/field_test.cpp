// The text conversions of field values: written forms, the C-library read rules, and the same rules
// applied to every storage class a column may hold.
#include "litesql/field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "litesql/datasource.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"

namespace litesql {
namespace {

using TestDatabase::Note;
using TestDatabase::TestDB;

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

TEST(FieldConversion, WrittenForms) {
  EXPECT_EQ(convert::ToText(true), "1");
  EXPECT_EQ(convert::ToText(false), "0");
  EXPECT_EQ(convert::ToText(int32_t{-5}), "-5");
  EXPECT_EQ(convert::ToText(int32_t{1234567}), "1234567");  // no grouping
  EXPECT_EQ(convert::ToText(int64_t{4294967295}), "4294967295");
  EXPECT_EQ(convert::ToText(std::string("a'b")), "a'b");
  EXPECT_EQ(convert::ToText(DateTime(86400)), "86400");
}

// One text and what each of the three numeric readers must make of it.
struct ReadCase {
  const char* text;
  bool boolean;
  int32_t integer;
  int64_t bigint;
};

// Reading stops at the first character that is no digit, so "1.5" gives 1 and "0x10" gives 0.
// Numbers out of range end at the nearest limit of each type: 4294967295 is clamped for 32 bits
// but exact for 64. The last four rows sit on the 64-bit limits and beyond them.
const ReadCase kReadCases[] = {
    {"0", false, 0, 0},
    {"1", true, 1, 1},
    {"2", true, 2, 2},
    {"-1", true, -1, -1},
    {"", false, 0, 0},
    {"abc", false, 0, 0},
    {"12abc", true, 12, 12},
    {"  7", true, 7, 7},
    {"+3", true, 3, 3},
    {"1.5", true, 1, 1},
    {"0x10", false, 0, 0},
    {"4294967295", true, kMax32, 4294967295},
    {"-99999999999", true, kMin32, -99999999999},
    {"9223372036854775807", true, kMax32, kMax64},
    {"99999999999999999999", true, kMax32, kMax64},
    {"-9223372036854775808", true, kMin32, kMin64},
    {"-99999999999999999999", true, kMin32, kMin64},
};

TEST(FieldConversion, ReadRulesOfEachType) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(convert::ToBoolean(c.text), c.boolean);
    EXPECT_EQ(convert::ToInteger(c.text), c.integer);
    EXPECT_EQ(convert::ToBigint(c.text), c.bigint);
  }
}

// A column may hold an integer, a text that is no number, a real or NULL whatever its declared
// type; a row object reads each as its text would read.
TEST(FieldConversion, ColumnsOfEveryStorageClassReadAsTheirText) {
  // Declared before the database so that it outlives it.
  testing::TempDir dir;
  TestDB db("sqlite3", testing::ConnectionText(dir.File("t.db")));
  db.create();
  // A single stored value and what each of four differently typed fields must read from it.
  struct ColumnCase {
    Value stored;
    bool flag;
    int32_t count;
    int64_t userid;
    std::string text;
  };
  // SQLite converts a text in an integer column only if all of it is a number, so "12abc" and
  // "abc" stay texts there. In the text column the integers become texts instead. Value() stores
  // NULL, which reads like an empty text.
  const ColumnCase cases[] = {
      {Value(2), true, 2, 2, "2"},
      {Value(-1), true, -1, -1, "-1"},
      {Value("12abc"), true, 12, 12, "12abc"},
      {Value("abc"), false, 0, 0, "abc"},
      {Value(""), false, 0, 0, ""},
      {Value(), false, 0, 0, ""},
      {Value(int64_t{4294967295}), true, kMax32, 4294967295, "4294967295"},
      {Value(kMin64), true, kMin32, kMin64, "-9223372036854775808"},
  };
  for (const ColumnCase& c : cases) {
    // Binds the same value to all four columns. The ids are left to SQLite and rise with each
    // insert, which is why rows[i] below belongs to cases[i].
    db.execute("INSERT INTO Note_ (flag_,count_,userid_,text_) VALUES (?,?,?,?)",
               {c.stored, c.stored, c.stored, c.stored});
  }
  // 1.5 cannot become an integer without loss, so these columns hold a real.
  db.execute("INSERT INTO Note_ (flag_,count_,userid_,text_) VALUES (1.5,1.5,1.5,'x')");

  const std::vector<Note> rows = select<Note>(db).all();
  // The extra row is the one with the reals, which comes last.
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].flag.value(), cases[i].flag);
    EXPECT_EQ(rows[i].count.value(), cases[i].count);
    EXPECT_EQ(rows[i].userid.value(), cases[i].userid);
    EXPECT_EQ(rows[i].text.value(), cases[i].text);
    // Reading 2 into a flag alters its form but must not mark the field as changed.
    EXPECT_FALSE(rows[i].flag.modified());
  }
  // The reals read like the text "1.5": the flag is true and both integers are 1.
  EXPECT_TRUE(rows.back().flag.value());
  EXPECT_EQ(rows.back().count.value(), 1);
  EXPECT_EQ(rows.back().userid.value(), 1);

  // A flag read from 2 is written back in its own form, 1.
  Note first = rows.front();
  // Looks like a no-op, but assigning marks the field as changed, and only so does update() have a
  // flag to write.
  first.flag = first.flag.value();
  first.update();
  EXPECT_EQ(db.query("SELECT flag_ FROM Note_ WHERE id_=?", {first.id.value()}), (Records{{"1"}}));

  // The same rows through the constructor from result texts.
  const Records texts =
      db.query("SELECT id_,type_,flag_,count_,userid_,text_ FROM Note_ ORDER BY id_");
  // Covers the bound cases only; the row of reals is not compared here.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Note fromText(db, texts[i]);
    EXPECT_EQ(fromText.flag.value(), cases[i].flag);
    EXPECT_EQ(fromText.count.value(), cases[i].count);
    EXPECT_EQ(fromText.userid.value(), cases[i].userid);
    EXPECT_EQ(fromText.text.value(), cases[i].text);
  }
}

TEST(Field, AssigningMarksChangedAndKeepsTheDescriptor) {
  testing::TempDir dir;
  TestDB db("sqlite3", testing::ConnectionText(dir.File("t.db")));
  Note a(db);
  Note b(db);
  // Clears the mark first, so that the one seen below can only come from the assignment.
  a.text.setModified(false);
  a.text = b.text;
  EXPECT_TRUE(a.text.modified());
  // Compared by address: the field refers to the shared Note::Text, not to a copy of it.
  EXPECT_EQ(&a.text.fieldType(), &Note::Text);
  a.flag.setModified(false);
  // An int is accepted for a boolean field and converted, so 0 reads back as false.
  a.flag = 0;
  EXPECT_FALSE(a.flag.value());
  EXPECT_TRUE(a.flag.modified());
}

}  // namespace
}  // namespace litesql
