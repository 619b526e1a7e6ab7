// common.db: the schema items and schema_ rows character for character, create/reopen/upgrade/drop,
// the value list and the new-row values of its row classes.
#include "schema/common_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "litesql/datasource.h"
#include "litesql/except.h"
#include "litesql/testing/test_support.h"

namespace CommonDatabase {
namespace {

using litesql::Database;
using litesql::Record;
using litesql::Records;
using litesql::select;
using ::testing::ElementsAre;
namespace testing = litesql::testing;

// The order is part of the expectation: getSchema() and the schema_ rows are compared with this
// array by position. Entry 0 is schema_, 1 to 10 are the data tables and 11 to 20 their id indexes
// in the same table order. A new table therefore shifts the indexes, and with them the fixed
// position 20 used in MissingIndexIsCreatedAndRecorded.
const Database::SchemaItem kItems[] = {
    {"schema_", "table", "CREATE TABLE schema_ (name_ TEXT, type_ TEXT, sql_ TEXT)"},
    {"LastLoginInfo_", "table",
     "CREATE TABLE LastLoginInfo_ (id_ INTEGER PRIMARY KEY,type_ TEXT,platformType_ "
     "INTEGER,userid_ BIGINT,userNum_ TEXT,userName_ TEXT,userPassword_ TEXT,sysimage_ "
     "INTEGER,image_ TEXT,remeberPswd_ INTEGER,status_ INTEGER)"},
    {"LoginUserInfo_", "table",
     "CREATE TABLE LoginUserInfo_ (id_ INTEGER PRIMARY KEY,type_ TEXT,platformType_ "
     "INTEGER,status_ INTEGER,userID_ BIGINT,userName_ TEXT,userNum_ TEXT,password_ TEXT,image_ "
     "TEXT,sysimage_ INTEGER,imagemd5_ TEXT,loginTime_ INTEGER,savePassword_ INTEGER,isDeleted_ "
     "INTEGER)"},
    {"ProxyInfo_", "table",
     "CREATE TABLE ProxyInfo_ (id_ INTEGER PRIMARY KEY,type_ TEXT,proxyType_ INTEGER,proxyHost_ "
     "TEXT,proxyPort_ INTEGER,proxyUser_ TEXT,proxyPassword_ TEXT,proxyDomain_ TEXT)"},
    {"CommonSet_", "table",
     "CREATE TABLE CommonSet_ (id_ INTEGER PRIMARY KEY,type_ TEXT,autoLogin_ INTEGER,renewer_ "
     "INTEGER,language_ INTEGER,msgSaveType_ INTEGER,msgSavePath_ TEXT,screenX_ INTEGER,screenY_ "
     "INTEGER,windowStatus_ INTEGER,lastQuitUserNum_ TEXT,friendmax_ INTEGER,usergroupmax_ "
     "INTEGER,recentmax_ INTEGER,blackmax_ INTEGER,picheight_ INTEGER,picweight_ INTEGER)"},
    {"UserSetting_", "table",
     "CREATE TABLE UserSetting_ (id_ INTEGER PRIMARY KEY,type_ TEXT,userid_ "
     "BIGINT,mainframeTopmost_ INTEGER,exitMainfram_ INTEGER,audioInput_ TEXT,audioInputValue_ "
     "INTEGER,audioOutput_ TEXT,audioOutputValue_ INTEGER,camera_ TEXT,switchStatus_ "
     "INTEGER,switchTime_ INTEGER,friendOnlineDalog_ INTEGER,talkWndMinimize_ "
     "INTEGER,showonlineuser_ INTEGER,headpicsmall_ INTEGER,groupheadpic_ INTEGER,recentheadpic_ "
     "INTEGER,recentshowonlineuser_ INTEGER,sendMsgType_ INTEGER,screenshotType_ "
     "INTEGER,fontface_ TEXT,fontcolor_ INTEGER,fontflag_ INTEGER,fontsize_ "
     "INTEGER,msgOnlineSave_ INTEGER,msgOnlineSaveTime_ INTEGER,friendCheckType_ "
     "INTEGER,groupCheckType_ INTEGER,isRecvStrangerMsg_ INTEGER,busyAutoReply_ "
     "INTEGER,fileDefaultSavePath_ TEXT,quickReply_ INTEGER,closetip_ INTEGER,oldmsgTransfer_ "
     "INTEGER)"},
    {"MsgReminding_", "table",
     "CREATE TABLE MsgReminding_ (id_ INTEGER PRIMARY KEY,type_ TEXT,userid_ BIGINT,voiceType_ "
     "INTEGER,voiceStatus_ INTEGER,voiceFilePath_ TEXT)"},
    {"QuickReplySet_", "table",
     "CREATE TABLE QuickReplySet_ (id_ INTEGER PRIMARY KEY,type_ TEXT,userid_ "
     "BIGINT,quickReplyIndex_ INTEGER,quickReplyMsg_ TEXT)"},
    {"BusyReplySet_", "table",
     "CREATE TABLE BusyReplySet_ (id_ INTEGER PRIMARY KEY,type_ TEXT,userid_ "
     "BIGINT,busyReplyIndex_ INTEGER,busyReplyMsg_ TEXT,busyReplyUse_ INTEGER)"},
    {"HotKey_", "table",
     "CREATE TABLE HotKey_ (id_ INTEGER PRIMARY KEY,type_ TEXT,userid_ BIGINT,hotkeytype_ "
     "INTEGER,ishotkey_ INTEGER,winkeyset_ INTEGER,altkeyset_ INTEGER,ctrlkeyset_ "
     "INTEGER,shiftkeyset_ INTEGER,norkeyset_ INTEGER)"},
    {"AccountSecurity_", "table",
     "CREATE TABLE AccountSecurity_ (id_ INTEGER PRIMARY KEY,type_ TEXT,mac_ TEXT,windowsusername_ "
     "TEXT)"},
    {"LastLoginInfo_id_idx", "index", "CREATE INDEX LastLoginInfo_id_idx ON LastLoginInfo_ (id_)"},
    {"LoginUserInfo_id_idx", "index", "CREATE INDEX LoginUserInfo_id_idx ON LoginUserInfo_ (id_)"},
    {"ProxyInfo_id_idx", "index", "CREATE INDEX ProxyInfo_id_idx ON ProxyInfo_ (id_)"},
    {"CommonSet_id_idx", "index", "CREATE INDEX CommonSet_id_idx ON CommonSet_ (id_)"},
    {"UserSetting_id_idx", "index", "CREATE INDEX UserSetting_id_idx ON UserSetting_ (id_)"},
    {"MsgReminding_id_idx", "index", "CREATE INDEX MsgReminding_id_idx ON MsgReminding_ (id_)"},
    {"QuickReplySet_id_idx", "index", "CREATE INDEX QuickReplySet_id_idx ON QuickReplySet_ (id_)"},
    {"BusyReplySet_id_idx", "index", "CREATE INDEX BusyReplySet_id_idx ON BusyReplySet_ (id_)"},
    {"HotKey_id_idx", "index", "CREATE INDEX HotKey_id_idx ON HotKey_ (id_)"},
    {"AccountSecurity_id_idx", "index",
     "CREATE INDEX AccountSecurity_id_idx ON AccountSecurity_ (id_)"},
};

// GoogleTest builds a new fixture object for each test, so a file created by one test is not found
// by the next.
class CommonDb : public ::testing::Test {
 protected:
  std::string Conn() const { return testing::ConnectionText(dir_.File("common.db")); }
  // Opens the file and writes the schema into it. The caller owns the connection; tests that
  // reopen the file keep it in an inner block so that it is closed first.
  std::unique_ptr<CommonDB> Created() {
    auto db = std::make_unique<CommonDB>("sqlite3", Conn());
    db->create();
    return db;
  }

