/*
 * Checks the general settings, the main window state and the personal settings of common.db
 * through access_, with links_ supplying edition, language, install type and folders. Some tests
 * read or change the tables directly through Db(), to see the stored columns or to create states
 * the access methods do not produce, such as an empty CommonSet_ table or two rows for one
 * account. Reopen is used where a change has to be found in the file again. Row counts after
 * repeated loads show that defaults are written once.
 */
#include <gtest/gtest.h>

#include "db/common_db_access.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

using CommonDatabase::CommonSet;
using CommonDatabase::UserSetting;
using testing::CommonDBTest;
using testing::RowCount;

// ---- general settings ----

TEST_F(CommonDBTest, DefaultGeneralSettingsRow) {
  // Read straight from the table before any load or save, so the row must have been stored when
  // the database was opened.
  const CommonSet row = litesql::select<CommonSet>(Db()).one();
  EXPECT_FALSE(row.autoLogin.value());
  EXPECT_TRUE(row.renewer.value());
  EXPECT_EQ(row.language.value(), 2052);
  EXPECT_EQ(row.msgSaveType.value(), 1);
  EXPECT_EQ(row.msgSavePath.value(), "\\home\\alice\\Documents\\Norvaldia\\QZ2012\\");
  EXPECT_EQ(row.screenX.value(), -32767);
  EXPECT_EQ(row.screenY.value(), -1);
  EXPECT_EQ(row.windowStatus.value(), 0);
  EXPECT_EQ(row.lastQuitUserNum.value(), "0");
  EXPECT_EQ(row.friendmax.value(), 300);
  EXPECT_EQ(row.usergroupmax.value(), 20);
  EXPECT_EQ(row.recentmax.value(), 50);
  EXPECT_EQ(row.blackmax.value(), 50);
  EXPECT_EQ(row.picheight.value(), 100);
  EXPECT_EQ(row.picweight.value(), 100);
}

TEST_F(CommonDBTest, GeneralSettingsChangeSurvivesRestart) {
  CommonSetRecord record;
  // Starts from the stored defaults, so renewer stays true through the save while the other four
  // fields get new values.
  ASSERT_TRUE(access_->LoadCommonSet(record));
  EXPECT_TRUE(record.renewer);
  record.autoLogin = true;
  record.language = 1033;
  record.msgSaveType = 2;
  record.msgSavePath = "\\data\\msgs\\";
  ASSERT_TRUE(access_->SaveCommonSet(record));
  Reopen();
  CommonSetRecord loaded;
  ASSERT_TRUE(access_->LoadCommonSet(loaded));
  EXPECT_TRUE(loaded.autoLogin);
  EXPECT_TRUE(loaded.renewer);
  EXPECT_EQ(loaded.language, 1033);
  EXPECT_EQ(loaded.msgSaveType, 2);
  EXPECT_EQ(loaded.msgSavePath, "\\data\\msgs\\");
  // Opening the file again runs into the existing row and must not add a second default one.
  EXPECT_EQ(RowCount<CommonSet>(Db()), 1);
}

TEST_F(CommonDBTest, EmptyMessageFolderStoresTheEditionsDefault) {
  const struct {
    int32_t edition;
    const char* folder;
  } cases[] = {{4, "\\home\\alice\\Documents\\Norvaldia\\NORVALDQZ\\"},
               {5, "\\home\\alice\\Documents\\Norvaldia\\ZELMAR\\"},
               {1, "\\home\\alice\\Documents\\Norvaldia\\QZ2012\\"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edition);
    links_->productType = c.edition;
    // A fresh record for each edition: a reused one would carry the folder loaded in the round
    // before, and the path would no longer be empty.
    CommonSetRecord record;
    // Type 2 without a folder cannot be kept. The save turns it into type 1 with the edition's
    // folder, which the load below brings back into the same record.
    record.msgSaveType = 2;
    ASSERT_TRUE(access_->SaveCommonSet(record));
    ASSERT_TRUE(access_->LoadCommonSet(record));
    EXPECT_EQ(record.msgSaveType, 1);
    EXPECT_EQ(record.msgSavePath, c.folder);
  }
}

