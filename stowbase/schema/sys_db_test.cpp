// sys.db: the schema items and schema_ rows character for character, create/reopen, the upgrade of
// an older HotKey_, the type codes of the columns and the declared new-row values.
#include "schema/sys_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "litesql/datasource.h"
#include "litesql/testing/test_support.h"
#include "stowbase/testing/schema_test_support.h"

namespace SysDatabase {
namespace {

using litesql::Record;
using litesql::Records;
using litesql::select;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace testing = litesql::testing;

// The expected items are written out and not derived from the column lists, so a column that is
// renamed, moved or given another SQL type makes the comparison fail. The text must match exactly:
// the row tables have no space after their commas, but schema_ has one. The order counts too, with
// schema_ first, then the tables, then their indexes. Another test picks HotKey_ by its position,
// 13, so an item inserted before it shifts that number.
const schema_testing::Item kItems[] = {
    {"schema_", "table", "CREATE TABLE schema_ (name_ TEXT, type_ TEXT, sql_ TEXT)"},
    {"ServerInfo_", "table",
     "CREATE TABLE ServerInfo_ (id_ INTEGER PRIMARY KEY,type_ TEXT,serverIP_ TEXT,serverPort_ "
     "INTEGER,installType_ INTEGER)"},
    {"PlatformInfo_", "table",
     "CREATE TABLE PlatformInfo_ (id_ INTEGER PRIMARY KEY,type_ TEXT,platformID_ "
     "TEXT,platformType_ INTEGER,platformLogo_ TEXT,platformName_ TEXT,platformRegURL_ "
     "TEXT,platformForgetPasswordURL_ TEXT,platformResetPasswordURL_ TEXT,platformContactUsURL_ "
     "TEXT,platformHomeURL_ TEXT,platformMyoffice_ TEXT,encryptpassword_ INTEGER,orderIndex_ "
     "INTEGER)"},
    {"Renewer_", "table",
     "CREATE TABLE Renewer_ (id_ INTEGER PRIMARY KEY,type_ TEXT,renewerGetVersionURL_ "
     "TEXT,renewerGetVersionListURL_ TEXT,renewerGetDownloadURL_ TEXT,releaseDownloadURL_ "
     "TEXT,currentVersion_ TEXT,installType_ INTEGER)"},
    {"LoginStatus_", "table",
     "CREATE TABLE LoginStatus_ (id_ INTEGER PRIMARY KEY,type_ TEXT,status_ INTEGER,statusImage_ "
     "TEXT,statusName_ TEXT)"},
    {"SystemSetting_", "table",
     "CREATE TABLE SystemSetting_ (id_ INTEGER PRIMARY KEY,type_ TEXT,audioMTType_ "
     "INTEGER,videoMTType_ INTEGER,dataMTType_ INTEGER,framecraft_ INTEGER,videodevice_ "
     "INTEGER,videosize_ INTEGER,videoquality_ INTEGER,videoframe_ INTEGER,deinterlace_ "
     "INTEGER,denoising_ INTEGER,filetransmost_ INTEGER,fileDataMax_ INTEGER,picDataMax_ INTEGER)"},
    {"EmotionShow_", "table",
     "CREATE TABLE EmotionShow_ (id_ INTEGER PRIMARY KEY,type_ TEXT,emotionID_ INTEGER,emotionMD5_ "
     "TEXT,emotionName_ TEXT,emotionMeaning_ TEXT,emotionShortcuts_ TEXT,emotionUse_ INTEGER)"},
    {"Headimage_", "table",
     "CREATE TABLE Headimage_ (id_ INTEGER PRIMARY KEY,type_ TEXT,headid_ INTEGER,headMD5_ "
     "TEXT,headName_ TEXT)"},
    {"GroupType_", "table",
     "CREATE TABLE GroupType_ (id_ INTEGER PRIMARY KEY,type_ TEXT,grouptypeid_ "
     "INTEGER,grouptypeChinese_ TEXT,grouptypeEnglish_ TEXT)"},
    {"QZURL_", "table",
     "CREATE TABLE QZURL_ (id_ INTEGER PRIMARY KEY,type_ TEXT,helpurl_ TEXT,homeurl_ "
     "TEXT,onlinemsgurl_ TEXT,onlinegroupmsgurl_ TEXT,personinfo_ TEXT,erruploadurl_ "
     "TEXT,uhimagenotice_ TEXT,cgroupnotice_ TEXT,searchfriendstab0_ TEXT,searchfriendstab1_ "
     "TEXT,searchfriendstab2_ TEXT,installType_ INTEGER,gbCode_ INTEGER)"},
    {"SkinMgr_", "table",
     "CREATE TABLE SkinMgr_ (id_ INTEGER PRIMARY KEY,type_ TEXT,installType_ INTEGER,describe_ "
     "TEXT,debugpath_ TEXT,releasepath_ TEXT,codestyle_ INTEGER,gbCode_ INTEGER)"},
    {"Config_", "table",
     "CREATE TABLE Config_ (id_ INTEGER PRIMARY KEY,type_ TEXT,installType_ INTEGER,version_ "
     "TEXT,friendmax_ INTEGER,usergroupmax_ INTEGER,recentmax_ INTEGER,blackmax_ "
     "INTEGER,groupusermax_ INTEGER,cgroupmax_ INTEGER,addgroupmax_ INTEGER,picheight_ "
     "INTEGER,picweight_ INTEGER,httpfaceuploadurl_ TEXT,httpfacedownloadurl_ TEXT)"},
    {"Sensitive_", "table",
     "CREATE TABLE Sensitive_ (id_ INTEGER PRIMARY KEY,type_ TEXT,sensiname_ TEXT)"},
    {"HotKey_", "table",
     "CREATE TABLE HotKey_ (id_ INTEGER PRIMARY KEY,type_ TEXT,hotkeytype_ INTEGER,winkeyset_ "
     "INTEGER,altkeyset_ INTEGER,ctrlkeyset_ INTEGER,shiftkeyset_ INTEGER,norkeyset_ INTEGER)"},
    {"ServerInfo_id_idx", "index", "CREATE INDEX ServerInfo_id_idx ON ServerInfo_ (id_)"},
    {"PlatformInfo_id_idx", "index", "CREATE INDEX PlatformInfo_id_idx ON PlatformInfo_ (id_)"},
    {"Renewer_id_idx", "index", "CREATE INDEX Renewer_id_idx ON Renewer_ (id_)"},
    {"LoginStatus_id_idx", "index", "CREATE INDEX LoginStatus_id_idx ON LoginStatus_ (id_)"},
    {"SystemSetting_id_idx", "index", "CREATE INDEX SystemSetting_id_idx ON SystemSetting_ (id_)"},
    {"EmotionShow_id_idx", "index", "CREATE INDEX EmotionShow_id_idx ON EmotionShow_ (id_)"},
    {"Headimage_id_idx", "index", "CREATE INDEX Headimage_id_idx ON Headimage_ (id_)"},
    {"GroupType_id_idx", "index", "CREATE INDEX GroupType_id_idx ON GroupType_ (id_)"},
    {"QZURL_id_idx", "index", "CREATE INDEX QZURL_id_idx ON QZURL_ (id_)"},
    {"SkinMgr_id_idx", "index", "CREATE INDEX SkinMgr_id_idx ON SkinMgr_ (id_)"},
    {"Config_id_idx", "index", "CREATE INDEX Config_id_idx ON Config_ (id_)"},
    {"Sensitive_id_idx", "index", "CREATE INDEX Sensitive_id_idx ON Sensitive_ (id_)"},
    {"HotKey_id_idx", "index", "CREATE INDEX HotKey_id_idx ON HotKey_ (id_)"},
};

// GoogleTest makes a new fixture object for each test, so no test sees rows written by another.
class SysDb : public ::testing::Test {
 protected:
  // Gives the same file on every call within a test, which is what lets a test close the database
  // and open it again.
  std::string Conn() const { return testing::ConnectionText(dir_.File("sys.db")); }
  // Opens the file and creates the tables, which the constructor alone does not do. The caller
  // owns the connection and ends it by destroying the pointer.
  std::unique_ptr<SysDB> Created() {
    auto db = std::make_unique<SysDB>("sqlite3", Conn());
    db->create();
    return db;
  }

