// NullLoginUserCache: the login user cache that holds nothing, for tests of other parts: every
// operation does nothing and answers as an empty cache (false, 0, null, empty). A fake derives from
// it and overrides what its test looks at. Not thread-safe beyond what a derived fake adds.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stowbase/login_user_cache.h"

namespace velotrix {

class NullLoginUserCache : public ILoginUserCache {
 public:
  int GetUserID() override { return 0; }
  void GetSelfInfo(FriendInfo& info) override {}
  void GetSavedAccounts(std::map<int, std::vector<LoginUserRecord>>& accounts) override {}
  void DeleteSavedAccount(int platformType, const std::string& userName,
                          bool deleteFolder) override {}
  void ClearSavedAccounts() override {}
  void SaveAccount(const std::string& bytes) override {}
  void GetUserName(std::string& userName) override {}
  void GetPlatformID(std::string& platformId) override {}
  void SetLoginUser(const LoginUserRecord& loginUser) override {}
  void SetSelfInfo(const FriendInfo& info) override {}
  void GetLoginUser(LoginUserRecord& loginUser) override {}
  bool GetUserNameByNum(const std::string& userNum, std::string& userName) override {
    return false;
  }
  void SetAssociatedAccount(const FriendInfo& account) override {}
  void GetAssociatedAccounts(std::map<int, FriendInfo>& accounts) override {}
  void GetMyOfficeUrls(std::map<int, std::string>& urls) override {}
  bool GetSavedAccountImage(int platformType, const std::string& userName, std::string& image,
                            int& sysImage) override {
    return false;
  }
  void GetUserFolder(std::string& path, const std::string& account) override { path.clear(); }
  void GetUserImageFolder(std::string& path) override { path.clear(); }
  void GetUserHeadImageFolder(std::string& path, const std::string& account) override {
    path.clear();
  }
  void GetUserEmotionFolder(std::string& path) override { path.clear(); }
  void GetSysEmotionFolder(std::string& path) override { path.clear(); }
  void GetSysHeadImageFolder(std::string& path) override { path.clear(); }
  void SetHeadImage(int sysImage, const std::string& image, const std::string& imageMd5) override {}
  void SetStatus(int status) override {}
  void SetTheme(const std::string& theme) override {}
  void SetNickName(const std::string& nickName) override {}
  void ClearSavedAccountImage(int userId) override {}
  void SetServerTime(int seconds) override {}
  int GetServerTime() override { return 0; }
};

}  // namespace velotrix
