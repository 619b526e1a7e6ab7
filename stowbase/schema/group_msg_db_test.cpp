// groupmsg.db: the schema items and schema_ rows character for character, create/reopen, the
// upgrade of an older GroupMessage_, the msgGuid rules, and the numbers that this file keeps as
// texts.
#include "schema/group_msg_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "litesql/datasource.h"
#include "litesql/testing/test_support.h"
#include "stowbase/testing/schema_test_support.h"

namespace GroupMsgDatabase {
namespace {

using litesql::Record;
using litesql::Records;
using litesql::select;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace testing = litesql::testing;

// Compared by position: 0 is schema_, 1 and 2 are the tables, 3 and 4 their id indexes. The
// upgrade test refers to GroupMessage_ as kItems[1].
const schema_testing::Item kItems[] = {
    {"schema_", "table", "CREATE TABLE schema_ (name_ TEXT, type_ TEXT, sql_ TEXT)"},
    {"GroupMessage_", "table",
     "CREATE TABLE GroupMessage_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupID_ TEXT,sendUserID_ "
     "TEXT,msgid_ TEXT,msgType_ INTEGER,msgGuid_ TEXT UNIQUE ON CONFLICT IGNORE,timeclient_ "
     "BIGINT,clienttime_ TEXT,fontface_ TEXT,fontcolor_ TEXT,fontflag_ INTEGER,fontsize_ TEXT,msg_ "
     "TEXT,piccount_ INTEGER,picpathname_ TEXT,isread_ INTEGER)"},
    {"GroupChatImage_", "table",
     "CREATE TABLE GroupChatImage_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgGuid_ TEXT,groupid_ "
     "BIGINT,fromuid_ BIGINT,image_ TEXT)"},
    {"GroupMessage_id_idx", "index", "CREATE INDEX GroupMessage_id_idx ON GroupMessage_ (id_)"},
    {"GroupChatImage_id_idx", "index",
     "CREATE INDEX GroupChatImage_id_idx ON GroupChatImage_ (id_)"},
};

class GroupMsgDb : public ::testing::Test {
 protected:
  std::string Conn() const { return testing::ConnectionText(dir_.File("groupmsg.db")); }
  // Opens the file and writes the schema. The caller owns the connection; the upgrade test ends
  // its block before opening the file again.
  std::unique_ptr<GroupMsg> Created() {
    auto db = std::make_unique<GroupMsg>("sqlite3", Conn());
    db->create();
    return db;
  }

