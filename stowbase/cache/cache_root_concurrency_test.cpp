// The root and its settings, login user and system caches used at once from the threads that use
// them in the messenger (the user interface, the Switch, the network thread, with the writer
// threads running), over real databases. Meant to run under ThreadSanitizer as well: every shared
// value goes through a lock, and the first creation of each sub-cache happens once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_temp_home.h"
#include "stowbase/cache/cache_data.h"

namespace velotrix {
namespace {

constexpr int kRounds = 30;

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

  std::atomic<bool> go{false};
  auto wait = [&go] {
    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  // The network thread: the login's own data, the server, the connection status.
  threads.emplace_back([&] {
    wait();
    for (int i = 0; i < kRounds; ++i) {
      root.GetLoginUserCache()->SetServerTime(1700000000 + i);
      FriendInfo self;
      self.userId = 1001;
      self.userNum = "1001";
      self.nickName = "n" + std::to_string(i);
      root.GetLoginUserCache()->SetSelfInfo(self);
      root.BuildUserDataDir();
      (void)root.GetCacheSys()->SetServer("srv.test", 2000 + i);
      root.GetNetStatusCache()->SetNetStatus(i % 5);
      (void)root.GetProxyInfo()->SetProxy(0, "proxy.test", 3000 + i, "", "", "");
    }
  });
  // The Switch: personal settings, reply flags, the last login.
  threads.emplace_back([&] {
    wait();
    for (int i = 0; i < kRounds; ++i) {
      UserSettingRecord settings;
      root.GetCachePersonSet()->LoadPersonSet(settings);
      root.GetCachePersonSet()->SetContactReplyFlag({5000 + i, true});
      root.GetCachePersonSet()->SetFontSizeNow(9 + i % 3);
      PlatformLoginRecord last;
      root.GetLastLogin()->UpdateLastLogin(last);
      root.SetFetchingFriends(i % 2 == 0);
    }
  });
  // The user interface: what it shows.
  threads.emplace_back([&] {
    wait();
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
  });
  // A fourth caller of the same getters and settings, as a writer thread's cache would be.
  threads.emplace_back([&] {
    wait();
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
  });
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) thread.join();

  ServerRecord server;
  root.GetCacheSys()->GetServer(server);
  EXPECT_EQ(server.port, 2000 + kRounds - 1);
  EXPECT_EQ(root.GetLoginUserCache()->GetUserID(), 1001);
  root.ReleaseLogOut();
}

}  // namespace
}  // namespace velotrix
