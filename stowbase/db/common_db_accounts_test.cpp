/*
 * Drives the saved-account list and the last sign-in of common.db through access_, then checks the
 * outcome either by loading it back or by selecting rows directly with litesql. Account and
 * LastLogin supply filled records, so a test changes just the fields it is about. Tests about
 * lasting storage call Reopen between the write and the read, and those that depend on the edition
 * or installation set the fake links_ before the call. Results of access_ are mostly checked with
 * ASSERT_TRUE, because the row checks after a failed call would mean nothing.
 */
#include <gtest/gtest.h>

#include "db/common_db_access.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

using CommonDatabase::LastLoginInfo;
using CommonDatabase::LoginUserInfo;
using testing::CommonDBTest;
using testing::RowCount;

// The number is derived from the id, so id 7 gives "num7", which the lookup test relies on. Image,
// password and the deleted flag keep the record's own defaults until a test sets them.
LoginUserRecord Account(int32_t userId, std::string name, int32_t platform, int32_t loginTime) {
  LoginUserRecord account;
  account.userID = userId;
  account.userName = std::move(name);
  account.userNum = "num" + std::to_string(userId);
  account.platformType = platform;
  account.loginTime = loginTime;
  account.status = 1;
  account.sysImage = 3;
  return account;
}

// Reduces a list to its login times in the same order, so one comparison checks both the sorting
// and the number of accounts.
std::vector<int32_t> LoginTimes(const std::vector<LoginUserRecord>& accounts) {
  std::vector<int32_t> times;
  for (const LoginUserRecord& account : accounts) times.push_back(account.loginTime);
  return times;
}

TEST_F(CommonDBTest, SavedAccountsComeByPlatformNewestFirst) {
  // The times 300, 100, 200 are saved unsorted on purpose: neither insertion order nor ascending
  // order would pass the check for 300, 200, 100.
  ASSERT_TRUE(access_->SaveAccount(Account(1, "a", 0, 300)));
  ASSERT_TRUE(access_->SaveAccount(Account(2, "b", 0, 100)));
  ASSERT_TRUE(access_->SaveAccount(Account(3, "c", 0, 200)));
  ASSERT_TRUE(access_->SaveAccount(Account(4, "d", 4, 50)));
  // Platform 9 has no saved row, so its entry shows that a load leaves groups it has nothing for
  // as the caller passed them.
  std::map<int32_t, std::vector<LoginUserRecord>> accounts{{9, {Account(9, "x", 9, 1)}}};
  ASSERT_TRUE(access_->LoadSavedAccounts(accounts));
  EXPECT_EQ(LoginTimes(accounts[0]), (std::vector<int32_t>{300, 200, 100}));
  EXPECT_EQ(LoginTimes(accounts[4]), (std::vector<int32_t>{50}));
  EXPECT_EQ(accounts[9].size(), 1u);
}

TEST_F(CommonDBTest, SavedAccountChangeSurvivesRestart) {
  LoginUserRecord account = Account(7, "alice", 1, 10);
  account.imageMd5 = "md5";
  account.image = "me.png";
  account.sysImage = 99;
  // No row exists yet, so this call has to insert one. The SaveAccount below must then update that
  // same row, which the final count of 1 confirms.
  ASSERT_TRUE(access_->SetSavedAccountHeadImage(account));
  account.loginTime = 20;
  account.status = 2;
  ASSERT_TRUE(access_->SaveAccount(account));
  Reopen();
  std::map<int32_t, std::vector<LoginUserRecord>> accounts;
  ASSERT_TRUE(access_->LoadSavedAccounts(accounts));
  ASSERT_EQ(accounts[1].size(), 1u);
  // The reference points into the map, so accounts must not be changed while it is used. The size
  // check before it makes index 0 valid.
  const LoginUserRecord& loaded = accounts[1][0];
  EXPECT_EQ(loaded.loginTime, 20);
  EXPECT_EQ(loaded.status, 2);
  EXPECT_EQ(loaded.userNum, "num7");
  EXPECT_EQ(loaded.image, "me.png");
  EXPECT_EQ(loaded.imageMd5, "md5");
  EXPECT_EQ(loaded.sysImage, 99);  // SaveAccount keeps an uploaded image's number
  EXPECT_EQ(RowCount<LoginUserInfo>(Db()), 1);
}

