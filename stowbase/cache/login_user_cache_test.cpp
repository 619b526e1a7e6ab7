// The login user cache: the server clock (local until known, across the tick wrap-around), the
// own record and the account it completes, saved accounts and their folders (an unsafe name never
// deletes more than one account's folder), and the office links with encoded values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "cache/login_user_cache_impl.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/testing/scoped_manual_clock.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/testing/settings_cache_test_support.h"

namespace velotrix::testing {
namespace {

class LoginUserCacheTest : public SettingsCacheTest {
 protected:
  LoginUserCacheTest() { root_.platforms.Add(0, "zelcn"); }

  // Saves the account as the login's end does, and returns the folder the account would have.
  std::string SaveAccount(int userId, const std::string& userNum, const std::string& userName,
                          int platformType = 0) {
    msg::sw::Login2DB message;
    message.set_userid(static_cast<uint32_t>(userId));
    message.set_usernum(userNum);
    message.set_username(userName);
    message.set_platformtype(platformType);
    message.set_logintime(1000 + userId);
    loginUser_->SaveAccount(pb::Serialize(message));
    return MessageFolder() + "users\\" + userNum;
  }
  static void MakeFolderWithFile(const std::string& folder) {
    ASSERT_TRUE(platform::CreateDirectories(folder, platform::NewEntries::kOwnerWritesOnly).ok());
    ASSERT_TRUE(
        platform::WriteWholeFile(folder + "\\user.db", "x", platform::NewEntries::kOwnerWritesOnly)
            .ok());
  }
};

TEST(LoginUserServerClockTest, LocalClockUntilTheServerTimeIsKnown) {
  ScopedManualClock clock;
  FakeCacheRoot root;
  CLoginUserCache cache(
      &root, [] { return CCommonDBAccess::GetInstance(); }, u"\\bin\\");
  EXPECT_EQ(cache.GetServerTime(), 1700000000);
  cache.SetServerTime(1000);
  clock.AdvanceMs(2500);
  EXPECT_EQ(cache.GetServerTime(), 1002);
}

// The server's time is whole seconds. When the local clock agrees with it, the server time runs
// with the local clock's second, so a message sent is never stamped a second before it was sent;
// a local clock that is off counts from the server's second alone.
TEST(LoginUserServerClockTest, LocalClockWithinTheServersSecondGivesItsFraction) {
  const struct {
    int serverOffset;    // the server's second against the local one, when the answer arrives
    int expectedOffset;  // GetServerTime 400 ms later, against that local second
  } kCases[] = {
      // The answer arrived 700 ms into the server's second: 400 ms later the next has begun.
      {0, 1},
      // It arrived within the next second: it left at the end of the server's one.
      {-1, 1},
      // A server two seconds behind, or one ahead: its second alone.
      {-2, -2},
      {1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.serverOffset);
    ScopedManualClock clock;
    clock.AdvanceMs(700);
    const int localSecond = static_cast<int>(platform::UnixTimeSeconds());
    FakeCacheRoot root;
    CLoginUserCache cache(
        &root, [] { return CCommonDBAccess::GetInstance(); }, u"\\bin\\");
    cache.SetServerTime(localSecond + c.serverOffset);
    clock.AdvanceMs(400);
    EXPECT_EQ(cache.GetServerTime(), localSecond + c.expectedOffset);
  }
}

TEST(LoginUserServerClockTest, ElapsedTimeSurvivesTheTickWrapAround) {
  ScopedManualClock clock(ScopedManualClock::MicrosAtTick(0xFFFFFFFFu - 1500));
  FakeCacheRoot root;
  CLoginUserCache cache(
      &root, [] { return CCommonDBAccess::GetInstance(); }, u"\\bin\\");
  cache.SetServerTime(5000);
  clock.AdvanceMs(3200);
  EXPECT_EQ(cache.GetServerTime(), 5003);
}

TEST_F(LoginUserCacheTest, SelfInfoCompletesTheLoggedInAccount) {
  SaveAccount(42, "4242", "alice");
  LoginUserRecord pictured;
  pictured.userID = 42;
  pictured.userName = "alice";
  pictured.image = "alice.png";
  ASSERT_TRUE(access_->SetSavedAccountHeadImage(pictured));
  std::map<int, std::vector<LoginUserRecord>> saved;
  loginUser_->GetSavedAccounts(saved);
  LoginUserRecord account;
  account.userName = "alice";
  account.sysImage = 7;
  account.status = 2;
  loginUser_->SetLoginUser(account);

  FriendInfo self;
  self.userId = 42;
  self.userNum = "4242";
  self.sysImage = 99;  // a custom picture: the account keeps its built-in number
  loginUser_->SetSelfInfo(self);

  LoginUserRecord loginUser;
  loginUser_->GetLoginUser(loginUser);
  EXPECT_EQ(loginUser.userID, 42);
  EXPECT_EQ(loginUser.userNum, "4242");
  EXPECT_EQ(loginUser.sysImage, 7);
  EXPECT_EQ(loginUser.image, "alice.png");
  FriendInfo stored;
  loginUser_->GetSelfInfo(stored);
  EXPECT_EQ(stored.onlineStatus, 2);
  EXPECT_EQ(stored.image, "alice.png");
  EXPECT_EQ(stored.domain, "zelcn");
  EXPECT_EQ(loginUser_->GetUserID(), 42);
}

TEST_F(LoginUserCacheTest, EmptyNickNameChangesNothing) {
  LogIn(1, "1");
  loginUser_->SetNickName("Ann");
  loginUser_->SetNickName("");
  FriendInfo self;
  loginUser_->GetSelfInfo(self);
  EXPECT_EQ(self.nickName, "Ann");
  EXPECT_EQ(self.showName, "Ann");
}

TEST_F(LoginUserCacheTest, SavedAccountsListEveryPlatform) {
  root_.platforms.Add(3, "tesk");
  SaveAccount(5, "505", "eve", 3);
  std::map<int, std::vector<LoginUserRecord>> saved;
  loginUser_->GetSavedAccounts(saved);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[0].empty());
  ASSERT_EQ(saved[3].size(), 1u);
  EXPECT_EQ(saved[3][0].userNum, "505");
}

TEST_F(LoginUserCacheTest, UserFolderFollowsTheInstallType) {
  std::string folder;
  loginUser_->GetUserFolder(folder, "");
  EXPECT_EQ(folder, "");  // no login yet: nothing is named or created
  EXPECT_FALSE(platform::PathExists(MessageFolder() + "users"));

  LogIn(9, "909", "ivy");
  loginUser_->GetUserFolder(folder, "");
  EXPECT_EQ(folder, MessageFolder() + "users\\909\\");
  EXPECT_TRUE(platform::IsDirectory(folder));
  root_.sys.installType = 4;
  loginUser_->GetUserFolder(folder, "");
  EXPECT_EQ(folder, MessageFolder() + "users\\ivy\\");
  loginUser_->GetUserEmotionFolder(folder);
  EXPECT_EQ(folder, MessageFolder() + "users\\ivy\\image_emotion\\");
  EXPECT_TRUE(platform::IsDirectory(folder));
}

// A name that cannot be one folder names none; one with dots inside is one folder, made private.
TEST_F(LoginUserCacheTest, UnsafeAccountNamesNameNoFolder) {
  for (const char* name : {".", "..", "a\\b", "../x", "a/b"}) {
    SCOPED_TRACE(name);
    std::string folder = "stale";
    loginUser_->GetUserFolder(folder, name);
    EXPECT_EQ(folder, "");
  }
  std::string folder;
  loginUser_->GetUserFolder(folder, "x..y");
  EXPECT_EQ(folder, MessageFolder() + "users\\x..y\\");
  struct stat info {};
  ASSERT_EQ(::stat(platform::PathText(folder).ToNative().value_or("").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(LoginUserCacheTest, DeletingASavedAccountRemovesOnlyItsFolder) {
  const std::string mine = SaveAccount(1, "101", "amy");
  const std::string other = SaveAccount(2, "202", "ben");
  MakeFolderWithFile(mine);
  MakeFolderWithFile(other);

  loginUser_->DeleteSavedAccount(0, "amy", /*deleteFolder=*/false);
  EXPECT_TRUE(platform::PathExists(mine));
  loginUser_->DeleteSavedAccount(0, "ben", /*deleteFolder=*/true);
  EXPECT_FALSE(platform::PathExists(other));
  EXPECT_TRUE(platform::PathExists(mine));

  std::map<int, std::vector<LoginUserRecord>> saved;
  loginUser_->GetSavedAccounts(saved);
  EXPECT_TRUE(saved[0].empty());
}

TEST_F(LoginUserCacheTest, UnsafeSavedNumberDeletesNoFolder) {
  // Account numbers come from the server; these would name the folder of all accounts or the
  // message folder itself.
  const std::string someone = SaveAccount(1, "101", "amy");
  MakeFolderWithFile(someone);
  for (const char* number : {"", ".", "..", "..\\.."}) {
    SCOPED_TRACE(number);
    SaveAccount(3, number, "mal");
    loginUser_->DeleteSavedAccount(0, "mal", /*deleteFolder=*/true);
    EXPECT_TRUE(platform::PathExists(someone));
    EXPECT_TRUE(platform::PathExists(MessageFolder()));
  }
}

// The inner edition names the folders by user name. A saved name that GBK would change (a tag
// character it drops: "amy" and U+E0001) has no folder of its own: it names none, and deleting it
// with its folder deletes no folder, amy's least of all.
TEST_F(LoginUserCacheTest, SavedNameThatGbkChangesDeletesNoOtherNamesFolder) {
  root_.sys.installType = 4;
  const std::string tagged = "amy\xF3\xA0\x80\x81";
  SaveAccount(1, "101", "amy");
  SaveAccount(2, "202", tagged);
  const std::string amys = MessageFolder() + "users\\amy";
  MakeFolderWithFile(amys);

  std::string folder = "stale";
  loginUser_->GetUserFolder(folder, tagged);
  EXPECT_EQ(folder, "");
  loginUser_->DeleteSavedAccount(0, tagged, /*deleteFolder=*/true);
  EXPECT_TRUE(platform::PathExists(amys + "\\user.db"));
  std::map<int, std::vector<LoginUserRecord>> saved;
  loginUser_->GetSavedAccounts(saved);
  ASSERT_EQ(saved[0].size(), 1u);
  EXPECT_EQ(saved[0][0].userName, "amy");

  loginUser_->DeleteSavedAccount(0, "amy", /*deleteFolder=*/true);
  EXPECT_FALSE(platform::PathExists(amys));
}

TEST_F(LoginUserCacheTest, OfficeLinksCarryEncodedAccountValues) {
  root_.platforms.Add(2, "pexo");
  root_.platforms.platforms[3].platformType = 3;
  root_.platforms.platforms[3].platformID = "broken";
  root_.platforms.platforms[3].platformMyOffice = "http://x/%d";
  FriendInfo account;
  account.domain = "pexo";
  account.domainUserId = "a b&c";
  account.platformKey = "k/1";
  loginUser_->SetAssociatedAccount(account);
  account.domain = "broken";
  loginUser_->SetAssociatedAccount(account);
  account.domain = "nowhere";  // no such platform: kept under type 0
  loginUser_->SetAssociatedAccount(account);

  std::map<int, std::string> urls;
  loginUser_->GetMyOfficeUrls(urls);
  EXPECT_EQ(urls[2], "http://pexo.test/office?u=a%20b%26c&k=k%2F1");
  EXPECT_EQ(urls[3], "");  // a pattern that does not fit gives no address
  EXPECT_EQ(urls[0], "http://zelcn.test/office?u=a%20b%26c&k=k%2F1");
}

TEST_F(LoginUserCacheTest, SkinFoldersLieBesideTheProgramFolder) {
  std::string folder;
  loginUser_->GetSysEmotionFolder(folder);
  EXPECT_EQ(folder, "\\opt\\vtx\\skin\\main\\dialog\\emotion\\");
  loginUser_->GetSysHeadImageFolder(folder);
  EXPECT_EQ(folder, "\\opt\\vtx\\skin\\main\\dialog\\headimage\\");
}

}  // namespace
}  // namespace velotrix::testing
