// MsgDB.db: the schema items and schema_ rows character for character, create/reopen, the upgrade
// of a ChatMsg_ without its unique mark, the msgGuid rules, the type codes of the columns and the
// values that only this file's types give (numbers kept as texts, the datetime of UserLog_).
#include "schema/msg_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "litesql/datasource.h"
#include "litesql/testing/test_support.h"
#include "stowbase/testing/schema_test_support.h"

namespace MsgDatabase {
namespace {

using litesql::Records;
using litesql::select;
using ::testing::ElementsAre;
namespace testing = litesql::testing;

// Each entry is name, type and CREATE text, in the order getSchema() returns them: schema_ first,
// then the tables, then their indexes. The upgrade test picks ChatMsg_ as kItems[2], so an item
// put in before it shifts that index.
const schema_testing::Item kItems[] = {
    {"schema_", "table", "CREATE TABLE schema_ (name_ TEXT, type_ TEXT, sql_ TEXT)"},
    {"UserLog_", "table",
     "CREATE TABLE UserLog_ (id_ INTEGER PRIMARY KEY,type_ TEXT,userID_ BIGINT,logTime_ "
     "INTEGER,logType_ INTEGER,logFileData_ TEXT)"},
    {"ChatMsg_", "table",
     "CREATE TABLE ChatMsg_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgid_ TEXT,msgType_ "
     "INTEGER,handleType_ INTEGER,chattime_ TEXT,fileid_ TEXT,filesize_ TEXT,filepath_ "
     "TEXT,msgGuid_ TEXT UNIQUE ON CONFLICT IGNORE,touid_ TEXT,fromuid_ TEXT,timeclient_ "
     "INTEGER,clienttime_ TEXT,fontface_ TEXT,fontcolor_ TEXT,fontflag_ INTEGER,fontsize_ "
     "INTEGER,msg_ TEXT,piccount_ INTEGER,picpathname_ TEXT,isExe_ INTEGER,isread_ INTEGER)"},
    {"ChatImage_", "table",
     "CREATE TABLE ChatImage_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgGuid_ TEXT,fromuid_ "
     "BIGINT,touid_ BIGINT,image_ TEXT)"},
    {"Bulletin_", "table",
     "CREATE TABLE Bulletin_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgid_ TEXT,msgGuid_ TEXT UNIQUE "
     "ON CONFLICT IGNORE,groupid_ TEXT,fromuid_ TEXT,touid_ TEXT,bulletinType_ INTEGER,answerType_ "
     "INTEGER,bulletinTime_ INTEGER,timebulletin_ TEXT,msg_ TEXT,addmsg_ TEXT,username_ "
     "TEXT,groupname_ TEXT,handleType_ INTEGER,isread_ INTEGER)"},
    {"UserLog_id_idx", "index", "CREATE INDEX UserLog_id_idx ON UserLog_ (id_)"},
    {"ChatMsg_id_idx", "index", "CREATE INDEX ChatMsg_id_idx ON ChatMsg_ (id_)"},
    {"ChatImage_id_idx", "index", "CREATE INDEX ChatImage_id_idx ON ChatImage_ (id_)"},
    {"Bulletin_id_idx", "index", "CREATE INDEX Bulletin_id_idx ON Bulletin_ (id_)"},
};

// GoogleTest builds a new fixture for each test, so each works on a MsgDB.db in a directory of its
// own and finds no rows from another test.
class MsgDb : public ::testing::Test {
 protected:
  std::string Conn() const { return testing::ConnectionText(dir_.File("MsgDB.db")); }
  // The constructor only opens the file, so create() has to run before a test can store rows.
  std::unique_ptr<MsgDB> Created() {
    auto db = std::make_unique<MsgDB>("sqlite3", Conn());
    db->create();
    return db;
  }

