// user.db: the schema items and schema_ rows character for character, create/reopen, the upgrade
// of an older EmotionShow_, the type codes of the columns and the values of a new contact row.
#include "schema/user_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "litesql/datasource.h"
#include "litesql/testing/test_support.h"
#include "stowbase/testing/schema_test_support.h"

namespace UserDatabase {
namespace {

using litesql::Record;
using litesql::Records;
using litesql::select;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace testing = litesql::testing;

// Written out by hand, so any change to a column's name, place or SQL type shows as a difference.
// The upgrade test picks EmotionShow_ by its position, 4, which moves if a table is inserted
// before it.
const schema_testing::Item kItems[] = {
    {"schema_", "table", "CREATE TABLE schema_ (name_ TEXT, type_ TEXT, sql_ TEXT)"},
    {"UserInfo_", "table",
     "CREATE TABLE UserInfo_ (id_ INTEGER PRIMARY KEY,type_ TEXT,userID_ BIGINT,domain_ "
     "TEXT,domainUserID_ TEXT,domainUsername_ TEXT,domainEmail_ TEXT,nickName_ TEXT,userName_ "
     "TEXT,remark_ TEXT,showname_ TEXT,theme_ TEXT,status_ INTEGER,groupID_ INTEGER,lastChatTime_ "
     "INTEGER,imagefileid_ TEXT,imagemd5_ TEXT,image_ TEXT,sysimage_ INTEGER,depart_ "
     "TEXT,departid_ INTEGER,idcard_ TEXT,activeflag_ INTEGER,telephone_ TEXT,isrecent_ "
     "INTEGER,isDeleted_ INTEGER)"},
    {"GroupInfo_", "table",
     "CREATE TABLE GroupInfo_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupID_ INTEGER,groupName_ "
     "TEXT)"},
    {"Headimage_", "table",
     "CREATE TABLE Headimage_ (id_ INTEGER PRIMARY KEY,type_ TEXT,headid_ INTEGER,headMD5_ "
     "TEXT,headName_ TEXT)"},
    {"EmotionShow_", "table",
     "CREATE TABLE EmotionShow_ (id_ INTEGER PRIMARY KEY,type_ TEXT,emotionID_ "
     "INTEGER,emotionType_ INTEGER,emotionMD5_ TEXT,emotionName_ TEXT,emotionMeaning_ "
     "TEXT,emotionShortcuts_ TEXT,emotionUse_ INTEGER)"},
    {"GBLastTime_", "table",
     "CREATE TABLE GBLastTime_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupID_ INTEGER,lastChatTime_ "
     "INTEGER)"},
    {"UserInfo_id_idx", "index", "CREATE INDEX UserInfo_id_idx ON UserInfo_ (id_)"},
    {"GroupInfo_id_idx", "index", "CREATE INDEX GroupInfo_id_idx ON GroupInfo_ (id_)"},
    {"Headimage_id_idx", "index", "CREATE INDEX Headimage_id_idx ON Headimage_ (id_)"},
    {"EmotionShow_id_idx", "index", "CREATE INDEX EmotionShow_id_idx ON EmotionShow_ (id_)"},
    {"GBLastTime_id_idx", "index", "CREATE INDEX GBLastTime_id_idx ON GBLastTime_ (id_)"},
};

// Each test gets its own fixture object and so starts without a database file of its own making.
class UserDb : public ::testing::Test {
 protected:
  std::string Conn() const { return testing::ConnectionText(dir_.File("user.db")); }
  // Returns an open database whose tables exist; destroying the pointer ends the connection.
  std::unique_ptr<UserDB> Created() {
    auto db = std::make_unique<UserDB>("sqlite3", Conn());
    db->create();
    return db;
  }

