// The settings caches of common.db: the saved and edited copies of the general settings, the last
// sign-in and its platform, the proxy with its lock, replies given once, reminder sounds repaired
// from the program's folder, hot keys and the machine identity.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cache/auto_reply_set_impl.h"
#include "cache/cache_account_security_impl.h"
#include "cache/hot_key_cache_impl.h"
#include "cache/last_login_info_cache.h"
#include "cache/msg_reminding_set_impl.h"
#include "cache/proxy_info_cache.h"
#include "cache/quick_reply_set_impl.h"
#include "platform/file_system.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_join.h"
#include "stowbase/testing/settings_cache_test_support.h"

namespace velotrix::testing {
namespace {

using CommonSetCacheTest = SettingsCacheTest;

TEST_F(CommonSetCacheTest, EditsStayInTheEditedCopyUntilSaved) {
  commonSet_->SetLanguageSetting(1033);
  CommonSetRecord edited;
  commonSet_->GetCommonSet(edited);
  EXPECT_EQ(edited.language, 1033);
  EXPECT_EQ(commonSet_->GetLanguageSetting(), 2052);

  commonSet_->SaveCommonSet();
  EXPECT_EQ(commonSet_->GetLanguageSetting(), 1033);
}

TEST_F(CommonSetCacheTest, ReloadDiscardsUnsavedEdits) {
  commonSet_->SetAutoLogin(true);
  commonSet_->SetMsgSaveType(7);
  CommonSetRecord reloaded;
  commonSet_->ReloadCommonSet(reloaded);
  CommonSetRecord edited;
  commonSet_->GetCommonSet(edited);
  EXPECT_FALSE(edited.autoLogin);
  EXPECT_EQ(edited.msgSaveType, 1);
  EXPECT_EQ(reloaded.msgSavePath, edited.msgSavePath);
}

TEST_F(CommonSetCacheTest, EmptyMessageFolderStoresTheEditionDefault) {
  commonSet_->SetMsgSaveType(3);
  SetMessageFolder("");
  EXPECT_EQ(MessageFolder(), "\\home\\alice\\Documents\\Norvaldia\\QZ2012\\");
  EXPECT_EQ(commonSet_->GetMsgSaveType(), 1);
}

class LastLoginCacheTest : public SettingsCacheTest {
 protected:
  LastLoginCacheTest() : lastLogin_(&root_, Link()) { root_.platforms.Add(2, "pexo"); }

  static std::string LastLoginBytes(int platformType, const std::string& userName) {
    msg::sw::LastLogin2DB message;
    message.set_platformtype(platformType);
    message.set_rememberpassword(true);
    message.set_status(3);
    message.set_userid(4294967295u);  // user id -1, widened without sign
    message.set_usernum("9001");
    message.set_username(userName);
    message.set_userpassword("secret");
    message.set_image("me.png");
    message.set_sysimage(12);
    return pb::Serialize(message);
  }