  // A member, so that Conn() gives the same file for the whole test.
  testing::TempDir dir_;
};

TEST_F(GroupMsgDb, SchemaIsTheFiveItemsCharacterForCharacter) {
  // create() is not needed, because the schema is composed from the row classes.
  const GroupMsg db("sqlite3", Conn());
  schema_testing::ExpectSchema(db, kItems);
}

TEST_F(GroupMsgDb, NewFileRecordsEveryItemAndReopensWithoutUpgrade) {
  schema_testing::ExpectCreatedAndReopened<GroupMsg>(Conn(), kItems);
}

TEST_F(GroupMsgDb, GroupMessageWithoutIsreadIsRebuiltKeepingItsValues) {
  {
    const auto db = Created();
    // The old table already has the unique rule on msgGuid_ and lacks only isread_, the last
    // column. The test is thus about adding a column and not about changing a constraint.
    schema_testing::MakeOlderTable(
        *db, "GroupMessage_",
        "CREATE TABLE GroupMessage_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupID_ TEXT,sendUserID_ "
        "TEXT,msgid_ TEXT,msgType_ INTEGER,msgGuid_ TEXT UNIQUE ON CONFLICT IGNORE,timeclient_ "
        "BIGINT,clienttime_ TEXT,fontface_ TEXT,fontcolor_ TEXT,fontflag_ INTEGER,fontsize_ "
        "TEXT,msg_ TEXT,piccount_ INTEGER,picpathname_ TEXT)");
    // The message number '007' would come back as 7 if the copy passed through a number, and the
    // time 4294967297, which is 2^32+1, would become 1 in 32 bits.
    db->execute(
        "INSERT INTO GroupMessage_ (type_,groupID_,sendUserID_,msgid_,msgGuid_,"
        "timeclient_,clienttime_,fontsize_,msg_) VALUES ('GroupMessage','123','42','007',"
        "'g1',4294967297,'2012-01-02 03:04:05','10','大家好')");
    // An image row joined to the message by its guid, in a table that the upgrade has no reason to
    // rebuild.
    GroupChatImage image(*db);
    image.msgGuid = "g1";
    image.groupid = 123;
    image.update();
  }
  const auto db = schema_testing::ReopenAndUpgrade<GroupMsg>(Conn(), kItems[1]);
  // The row keeps its id_ of 1, and the closing "1" says that isread_ is NULL in it.
  EXPECT_EQ(db->query("SELECT id_,type_,groupID_,sendUserID_,msgid_,msgGuid_,timeclient_,"
                      "clienttime_,fontsize_,msg_,isread_ IS NULL FROM GroupMessage_"),
            (Records{{"1", "GroupMessage", "123", "42", "007", "g1", "4294967297",
                      "2012-01-02 03:04:05", "10", "大家好", "1"}}));
  const GroupMessage message = select<GroupMessage>(*db).one();
  // That NULL reads as false, so messages stored before the column existed show up as unread.
  EXPECT_FALSE(message.isread.value());
  EXPECT_EQ(message.timeclient.value(), 4294967297);
  EXPECT_EQ(select<GroupChatImage>(*db).one().groupid.value(), 123);
}

TEST_F(GroupMsgDb, RepeatedGuidIsSkippedExceptAmongImages) {
  const auto db = Created();
  // The two tables differ here: the unique rule on messages drops a second row with the same guid
  // without an error, while one message may have several images and their guids must be free to
  // repeat.
  schema_testing::ExpectRepeatedGuidIsSkipped<GroupMessage>(*db);
  schema_testing::ExpectRepeatedGuidIsKept<GroupChatImage>(*db);
}

TEST_F(GroupMsgDb, ColumnTypesOfTheFlagAndTheBigints) {
  using schema_testing::ColumnsOfType;
  const auto ofType = [](litesql::AT_field_type type) {
    return ColumnsOfType<GroupMessage, GroupChatImage>(type);
  };
  // The CREATE text shows this flag as plain INTEGER, like the numbers beside it, so only the type
  // code proves that it is a boolean.
  EXPECT_THAT(ofType(litesql::A_field_type_boolean), ElementsAre("GroupMessage_.isread_"));
  // The group id appears only for GroupChatImage_, since GroupMessage_ keeps its own as text. Code
  // that relates the two columns has to allow for that.
  EXPECT_THAT(ofType(litesql::A_field_type_bigint),
              ElementsAre("GroupMessage_.timeclient_", "GroupChatImage_.groupid_",
                          "GroupChatImage_.fromuid_"));
  EXPECT_THAT(ofType(litesql::A_field_type_datetime), IsEmpty());
}

TEST_F(GroupMsgDb, GroupNumbersAreTextsThatANumberConditionStillFinds) {
  const auto db = Created();
  GroupMessage message(*db);
  message.groupID = "123";
  message.msgid = "00123";
  message.fontsize = "12";
  message.update();
  // The number is matched against the text as a whole: 123 finds "123", while 12 further down
  // finds nothing although it is a prefix.
  const GroupMessage read = select<GroupMessage>(*db, GroupMessage::GroupID == 123).one();
  // Leading zeros survive because the column is text; as a number this would read back as 123.
  EXPECT_EQ(read.msgid.value(), "00123");
  EXPECT_EQ(read.fontsize.value(), "12");
  EXPECT_EQ(select<GroupMessage>(*db, GroupMessage::GroupID == 12).count(), 0);

  // Result rows: a 64-bit time reads whole; fields beyond a short row keep new-row values, marked.
  const GroupMessage partial(*db,
                             Record{"5", "GroupMessage", "9", "8", "7", "1", "g", "4294967297"});
  EXPECT_EQ(partial.timeclient.value(), 4294967297);
  EXPECT_FALSE(partial.timeclient.modified());
  EXPECT_TRUE(partial.clienttime.value().empty() && partial.clienttime.modified());
  EXPECT_TRUE(partial.isread.modified());
}

}  // namespace
}  // namespace GroupMsgDatabase