  testing::TempDir dir_;
};

TEST_F(UserDb, SchemaIsTheElevenItemsCharacterForCharacter) {
  const UserDB db("sqlite3", Conn());
  schema_testing::ExpectSchema(db, kItems);
}

TEST_F(UserDb, NewFileRecordsEveryItemAndReopensWithoutUpgrade) {
  schema_testing::ExpectCreatedAndReopened<UserDB>(Conn(), kItems);
}

// The missing column belongs in the middle of the table, not at its end. A copy by position would
// put the MD5 text into emotionType_, so this shows that the values are carried over by column
// name.
TEST_F(UserDb, EmotionShowWithoutEmotionTypeIsRebuiltKeepingItsValues) {
  {
    // Destroyed at the end of the block, before the file is opened for the upgrade.
    const auto db = Created();
    schema_testing::MakeOlderTable(
        *db, "EmotionShow_",
        "CREATE TABLE EmotionShow_ (id_ INTEGER PRIMARY KEY,type_ TEXT,emotionID_ "
        "INTEGER,emotionMD5_ TEXT,emotionName_ TEXT,emotionMeaning_ TEXT,emotionShortcuts_ "
        "TEXT,emotionUse_ INTEGER)");
    // The columns are named and emotionType_ is left out, as the older table does not have it. The
    // Chinese text checks that characters outside ASCII survive the rebuild.
    db->execute(
        "INSERT INTO EmotionShow_ (type_,emotionID_,emotionMD5_,emotionName_,"
        "emotionMeaning_,emotionShortcuts_,emotionUse_) VALUES "
        "('EmotionShow',7,'0cc175b9c0f1b6a831c399e269772661','7.gif','微笑',':)',0)");
    UserInfo contact(*db);
    // Larger than 2147483647, the highest 32-bit signed value, so a narrowing anywhere on the way
    // to the file and back would change it.
    contact.userID = int64_t{3000000000};
    contact.showname = "Li Lei";
    contact.update();
  }
  // Item 4 is EmotionShow_, counting schema_ as 0.
  const auto db = schema_testing::ReopenAndUpgrade<UserDB>(Conn(), kItems[4]);
  // The fourth field is the result of IS NULL: "1" says that the old row got NULL in the new
  // column.
  EXPECT_EQ(db->query("SELECT id_,type_,emotionID_,emotionType_ IS NULL,emotionMD5_,emotionName_,"
                      "emotionMeaning_,emotionShortcuts_,emotionUse_ FROM EmotionShow_"),
            (Records{{"1", "EmotionShow", "7", "1", "0cc175b9c0f1b6a831c399e269772661", "7.gif",
                      "微笑", ":)", "0"}}));
  const EmotionShow emotion = select<EmotionShow>(*db).one();
  // The class reads that NULL as 0.
  EXPECT_EQ(emotion.emotionType.value(), 0);
  EXPECT_EQ(emotion.emotionMeaning.value(), "微笑");
  const UserInfo contact = select<UserInfo>(*db).one();
  // The contact sits in a table that needed no upgrade and must be unchanged.
  EXPECT_EQ(contact.userID.value(), 3000000000);
  EXPECT_EQ(contact.showname.value(), "Li Lei");
}

// The CREATE text shows flags as INTEGER, so only the type codes tell them from numbers. For
// userID the code has to agree with the BIGINT in the statement.
TEST_F(UserDb, ColumnTypesAreTheFourFlagsAndOneBigint) {
  using schema_testing::ColumnsOfType;
  const auto ofType = [](litesql::AT_field_type type) {
    return ColumnsOfType<UserInfo, GroupInfo, Headimage, EmotionShow, GBLastTime>(type);
  };
  EXPECT_THAT(ofType(litesql::A_field_type_boolean),
              ElementsAre("UserInfo_.activeflag_", "UserInfo_.isrecent_", "UserInfo_.isDeleted_",
                          "EmotionShow_.emotionUse_"));
  EXPECT_THAT(ofType(litesql::A_field_type_bigint), ElementsAre("UserInfo_.userID_"));
  EXPECT_THAT(ofType(litesql::A_field_type_datetime), IsEmpty());
}

TEST_F(UserDb, NewContactIsStoredWithZerosEmptyTextsAndItsTypeName) {
  const auto db = Created();
  UserInfo contact(*db);
  contact.update();
  // One field for each of the 24 columns plus id_ and type_. All start as empty text, and the
  // number columns are then set to "0".
  Record expected(26, "");
  expected[0] = "1";
  expected[1] = "UserInfo";
  // g++ 12 at -O3 warns on assigning a short literal to a string: a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
  for (const size_t number : {2, 12, 13, 14, 18, 20, 22, 24, 25}) expected[number] = "0";
#pragma GCC diagnostic pop
  // Fields 2, 12, 13, 14, 18 and 20 are the integers from userID to departid; 22, 24 and 25 are
  // the flags, where "0" is false.
  EXPECT_EQ(db->query("SELECT * FROM UserInfo_"), (Records{expected}));
  // update() also puts the id assigned by the insert into the object.
  EXPECT_EQ(contact.id.value(), 1);
}

}  // namespace
}  // namespace UserDatabase
