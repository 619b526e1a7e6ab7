// The root and its sub-caches used at once from the threads that use them in the messenger (the
// user interface, the Switch, the network thread, with the real writer threads running), over
// real databases: first the settings, login user and system caches, then the contact, group,
// message and peer-to-peer caches, then the settings caches while common.db is compacted and
// accounts log out and in. Meant to run under ThreadSanitizer and AddressSanitizer as well: every
// shared value goes through a lock, the first creation of each sub-cache happens once, and no
// access object or connection is freed under a thread that uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_data_impl.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/text_join.h"
#include "stowbase/message_records.h"

namespace velotrix {
namespace {

constexpr int kRounds = 30;

// Runs each body on its own thread, all released at once, and joins them.
void RunTogether(const std::vector<std::function<void()>>& bodies) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const std::function<void()>& body : bodies) {
    threads.emplace_back([&go, &body] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      body();
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) thread.join();
}

TEST(CacheRootConcurrencyTest, SettingsAndLoginCachesFromFourThreads) {
  testing::ScopedTempHome home;
  CacheDataOptions options;
  options.editionFolder = home.Path();
  options.exeDir = u"\\opt\\vtx\\bin\\";
  CCacheData root(options);
  LoginUserRecord account;
  account.userNum = "1001";
  root.GetLoginUserCache()->SetLoginUser(account);
  root.StartDBThreads();

  RunTogether({
      // The network thread: the login's own data, the server, the connection status.
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          root.GetLoginUserCache()->SetServerTime(1700000000 + i);
          FriendInfo self;
          self.userId = 1001;
          self.userNum = "1001";
          self.nickName = JoinText("n", i);
          root.GetLoginUserCache()->SetSelfInfo(self);
          root.BuildUserDataDir();
          (void)root.GetCacheSys()->SetServer("srv.test", 2000 + i);
          root.GetNetStatusCache()->SetNetStatus(i % 5);
          (void)root.GetProxyInfo()->SetProxy(0, "proxy.test", 3000 + i, "", "", "");
        }
      },
      // The Switch: personal settings, reply flags, the last login.
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          UserSettingRecord settings;
          root.GetCachePersonSet()->LoadPersonSet(settings);
          root.GetCachePersonSet()->SetContactReplyFlag({5000 + i, true});
          root.GetCachePersonSet()->SetFontSizeNow(9 + i % 3);
          PlatformLoginRecord last;
          root.GetLastLogin()->UpdateLastLogin(last);
          root.SetFetchingFriends(i % 2 == 0);
        }
      },
      // The user interface: what it shows.
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          FriendInfo self;
          root.GetLoginUserCache()->GetSelfInfo(self);
          (void)root.GetLoginUserCache()->GetServerTime();
          ServerRecord server;
          root.GetCacheSys()->GetServer(server);
          ProxyRecord proxy;
          root.GetProxyInfo()->GetProxy(proxy);
          std::string folder;
          root.GetUserDataDir(folder);
          (void)root.GetCachePersonSet()->GetFontSize();
          (void)root.GetCachePersonSet()->GetContactReplyFlag(5000 + i);
          std::map<int, std::vector<LoginUserRecord>> saved;
          root.GetLoginUserCache()->GetSavedAccounts(saved);
          (void)root.GetNetStatusCache()->GetNetStatus();
          (void)root.IsFetchingFriends();
        }
      },
      // A fourth caller of the same getters and settings, as a writer thread's cache would be.
      [&] {
        for (int i = 0; i < kRounds; ++i) {
          (void)root.GetLoginUserCache()->GetUserID();
          std::string path;
          root.GetCommonSet()->GetMsgSavePath(path);
          std::u16string found;
          (void)root.GetSensitiveWord()->FindSensitiveWord(u"text", found);
          std::string version;
          root.GetRenewer()->GetVersion(version);
          std::map<int, PlatformLoginRecord> platforms;
          root.GetPlatform()->GetPlatforms(platforms);
        }
      },
  });

  ServerRecord server;
  root.GetCacheSys()->GetServer(server);
  EXPECT_EQ(server.port, 2000 + kRounds - 1);
  EXPECT_EQ(root.GetLoginUserCache()->GetUserID(), 1001);
  root.ReleaseLogOut();
}

