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

  // Every saved account by platform type, newest sign-in first; every listed platform has an
  // entry, an empty list when nothing is saved for it. `accounts` is replaced.
  virtual void GetSavedAccounts(std::map<int, std::vector<LoginUserRecord>>& accounts) = 0;
  // Forgets the saved account of that platform and name; with deleteFolder, its folder below the
  // message folder goes first, with everything in it. A name that is empty or not a plain folder
  // name deletes no folder.
  virtual void DeleteSavedAccount(int platformType, const std::string& userName,
                                  bool deleteFolder) = 0;
  // Deletes every saved account row (what GetSavedAccounts returned last stays in memory).
  virtual void ClearSavedAccounts() = 0;
  // Stores a serialized msg.sw.Login2DB as the saved account of its user id.
  virtual void SaveAccount(const std::string& bytes) = 0;
  virtual void GetUserName(std::string& userName) = 0;
  // The platform id of the logged-in account's platform type; empty when it is not listed.
  virtual void GetPlatformID(std::string& platformId) = 0;
  virtual void SetLoginUser(const LoginUserRecord& loginUser) = 0;
  // Keeps the own contact record and completes the logged-in account from it (user id, account
  // number, built-in image unless 99, saved image, status, platform id).
  virtual void SetSelfInfo(const FriendInfo& info) = 0;
  virtual void GetLoginUser(LoginUserRecord& loginUser) = 0;
  // The name of the saved account with that account number; false only on a database error,
  // `userName` unchanged when there is none.
  virtual bool GetUserNameByNum(const std::string& userNum, std::string& userName) = 0;
  // Keeps the record as the associated account of the platform whose id equals its `domain`
  // (platform type 0 when none does).
  virtual void SetAssociatedAccount(const FriendInfo& account) = 0;
  virtual void GetAssociatedAccounts(std::map<int, FriendInfo>& accounts) = 0;
  // For each associated account: its platform's office address with the account's platform user
  // id and key filled in (URL-encoded), by platform type.
  virtual void GetMyOfficeUrls(std::map<int, std::string>& urls) = 0;
  // Image and built-in image of the saved account of that platform and name; outputs unchanged
  // when there is none.
  virtual bool GetSavedAccountImage(int platformType, const std::string& userName,
                                    std::string& image, int& sysImage) = 0;
  // The account's folder: message folder + "users\" + name + "\", the name being `account`, else
  // the logged-in account's (user name for install type 4, account number otherwise). Created
  // when missing. Empty, nothing created, when no usable name is known.
  virtual void GetUserFolder(std::string& path, const std::string& account) = 0;
  // GetUserFolder plus "image\", "image_head\" or "image_emotion\"; created when missing.
  virtual void GetUserImageFolder(std::string& path) = 0;
  virtual void GetUserHeadImageFolder(std::string& path, const std::string& account) = 0;
  virtual void GetUserEmotionFolder(std::string& path) = 0;
  // The skin's emoticon and head-image folders beside the program's folder; not created.
  virtual void GetSysEmotionFolder(std::string& path) = 0;
  virtual void GetSysHeadImageFolder(std::string& path) = 0;
  // The own record and the logged-in account take the image; the saved account stores it.
  virtual void SetHeadImage(int sysImage, const std::string& image,
                            const std::string& imageMd5) = 0;
  virtual void SetStatus(int status) = 0;
  virtual void SetTheme(const std::string& theme) = 0;
  // Nick name and display name of the own record; an empty text changes nothing.
  virtual void SetNickName(const std::string& nickName) = 0;
  virtual void ClearSavedAccountImage(int userId) = 0;
  // The server's time (seconds since 1970) as the login reported it; GetServerTime advances it by
  // the whole seconds since, and reads the local clock until a server time is known. When the
  // local clock is within the reported second or the next one, its milliseconds count as the part
  // of the second the report left out, so the server time turns with the local clock's second.
  virtual void SetServerTime(int seconds) = 0;
  virtual int GetServerTime() = 0;
};

}  // namespace velotrix
