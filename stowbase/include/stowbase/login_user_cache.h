// ILoginUserCache: who is logged in. The logged-in account, its own contact record as the server
// reported it, the accounts saved on this computer (common.db "LoginUserInfo_"), the associated
// accounts on other trade platforms, the server clock and the account's folders. Texts are UTF-8,
// folder texts included (they end with "\"). Guarded by its own locks; any thread may call it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stowbase/settings_records.h"

namespace velotrix {

struct FriendInfo;

class ILoginUserCache {
 public:
  virtual ~ILoginUserCache() = default;

  // The logged-in user's id (the own contact record's); 0 before the login has reported it.
  virtual int GetUserID() = 0;
  // Copies the own contact record into `info`.
  virtual void GetSelfInfo(FriendInfo& info) = 0;

  // The operations below do nothing (and leave their outputs alone) by default, for fakes written
  // before them.
  //
  // Every saved account by platform type, newest sign-in first; every listed platform has an
  // entry, an empty list when nothing is saved for it. `accounts` is replaced.
  virtual void GetSavedAccounts(std::map<int, std::vector<LoginUserRecord>>& accounts) {}
  // Forgets the saved account of that platform and name; with deleteFolder, its folder below the
  // message folder goes first, with everything in it. A name that is empty or not a plain folder
  // name deletes no folder.
  virtual void DeleteSavedAccount(int platformType, const std::string& userName,
                                  bool deleteFolder) {}
  // Deletes every saved account row (what GetSavedAccounts returned last stays in memory).
  virtual void ClearSavedAccounts() {}
  // Stores a serialized msg.sw.Login2DB as the saved account of its user id.
  virtual void SaveAccount(const std::string& bytes) {}
  virtual void GetUserName(std::string& userName) {}
  // The platform id of the logged-in account's platform type; empty when it is not listed.
  virtual void GetPlatformID(std::string& platformId) {}
  virtual void SetLoginUser(const LoginUserRecord& loginUser) {}
  // Keeps the own contact record and completes the logged-in account from it (user id, account
  // number, built-in image unless 99, saved image, status, platform id).
  virtual void SetSelfInfo(const FriendInfo& info) {}
  virtual void GetLoginUser(LoginUserRecord& loginUser) {}
  // The name of the saved account with that account number; false only on a database error,
  // `userName` unchanged when there is none.
  virtual bool GetUserNameByNum(const std::string& userNum, std::string& userName) { return false; }
  // Keeps the record as the associated account of the platform whose id equals its `domain`
  // (platform type 0 when none does).
  virtual void SetAssociatedAccount(const FriendInfo& account) {}
  virtual void GetAssociatedAccounts(std::map<int, FriendInfo>& accounts) {}
  // For each associated account: its platform's office address with the account's platform user
  // id and key filled in (URL-encoded), by platform type.
  virtual void GetMyOfficeUrls(std::map<int, std::string>& urls) {}
  // Image and built-in image of the saved account of that platform and name; outputs unchanged
  // when there is none.
  virtual bool GetSavedAccountImage(int platformType, const std::string& userName,
                                    std::string& image, int& sysImage) {
    return false;
  }
  // The account's folder: message folder + "users\" + name + "\", the name being `account`, else
  // the logged-in account's (user name for install type 4, account number otherwise). Created
  // when missing. Empty, nothing created, when no usable name is known.
  virtual void GetUserFolder(std::string& path, const std::string& account) { path.clear(); }
  // GetUserFolder plus "image\", "image_head\" or "image_emotion\"; created when missing.
  virtual void GetUserImageFolder(std::string& path) { path.clear(); }
  virtual void GetUserHeadImageFolder(std::string& path, const std::string& account) {
    path.clear();
  }
  virtual void GetUserEmotionFolder(std::string& path) { path.clear(); }
  // The skin's emoticon and head-image folders beside the program's folder; not created.
  virtual void GetSysEmotionFolder(std::string& path) { path.clear(); }
  virtual void GetSysHeadImageFolder(std::string& path) { path.clear(); }
  // The own record and the logged-in account take the image; the saved account stores it.
  virtual void SetHeadImage(int sysImage, const std::string& image, const std::string& imageMd5) {}
  virtual void SetStatus(int status) {}
  virtual void SetTheme(const std::string& theme) {}
  // Nick name and display name of the own record; an empty text changes nothing.
  virtual void SetNickName(const std::string& nickName) {}
  virtual void ClearSavedAccountImage(int userId) {}
  // The server's time (seconds since 1970) as the login reported it; GetServerTime advances it by
  // the whole seconds since, and reads the local clock until a server time is known.
  virtual void SetServerTime(int seconds) {}
  virtual int GetServerTime() { return 0; }
};

}  // namespace velotrix
