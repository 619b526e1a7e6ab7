// Test vocabulary of the settings, login user and system caches: a cache root that hands out the
// caches a test builds (and fakes of the platform list and the system cache), and a fixture that
// opens common.db in a fresh folder for the caches to share. For tests only; one thread unless a
// test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "cache/cache_common_set.h"
#include "cache/db_links.h"
#include "cache/login_user_cache_impl.h"
#include "cache/user_set_cache.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_sys.h"
#include "stowbase/testing/null_cache_data.h"
#include "stowbase/testing/null_cache_sys.h"
#include "stowbase/testing/settings_db_test_support.h"
#include "stowbase/trade_platform.h"

namespace velotrix::testing {

class FakePlatforms final : public IPlatform {
 public:
  void FindPlatform(const std::string& platformId, PlatformLoginRecord& platform) override {
    for (const auto& [type, candidate] : platforms) {
      if (candidate.platformID == platformId) {
        platform = candidate;
        return;
      }
    }
  }
  void GetPlatforms(std::map<int, PlatformLoginRecord>& out) override { out = platforms; }
  void GetPlatformList(std::vector<PlatformLoginRecord>& out) override {
    out.clear();
    for (const auto& [type, platform] : platforms) out.push_back(platform);
  }

  // Adds a platform of `type` named `id`, with texts derived from the id.
  void Add(int type, const std::string& id) {
    PlatformLoginRecord platform;
    platform.platformType = type;
    platform.platformID = id;
    platform.platformName = id + "-name";
    platform.platformHomeUrl = "http://" + id + ".test/";
    platform.platformMyOffice = "http://" + id + ".test/office?u=%s&k=%s";
    platforms[type] = platform;
  }

  std::map<int, PlatformLoginRecord> platforms;
};

class FakeSys final : public NullCacheSys {
 public:
  void GetServer(ServerRecord& server) override { server = ServerRecord(); }
  int GetInstallType() override { return installType; }

  int installType = 0;
};

// A root that hands out what the test put into it; every other sub-cache is absent.
class FakeCacheRoot final : public NullCacheData {
 public:
  void ReleaseAll() override {}
  void ReleaseLogOut() override {}
  int StartDBThreads() override { return 0; }
  void CloseAllDBs() override {}
  ICacheFriend* GetCacheFriend() override { return nullptr; }
  IBulletinMsg* GetBulletinMsg() override { return nullptr; }
  IChatRecord* GetChatRecord() override { return nullptr; }
  ICacheMyGroup* GetCacheMyGroup() override { return nullptr; }
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override { return nullptr; }

  IPlatform* GetPlatform() override { return &platforms; }
  ICacheSys* GetCacheSys() override { return &sys; }
  ICommonSet* GetCommonSet() override { return commonSet; }
  ILoginUserCache* GetLoginUserCache() override { return loginUser; }
  ICachePersonSet* GetCachePersonSet() override { return personSet; }
  int GetLanguage() override { return language; }

  FakePlatforms platforms;
  FakeSys sys;
  ICommonSet* commonSet = nullptr;
  ILoginUserCache* loginUser = nullptr;
  ICachePersonSet* personSet = nullptr;
  int language = 2052;
};

// common.db in a fresh folder, the real general settings, login user and personal settings caches
// on it, and a root that joins them. The message folder is a folder of the test.
class SettingsCacheTest : public CommonDBTest {
 protected:
  // The caches read common.db when they are made, so they are made once the file is open.
  void SetUp() override {
    CommonDBTest::SetUp();
    if (HasFatalFailure()) return;
    commonSet_ = std::make_unique<CacheCommonSet>(Link());
    loginUser_ = std::make_unique<CLoginUserCache>(&root_, Link(), kProgramFolder);
    personSet_ = std::make_unique<CUserSetCache>(&root_, Link());
    root_.commonSet = commonSet_.get();
    root_.loginUser = loginUser_.get();
    root_.personSet = personSet_.get();
    SetMessageFolder(FolderText(dir_) + "msg\\");
  }

  CommonDBLink Link() {
    return [this] { return db::Borrow(access_.get()); };
  }
  void SetMessageFolder(const std::string& folder) {
    commonSet_->SetMsgSavePath(folder);
    commonSet_->SaveCommonSet();
  }
  std::string MessageFolder() {
    std::string folder;
    commonSet_->GetMsgSavePath(folder);
    return folder;
  }
  // The login of the account `userNum` (user id `userId`) as Uplinker reports it.
  void LogIn(int userId, const std::string& userNum, const std::string& userName = "alice") {
    LoginUserRecord account;
    account.userName = userName;
    account.userNum = userNum;
    loginUser_->SetLoginUser(account);
    FriendInfo self;
    self.userId = userId;
    self.userNum = userNum;
    loginUser_->SetSelfInfo(self);
  }

  static constexpr char16_t kProgramFolder[] = u"\\opt\\vtx\\bin\\";

  FakeCacheRoot root_;
  std::unique_ptr<CacheCommonSet> commonSet_;
  std::unique_ptr<CLoginUserCache> loginUser_;
  std::unique_ptr<CUserSetCache> personSet_;
};

}  // namespace velotrix::testing