  CLastLoginInfoCache lastLogin_;
};

TEST_F(LastLoginCacheTest, StoredLoginComesBackWithItsPlatform) {
  lastLogin_.SaveLastLogin(LastLoginBytes(2, "Bob"));
  PlatformLoginRecord record;
  lastLogin_.LoadLastLogin(record);
  EXPECT_EQ(record.userID, -1);
  EXPECT_EQ(record.userName, "Bob");
  EXPECT_EQ(record.userPassword, "secret");
  EXPECT_EQ(record.platformID, "pexo");
  EXPECT_EQ(record.platformHomeUrl, "http://pexo.test/");
  EXPECT_EQ(record.platformMyOffice, "");  // not taken from the platform
  EXPECT_TRUE(lastLogin_.IsLastLoginAccount(2, "Bob"));
  EXPECT_FALSE(lastLogin_.IsLastLoginAccount(2, "bob"));
  EXPECT_FALSE(lastLogin_.IsLastLoginAccount(1, "Bob"));
}

TEST_F(LastLoginCacheTest, UnlistedPlatformGivesEmptyPlatformTexts) {
  lastLogin_.SaveLastLogin(LastLoginBytes(1, "Bob"));
  PlatformLoginRecord record;
  lastLogin_.LoadLastLogin(record);
  EXPECT_EQ(record.userName, "Bob");
  EXPECT_EQ(record.platformID, "");
  EXPECT_EQ(record.platformName, "");
}

TEST_F(LastLoginCacheTest, UpdateTakesThePendingLoginAndTheLoggedInAccount) {
  lastLogin_.SaveLastLogin(LastLoginBytes(2, "Bob"));
  PlatformLoginRecord record;
  lastLogin_.LoadLastLogin(record);
  PlatformLoginRecord pending;
  pending.platformType = 2;
  pending.userName = "Carol";
  pending.userPassword = "pw";
  pending.status = 1;
  lastLogin_.SetPendingLogin(pending);
  LogIn(777, "7007");
  lastLogin_.UpdateLastLogin(record);
  EXPECT_EQ(record.userName, "Carol");
  EXPECT_EQ(record.userPassword, "pw");
  EXPECT_EQ(record.userID, 777);
  EXPECT_EQ(record.userNum, "7007");
  EXPECT_EQ(record.sysImage, 12);  // left as it was
}

TEST_F(LastLoginCacheTest, ClearForgetsTheAccountAndDeletesTheRow) {
  lastLogin_.SaveLastLogin(LastLoginBytes(2, "Bob"));
  PlatformLoginRecord record;
  lastLogin_.LoadLastLogin(record);
  lastLogin_.ClearLastLogin();
  EXPECT_FALSE(lastLogin_.IsLastLoginAccount(2, "Bob"));
  EXPECT_EQ(RowCount<CommonDatabase::LastLoginInfo>(Db()), 0);
}

TEST_F(SettingsCacheTest, ProxyAddressIsHostColonPortAndBadPortsAreRefused) {
  CProxyInfoCache proxy(Link());
  ASSERT_TRUE(proxy.SetProxy(1, "proxy", 8080, "u", "p", "d"));
  std::string address;
  proxy.GetProxyAddress(address);
  EXPECT_EQ(address, "proxy:8080");
  EXPECT_EQ(proxy.GetProxyType(), 1);

  for (int port : {-1, 65536}) EXPECT_FALSE(proxy.SetProxy(3, "other", port, "", "", "")) << port;
  ProxyRecord stored;
  CProxyInfoCache(Link()).GetProxy(stored);
  EXPECT_EQ(stored.host, "proxy");
  EXPECT_EQ(stored.port, 8080);
}

TEST_F(SettingsCacheTest, ProxyIsConsistentUnderConcurrentWritersAndReaders) {
  CProxyInfoCache proxy(Link());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&proxy, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string host = JoinText("h", t);
        ASSERT_TRUE(proxy.SetProxy(t, host, 1000 + t, host, host, host));
        ProxyRecord read;
        proxy.GetProxy(read);
        // Each record read is one writer's whole record.
        EXPECT_EQ(read.user, read.host);
        EXPECT_EQ(read.port, 1000 + read.type);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST_F(SettingsCacheTest, DefaultQuickRepliesAreGivenOncePerAccount) {
  links_->quickReply = true;
  CQuickReplySet replies(Link());
  std::vector<QuickReplyRecord> first;
  replies.GetQuickReplies(links_->userId, first);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(links_->quickReplyClears, 1);

  replies.ReplaceQuickReplies({});
  std::vector<QuickReplyRecord> later;
  replies.GetQuickReplies(links_->userId, later);
  EXPECT_TRUE(later.empty());
}

TEST_F(SettingsCacheTest, CurrentAutoReplyComesFromTheDefaults) {
  CAutoReplySet replies(Link());
  AutoReplyRecord current;
  replies.GetCurrentAutoReply(links_->userId, current);
  EXPECT_TRUE(current.inUse);
  EXPECT_FALSE(current.text.empty());
}

TEST_F(SettingsCacheTest, MissingSoundFilesAreRepairedFromTheProgramFolder) {
  // A sound that exists stays; a type without a default file stays whatever its path.
  const std::string existing = dir_.File("mine.wav");
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(existing), "RIFF",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  const std::string existingText = FolderText(dir_) + "mine.wav";
  CMsgRemindingSet reminders(Link());
  std::map<int, MsgRemindingRecord> sounds;
  reminders.GetMsgRemindings(sounds);  // the defaults are written first
  MsgRemindingRecord own = sounds[1];
  own.voiceFilePath = existingText;
  reminders.UpdateMsgReminding(own);
  CommonDatabase::MsgReminding typeSix(Db());
  typeSix.userid = links_->userId;
  typeSix.voiceType = 6;
  typeSix.voiceFilePath = std::string("\\gone\\six.wav");
  typeSix.update();

  sounds.clear();
  reminders.GetMsgRemindings(sounds);
  EXPECT_EQ(sounds[0].voiceFilePath, "\\opt\\vtx\\sound\\FriendMsg.wav");
  EXPECT_EQ(sounds[4].voiceFilePath, "\\opt\\vtx\\sound\\AcceptAudio.wav");
  EXPECT_EQ(sounds[1].voiceFilePath, existingText);
  EXPECT_EQ(sounds[6].voiceFilePath, "\\gone\\six.wav");

  // The repair was written at once.
  std::map<int32_t, MsgRemindingRecord> stored;
  ASSERT_TRUE(access_->LoadMsgRemindings(stored));
  EXPECT_EQ(stored[0].voiceFilePath, "\\opt\\vtx\\sound\\FriendMsg.wav");
}

TEST_F(SettingsCacheTest, HotKeysOfTheLoggedInAccount) {
  LogIn(links_->userId, "1001");
  CHotKeyCache hotKeys(&root_, Link());
  std::map<int, HotKeyRecord> keys;
  hotKeys.GetUserHotKeys(keys);
  ASSERT_FALSE(keys.empty());  // the defaults, written as the account's rows

  keys[0].virtualKey = 'Q';
  hotKeys.SaveUserHotKeys(keys);
  std::map<int, HotKeyRecord> again;
  hotKeys.GetUserHotKeys(again);
  EXPECT_EQ(again[0].virtualKey, 'Q');
}

TEST_F(SettingsCacheTest, AccountSecurityRoundTripAndDrop) {
  CacheAccountSecurity security(Link());
  security.SetAccountSecurity("123", "bob");
  std::string mac;
  std::string user;
  ASSERT_TRUE(security.GetAccountSecurity(mac, user));
  EXPECT_EQ(mac, "123");
  EXPECT_EQ(user, "bob");

  security.DropCommonDB();
  EXPECT_FALSE(security.GetAccountSecurity(mac, user));
  EXPECT_EQ(mac, "123");  // unchanged on the error
}

}  // namespace
}  // namespace velotrix::testing