TEST_F(CommonDBTest, GeneralSettingsOnAnEmptyTable) {
  // Removes the row made at opening, so that the save has to insert one itself.
  Db().delete_("CommonSet_");
  CommonSetRecord saved;
  saved.language = 1033;
  saved.msgSavePath = "\\m\\";
  ASSERT_TRUE(access_->SaveCommonSet(saved));
  const CommonSet row = litesql::select<CommonSet>(Db()).one();
  EXPECT_EQ(row.language.value(), 1033);
  EXPECT_EQ(row.friendmax.value(), 300);  // the row class's values for the rest
  // The telling check: 0 comes from the row class, while StoreDefaultCommonSet would have written
  // -32767. The 300 above is the same in both cases.
  EXPECT_EQ(row.screenX.value(), 0);

  Db().delete_("CommonSet_");
  CommonSetRecord loaded;
  // A value that is no default, to prove that the load really overwrites the field after filling
  // the empty table.
  loaded.language = 7;
  ASSERT_TRUE(access_->LoadCommonSet(loaded));
  EXPECT_EQ(loaded.language, 2052);
  ASSERT_TRUE(access_->LoadCommonSet(loaded));
  EXPECT_EQ(RowCount<CommonSet>(Db()), 1);
}

TEST_F(CommonDBTest, WindowStateChangeSurvivesRestart) {
  // Works without a load before it, because the row to change exists since the opening.
  ASSERT_TRUE(access_->SetMainWindowState(100, 200, 2, "12345"));
  Reopen();
  int32_t x = 0, y = 0, status = 0;
  std::string num;
  ASSERT_TRUE(access_->GetMainWindowState(x, y, status, num));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 200);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(num, "12345");
}

TEST_F(CommonDBTest, WindowStateOnAnEmptyTable) {
  Db().delete_("CommonSet_");
  // Reports success although there is no row to change, and the count below shows that it did not
  // create one.
  ASSERT_TRUE(access_->SetMainWindowState(100, 200, 2, "12345"));
  EXPECT_EQ(RowCount<CommonSet>(Db()), 0);
  // Starting values that differ from the defaults, so each check below proves that the output was
  // written.
  int32_t x = 0, y = 0, status = 9;
  std::string num;
  // Reading does fill the empty table. It returns the defaults and not 100 and 200, since the
  // earlier set was dropped.
  ASSERT_TRUE(access_->GetMainWindowState(x, y, status, num));
  EXPECT_EQ(x, -32767);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(num, "0");
  EXPECT_EQ(RowCount<CommonSet>(Db()), 1);
}

// ---- personal settings ----

TEST_F(CommonDBTest, FirstPersonSetLoadWritesTheDefaults) {
  UserSettingRecord record;
  // Account 42 has no row yet, so this load writes the defaults and returns them in the same call.
  ASSERT_TRUE(access_->LoadPersonSet(42, record));
  EXPECT_EQ(record.userID, 42);
  EXPECT_EQ(record.fontFace, "\xE5\xAE\x8B\xE4\xBD\x93");  // "宋体", 6 bytes of UTF-8
  EXPECT_EQ(record.fontSize, 10);
  EXPECT_EQ(record.audioInputValue, 10);
  EXPECT_EQ(record.audioOutputValue, 90);
  EXPECT_EQ(record.switchTime, 5);
  EXPECT_EQ(record.groupCheckType, 1);
  EXPECT_EQ(record.friendCheckType, 0);
  // The user folder of the links with "FileReceive\\" added, although 42 is not the account that
  // folder is named after.
  EXPECT_EQ(record.fileDefaultSavePath, "\\data\\users\\alice\\FileReceive\\");
  for (const bool on : {record.switchStatus, record.friendOnlineDialog, record.sendMsgType,
                        record.busyAutoReply, record.quickReply, record.closeTip}) {
    EXPECT_TRUE(on);
  }
  // FillPersonSetDefaults does not switch these on: all but talkWndMinimize keep the record's
  // initial value, and that one depends on the install type.
  for (const bool off : {record.mainframeTopmost, record.exitMainframe, record.talkWndMinimize,
                         record.showOnlineUser, record.headPicSmall, record.groupHeadPic,
                         record.recentHeadPic, record.recentShowOnlineUser, record.screenshotType,
                         record.msgOnlineSave, record.recvStrangerMsg, record.oldMsgTransfer}) {
    EXPECT_FALSE(off);
  }
  // Finds the row of the first load. A second fill would show as 2 rows.
  ASSERT_TRUE(access_->LoadPersonSet(42, record));
  EXPECT_EQ(RowCount<UserSetting>(Db()), 1);
}