  // Held as a member so that Conn() names the same file throughout a test, which is what lets a
  // second CommonDB reopen what the first one wrote.
  testing::TempDir dir_;
};

// The checks of the value list in a process in which no CommonDB was built yet; returns 0, or the
// number of the first check that failed.
int CheckValueListOfAFreshProcess(const std::string& conn) {
  const litesql::Values expected = {{"open", "1"}, {"close", "0"}};
  try {
    // This backend name has to be refused with DatabaseError. Getting past the constructor is
    // itself the failure, hence the return right after it.
    const CommonDB failed("odbc", conn);
    return 1;
  } catch (const litesql::DatabaseError&) {
  }
  // The refused construction must not have filled the list. This can only be observed before any
  // successful construction in the process, so it has to come before the next step.
  if (!MsgReminding::VoiceStatus.values().empty()) return 2;
  { const CommonDB db("sqlite3", conn); }
  if (MsgReminding::VoiceStatus.values() != expected) return 3;
  { const CommonDB again("sqlite3", conn); }
  // By now two constructions have succeeded and initValues() is called once more by hand. The list
  // must still hold two entries; filling that appended on every call would give six.
  MsgReminding::initValues();
  if (MsgReminding::voiceStatus_values != expected) return 4;
  // A column declared without a value list stays empty, so the values of voiceStatus are not put
  // on its neighbours.
  if (!MsgReminding::Userid.values().empty()) return 5;
  return 0;
}

// The value list is filled by the first construction that gets past the backend, so the checks run
// in a fresh process (a re-run of the test binary); its exit code names the check that failed.
TEST_F(CommonDb, ValueListIsFilledOnceByTheFirstSuccessfulConstruction) {
  // The threadsafe style starts the test binary again for the child. The fast style only forks,
  // and the child would inherit a list already filled by an earlier test in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The check number becomes the exit code of the child: a return of 3, for example, ends it with
  // code 3, which the predicate for code 0 rejects and reports.
  EXPECT_EXIT(std::exit(CheckValueListOfAFreshProcess(Conn())), ::testing::ExitedWithCode(0), "");
}

TEST_F(CommonDb, SchemaIsTheTwentyOneItemsCharacterForCharacter) {
  // create() is not called: the schema comes from the row class declarations and does not depend
  // on what the file holds.
  const CommonDB db("sqlite3", Conn());
  const std::vector<Database::SchemaItem> items = db.getSchema();
  // This must stop the test on a mismatch, because the loop runs to items.size() and would index
  // past the end of kItems if there were more items.
  ASSERT_EQ(items.size(), std::size(kItems));
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(kItems[i].name);
    EXPECT_EQ(items[i], kItems[i]);
  }
  // A second call has to give an equal list, so nothing may pile up between calls.
  EXPECT_EQ(db.getSchema(), items);
}

TEST_F(CommonDb, NewFileRecordsEveryItemAndReopensWithoutUpgrade) {
  {
    const auto db = Created();
    // Still true after create(): the answer describes the file as it was found on opening, not its
    // present content. The reopened connection below gets false for the same file.
    EXPECT_TRUE(db->isNewFile());
    // Ordering by rowid returns the rows in the order they were inserted, which makes the
    // comparison by position with kItems valid.
    const Records rows = db->query("SELECT name_,type_,sql_ FROM schema_ ORDER BY rowid");
    ASSERT_EQ(rows.size(), std::size(kItems));
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(kItems[i].name);
      EXPECT_EQ(rows[i], (Record{kItems[i].name, kItems[i].type, kItems[i].sql}));
    }
  }
  const CommonDB again("sqlite3", Conn());
  EXPECT_FALSE(again.isNewFile());
  EXPECT_FALSE(again.needsUpgrade());
}

