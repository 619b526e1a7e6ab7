/*
 * Checks how hot keys and reminder sounds are stored per account, from the defaults written at a
 * first load to changes that must outlast a Reopen. Most tests go through access_ and then read
 * the result with a fresh load or count rows directly in the database. Hot keys are loaded for the
 * account the caller names, while saving them and handling reminders use the signed-in account of
 * the fake links. One test makes an insert fail on purpose to show that a save is undone as a
 * whole.
 */
#include <gtest/gtest.h>

#include "db/common_db_access.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

using CommonDatabase::HotKey;
using CommonDatabase::MsgReminding;
using testing::CommonDBTest;
using testing::RowCount;

constexpr int32_t kHotkeysAccount = 1001;  // the fake links' signed-in account

// ---- hot keys ----

TEST_F(CommonDBTest, FirstHotKeyLoadWritesCtrlAltZSD) {
  std::map<int32_t, HotKeyRecord> keys;
  ASSERT_TRUE(access_->LoadUserHotKeys(kHotkeysAccount, keys));
  ASSERT_EQ(keys.size(), 3u);
  // Indexed by hot key type: 90, 83 and 68 are the key codes of Z, S and D.
  const int32_t expectedKeys[] = {90, 83, 68};
  for (int32_t type = 0; type < 3; ++type) {
    SCOPED_TRACE(type);
    const HotKeyRecord& key = keys[type];
    EXPECT_EQ(key.hotkeyType, type);
    EXPECT_TRUE(key.isHotKey);
    EXPECT_TRUE(key.ctrl);
    EXPECT_TRUE(key.alt);
    EXPECT_FALSE(key.win);
    EXPECT_FALSE(key.shift);
    EXPECT_EQ(key.virtualKey, expectedKeys[type]);
  }
  // A second load must find the rows of the first; if it wrote the defaults again, the count would
  // be 6.
  ASSERT_TRUE(access_->LoadUserHotKeys(kHotkeysAccount, keys));
  EXPECT_EQ(RowCount<HotKey>(Db()), 3);
}

TEST_F(CommonDBTest, SavedHotKeysSurviveRestart) {
  std::map<int32_t, HotKeyRecord> keys;
  ASSERT_TRUE(access_->LoadUserHotKeys(kHotkeysAccount, keys));
  // One key is changed, one removed and one added, so the saved set is 0, 1 and 5. The size stays
  // 3, which is why the entries are checked one by one.
  keys[1].shift = true;
  keys[1].virtualKey = 75;
  keys.erase(2);
  keys[5] = HotKeyRecord{7, false, true, false, false, false, 49};  // the key decides the type
  ASSERT_TRUE(access_->SaveUserHotKeys(keys));
  Reopen();
  // A new map is needed because loading merges into what is there, and old entries would hide a
  // failed save.
  std::map<int32_t, HotKeyRecord> loaded;
  ASSERT_TRUE(access_->LoadUserHotKeys(kHotkeysAccount, loaded));
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_TRUE(loaded[1].shift);
  EXPECT_EQ(loaded[1].virtualKey, 75);
  // Uses count because operator[] would itself insert type 2.
  EXPECT_EQ(loaded.count(2), 0u);
  EXPECT_EQ(loaded[5].hotkeyType, 5);
  EXPECT_TRUE(loaded[5].win);
  EXPECT_FALSE(loaded[5].isHotKey);
}

TEST_F(CommonDBTest, EmptyHotKeySetBringsTheDefaultsBack) {
  // The account has no rows yet, so this save deletes and inserts nothing. The load then treats it
  // like a new account.
  ASSERT_TRUE(access_->SaveUserHotKeys({}));
  std::map<int32_t, HotKeyRecord> keys;
  ASSERT_TRUE(access_->LoadUserHotKeys(kHotkeysAccount, keys));
  EXPECT_EQ(keys.size(), 3u);
}

// A save that fails after its delete leaves the account its old hot keys.
TEST_F(CommonDBTest, FailedHotKeySaveKeepsTheOldKeys) {
  std::map<int32_t, HotKeyRecord> keys;
  ASSERT_TRUE(access_->LoadUserHotKeys(kHotkeysAccount, keys));
  // Type 1 is the second insert, since the map is walked in ascending order. By then the old rows
  // are deleted and type 0 is written with 65, so the failure has to undo both steps.
  testing::FailInsertsWhere(Db(), "HotKey_", "hotkeytype_", 1);
  keys[0].virtualKey = 65;
  EXPECT_FALSE(access_->SaveUserHotKeys(keys));
  std::map<int32_t, HotKeyRecord> after;
  // A load that found no rows would write defaults, and those also have 90 for type 0. Three rows
  // with the old 90 show that the new 65 was not kept.
  ASSERT_TRUE(access_->LoadUserHotKeys(kHotkeysAccount, after));
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].virtualKey, 90);
}