TEST_F(CommonDBTest, PersonSetDefaultsFollowLanguageAndInstallType) {
  const struct {
    int32_t language;
    int32_t installType;
    const char* font;
    int32_t size;
    bool minimize;
  } cases[] = {{1033, 4, "Tahoma", 12, true},
               {2052, 0, "\xE5\xAE\x8B\xE4\xBD\x93", 10, false},
               {1041, 5, "\xE5\xAE\x8B\xE4\xBD\x93", 10, false}};
  // Each round needs an account of its own, because defaults are written only for an account
  // without a row. A repeated id would return the font of an earlier round.
  int32_t userId = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    links_->language = c.language;
    links_->installType = c.installType;
    UserSettingRecord record;
    ASSERT_TRUE(access_->LoadPersonSet(userId++, record));
    EXPECT_EQ(record.fontFace, c.font);
    EXPECT_EQ(record.fontSize, c.size);
    EXPECT_EQ(record.talkWndMinimize, c.minimize);
  }
  // The three rounds used ids 1 to 3, so id 4 is still without a row. With an empty user folder
  // only the relative part of the path remains.
  links_->userFolder.clear();
  UserSettingRecord record;
  ASSERT_TRUE(access_->LoadPersonSet(userId, record));
  EXPECT_EQ(record.fileDefaultSavePath, "FileReceive\\");
}

TEST_F(CommonDBTest, PersonSetChangeSurvivesRestart) {
  UserSettingRecord record;
  // A negative id checks the widening on both ways: written as a large positive number, found
  // again by the same id.
  ASSERT_TRUE(access_->LoadPersonSet(-3, record));
  record.camera = "cam";
  record.fontColor = 0xFF00;
  record.quickReply = false;
  record.oldMsgTransfer = true;
  record.msgOnlineSaveTime = 1331000000;
  ASSERT_TRUE(access_->SavePersonSet(record));
  Reopen();
  UserSettingRecord loaded;
  ASSERT_TRUE(access_->LoadPersonSet(-3, loaded));
  EXPECT_EQ(loaded.userID, -3);
  EXPECT_EQ(loaded.camera, "cam");
  EXPECT_EQ(loaded.fontColor, 0xFF00);
  EXPECT_FALSE(loaded.quickReply);
  EXPECT_TRUE(loaded.oldMsgTransfer);
  EXPECT_EQ(loaded.msgOnlineSaveTime, 1331000000);
  // -3 widened without its sign is 4294967296 - 3 = 4294967293. The count of 1 also shows that the
  // save changed the row of the first load.
  EXPECT_EQ(RowCount<UserSetting>(Db(), UserSetting::Userid == int64_t{4294967293}), 1);
}

TEST_F(CommonDBTest, SavePersonSetInsertsExactlyTheRecordOrChangesTheFirstRow) {
  UserSettingRecord record;
  record.userID = 9;
  record.camera = "only";
  // Saved without a load before it, so there is no row and no default to start from: the new row
  // holds the record alone.
  ASSERT_TRUE(access_->SavePersonSet(record));
  UserSettingRecord loaded;
  ASSERT_TRUE(access_->LoadPersonSet(9, loaded));
  EXPECT_EQ(loaded.camera, "only");
  EXPECT_EQ(loaded.fontFace, "");  // no defaults mixed in
  EXPECT_FALSE(loaded.closeTip);

  // A second row for account 9, which the access methods would not add, made by hand to see which
  // one a save changes.
  UserSetting second(Db());
  second.userid = int64_t{9};
  second.camera = std::string("second");
  second.update();
  record.camera = "changed";
  ASSERT_TRUE(access_->SavePersonSet(record));
  std::vector<std::string> cameras;
  for (const UserSetting& row : litesql::select<UserSetting>(Db()).all()) {
    cameras.push_back(row.camera);
    EXPECT_EQ(row.userid.value(), 9);
  }
  // Only the first row took the new camera. The save neither changed the second row nor removed
  // it.
  EXPECT_EQ(cameras, (std::vector<std::string>{"changed", "second"}));
}

TEST_F(CommonDBTest, PersonSetReadsStoredTextsByTheColumnRules) {
  UserSettingRecord record;
  ASSERT_TRUE(access_->LoadPersonSet(5, record));
  // SQLite accepts text in a number column, so such values can be stored. On reading, 0 gives
  // false, 2 gives true like any set flag, and a text that is no number gives 0, with the load
  // still succeeding.
  Db().execute("UPDATE UserSetting_ SET closetip_ = 0, headpicsmall_ = 2, fontsize_ = 'big'");
  ASSERT_TRUE(access_->LoadPersonSet(5, record));
  EXPECT_FALSE(record.closeTip);
  EXPECT_TRUE(record.headPicSmall);
  EXPECT_EQ(record.fontSize, 0);
}

}  // namespace
}  // namespace velotrix