TEST_F(CommonDb, HotKeyWithoutIshotkeyIsRebuiltWithNullInOldRows) {
  {
    const auto db = Created();
    // An older common.db: HotKey_ without ishotkey_, recorded so.
    const std::string old =
        "CREATE TABLE HotKey_ (id_ INTEGER PRIMARY KEY,type_ TEXT,userid_ BIGINT,hotkeytype_ "
        "INTEGER,winkeyset_ INTEGER,altkeyset_ INTEGER,ctrlkeyset_ INTEGER,shiftkeyset_ "
        "INTEGER,norkeyset_ INTEGER)";
    // SQLite drops the indexes of a table together with it, so HotKey_id_idx has to be created
    // again below. Otherwise the file would differ from the current schema in two places instead
    // of one.
    db->execute("DROP TABLE HotKey_");
    db->execute(old);
    db->execute("CREATE INDEX HotKey_id_idx ON HotKey_ (id_)");
    // The recorded text is changed along with the table, so that schema_ and the real table agree
    // as they would in a file written with the older layout.
    db->execute("UPDATE schema_ SET sql_=? WHERE name_='HotKey_'", {old});
    // The user id 4294967295 is 2^32-1, which does not fit a signed 32-bit integer, so a copy that
    // narrowed it would show. The columns left out of the list are NULL.
    db->execute(
        "INSERT INTO HotKey_ (type_,userid_,hotkeytype_,norkeyset_) VALUES "
        "('HotKey',4294967295,3,65)");
    // A row in a table whose definition did not change, to show that the upgrade leaves other
    // tables alone.
    ProxyInfo proxy(*db);
    proxy.proxyHost = "proxy.example";
    proxy.update();
  }
  const CommonDB db("sqlite3", Conn());
  ASSERT_TRUE(db.needsUpgrade());
  db.upgrade();
  EXPECT_FALSE(db.needsUpgrade());
  // The third value is the result of IS NULL, so "1" means that the added column holds NULL in the
  // old row. The upgrade does not fill in the new-row value.
  EXPECT_EQ(db.query("SELECT userid_,hotkeytype_,ishotkey_ IS NULL,norkeyset_ FROM HotKey_"),
            (Records{{"4294967295", "3", "1", "65"}}));
  // Read through the row class, that NULL comes out as false, so callers need no special case for
  // upgraded rows.
  const HotKey hotKey = select<HotKey>(db).one();
  EXPECT_FALSE(hotKey.ishotkey.value());
  EXPECT_EQ(select<ProxyInfo>(db).one().proxyHost.value(), "proxy.example");
  // Replacing a table loses its indexes, so the upgrade must put this one back. The count of 1
  // shows that it is there again.
  EXPECT_EQ(db.query("SELECT count(*) FROM sqlite_master WHERE name='HotKey_id_idx'")[0][0], "1");
}

