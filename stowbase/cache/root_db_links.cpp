#include "cache/root_db_links.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/common_db_access.h"
#include "db/history_db_links.h"
#include "db/sys_db_access.h"
#include "db/user_db_access.h"
#include "platform/text_encoding.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_group.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/cache_sys.h"
#include "stowbase/login_user_cache.h"

namespace velotrix::detail {
namespace {

// The pieces the links ask for. The folders of the login user cache are UTF-8; the access
// objects take GBK.
class RootQueries {
 protected:
  explicit RootQueries(ICacheData* root) : root_(root) {}

  int32_t InstallType() {
    ICacheSys* sys = root_->GetCacheSys();
    return sys != nullptr ? sys->GetInstallType() : 0;
  }
  ILoginUserCache* LoginUser() { return root_->GetLoginUserCache(); }
  int32_t UserID() {
    ILoginUserCache* loginUser = LoginUser();
    return loginUser != nullptr ? loginUser->GetUserID() : 0;
  }
  std::string UserDataDir() {
    std::string folder;
    root_->GetUserDataDir(folder);
    return folder;
  }
  // A folder of the account's, UTF-8, as GBK exactly, else empty: the lenient conversion writes
  // "?" for what GBK lacks and, on a Big5 system, traditional characters, naming another folder.
  static std::string AccountFolderGbk(const std::string& folderUtf8) {
    return platform::ConvertEncoding(folderUtf8, platform::kCodeUtf8, platform::kCodeGbk)
        .value_or(std::string());
  }
  ICachePersonSet* PersonSet() { return root_->GetCachePersonSet(); }
  ICacheFriend* Friends() { return root_->GetCacheFriend(); }
  ICacheMyGroup* MyGroups() { return root_->GetCacheMyGroup(); }

  ICacheData* const root_;
};

class RootCommonDBLinks final : public CommonDBLinks, RootQueries {
 public:
  RootCommonDBLinks(ICacheData* root, std::u16string exeDir)
      : RootQueries(root), exeDir_(std::move(exeDir)) {}
  std::u16string GetExeDir() override {
    return exeDir_.empty() ? CommonDBLinks::GetExeDir() : exeDir_;
  }
  std::string GetCommonDataDir() override {
    std::string folder;
    root_->GetCommonDataDir(folder);
    return folder;
  }
  int32_t GetProductType() override { return root_->GetProductType(); }
  int32_t GetLanguage() override { return root_->GetLanguage(); }
  int32_t GetInstallType() override { return InstallType(); }
  int32_t GetUserID() override { return UserID(); }
  std::string GetUserFolder() override {
    std::string folder;
    if (ILoginUserCache* loginUser = LoginUser()) loginUser->GetUserFolder(folder, std::string());
    return AccountFolderGbk(folder);
  }
  bool GetBusyAutoReply() override {
    ICachePersonSet* personSet = PersonSet();
    return personSet != nullptr && personSet->GetBusyAutoReply();
  }
  bool GetQuickReply() override {
    ICachePersonSet* personSet = PersonSet();
    return personSet != nullptr && personSet->GetQuickReply();
  }
  void ClearQuickReply() override {
    if (ICachePersonSet* personSet = PersonSet()) personSet->ClearQuickReply(true);
  }

 private:
  const std::u16string exeDir_;
};

class RootSysDBLinks final : public SysDBLinks, RootQueries {
 public:
  explicit RootSysDBLinks(ICacheData* root) : RootQueries(root) {}
  std::string GetSysDataDir() override {
    std::string folder;
    root_->GetSysDataDir(folder);
    return folder;
  }
  int32_t GetProductType() override { return root_->GetProductType(); }
  // Asked inside an operation of the open access object, never while it is being created, so the
  // system cache may be built here (it reads its own rows through the same object).
  std::optional<int32_t> GetInstallType() override { return InstallType(); }
};

class RootUserDBLinks final : public UserDBLinks, RootQueries {
 public:
  explicit RootUserDBLinks(ICacheData* root) : RootQueries(root) {}
  std::string GetUserDataDir() override { return UserDataDir(); }
  int32_t GetInstallType() override { return InstallType(); }
  std::string GetUserEmotionFolder() override {
    std::string folder;
    if (ILoginUserCache* loginUser = LoginUser()) loginUser->GetUserEmotionFolder(folder);
    return AccountFolderGbk(folder);
  }
};

class RootHistoryDBLinks final : public HistoryDBLinks, RootQueries {
 public:
  explicit RootHistoryDBLinks(ICacheData* root) : RootQueries(root) {}
  std::string GetUserDataDir() override { return UserDataDir(); }
  std::string GetTempDir() override {
    std::string folder;
    root_->GetTempDir(folder);
    return folder;
  }
  int32_t GetLanguage() override { return root_->GetLanguage(); }
  int32_t GetServerTime() override {
    ILoginUserCache* loginUser = LoginUser();
    return loginUser != nullptr ? loginUser->GetServerTime() : 0;
  }
  int32_t GetUserID() override { return UserID(); }

