/*
 * Forwards the questions of the contact-side caches to the cache root and to the singleton access
 * objects of the two databases. It stores no answers: each call asks the root again, so a
 * sub-cache or database that appears or goes away later is noticed at the next call. Where a
 * sub-cache cannot be had, the caller gets a neutral value such as 0, false, an empty map or a
 * default record's field, never an error.
 */
#include "cache/cache_links.h"

#include <utility>

#include "db/group_db_access.h"
#include "db/user_db_access.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_qz_info.h"
#include "stowbase/cache_sys.h"
#include "stowbase/cache_t_config.h"
#include "stowbase/chat_record.h"
#include "stowbase/datato_db.h"
#include "stowbase/login_user_cache.h"

namespace velotrix {
namespace {

// The language argument of GetCacheQZInfo; the root builds the cache for its own language anyway.
constexpr int kQZInfoLanguage = 2052;

class RootCacheLinks final : public CacheLinks {
 public:
  RootCacheLinks(ICacheData* root, std::function<IDatatoDB*()> writeQueues)
      : root_(root), writeQueues_(std::move(writeQueues)) {}

  std::shared_ptr<CUserDBAccess> UserDb() override { return CUserDBAccess::GetInstance(); }
  std::shared_ptr<CGroupDBAccess> GroupDb() override { return CGroupDBAccess::GetInstance(); }

  void QueueFriendSave(int userId) override {
    // Without queues the save is dropped silently, and the caller is not told.
    if (IDatatoDB* queues = WriteQueues()) queues->QueueFriendSave(userId);
  }
  void QueueGroupMemberSave(int groupId, int userId) override {
    if (IDatatoDB* queues = WriteQueues()) queues->QueueGroupMemberSave(groupId, userId);
  }

  uint32_t Language() override { return static_cast<uint32_t>(root_->GetLanguage()); }

  int InstallType() override {
    ICacheSys* sys = root_->GetCacheSys();
    return sys != nullptr ? sys->GetInstallType() : 0;
  }
  int FriendMax() override { return Config(&ICacheTConfig::GetFriendMax); }
  int BlackMax() override { return Config(&ICacheTConfig::GetBlackMax); }
  int RecentMax() override { return Config(&ICacheTConfig::GetRecentMax); }
  int UserGroupMax() override { return Config(&ICacheTConfig::GetUserGroupMax); }
  int TransferMax() override {
    SystemSettingRecord setting;
    if (ICacheSys* sys = root_->GetCacheSys()) sys->GetSystemSetting(setting);
    // The record is handed over by reference to be filled, so without a system cache this returns
    // the field as a new SystemSettingRecord holds it.
    return setting.fileTransMost;
  }
  std::string PersonInfoUrlTemplate() override {
    QZUrlRecord urls;
    if (ICacheQZInfo* qz = root_->GetCacheQZInfo(kQZInfoLanguage)) qz->GetQZUrls(urls);
    return urls.personinfo;
  }

  int OwnUserId() override {
    ILoginUserCache* login = root_->GetLoginUserCache();
    // 0 also stands for no login, so callers cannot tell a missing login cache from a user who is
    // not logged in.
    return login != nullptr ? login->GetUserID() : 0;
  }
  int LoginPlatformType() override {
    LoginUserRecord user;
    if (ILoginUserCache* login = root_->GetLoginUserCache()) login->GetLoginUser(user);
    return user.platformType;
  }
  std::map<int, FriendInfo> AssociatedAccounts() override {
    std::map<int, FriendInfo> accounts;
    if (ILoginUserCache* login = root_->GetLoginUserCache()) login->GetAssociatedAccounts(accounts);
    return accounts;
  }
  std::string HeadImageFolder() override {
    std::string folder;
    if (ILoginUserCache* login = root_->GetLoginUserCache()) {
      login->GetUserHeadImageFolder(folder, std::string());
    }
    return folder;
  }

  bool HasChatHistoryWith(int userId) override {
    IChatRecord* chats = root_->GetChatRecord();
    // The null test must come first, as it keeps the call off a missing cache; no chat cache
    // counts as no history.
    return chats != nullptr && chats->HasChatHistoryWith(userId);
  }

  // These three hand out the root's own pointers without a share in ownership, so callers must not
  // delete them and must allow for null.
  ICacheFriend* Friends() override { return root_->GetCacheFriend(); }
  ICacheGroup* ContactGroups() override { return root_->GetCacheGroup(); }
  ICacheMyGroup* MyGroups() override { return root_->GetCacheMyGroup(); }

 private:
  // A limit of the configuration row; 0 when the configuration cache cannot be had.
  int Config(int (ICacheTConfig::*limit)()) {
    ICacheTConfig* config = root_->GetCacheTConfig();
    // Calls the getter passed as a member pointer, so the four limits share one null check:
    // FriendMax passes GetFriendMax and gets its result, or 0 without a configuration cache.
    return config != nullptr ? (config->*limit)() : 0;
  }

  // Calling an empty std::function throws, hence the test before the call. The function runs at
  // each save, so the queues need not exist when the links are built.
  IDatatoDB* WriteQueues() { return writeQueues_ ? writeQueues_() : nullptr; }

  ICacheData* const root_;  // outlives the links
  const std::function<IDatatoDB*()> writeQueues_;
};

}  // namespace

std::shared_ptr<CacheLinks> NewRootCacheLinks(ICacheData* root,
                                              std::function<IDatatoDB*()> writeQueues) {
  // The root is kept as a plain pointer, so sharing the links does not keep it alive.
  return std::make_shared<RootCacheLinks>(root, std::move(writeQueues));
}

}  // namespace velotrix