TEST_F(CommonDBTest, HiddenAccountComesBackWithTheNextSignIn) {
  ASSERT_TRUE(access_->SaveAccount(Account(7, "alice", 0, 10)));
  // With false as last argument the row is hidden from loads but stays in the table, which is why
  // the count below is still 1.
  ASSERT_TRUE(access_->DeleteSavedAccount("alice", 0, false));
  std::map<int32_t, std::vector<LoginUserRecord>> accounts;
  ASSERT_TRUE(access_->LoadSavedAccounts(accounts));
  // The whole map must be empty: a hidden account must not even leave its platform behind with an
  // empty list.
  EXPECT_TRUE(accounts.empty());
  EXPECT_EQ(RowCount<LoginUserInfo>(Db()), 1);
  // Saving the same account again makes the hidden row visible, so the next load returns it with
  // isDeleted false.
  ASSERT_TRUE(access_->SaveAccount(Account(7, "alice", 0, 11)));
  ASSERT_TRUE(access_->LoadSavedAccounts(accounts));
  ASSERT_EQ(accounts[0].size(), 1u);
  EXPECT_FALSE(accounts[0][0].isDeleted);
  // With true the row itself is removed, and the count drops from 1 to 0.
  ASSERT_TRUE(access_->DeleteSavedAccount("alice", 0, true));
  EXPECT_EQ(RowCount<LoginUserInfo>(Db()), 0);
}

TEST_F(CommonDBTest, ImageNumberRulesOfTheTwoSaves) {
  LoginUserRecord account = Account(7, "alice", 0, 10);
  ASSERT_TRUE(access_->SaveAccount(account));  // sysImage 3
  account.sysImage = 99;
  // The row already holds 3. SaveAccount with 99 must leave that 3 alone, while
  // SetSavedAccountHeadImage below writes the 99.
  ASSERT_TRUE(access_->SaveAccount(account));
  EXPECT_EQ(litesql::select<LoginUserInfo>(Db()).one().sysimage.value(), 3);
  ASSERT_TRUE(access_->SetSavedAccountHeadImage(account));
  EXPECT_EQ(litesql::select<LoginUserInfo>(Db()).one().sysimage.value(), 99);
}

TEST_F(CommonDBTest, AccountWithoutNameIsNotSaved) {
  // An empty name is not an error: the call returns true and writes nothing, so a caller cannot
  // tell from the result that no row was stored.
  ASSERT_TRUE(access_->SaveAccount(Account(7, "", 0, 10)));
  EXPECT_EQ(RowCount<LoginUserInfo>(Db()), 0);
  ASSERT_TRUE(access_->SaveAccount(Account(7, "alice", 0, 10)));
  // The same id with an empty name must not touch the existing row either, so its login time stays
  // 10 and does not become 99.
  ASSERT_TRUE(access_->SaveAccount(Account(7, "", 0, 99)));
  EXPECT_EQ(litesql::select<LoginUserInfo>(Db()).one().loginTime.value(), 10);
}

TEST_F(CommonDBTest, UserIdWithTopBitIsFoundAgain) {
  ASSERT_TRUE(access_->SaveAccount(Account(-7, "neg", 0, 10)));
  // Ids are stored as unsigned 32-bit values in a wider column: -7 becomes 4294967296 - 7 =
  // 4294967289. The int64_t is needed because that number does not fit in an int32_t.
  EXPECT_EQ(RowCount<LoginUserInfo>(Db(), LoginUserInfo::UserID == int64_t{4294967289}), 1);
  LoginUserRecord again = Account(-7, "neg", 0, 20);
  again.image = "x.png";
  ASSERT_TRUE(access_->SetSavedAccountHeadImage(again));
  // Takes the narrow id -7 and must widen it the same way to find the row. The empty image further
  // down shows that it did.
  ASSERT_TRUE(access_->ClearSavedAccountImage(-7));
  EXPECT_EQ(RowCount<LoginUserInfo>(Db()), 1);
  const LoginUserInfo row = litesql::select<LoginUserInfo>(Db()).one();
  EXPECT_EQ(row.loginTime.value(), 20);
  EXPECT_EQ(row.image.value(), "");
  std::map<int32_t, std::vector<LoginUserRecord>> accounts;
  ASSERT_TRUE(access_->LoadSavedAccounts(accounts));
  // Loading narrows the id again, so 4294967289 comes back as -7.
  EXPECT_EQ(accounts[0][0].userID, -7);
}

