// Record.db: the schema items and schema_ rows character for character, create/reopen, the upgrade
// of a ChatMsg_ recorded in the live file's form, the msgGuid rules, and the columns that read the
// same text otherwise than their namesakes in MsgDB.db and groupmsg.db.
#include "schema/record_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "litesql/datasource.h"
#include "litesql/testing/test_support.h"
#include "schema/group_msg_db.h"
#include "schema/msg_db.h"
#include "stowbase/testing/schema_test_support.h"

namespace RecordDatabase {
namespace {

using litesql::Record;
using litesql::Records;
using litesql::select;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace testing = litesql::testing;

// Same layout as the items getSchema() returns: schema_, five tables, five indexes in table order.
// The upgrade test refers to ChatMsg_ as kItems[1], so keep that index in step with any
// reordering. fontcolor_ is INTEGER in ChatMsg_ but BIGINT in GroupMessage_, a difference the
// namesake tests below rely on.
const schema_testing::Item kItems[] = {
    {"schema_", "table", "CREATE TABLE schema_ (name_ TEXT, type_ TEXT, sql_ TEXT)"},
    {"ChatMsg_", "table",
     "CREATE TABLE ChatMsg_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgid_ BIGINT,msgType_ "
     "INTEGER,handleType_ INTEGER,chattime_ INTEGER,fileid_ BIGINT,filesize_ BIGINT,filepath_ "
     "TEXT,msgGuid_ TEXT UNIQUE ON CONFLICT IGNORE,touid_ BIGINT,fromuid_ BIGINT,timeclient_ "
     "BIGINT,clienttime_ TEXT,fontface_ TEXT,fontcolor_ INTEGER,fontflag_ INTEGER,fontsize_ "
     "INTEGER,msg_ TEXT,piccount_ INTEGER,picpathname_ TEXT,isExe_ INTEGER,isread_ INTEGER)"},
    {"ChatImage_", "table",
     "CREATE TABLE ChatImage_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgGuid_ TEXT,fromuid_ "
     "BIGINT,touid_ BIGINT,image_ TEXT)"},
    {"Bulletin_", "table",
     "CREATE TABLE Bulletin_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgid_ BIGINT,msgGuid_ TEXT "
     "UNIQUE ON CONFLICT IGNORE,groupid_ TEXT,fromuid_ BIGINT,touid_ BIGINT,bulletinType_ "
     "INTEGER,answerType_ INTEGER,bulletinTime_ INTEGER,timebulletin_ TEXT,msg_ TEXT,addmsg_ "
     "TEXT,username_ TEXT,groupname_ TEXT,handleType_ INTEGER,isread_ INTEGER)"},
    {"GroupMessage_", "table",
     "CREATE TABLE GroupMessage_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupID_ BIGINT,sendUserID_ "
     "BIGINT,msgid_ BIGINT,msgType_ INTEGER,msgGuid_ TEXT UNIQUE ON CONFLICT IGNORE,timeclient_ "
     "BIGINT,clienttime_ TEXT,fontface_ TEXT,fontcolor_ BIGINT,fontflag_ INTEGER,fontsize_ "
     "INTEGER,msg_ TEXT,piccount_ INTEGER,picpathname_ TEXT,isread_ INTEGER)"},
    {"GroupChatImage_", "table",
     "CREATE TABLE GroupChatImage_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgGuid_ TEXT,groupid_ "
     "BIGINT,fromuid_ BIGINT,image_ TEXT)"},
    {"ChatMsg_id_idx", "index", "CREATE INDEX ChatMsg_id_idx ON ChatMsg_ (id_)"},
    {"ChatImage_id_idx", "index", "CREATE INDEX ChatImage_id_idx ON ChatImage_ (id_)"},
    {"Bulletin_id_idx", "index", "CREATE INDEX Bulletin_id_idx ON Bulletin_ (id_)"},
    {"GroupMessage_id_idx", "index", "CREATE INDEX GroupMessage_id_idx ON GroupMessage_ (id_)"},
    {"GroupChatImage_id_idx", "index",
     "CREATE INDEX GroupChatImage_id_idx ON GroupChatImage_ (id_)"},
};

// Each test has its own directory. The namesake tests also place a MsgDB.db or groupmsg.db there,
// beside Record.db.
class RecordDb : public ::testing::Test {
 protected:
  std::string Conn() const { return testing::ConnectionText(dir_.File("Record.db")); }
  // Returns an open database whose tables exist; the constructor alone would leave the file
  // without them.
  std::unique_ptr<RecordDB> Created() {
    auto db = std::make_unique<RecordDB>("sqlite3", Conn());
    db->create();
    return db;
  }

