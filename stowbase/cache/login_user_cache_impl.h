// CLoginUserCache: the logged-in account, its own contact record, the saved accounts, the
// associated accounts, the server clock and the account's folders (ILoginUserCache). One lock
// guards the records and maps, another the server clock. While holding its lock the cache asks
// the platform, system and general settings caches, none of which calls back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cache/db_links.h"
#include "platform/mutex.h"
#include "public/crit_sec.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"

namespace velotrix {

class ICacheData;

namespace detail {

// Whether `name` (UTF-8) can name one folder below the folder of all accounts, as
// platform::CheckFolderName says. An account name that fails would name the folder of every
// account, one outside it, or none that can be made.
bool IsPlainFolderName(const std::string& name);

// The folder above the program's folder, with its ending "\": u"\\opt\\vtx\\bin\\" ->
// u"\\opt\\vtx\\"; empty when the text has no folder above.
std::u16string ParentOfProgramFolder(const std::u16string& exeDir);

}  // namespace detail

class CLoginUserCache final : public ILoginUserCache {
 public:
  // `root` gives the platform, system and general settings caches and outlives the cache.
  // `exeDir` is the running program's folder with its ending "\" (UTF-16).
  CLoginUserCache(ICacheData* root, CommonDBLink commonDb, std::u16string exeDir);
  explicit CLoginUserCache(ICacheData* root);

  int GetUserID() override;
  void GetSelfInfo(FriendInfo& info) override;
  void GetSavedAccounts(std::map<int, std::vector<LoginUserRecord>>& accounts) override;
  void DeleteSavedAccount(int platformType, const std::string& userName,
                          bool deleteFolder) override;
  void ClearSavedAccounts() override;
  void SaveAccount(const std::string& bytes) override;
  void GetUserName(std::string& userName) override;
  void GetPlatformID(std::string& platformId) override;
  void SetLoginUser(const LoginUserRecord& loginUser) override;
  void SetSelfInfo(const FriendInfo& info) override;
  void GetLoginUser(LoginUserRecord& loginUser) override;
  bool GetUserNameByNum(const std::string& userNum, std::string& userName) override;
  void SetAssociatedAccount(const FriendInfo& account) override;
  void GetAssociatedAccounts(std::map<int, FriendInfo>& accounts) override;
  void GetMyOfficeUrls(std::map<int, std::string>& urls) override;
  bool GetSavedAccountImage(int platformType, const std::string& userName, std::string& image,
                            int& sysImage) override;
  void GetUserFolder(std::string& path, const std::string& account) override;
  void GetUserImageFolder(std::string& path) override;
  void GetUserHeadImageFolder(std::string& path, const std::string& account) override;
  void GetUserEmotionFolder(std::string& path) override;
  void GetSysEmotionFolder(std::string& path) override;
  void GetSysHeadImageFolder(std::string& path) override;
  void SetHeadImage(int sysImage, const std::string& image, const std::string& imageMd5) override;
  void SetStatus(int status) override;
  void SetTheme(const std::string& theme) override;
  void SetNickName(const std::string& nickName) override;
  void ClearSavedAccountImage(int userId) override;
  void SetServerTime(int seconds) override;
  int GetServerTime() override;

 private:
  // The platform list of the platform cache (empty without one).
  std::map<int, PlatformLoginRecord> Platforms();
  int InstallType();
  // The message folder of the general settings, UTF-8.
  std::string MessageFolder();
  // GetUserFolder plus one more level, created when missing; empty when the base is.
  void GetUserSubFolder(std::string& path, const std::string& account, const char* level);
  void RemoveAccountFolder(int platformType, const std::string& userName) VELOTRIX_REQUIRES(lock_);

  ICacheData* const root_;
  const CommonDBLink commonDb_;
  const std::u16string exeDir_;

  CCritSec lock_;
  LoginUserRecord loginUser_ VELOTRIX_GUARDED_BY(lock_);
  FriendInfo self_ VELOTRIX_GUARDED_BY(lock_);  // user id 0 until the login reports it
  // Platform type -> saved accounts, newest sign-in first, as GetSavedAccounts last read them.
  std::map<int, std::vector<LoginUserRecord>> savedAccounts_ VELOTRIX_GUARDED_BY(lock_);
  std::map<int, FriendInfo> associated_ VELOTRIX_GUARDED_BY(lock_);  // by platform type

  platform::Mutex clockLock_;
  bool serverTimeKnown_ VELOTRIX_GUARDED_BY(clockLock_) = false;
  int32_t serverTime_ VELOTRIX_GUARDED_BY(clockLock_) = 0;         // seconds since 1970
  uint32_t serverTimeTickMs_ VELOTRIX_GUARDED_BY(clockLock_) = 0;  // tick count when it was set
  // How far into its second the server's time was when it was set, in milliseconds (0 to 1999):
  // what the local clock says when it agrees with the server's second, else 0.
  uint32_t serverTimeFractionMs_ VELOTRIX_GUARDED_BY(clockLock_) = 0;
};

}  // namespace velotrix