// A sign-in without "remember password" stores no password.
TEST_F(CommonDBTest, PasswordIsStoredOnlyWhenTheUserAskedToSaveIt) {
  LoginUserRecord account = Account(7, "alice", 0, 10);
  account.password = "secret";
  account.savePassword = false;
  ASSERT_TRUE(access_->SaveAccount(account));
  EXPECT_EQ(litesql::select<LoginUserInfo>(Db()).one().password.value(), "");
  account.savePassword = true;
  ASSERT_TRUE(access_->SaveAccount(account));
  EXPECT_EQ(litesql::select<LoginUserInfo>(Db()).one().password.value(), "secret");
  // The other save follows the same rule and must also erase a password that is already stored,
  // not merely skip writing a new one.
  account.savePassword = false;
  ASSERT_TRUE(access_->SetSavedAccountHeadImage(account));
  EXPECT_EQ(litesql::select<LoginUserInfo>(Db()).one().password.value(), "");
}

TEST_F(CommonDBTest, LookupsByNameAndNumber) {
  LoginUserRecord account = Account(7, "alice", 2, 10);
  account.image = "a.png";
  account.sysImage = 99;
  ASSERT_TRUE(access_->SetSavedAccountHeadImage(account));

  // The preset text tells an output that was left alone from one that was overwritten with an
  // empty string. A lookup that finds nothing still returns true and leaves the output as it was.
  std::string name = "unchanged";
  ASSERT_TRUE(access_->GetUserNameByNum("num7", name));
  EXPECT_EQ(name, "alice");
  name = "unchanged";
  ASSERT_TRUE(access_->GetUserNameByNum("num8", name));
  EXPECT_EQ(name, "unchanged");

  std::string num = "unchanged";
  // The platform is part of the key: alice is stored on platform 2, so asking for platform 1 finds
  // nothing.
  ASSERT_TRUE(access_->GetSavedAccountNum("alice", 1, num));
  EXPECT_EQ(num, "unchanged");
  ASSERT_TRUE(access_->GetSavedAccountNum("alice", 2, num));
  EXPECT_EQ(num, "num7");

  std::string image;
  // Starts at -1, a value the row does not hold, so that a miss can be seen in the output.
  int32_t sysImage = -1;
  access_->GetSavedAccountImage("Alice", 2, image, sysImage);  // names compare exactly
  EXPECT_EQ(sysImage, -1);
  access_->GetSavedAccountImage("alice", 2, image, sysImage);
  EXPECT_EQ(image, "a.png");
  EXPECT_EQ(sysImage, 99);

  ASSERT_TRUE(access_->ClearSavedAccounts());
  EXPECT_EQ(RowCount<LoginUserInfo>(Db()), 0);
}

// ---- last sign-in ----

PlatformLoginRecord LastLogin(std::string name, int32_t platform) {
  // The id is 7 whatever name is passed, so a test that needs a different account has to set
  // userID itself.
  PlatformLoginRecord record;
  record.userID = 7;
  record.userNum = "num7";
  record.userName = std::move(name);
  record.platformType = platform;
  record.status = 2;
  record.image = "a.png";
  record.sysImage = 4;
  return record;
}

TEST_F(CommonDBTest, LastLoginChangeSurvivesRestart) {
  PlatformLoginRecord record = LastLogin("alice", 1);
  record.rememberPassword = true;
  record.userPassword = "pw";
  ASSERT_TRUE(access_->SaveLastLogin(record));
  record.status = 3;
  // The second save must change the existing row: the status read back is 3 and the table still
  // has one row.
  ASSERT_TRUE(access_->SaveLastLogin(record));
  Reopen();
  PlatformLoginRecord loaded;
  ASSERT_TRUE(access_->LoadLastLogin(loaded));
  EXPECT_EQ(loaded.userName, "alice");
  EXPECT_EQ(loaded.userID, 7);
  EXPECT_EQ(loaded.userNum, "num7");
  EXPECT_EQ(loaded.platformType, 1);
  EXPECT_EQ(loaded.status, 3);
  EXPECT_EQ(loaded.image, "a.png");
  EXPECT_EQ(loaded.sysImage, 4);
  EXPECT_TRUE(loaded.rememberPassword);
  EXPECT_EQ(loaded.userPassword, "pw");
  EXPECT_EQ(RowCount<LastLoginInfo>(Db()), 1);
  ASSERT_TRUE(access_->ClearLastLogin());
  EXPECT_EQ(RowCount<LastLoginInfo>(Db()), 0);
}