  // Destroyed after the test body has ended, and so after the databases that the tests hold as
  // local variables.
  testing::TempDir dir_;
};

TEST_F(RecordDb, SchemaIsTheElevenItemsCharacterForCharacter) {
  // Left without create(), as the schema comes from the row classes and not from the file's
  // contents.
  const RecordDB db("sqlite3", Conn());
  schema_testing::ExpectSchema(db, kItems);
}

TEST_F(RecordDb, NewFileRecordsEveryItemAndReopensWithoutUpgrade) {
  schema_testing::ExpectCreatedAndReopened<RecordDB>(Conn(), kItems);
}

// The numbers held as texts by the older form become numbers of the new column types.
TEST_F(RecordDb, ChatMsgInTheLiveFilesFormIsRebuiltKeepingItsValues) {
  {
    // Closed at the end of the block, so that the upgrade below starts from a fresh connection to
    // the file.
    const auto db = Created();
    // Here the unique mark is already present; what differs from kItems[1] is the types of columns
    // such as msgid_ and touid_, TEXT instead of BIGINT.
    schema_testing::MakeOlderTable(
        *db, "ChatMsg_",
        "CREATE TABLE ChatMsg_ (id_ INTEGER PRIMARY KEY,type_ TEXT,msgid_ TEXT,msgType_ "
        "INTEGER,handleType_ INTEGER,chattime_ TEXT,fileid_ TEXT,filesize_ TEXT,filepath_ "
        "TEXT,msgGuid_ TEXT UNIQUE ON CONFLICT IGNORE,touid_ TEXT,fromuid_ TEXT,timeclient_ "
        "INTEGER,clienttime_ TEXT,fontface_ TEXT,fontcolor_ TEXT,fontflag_ INTEGER,fontsize_ "
        "INTEGER,msg_ TEXT,piccount_ INTEGER,picpathname_ TEXT,isExe_ INTEGER,isread_ INTEGER)");
    // Plain SQL is used because this namespace's ChatMsg holds msgid as a number and could not
    // write the zeros of 00123. With id_ left out, SQLite gives the first row of the empty table
    // id 1.
    db->execute(
        "INSERT INTO ChatMsg_ (type_,msgid_,msgGuid_,touid_,fromuid_,timeclient_,msg_,"
        "isread_) VALUES ('ChatMsg','00123','g1','4294967295','42',1700000000,'50%_off',1)");
    // A row in a table whose form is current, to show that rebuilding ChatMsg_ leaves the other
    // tables' rows in place.
    Bulletin bulletin(*db);
    bulletin.msgGuid = "b1";
    bulletin.update();
  }
  const auto db = schema_testing::ReopenAndUpgrade<RecordDB>(Conn(), kItems[1]);
  const ChatMsg message = select<ChatMsg>(*db).one();
  EXPECT_EQ(message.id.value(), 1);
  // The BIGINT column turns the text 00123 into the number 123, so leading zeros do not survive
  // this upgrade.
  EXPECT_EQ(message.msgid.value(), 123);
  EXPECT_EQ(message.msgGuid.value(), "g1");
  // 4294967295 is above the signed 32-bit maximum of 2147483647, so it comes through only if the
  // whole path is 64 bits wide.
  EXPECT_EQ(message.touid.value(), 4294967295);
  EXPECT_EQ(message.fromuid.value(), 42);
  EXPECT_EQ(message.timeclient.value(), 1700000000);
  // The percent sign and underscore are LIKE wildcards in SQL, but as data they must come through
  // unchanged.
  EXPECT_EQ(message.msg.value(), "50%_off");
  EXPECT_TRUE(message.isread.value());
  EXPECT_EQ(select<Bulletin>(*db).one().msgGuid.value(), "b1");
}

// The message tables carry the unique mark and skip a second row with the same guid; the two image
// tables have none and keep both rows.
TEST_F(RecordDb, RepeatedGuidIsSkippedExceptAmongImages) {
  const auto db = Created();
  schema_testing::ExpectRepeatedGuidIsSkipped<ChatMsg>(*db);
  schema_testing::ExpectRepeatedGuidIsSkipped<Bulletin>(*db);
  schema_testing::ExpectRepeatedGuidIsSkipped<GroupMessage>(*db);
  schema_testing::ExpectRepeatedGuidIsKept<ChatImage>(*db);
  schema_testing::ExpectRepeatedGuidIsKept<GroupChatImage>(*db);
}

TEST_F(RecordDb, ColumnTypesOfTheFlags) {
  using schema_testing::ColumnsOfType;
  // The class list matches the one in getSchema(). A table added there has to be added here as
  // well, or its columns go unchecked.
  const auto ofType = [](litesql::AT_field_type type) {
    return ColumnsOfType<ChatMsg, ChatImage, Bulletin, GroupMessage, GroupChatImage>(type);
  };
  // The CREATE texts show flags as INTEGER, so this check on type codes is what tells them from
  // ordinary integers. Names are expected in class order, then column order.
  EXPECT_THAT(ofType(litesql::A_field_type_boolean),
              ElementsAre("ChatMsg_.isExe_", "ChatMsg_.isread_", "Bulletin_.isread_",
                          "GroupMessage_.isread_"));
  // Times in this file are integer, bigint or string columns, chattime_ and bulletinTime_ among
  // them, unlike logTime_ in MsgDB.db.
  EXPECT_THAT(ofType(litesql::A_field_type_datetime), IsEmpty());
}

// One column's text as the live table and the archive table read it, in their written forms.
struct NamesakeCase {
  // Used only to name the case in a failure message; the values are picked by hand in each case,
  // so label and fields must be kept matching.
  const char* column;
  // Strings of their own, so a case does not depend on the row objects it was taken from.
  std::string live;
  std::string archived;
  const char* wantLive;
  const char* wantArchived;
};

// Uses EXPECT and not ASSERT, so one wrong column does not hide the results of those after it.
void ExpectNamesakes(std::span<const NamesakeCase> cases) {
  for (const NamesakeCase& c : cases) {
    // Without the trace a failure would show only the shared loop line and not the column it
    // belongs to.
    SCOPED_TRACE(c.column);
    EXPECT_EQ(c.live, c.wantLive);
    EXPECT_EQ(c.archived, c.wantArchived);
  }
}

TEST_F(RecordDb, ChatMsgColumnsReadByTheirOwnTypesNotTheirNamesakes) {
  // Neither database gets create(): the rows are built straight from texts, so no table is read.
  const MsgDatabase::MsgDB liveDb("sqlite3", testing::ConnectionText(dir_.File("MsgDB.db")));
  const RecordDB archiveDb("sqlite3", Conn());
  // The texts go by position: id_, type_, then the 21 columns in column-list order. Both ChatMsg
  // classes list the same names in the same order, which lets one record fill both; a column added
  // or moved in either list would shift the values.
  const Record texts = {
      "1",      "ChatMsg",    "00123", "7",          "2",    "4294967297", "4294967297",
      "-1",     "C:\\a.txt",  "g",     "4294967295", "0042", "4294967297", "2012-01-02 03:04:05",
      "SimSun", "4294967297", "3",     "12pt",       "hi",   "2",          "a.png",
      "2",      "-1"};
  const MsgDatabase::ChatMsg live(liveDb, texts);
  const ChatMsg archived(archiveDb, texts);
  // String columns give the text back as written, while number columns parse it: 0042 becomes 42.
  // An integer column stops 4294967297 at 2147483647 and a bigint column keeps it, so chattime_ is
  // cut in the archive but timeclient_ in the live table. Both read 12pt as 12, taking the leading
  // digits, and flags of 2 and -1 are written back as 1.
  const NamesakeCase cases[] = {
      {"msgid_", live.msgid.asText(), archived.msgid.asText(), "00123", "123"},
      {"chattime_", live.chattime.asText(), archived.chattime.asText(), "4294967297", "2147483647"},
      {"fileid_", live.fileid.asText(), archived.fileid.asText(), "4294967297", "4294967297"},
      {"filesize_", live.filesize.asText(), archived.filesize.asText(), "-1", "-1"},
      {"touid_", live.touid.asText(), archived.touid.asText(), "4294967295", "4294967295"},
      {"fromuid_", live.fromuid.asText(), archived.fromuid.asText(), "0042", "42"},
      {"timeclient_", live.timeclient.asText(), archived.timeclient.asText(), "2147483647",
       "4294967297"},
      {"fontcolor_", live.fontcolor.asText(), archived.fontcolor.asText(), "4294967297",
       "2147483647"},
      {"fontsize_", live.fontsize.asText(), archived.fontsize.asText(), "12", "12"},
      {"isExe_", live.isExe.asText(), archived.isExe.asText(), "1", "1"},
      {"isread_", live.isread.asText(), archived.isread.asText(), "1", "1"},
  };
  ExpectNamesakes(cases);
}

TEST_F(RecordDb, GroupMessageColumnsReadByTheirOwnTypesNotTheirNamesakes) {
  // In this namespace GroupMsg is the database class and GroupMessage the row class.
  const GroupMsgDatabase::GroupMsg liveDb("sqlite3",
                                          testing::ConnectionText(dir_.File("groupmsg.db")));
  const RecordDB archiveDb("sqlite3", Conn());
  // This record ends at fontsize_, with 13 texts for the archive class's 17 columns; the cases
  // read none of the four left out.
  const Record texts = {"1", "GroupMessage", "4294967297", "0042", "007", "1", "g", "4294967297",
                        "t", "SimSun",       "4294967297", "0",    "12pt"};
  const GroupMsgDatabase::GroupMessage live(liveDb, texts);
  const GroupMessage archived(archiveDb, texts);
  // fontcolor_ keeps 4294967297 in the archive here because GroupMessage_ declares it bigint,
  // whereas the archive's ChatMsg_ cuts the same text to 2147483647. The live fontsize_ returns
  // 12pt whole and the archived one gives 12.
  const NamesakeCase cases[] = {
      {"groupID_", live.groupID.asText(), archived.groupID.asText(), "4294967297", "4294967297"},
      {"sendUserID_", live.sendUserID.asText(), archived.sendUserID.asText(), "0042", "42"},
      {"msgid_", live.msgid.asText(), archived.msgid.asText(), "007", "7"},
      {"timeclient_", live.timeclient.asText(), archived.timeclient.asText(), "4294967297",
       "4294967297"},
      {"fontcolor_", live.fontcolor.asText(), archived.fontcolor.asText(), "4294967297",
       "4294967297"},
      {"fontsize_", live.fontsize.asText(), archived.fontsize.asText(), "12pt", "12"},
  };
  ExpectNamesakes(cases);
}

}  // namespace
}  // namespace RecordDatabase