// Defaults for another account's load are written for that account, not the signed-in one.
TEST_F(CommonDBTest, HotKeyDefaultsGoToTheAccountTheCallerNames) {
  std::map<int32_t, HotKeyRecord> keys;
  ASSERT_TRUE(access_->LoadUserHotKeys(2002, keys));
  EXPECT_EQ(keys.size(), 3u);
  // The load named 2002 while 1001 is signed in, so all three rows must belong to 2002.
  EXPECT_EQ(RowCount<HotKey>(Db(), HotKey::Userid == 2002), 3);
  EXPECT_EQ(RowCount<HotKey>(Db(), HotKey::Userid == kHotkeysAccount), 0);
}

// ---- reminder sounds ----

TEST_F(CommonDBTest, SoundFolderIsBesideTheProgramsFolder) {
  const struct {
    const char16_t* exeDir;
    const char16_t* sounds;
  } cases[] = {{u"D:\\Messenger\\bin\\", u"D:\\Messenger\\sound\\"},
               {u"\\opt\\vtx\\bin\\", u"\\opt\\vtx\\sound\\"},
               {u"", u"sound\\"}};
  for (const auto& c : cases) {
    // The folder is worked out at each call, so changing the program folder between cases is
    // enough.
    links_->exeDir = c.exeDir;
    EXPECT_EQ(access_->SoundFolder(), c.sounds);
  }
}

TEST_F(CommonDBTest, FirstReminderLoadWritesSixSounds) {
  std::map<int32_t, MsgRemindingRecord> reminders;
  ASSERT_TRUE(access_->LoadMsgRemindings(reminders));
  ASSERT_EQ(reminders.size(), 6u);
  // Types 0 and 5 share one file, so two rows with the same path are expected.
  EXPECT_EQ(reminders[0].voiceFilePath, "\\opt\\vtx\\sound\\FriendMsg.wav");
  EXPECT_EQ(reminders[5].voiceFilePath, "\\opt\\vtx\\sound\\FriendMsg.wav");
  EXPECT_EQ(reminders[3].voiceFilePath, "\\opt\\vtx\\sound\\FriendOnline.wav");
  for (const auto& [type, reminder] : reminders) EXPECT_TRUE(reminder.voiceStatus) << type;
  std::vector<int32_t> order;
  // Reads the table directly because the reminders map is sorted by type and would hide the order
  // in which the rows were written.
  for (const MsgReminding& row : litesql::select<MsgReminding>(Db()).all()) {
    order.push_back(row.voiceType);
    EXPECT_EQ(row.userid.value(), kHotkeysAccount);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 4, 5, 3}));
}

TEST_F(CommonDBTest, ReminderChangesSurviveRestart) {
  ASSERT_TRUE(access_->UpdateMsgReminding({1, false, "\\s\\buzz.wav"}));  // writes defaults first
  EXPECT_EQ(RowCount<MsgReminding>(Db()), 6);
  // Type 2 appears twice and the first entry must win. Type 9 has no row and must not gain one, so
  // the count at the end is still 6.
  ASSERT_TRUE(access_->SaveMsgRemindings(
      {{2, false, "\\s\\a.wav"}, {2, true, "\\s\\ignored.wav"}, {9, true, "\\s\\none.wav"}}));
  Reopen();
  std::map<int32_t, MsgRemindingRecord> reminders;
  ASSERT_TRUE(access_->LoadMsgRemindings(reminders));
  EXPECT_FALSE(reminders[1].voiceStatus);
  EXPECT_EQ(reminders[1].voiceFilePath, "\\s\\buzz.wav");
  EXPECT_FALSE(reminders[2].voiceStatus);
  EXPECT_EQ(reminders[2].voiceFilePath, "\\s\\a.wav");
  EXPECT_EQ(reminders.count(9), 0u);
  EXPECT_EQ(RowCount<MsgReminding>(Db()), 6);
}

// A type outside the defaults adds no default rows at an update.
TEST_F(CommonDBTest, UpdatingAnUnknownSoundTypeAddsNoRows) {
  std::map<int32_t, MsgRemindingRecord> reminders;
  ASSERT_TRUE(access_->LoadMsgRemindings(reminders));
  // Both calls find no row of type 9 and still return true. Calling twice would show up as extra
  // rows if a miss wrote the defaults again.
  ASSERT_TRUE(access_->UpdateMsgReminding({9, true, "\\s\\x.wav"}));
  ASSERT_TRUE(access_->UpdateMsgReminding({9, true, "\\s\\x.wav"}));
  EXPECT_EQ(RowCount<MsgReminding>(Db()), 6);
}

}  // namespace
}  // namespace velotrix