  FriendInfo GetFriendInfo(int32_t userId) override {
    ICacheFriend* friends = Friends();
    return friends != nullptr ? friends->GetFriendInfo(userId) : FriendInfo();
  }
  bool IsStranger(int32_t userId) override {
    ICacheFriend* friends = Friends();
    return friends == nullptr || friends->IsStranger(userId);
  }
  bool IsVisibleStranger(int32_t userId) override {
    ICacheFriend* friends = Friends();
    return friends != nullptr && friends->IsVisibleStranger(userId);
  }
  bool IsDeletedInDB(int32_t userId) override {
    ICacheFriend* friends = Friends();
    return friends != nullptr && friends->IsDeletedInDB(userId);
  }
  void GetContactGroupMembers(int32_t groupId, std::vector<FriendInfo>& members) override {
    if (ICacheFriend* friends = Friends()) friends->GetContactGroupMembers(groupId, members);
  }
  std::vector<FriendInfo> GetDeletedContactsWithHistory() override {
    ICacheFriend* friends = Friends();
    return friends != nullptr ? friends->GetDeletedContactsWithHistory()
                              : std::vector<FriendInfo>();
  }
  std::map<int32_t, ContactGroupInfo> GetGroupMap() override {
    ICacheGroup* groups = root_->GetCacheGroup();
    return groups != nullptr ? groups->GetGroupMap() : std::map<int32_t, ContactGroupInfo>();
  }
  void GetDbGroupsOfCategory1(std::vector<MyGroupInfo>& groups) override {
    if (ICacheMyGroup* myGroups = MyGroups()) myGroups->GetDbGroupsOfCategory1(groups);
  }
  void GetMyGroupsOfCategory0(std::vector<MyGroupInfo>& groups) override {
    if (ICacheMyGroup* myGroups = MyGroups()) myGroups->GetMyGroupsOfCategory0(groups);
  }
  int32_t IsGroupInCategory1(int32_t groupId) override {
    ICacheMyGroup* myGroups = MyGroups();
    return myGroups != nullptr ? myGroups->IsGroupInCategory1(groupId) : 0;
  }
  int32_t GetMyGroupInfo(int32_t groupId, MyGroupInfo& info) override {
    ICacheMyGroup* myGroups = MyGroups();
    return myGroups != nullptr ? myGroups->GetMyGroupInfo(groupId, &info) : 0;
  }
  std::string GetMyGroupDisplayName(int32_t groupId, const std::string& fallback) override {
    ICacheMyGroup* myGroups = MyGroups();
    return myGroups != nullptr ? myGroups->GetMyGroupDisplayName(groupId, fallback) : fallback;
  }
  std::string GetMemberDisplayName(int32_t groupId, int32_t userId) override {
    ICacheMyGroup* myGroups = MyGroups();
    return myGroups != nullptr ? myGroups->GetMemberDisplayName(groupId, userId) : std::string();
  }
};

}  // namespace

void InstallRootDBLinks(ICacheData* root, const std::u16string& exeDir) {
  CCommonDBAccess::SetLinks(std::make_shared<RootCommonDBLinks>(root, exeDir));
  CSysDBAccess::SetLinks(std::make_shared<RootSysDBLinks>(root));
  CUserDBAccess::SetLinks(std::make_shared<RootUserDBLinks>(root));
  SetHistoryDBLinks(std::make_shared<RootHistoryDBLinks>(root));
}

void RemoveRootDBLinks() {
  CCommonDBAccess::SetLinks(nullptr);
  CSysDBAccess::SetLinks(nullptr);
  CUserDBAccess::SetLinks(nullptr);
  SetHistoryDBLinks(nullptr);
}

}  // namespace velotrix::detail