TEST_F(CommonDb, MissingIndexIsCreatedAndRecorded) {
  {
    const auto db = Created();
    db->execute("DROP INDEX AccountSecurity_id_idx");
    // The index and its schema_ row are both removed, which makes the file look as if the index
    // had never been part of its schema.
    db->execute("DELETE FROM schema_ WHERE name_='AccountSecurity_id_idx'");
  }
  const CommonDB db("sqlite3", Conn());
  ASSERT_TRUE(db.needsUpgrade());
  db.upgrade();
  // Two sources are checked: the library's own record here and SQLite's catalogue below. Position
  // 20 is the last index, that of AccountSecurity_.
  EXPECT_EQ(db.query("SELECT sql_ FROM schema_ WHERE name_='AccountSecurity_id_idx'"),
            (Records{{kItems[20].sql}}));
  EXPECT_EQ(db.query("SELECT sql FROM sqlite_master WHERE name='AccountSecurity_id_idx'"),
            (Records{{kItems[20].sql}}));
}

TEST_F(CommonDb, CreateOnAFileHoldingTheSchemaFails) {
  const auto db = Created();
  // create() is not repeatable: on a file that already has the tables it throws instead of
  // skipping them. Callers have to know that the file is new.
  EXPECT_THROW(db->create(), litesql::SQLError);
}

TEST_F(CommonDb, DropLeavesNoTable) {
  const auto db = Created();
  db->drop();
  // The list has to be empty, so schema_ itself must go along with the data tables.
  EXPECT_TRUE(testing::SchemaObjects(*db).empty());
}

TEST_F(CommonDb, NewRowsHoldTheDeclaredValues) {
  const auto db = Created();
  CommonSet set(*db);
  set.update();
  // The values follow column order. The last six are friendmax_ 300, usergroupmax_ 20, recentmax_
  // 50, blackmax_ 50, and picheight_ and picweight_ 100 each; the leading 1 is the id given by the
  // insert.
  EXPECT_EQ(db->query("SELECT * FROM CommonSet_"),
            (Records{{"1", "CommonSet", "0", "0", "0", "0", "", "0", "0", "0", "", "300", "20",
                      "50", "50", "100", "100"}}));
  UserSetting setting(*db);
  setting.update();
  // Only columns with a telling new-row value are picked: the first three start as true, the last
  // two as false.
  EXPECT_EQ(db->query("SELECT busyAutoReply_,quickReply_,closetip_,oldmsgTransfer_,"
                      "mainframeTopmost_ FROM UserSetting_"),
            (Records{{"1", "1", "1", "0", "0"}}));
  LastLoginInfo last(*db);
  last.update();
  EXPECT_EQ(db->query("SELECT * FROM LastLoginInfo_"),
            (Records{{"1", "LastLoginInfo", "0", "0", "", "", "", "0", "", "0", "0"}}));
}