TEST(CacheRootConcurrencyTest, ContactAndMessageCachesFromFourThreads) {
  testing::ScopedTempHome home;
  CacheDataOptions options;
  options.editionFolder = home.Path();
  options.exeDir = u"\\opt\\vtx\\bin\\";
  auto root = std::make_unique<CCacheData>(options);
  constexpr int kOwnId = 1001;
  constexpr int kContacts = 6;
  constexpr int kGroup = 70;
  auto logIn = [&root] {
    LoginUserRecord account;
    account.userNum = "1001";
    root->GetLoginUserCache()->SetLoginUser(account);
    FriendInfo self;
    self.userId = kOwnId;
    self.userNum = "1001";
    root->GetLoginUserCache()->SetSelfInfo(self);
    root->BuildUserDataDir();
    root->StartDBThreads();  // the fourth thread: the writer threads, for real
  };
  logIn();

  RunTogether({
      [&] {  // the network thread: contact, member and message items from the server
        for (int i = 0; i < kRounds * 4; ++i) {
          const int contact = 1 + i % kContacts;
          FriendInfo info;
          info.userId = contact;
          info.groupId = 0;
          info.isDeleted = false;  // as the server's contact items say
          info.nickName = "contact " + std::to_string(contact);
          root->GetCacheFriend()->AddOrUpdateFriend(info, true);
          GroupMemberInfo member;
          member.groupId = kGroup;
          member.userId = contact;
          root->GetCacheMyGroup()->AddOrUpdateGroupMember(member);
          ChatMsgInfo chat;
          chat.msgId = root->GetChatRecord()->NextChatMsgId();
          chat.msgType = CHATMSG_TEXT;
          chat.msgGuid = "chat-" + std::to_string(i);
          chat.fromUid = contact;
          chat.toUid = kOwnId;
          chat.timeClient = 1700000000 + i;
          root->GetChatRecord()->AddChatMessage(chat);
          GroupMsgInfo groupMessage;
          groupMessage.msgId = root->GetCacheMyGroupMsg()->NextGroupMsgId();
          groupMessage.groupId = kGroup;
          groupMessage.sendUserId = contact;
          groupMessage.msgGuid = "group-" + std::to_string(i);
          groupMessage.timeClient = 1700000000 + i;
          root->GetCacheMyGroupMsg()->AddUnreadGroupMessage(kGroup, groupMessage, i % 2 == 0);
          BulletinInfo bulletin;
          bulletin.msgId = root->GetBulletinMsg()->NextBulletinId();
          bulletin.msgGuid = "bulletin-" + std::to_string(i);
          bulletin.bulletinType = BulletinType::kSystemMessage;
          root->GetBulletinMsg()->AddBulletin(bulletin);
          root->GetCacheP2P()->SetLinkState(P2PLinkParams{contact, 1, 2, 3, 4, 0});
        }
      },
      [&] {  // the Switch: read marks, presence, recent contacts, transfers, probes
        for (int i = 0; i < kRounds * 4; ++i) {
          const int contact = 1 + i % kContacts;
          std::vector<ChatMsgInfo> taken;
          root->GetChatRecord()->TakeUnreadMessages(contact, taken);
          root->GetCacheMyGroupMsg()->MarkGroupMsgsRead(kGroup);
          root->GetCacheFriend()->SetOnlineStatus(contact, i % 4);
          root->GetCacheFriend()->SetLastChatTime(contact, 1700000000 + i);
          root->GetCacheFriend()->AddRecentContact(contact);
          root->GetCacheMyGroup()->SetMemberStatus(contact, 1, 0);
          root->GetCacheP2P()->CountTransfer(contact, i, true, i % 2 == 0);
          (void)root->GetCacheP2P()->CountLinkProbe(contact, nullptr);
          BulletinInfo bulletin;
          root->GetBulletinMsg()->PopUnreadBulletin1(bulletin);
        }
      },
      [&] {  // the user interface: what it shows
        for (int i = 0; i < kRounds * 4; ++i) {
          std::map<int32_t, int32_t> counts;
          root->GetChatRecord()->GetUnreadCounts(counts);
          HistoryDayMap days;
          root->GetChatRecord()->GetContactHistoryByDay(1 + i % kContacts, days);
          root->GetCacheMyGroupMsg()->GetUnreadGroupCounts(counts);
          std::vector<FriendInfo> found;
          root->GetCacheFriend()->SearchFriends("contact", found);
          std::vector<GroupMemberInfo> members;
          root->GetCacheMyGroup()->GetGroupMembersSorted(kGroup, members);
          std::vector<ContactGroupInfo> groups;
          root->GetCacheGroup()->GetGroupsForDisplay(groups);
          P2PLinkState link;
          (void)root->GetCacheP2P()->GetLinkState(1 + i % kContacts, &link);
          (void)root->GetCacheP2P()->IsTransferLimitReached(1 + i % kContacts);
        }
      },
  });
  root->ReleaseLogOut();

  // Everything the network thread added reached the files.
  logIn();
  int32_t stored = 0;
  for (int contact = 1; contact <= kContacts; ++contact) {
    int32_t count = 0;
    root->GetChatRecord()->CountContactHistory(contact, &count);
    stored += count;
  }
  EXPECT_EQ(stored, kRounds * 4);
  int32_t groupCount = 0;
  root->GetCacheMyGroupMsg()->CountGroupHistory(kGroup, &groupCount);
  EXPECT_EQ(groupCount, kRounds * 4);
  std::vector<BulletinInfo> bulletins;
  root->GetBulletinMsg()->GetAllBulletins(bulletins);
  EXPECT_EQ(bulletins.size(), static_cast<size_t>(kRounds * 4));
  EXPECT_TRUE(root->GetCacheFriend()->IsFriend(kContacts));
  root->ReleaseLogOut();
}