  // A member of the fixture, so it outlives every database opened inside a test body.
  testing::TempDir dir_;
};

TEST_F(SysDb, SchemaIsTheTwentySevenItemsCharacterForCharacter) {
  // Composing the schema needs the backend but no tables, so create() is not called.
  const SysDB db("sqlite3", Conn());
  schema_testing::ExpectSchema(db, kItems);
}

TEST_F(SysDb, NewFileRecordsEveryItemAndReopensWithoutUpgrade) {
  schema_testing::ExpectCreatedAndReopened<SysDB>(Conn(), kItems);
}

TEST_F(SysDb, HotKeyWithoutNorkeysetIsRebuiltKeepingItsValues) {
  {
    // The inner block destroys this connection before the same file is opened again for the
    // upgrade.
    const auto db = Created();
    // The older form differs from the current one only in its missing last column, norkeyset_.
    schema_testing::MakeOlderTable(
        *db, "HotKey_",
        "CREATE TABLE HotKey_ (id_ INTEGER PRIMARY KEY,type_ TEXT,hotkeytype_ INTEGER,winkeyset_ "
        "INTEGER,altkeyset_ INTEGER,ctrlkeyset_ INTEGER,shiftkeyset_ INTEGER)");
    // Plain SQL is used because the HotKey class would also name norkeyset_, which this table
    // lacks. id_ is left out, so SQLite assigns 1 to the first row.
    db->execute(
        "INSERT INTO HotKey_ (type_,hotkeytype_,winkeyset_,altkeyset_,ctrlkeyset_,"
        "shiftkeyset_) VALUES ('HotKey',3,0,1,1,0)");
    // A row in a table that needs no upgrade, to show later that the rebuild of HotKey_ does not
    // disturb it.
    Config config(*db);
    config.version = "2.1.0.8";
    config.update();
  }
  // Item 13 is HotKey_, counting schema_ as 0.
  const auto db = schema_testing::ReopenAndUpgrade<SysDB>(Conn(), kItems[13]);
  // The last field is the result of IS NULL, so "1" means that the added column holds NULL. The
  // upgrade does not fill in the declared new-row value; the other seven fields come through
  // unchanged.
  EXPECT_EQ(db->query("SELECT id_,type_,hotkeytype_,winkeyset_,altkeyset_,ctrlkeyset_,"
                      "shiftkeyset_,norkeyset_ IS NULL FROM HotKey_"),
            (Records{{"1", "HotKey", "3", "0", "1", "1", "0", "1"}}));
  // Reads the same row through the class, where the stored 1s become true and the NULL becomes 0.
  const HotKey hotKey = select<HotKey>(*db).one();
  EXPECT_TRUE(hotKey.altkeyset.value() && hotKey.ctrlkeyset.value());
  EXPECT_EQ(hotKey.norkeyset.value(), 0);
  // The other tables are left as they were.
  EXPECT_EQ(select<Config>(*db).one().version.value(), "2.1.0.8");
}

// Booleans are INTEGER in the CREATE statements, so the schema comparison cannot tell a flag from
// a number. This test catches a column whose kind changes between the two.
TEST_F(SysDb, ColumnTypesAreIntegerStringAndTheEightFlags) {
  using schema_testing::ColumnsOfType;
  // The classes are listed in schema order. ElementsAre compares in order, so the expected names
  // below follow it: tables first, then columns within a table.
  const auto ofType = [](litesql::AT_field_type type) {
    return ColumnsOfType<ServerInfo, PlatformInfo, Renewer, LoginStatus, SystemSetting, EmotionShow,
                         Headimage, GroupType, QZURL, SkinMgr, Config, Sensitive, HotKey>(type);
  };
  EXPECT_THAT(
      ofType(litesql::A_field_type_boolean),
      ElementsAre("PlatformInfo_.encryptpassword_", "SystemSetting_.deinterlace_",
                  "SystemSetting_.denoising_", "EmotionShow_.emotionUse_", "HotKey_.winkeyset_",
                  "HotKey_.altkeyset_", "HotKey_.ctrlkeyset_", "HotKey_.shiftkeyset_"));
  EXPECT_THAT(ofType(litesql::A_field_type_bigint), IsEmpty());
  EXPECT_THAT(ofType(litesql::A_field_type_datetime), IsEmpty());
}

// Each object is stored without setting a field, then read back with plain SQL, so the result
// shows what update() really wrote.
TEST_F(SysDb, NewRowsHoldTheDeclaredValues) {
  const auto db = Created();
  Config config(*db);
  config.update();
  // Fields 0 and 1 are the assigned id and the class name. The nine limits fill fields 4 to 12,
  // after installType and the empty version, and the two empty URLs end the row.
  EXPECT_EQ(db->query("SELECT * FROM Config_"),
            (Records{{"1", "Config", "0", "", "300", "20", "50", "50", "300", "5", "20", "100",
                      "100", "", ""}}));
  SystemSetting setting(*db);
  setting.update();
  // Ten zeros cover the eight integers and the two flags, so 5, 30 and 1 fall in the last three of
  // 15 fields.
  EXPECT_EQ(db->query("SELECT * FROM SystemSetting_"),
            (Records{{"1", "SystemSetting", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "5",
                      "30", "1"}}));
  PlatformInfo platform(*db);
  platform.update();
  // String columns declared with 0 come back as empty text, not as "0"; only platformType,
  // encryptpassword and orderIndex give "0".
  EXPECT_EQ(db->query("SELECT * FROM PlatformInfo_"),
            (Records{{"1", "PlatformInfo", "", "0", "", "", "", "", "", "", "", "", "0", "0"}}));
}

TEST_F(SysDb, ShortResultRowsKeepTheDeclaredValues) {
  // The rows below are built from records in memory, so the file needs no tables.
  const SysDB db("sqlite3", Conn());
  // Three fields reach only as far as id, type and installType.
  const Config config(db, Record{"4", "Config", "5"});
  EXPECT_EQ(config.installType.value(), 5);
  EXPECT_EQ(config.friendmax.value(), 300);
  EXPECT_EQ(config.addgroupmax.value(), 20);
  EXPECT_EQ(config.picweight.value(), 100);
  // A value kept from the declaration still counts as modified, while one read from the record
  // does not.
  EXPECT_TRUE(config.picweight.modified());
  EXPECT_FALSE(config.installType.modified());

  // Fields 0 to 11 end with denoising, so the record stops just before the first non-zero limit.
  Record twelve(12, "1");
  const SystemSetting kept(db, twelve);
  EXPECT_TRUE(kept.denoising.value());
  EXPECT_EQ(kept.filetransmost.value(), 5);
  EXPECT_EQ(kept.fileDataMax.value(), 30);
  EXPECT_EQ(kept.picDataMax.value(), 1);
  // Fifteen fields cover the whole row, so this time the limits are replaced by 1.
  Record all(15, "1");
  all.push_back("99");  // beyond the columns: ignored
  const SystemSetting overwritten(db, all);
  EXPECT_EQ(overwritten.filetransmost.value(), 1);
  EXPECT_EQ(overwritten.fileDataMax.value(), 1);
  EXPECT_EQ(overwritten.picDataMax.value(), 1);
}

}  // namespace
}  // namespace SysDatabase
