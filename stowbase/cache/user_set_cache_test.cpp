// The personal settings cache: edits wait in the edited copy while the "Now" setters write at
// once, the online-save date in the interface language, and the per-contact reply flags.
#include "cache/user_set_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stowbase/testing/settings_cache_test_support.h"

namespace velotrix::testing {
namespace {

// Drives the cache through its public calls and checks each result from two sides: the getters
// show the saved copy, and Stored() reads the account's row back from the database. An account is
// logged in before each test, because settings are loaded and written for the account the cache
// asks for. Both copies start empty, so tests that compare with stored values call LoadPersonSet
// first.
class UserSetCacheTest : public SettingsCacheTest {
 protected:
  void SetUp() override {
    SettingsCacheTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // login would go on with an unfinished fixture.
    if (HasFatalFailure()) return;
    LogIn(links_->userId, "1001");
  }

  UserSettingRecord Stored() {
    UserSettingRecord record;
    EXPECT_TRUE(access_->LoadPersonSet(links_->userId, record));
    return record;
  }
};

TEST_F(UserSetCacheTest, NothingIsReadBeforeTheLoad) {
  EXPECT_EQ(personSet_->GetFontSize(), 0);
  std::string face = "stale";
  personSet_->GetFontFace(face);
  EXPECT_EQ(face, "");
}

TEST_F(UserSetCacheTest, NowSettersWriteOnlyTheirField) {
  UserSettingRecord loaded;
  personSet_->LoadPersonSet(loaded);
  personSet_->SetCamera("new camera");
  personSet_->SetFontSizeNow(12);

  EXPECT_EQ(Stored().fontSize, 12);
  // The camera edit is still pending when the font size is written. Writing the whole edited copy
  // would already have put "new camera" in the row.
  EXPECT_EQ(Stored().camera, loaded.camera);
  std::string camera;
  personSet_->GetCamera(camera);
  EXPECT_EQ(camera, loaded.camera);

  personSet_->SavePersonSet();
  EXPECT_EQ(Stored().camera, "new camera");
  personSet_->GetCamera(camera);
  EXPECT_EQ(camera, "new camera");
}

TEST_F(UserSetCacheTest, ReloadDropsEditsAndKeepsTheSavedCopy) {
  UserSettingRecord loaded;
  personSet_->LoadPersonSet(loaded);
  personSet_->SetSwitchTime(loaded.switchTime + 5);
  personSet_->ReloadEditedPersonSet();
  UserSettingRecord edited;
  personSet_->GetEditedPersonSet(edited);
  EXPECT_EQ(edited.switchTime, loaded.switchTime);
}

TEST_F(UserSetCacheTest, ClearQuickReplyIgnoresItsArgument) {
  for (bool argument : {true, false}) {
    SCOPED_TRACE(argument);
    UserSettingRecord loaded;
    personSet_->LoadPersonSet(loaded);
    personSet_->SetQuickReply(true);
    personSet_->SavePersonSet();
    // Each round saves true first, so the clear has something to turn off whichever argument it
    // gets.
    personSet_->ClearQuickReply(argument);
    EXPECT_FALSE(personSet_->GetQuickReply());
    EXPECT_FALSE(Stored().quickReply);
  }
}

TEST_F(UserSetCacheTest, OnlineSaveDateFollowsTheLanguage) {
  // Noon UTC on 5 March 2012: the same date in every time zone within 11 hours of UTC.
  constexpr int kMarch5 = 1330948800;
  const struct {
    bool saving;
    int time;
    int language;
    std::u16string date;
  } kCases[] = {
      {true, kMarch5, 1033, u"03/05/2012"}, {true, kMarch5, 2052, u"2012\u5E7403\u670805\u65E5"},
      {true, kMarch5, 1041, u""},           {true, 0, 1033, u""},
      {false, kMarch5, 1033, u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.language);
    UserSettingRecord loaded;
    personSet_->LoadPersonSet(loaded);
    personSet_->SetMsgOnlineSave(c.saving);
    personSet_->SetMsgOnlineSaveTime(c.time);
    personSet_->SavePersonSet();
    // The language changes only after the save, so the date text must be formed when it is asked
    // for.
    root_.language = c.language;
    std::u16string date = u"stale";
    personSet_->GetMsgOnlineSaveDate(date);
    EXPECT_EQ(date, c.date);
  }
}

TEST_F(UserSetCacheTest, ReplyFlagsAreRememberedAndClearedByTheOwnId) {
  EXPECT_FALSE(personSet_->GetContactReplyFlag(5));
  personSet_->SetContactReplyFlag({5, true});
  personSet_->SetContactReplyFlag({6, true});
  EXPECT_TRUE(personSet_->GetContactReplyFlag(5));
  // The own id works as a reset: contacts 5 and 6 both lose their flags, although the value passed
  // is true.
  personSet_->SetContactReplyFlag({links_->userId, true});
  EXPECT_FALSE(personSet_->GetContactReplyFlag(5));
  EXPECT_FALSE(personSet_->GetContactReplyFlag(6));
}

}  // namespace
}  // namespace velotrix::testing
