// FriendInfo: the record of one user as the contact cache and the login user cache hand it out
// (copies). Plain value; no threading rule. Texts are UTF-8 unless a field says otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

struct FriendInfo {
  int32_t userId = 0;
  std::string userNum;
  std::string domain;
  std::string domainUserId;
  std::string domainUserName;
  std::string domainEmail;
  std::string nickName;
  std::string userName;
  uint32_t onlineDays = 0;
  int32_t onlineStatus = 0;
  int32_t loginType = 0;
  std::string cookie;
  std::string token;
  bool online = false;  // status 1, 2 or 3
  std::string theme;
  std::string image;
  int32_t sysImage = 0;  // 99: a custom picture named by imageFileId
  std::string imageFileId;
  std::string imageFileExt;
  std::string imageMd5;
  uint32_t onlineToday = 0;
  std::string password;
  std::string remark;
  std::string showName;
  int32_t groupId = 4999;  // contact group; 4999 strangers, 5 blocked
  int32_t lastChatTime = 0;
  bool isRecent = false;
  bool isDeleted = true;
  bool seen = false;
  std::string depart;
  int32_t departId = 0;
  std::string idCard;
  bool activeFlag = false;
  std::string telephone;
};

}  // namespace velotrix