// The settings caches that outlive a log-out, used by the user interface and the network thread
// while the root compacts common.db, closes every database, preloads the system caches (closing
// sys.db) and switches accounts: each call runs on an access object and a connection that stay
// until it returns, and every setting written stays.
TEST(CacheRootConcurrencyTest, SettingsCallsGoOnWhileFilesAreCompactedClosedAndAccountsSwitch) {
  constexpr int kCompactions = 20;
  constexpr int kSwitches = 6;
  testing::ScopedTempHome home;
  CacheDataOptions options;
  options.editionFolder = home.Path();
  options.exeDir = u"\\opt\\vtx\\bin\\";
  CCacheData root(options);
  const auto logIn = [&root](const char* userNum, int userId) {
    LoginUserRecord account;
    account.userNum = userNum;
    root.GetLoginUserCache()->SetLoginUser(account);
    FriendInfo self;
    self.userId = userId;
    self.userNum = userNum;
    root.GetLoginUserCache()->SetSelfInfo(self);
    root.BuildUserDataDir();
    root.StartDBThreads();
  };
  logIn("1001", 1001);
  ASSERT_TRUE(root.GetProxyInfo()->SetProxy(1, "proxy.test", 3000, "", "", ""));
  std::atomic<bool> done{false};
  std::atomic<int> failedWrites{0};

  RunTogether({
      [&] {  // the user interface: settings that survive a log-out
        for (int i = 0; !done.load(); ++i) {
          if (!root.GetProxyInfo()->SetProxy(1, "proxy.test", 3000 + i % 100, "", "", "")) {
            failedWrites.fetch_add(1);
          }
          ProxyRecord proxy;
          root.GetProxyInfo()->GetProxy(proxy);
          EXPECT_EQ(proxy.host, "proxy.test");
          root.GetCacheAccountSecurity()->SetAccountSecurity(std::to_string(i), "trader");
          std::string mac;
          std::string user;
          (void)root.GetCacheAccountSecurity()->GetAccountSecurity(mac, user);
          std::map<int, HotKeyRecord> hotKeys;
          root.GetHotKeyCache()->GetUserHotKeys(hotKeys);
        }
      },
      [&] {  // the network thread: the proxy address, the machine settings, the server
        for (int i = 0; !done.load(); ++i) {
          std::string address;
          root.GetProxyInfo()->GetProxyAddress(address);
          std::string path;
          root.GetCommonSet()->GetMsgSavePath(path);
          EXPECT_FALSE(path.empty());
          (void)root.GetLoginUserCache()->GetUserID();
          std::map<int, std::vector<LoginUserRecord>> saved;
          root.GetLoginUserCache()->GetSavedAccounts(saved);
          (void)root.GetCacheSys()->SetServer("srv.test", 2000 + i % 100);
        }
      },
      [&] {  // the user interface's maintenance: compaction, closing, preloading
        for (int i = 0; i < kCompactions; ++i) {
          root.CompactCommonDB();
          if (i % 5 == 0) root.CloseAllDBs();
          if (i % 7 == 0) root.LoadSysCaches();
        }
      },
      [&] {  // the Switch: log-outs and the next account's login
        for (int i = 0; i < kSwitches; ++i) {
          root.ReleaseLogOut();
          if (i % 2 == 0) {
            logIn("2002", 2002);
          } else {
            logIn("1001", 1001);
          }
        }
        done.store(true);
      },
  });
  EXPECT_EQ(failedWrites.load(), 0);
  ASSERT_TRUE(root.GetProxyInfo()->SetProxy(2, "last.test", 4000, "", "", ""));
  root.ReleaseLogOut();
  root.CompactCommonDB();
  ProxyRecord proxy;
  root.GetProxyInfo()->GetProxy(proxy);
  EXPECT_EQ(proxy.host, "last.test");
  EXPECT_EQ(proxy.port, 4000);
}

}  // namespace
}  // namespace velotrix