TEST_F(CommonDb, ShortResultRowsKeepNewRowValuesMarked) {
  const auto db = Created();
  // UserSetting has 35 columns, so 30 values cover positions 0 to 29. The last one read is
  // isRecvStrangerMsg, and the five from busyAutoReply at 30 to oldmsgTransfer at 34 are missing.
  Record thirty(30, "");
  thirty[0] = "3";
  const UserSetting setting(*db, thirty);
  EXPECT_TRUE(setting.busyAutoReply.value() && setting.busyAutoReply.modified());
  EXPECT_TRUE(setting.quickReply.value() && setting.closetip.value());
  EXPECT_FALSE(setting.oldmsgTransfer.value());
  EXPECT_TRUE(setting.fileDefaultSavePath.modified());
  // Position 29 is still inside the row, so this field was read from it and is not marked.
  // Together with busyAutoReply at 30 it pins the exact boundary.
  EXPECT_FALSE(setting.isRecvStrangerMsg.modified());
  // Six values reach up to proxyUser at position 5, so proxyPassword at position 6 is the first
  // field without one.
  const ProxyInfo proxy(*db, Record{"1", "ProxyInfo", "1", "h", "8080", "u"});
  EXPECT_EQ(proxy.proxyPort.value(), 8080);
  EXPECT_TRUE(proxy.proxyPassword.value().empty() && proxy.proxyPassword.modified());
}

TEST_F(CommonDb, FieldTypesRunInColumnOrder) {
  std::vector<litesql::FieldType> fields;
  LoginUserInfo::getFieldTypes(fields);
  std::vector<std::string> names;
  for (const litesql::FieldType& field : fields) names.push_back(field.name());
  EXPECT_THAT(names, ElementsAre("id_", "type_", "platformType_", "status_", "userID_", "userName_",
                                 "userNum_", "password_", "image_", "sysimage_", "imagemd5_",
                                 "loginTime_", "savePassword_", "isDeleted_"));
  // getFieldTypes is static with the same signature in each row class, so plain function pointers
  // let one loop check the ten classes.
  struct Count {
    void (*get)(std::vector<litesql::FieldType>&);
    size_t columns;
  };
  // The counts include id_ and type_, which come before a class's own columns: AccountSecurity
  // declares two and has 4.
  const Count counts[] = {{LastLoginInfo::getFieldTypes, 11}, {LoginUserInfo::getFieldTypes, 14},
                          {ProxyInfo::getFieldTypes, 8},      {CommonSet::getFieldTypes, 17},
                          {UserSetting::getFieldTypes, 35},   {MsgReminding::getFieldTypes, 6},
                          {QuickReplySet::getFieldTypes, 5},  {BusyReplySet::getFieldTypes, 6},
                          {HotKey::getFieldTypes, 10},        {AccountSecurity::getFieldTypes, 4}};
  for (const Count& count : counts) {
    std::vector<litesql::FieldType> list;
    count.get(list);
    EXPECT_EQ(list.size(), count.columns);
  }
}

TEST_F(CommonDb, UnsignedUserIdReadsBackUnsigned) {
  const auto db = Created();
  LoginUserInfo user(*db);
  user.userID = int64_t{4294967295};
  user.update();
  // The condition is built from an unsigned 32-bit value. If it were turned into a signed one on
  // the way to SQL it would look for -1 and miss the row, and a narrowed read would return -1 too.
  EXPECT_EQ(select<LoginUserInfo>(*db, LoginUserInfo::UserID == uint32_t{4294967295}).one().userID,
            4294967295);
}

}  // namespace
}  // namespace CommonDatabase