TEST_F(CommonDBTest, StoredPlatformFollowsTheEdition) {
  // Editions 1, 2, 4 and 5 store their own number whatever platform the record has, so edition 2
  // with platform -1 gives 2. Editions 0 and 9 pass the platform through. Edition 3 keeps platform
  // 5 but turns 7 into 0.
  const struct {
    int32_t edition;
    int32_t platform;
    int32_t stored;
  } cases[] = {{0, 2, 2}, {1, 3, 1}, {2, -1, 2}, {4, 0, 4},
               {5, 1, 5}, {3, 7, 0}, {3, 5, 5},  {9, 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.edition << "/" << c.platform);
    // The edition changes between saves on one access_ object, so it has to be read at the time of
    // a save and not remembered from an earlier one.
    links_->productType = c.edition;
    ASSERT_TRUE(access_->SaveLastLogin(LastLogin("alice", c.platform)));
    EXPECT_EQ(litesql::select<LastLoginInfo>(Db()).one().platformType.value(), c.stored);
  }
}

TEST_F(CommonDBTest, LastLoginKeepsImageOfAnUploadedPicture) {
  ASSERT_TRUE(access_->SaveLastLogin(LastLogin("alice", 0)));
  PlatformLoginRecord record = LastLogin("alice", 0);
  record.image = "upload.png";
  record.sysImage = 99;
  // With sysImage 99 the save keeps both image fields of the stored row, the file "a.png" and the
  // number 4, so the two never come from different pictures.
  ASSERT_TRUE(access_->SaveLastLogin(record));
  const LastLoginInfo row = litesql::select<LastLoginInfo>(Db()).one();
  EXPECT_EQ(row.image.value(), "a.png");
  EXPECT_EQ(row.sysimage.value(), 4);
}

// The last login keeps its password only when the user asked to remember it.
TEST_F(CommonDBTest, LastLoginPasswordOnlyWhenRemembered) {
  PlatformLoginRecord record = LastLogin("alice", 0);
  record.userPassword = "pw";
  record.rememberPassword = false;
  ASSERT_TRUE(access_->SaveLastLogin(record));
  EXPECT_EQ(litesql::select<LastLoginInfo>(Db()).one().userPassword.value(), "");
}

TEST_F(CommonDBTest, EmptyLastLoginStartsOnTheInstallationsPlatform) {
  links_->installType = 2;
  PlatformLoginRecord record = LastLogin("kept", 9);
  record.rememberPassword = true;
  // False means that no last sign-in is stored, yet the record is still changed: platform 2 comes
  // from installType, the status becomes 1 and the remember flag is cleared. The name is left
  // alone.
  EXPECT_FALSE(access_->LoadLastLogin(record));
  EXPECT_EQ(record.platformType, 2);
  EXPECT_EQ(record.status, 1);
  EXPECT_FALSE(record.rememberPassword);
  EXPECT_EQ(record.userName, "kept");
  // Install type 8 is not taken over as a platform, so the record keeps its own 9.
  links_->installType = 8;
  record = LastLogin("kept", 9);
  EXPECT_FALSE(access_->LoadLastLogin(record));
  EXPECT_EQ(record.platformType, 9);
  // As with saved accounts, an empty name makes the save succeed without writing a row.
  ASSERT_TRUE(access_->SaveLastLogin(LastLogin("", 0)));
  EXPECT_EQ(RowCount<LastLoginInfo>(Db()), 0);
}

TEST_F(CommonDBTest, LastLoginImageOnlyForTheStoredAccount) {
  ASSERT_TRUE(access_->SaveLastLogin(LastLogin("alice", 0)));
  PlatformLoginRecord other = LastLogin("bob", 0);
  other.userID = 8;
  other.image = "bob.png";
  other.sysImage = 99;
  // User 8 is not the stored account, so nothing is written, but the call still returns true.
  ASSERT_TRUE(access_->SetLastLoginImage(other));
  EXPECT_EQ(litesql::select<LastLoginInfo>(Db()).one().image.value(), "a.png");
  // The match is by user id alone: the record is still named "bob", and its image is written to
  // alice's row once the id is 7.
  other.userID = 7;
  ASSERT_TRUE(access_->SetLastLoginImage(other));
  EXPECT_EQ(litesql::select<LastLoginInfo>(Db()).one().image.value(), "bob.png");
  EXPECT_EQ(litesql::select<LastLoginInfo>(Db()).one().sysimage.value(), 99);
}

}  // namespace
}  // namespace velotrix