  // As a fixture member it outlives the test body, so databases held in a test's local variables
  // are closed before the directory object is destroyed.
  testing::TempDir dir_;
};

TEST_F(MsgDb, SchemaIsTheNineItemsCharacterForCharacter) {
  // No create() is needed here: the items are composed from the row classes and not read from the
  // file.
  const MsgDB db("sqlite3", Conn());
  schema_testing::ExpectSchema(db, kItems);
}

TEST_F(MsgDb, NewFileRecordsEveryItemAndReopensWithoutUpgrade) {
  schema_testing::ExpectCreatedAndReopened<MsgDB>(Conn(), kItems);
}

TEST_F(MsgDb, ChatMsgWithoutUniqueMarkIsRebuiltKeepingItsValues) {
  {
    // The inner block destroys this database object, and with it the connection, before the same
    // file is opened again for the upgrade.
    const auto db = Created();
    // This form differs from kItems[2] only in msgGuid_, which lacks UNIQUE ON CONFLICT IGNORE.
    schema_testing::MakeOlderTable(
        *db, "ChatMsg_",
        "CREATE TABLE ChatMsg_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgid_ TEXT,msgType_ "
        "INTEGER,handleType_ INTEGER,chattime_ TEXT,fileid_ TEXT,filesize_ TEXT,filepath_ "
        "TEXT,msgGuid_ TEXT,touid_ TEXT,fromuid_ TEXT,timeclient_ INTEGER,clienttime_ "
        "TEXT,fontface_ TEXT,fontcolor_ TEXT,fontflag_ INTEGER,fontsize_ INTEGER,msg_ "
        "TEXT,piccount_ INTEGER,picpathname_ TEXT,isExe_ INTEGER,isread_ INTEGER)");
    // One text has non-ASCII characters, the other a quote and a percent sign, so both storing and
    // rebuilding must carry them unchanged. As part of msgGuid they also make the two guids
    // differ; equal ones would lose a row once the unique mark is back.
    for (const char* text : {"你好", "it's 100%"}) {
      ChatMsg message(*db);
      message.msgGuid = std::string("guid-") + text;
      message.fromuid = "4294967295";
      message.timeclient = 1700000000;
      message.msg = text;
      message.update();
    }
  }
  const auto db = schema_testing::ReopenAndUpgrade<MsgDB>(Conn(), kItems[2]);
  // The query gives every value as text, so the ids and the time are compared as strings. Ids 1
  // and 2 must survive the rebuild along with the contents.
  EXPECT_EQ(db->query("SELECT id_,type_,msgGuid_,fromuid_,timeclient_,msg_ FROM ChatMsg_"),
            (Records{{"1", "ChatMsg", "guid-你好", "4294967295", "1700000000", "你好"},
                     {"2", "ChatMsg", "guid-it's 100%", "4294967295", "1700000000", "it's 100%"}}));
  // The rebuilt table carries the unique mark again.
  ChatMsg repeat(*db);
  repeat.msgGuid = "guid-你好";
  repeat.update();
  // The skipped insert raises no error; a caller learns of it only by asking the object. The count
  // of 2 below confirms that no third row was added.
  EXPECT_FALSE(repeat.isInDatabase());
  EXPECT_EQ(select<ChatMsg>(*db).count(), 2);
}

TEST_F(MsgDb, RepeatedGuidIsSkippedExceptAmongChatImages) {
  const auto db = Created();
  schema_testing::ExpectRepeatedGuidIsSkipped<ChatMsg>(*db);
  schema_testing::ExpectRepeatedGuidIsSkipped<Bulletin>(*db);
  schema_testing::ExpectRepeatedGuidIsKept<ChatImage>(*db);
}

TEST_F(MsgDb, ColumnTypesOfTheFlagsTheBigintsAndTheDatetime) {
  using schema_testing::ColumnsOfType;
  // Gathers the columns of one type over all four row classes. ElementsAre also checks order,
  // which follows the class list here and then each column list.
  const auto ofType = [](litesql::AT_field_type type) {
    return ColumnsOfType<UserLog, ChatMsg, ChatImage, Bulletin>(type);
  };
  // Flags are declared INTEGER in the CREATE texts, just like plain integers, so kItems cannot
  // tell them apart; only the type code does. The same holds for the datetime column below.
  EXPECT_THAT(ofType(litesql::A_field_type_boolean),
              ElementsAre("ChatMsg_.isExe_", "ChatMsg_.isread_", "Bulletin_.isread_"));
  // The user ids of ChatMsg_ and Bulletin_ are absent because they are string columns.
  EXPECT_THAT(ofType(litesql::A_field_type_bigint),
              ElementsAre("UserLog_.userID_", "ChatImage_.fromuid_", "ChatImage_.touid_"));
  EXPECT_THAT(ofType(litesql::A_field_type_datetime), ElementsAre("UserLog_.logTime_"));
}

TEST_F(MsgDb, NumbersInTextColumnsAreKeptAsWritten) {
  const auto db = Created();
  ChatMsg message(*db);
  // The leading zeros show that the value is never turned into a number on the way: as a number it
  // would come back as 123.
  message.msgid = "00123";
  message.fromuid = "4294967297";
  message.fontcolor = "16711680";
  message.update();
  const ChatMsg read = select<ChatMsg>(*db).one();
  EXPECT_EQ(read.msgid.value(), "00123");
  EXPECT_EQ(read.fromuid.value(), "4294967297");
  // The condition has to compare as text too, since the stored value is 00123 and not 123.
  EXPECT_EQ(select<ChatMsg>(*db, ChatMsg::Msgid == "00123").count(), 1);

  // The same texts in this file's number columns read by the 32-bit and 64-bit rules.
  db->execute("UPDATE ChatMsg_ SET timeclient_='4294967297',isread_='2',isExe_='-1'");
  // 4294967297 is 2^32 + 1 and 4294967295 is 2^32 - 1, so neither fits a signed 32-bit integer.
  db->execute(
      "INSERT INTO ChatImage_ (type_,msgGuid_,fromuid_,touid_) VALUES "
      "('ChatImage','g','4294967297','4294967295')");
  // Selected anew because the object read above was filled before the UPDATE.
  const ChatMsg numbers = select<ChatMsg>(*db).one();
  // Too large a number stops at the 32-bit maximum: 4294967297 reads as 2147483647, where cutting
  // off the high bits would give 1.
  EXPECT_EQ(numbers.timeclient.value(), std::numeric_limits<int32_t>::max());
  // Flags holding 2 and -1 both read as true, so a flag need not be stored as exactly 1.
  EXPECT_TRUE(numbers.isread.value() && numbers.isExe.value());
  const ChatImage image = select<ChatImage>(*db).one();
  // The bigint columns keep the full values; cut to signed 32 bits they would be 1 and -1.
  EXPECT_EQ(image.fromuid.value(), 4294967297);
  EXPECT_EQ(image.touid.value(), 4294967295);
}

TEST_F(MsgDb, UserLogTimeIsStoredAsSecondsAndReadBack) {
  const auto db = Created();
  UserLog log(*db);
  log.userID = int64_t{4294967295};
  log.logTime = litesql::DateTime(1700000000);
  log.logFileData = "login";
  log.update();
  // logType was not set, so its 0 is the new-row value from the column list.
  EXPECT_EQ(db->query("SELECT type_,userID_,logTime_,logType_ FROM UserLog_"),
            (Records{{"UserLog", "4294967295", "1700000000", "0"}}));
  const UserLog read = select<UserLog>(*db).one();
  EXPECT_EQ(read.logTime.value(), litesql::DateTime(1700000000));
  // This row is never stored: its time comes from the column list's 0, which gives a DateTime of 0
  // seconds.
  const UserLog fresh(*db);
  EXPECT_EQ(fresh.logTime.value(), litesql::DateTime(0));
}

}  // namespace
}  // namespace MsgDatabase
