// FriendInfo: the record of one user (a contact, a stranger, the own account or an associated
// account) as the contact cache and the login user cache keep it and hand it out (copies). Other
// libraries build it too, so field order and types are fixed. Plain value: copying copies every
// field, the record owns its texts. No threading rule. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

// Presence, as FriendInfo::onlineStatus and the other records of a user's status store it. The
// server numbers away and busy the other way round (SwapAwayBusy); any other value is the
// server's own code, kept as it comes.
inline constexpr int32_t kOnlineStatusOffline = 0;
inline constexpr int32_t kOnlineStatusOnline = 1;
inline constexpr int32_t kOnlineStatusAway = 2;
inline constexpr int32_t kOnlineStatusBusy = 3;
inline constexpr int32_t kOnlineStatusInvisible = 4;

// True for the presences that count as online: online, away and busy (1, 2, 3); false for
// offline, invisible and unknown codes.
constexpr bool IsOnlineStatus(int32_t status) {
  return status == kOnlineStatusOnline || status == kOnlineStatusAway ||
         status == kOnlineStatusBusy;
}

// True for offline and invisible (0, 4): the presences that show the user as not there.
constexpr bool IsShownOffline(int32_t status) {
  return status == kOnlineStatusOffline || status == kOnlineStatusInvisible;
}

// A status between the two numberings of away and busy: 2 -> 3, 3 -> 2, any other unchanged.
constexpr int32_t SwapAwayBusy(int32_t status) {
  if (status == kOnlineStatusAway) return kOnlineStatusBusy;
  if (status == kOnlineStatusBusy) return kOnlineStatusAway;
  return status;
}

// Contact groups of FriendInfo::groupId with a fixed meaning; any other id >= 0 is a group of the
// account's own.
inline constexpr int32_t kContactGroupSelf = -1;  // the own account's record

// The server key that fills a field is in brackets.
struct FriendInfo {
  int32_t userId = 0;  // ("userid")
  std::string userNum;
  std::string domain;  // the trade platform of the account, matched against platform ids
  std::string domainUserId;
  std::string domainUserName;
  std::string domainEmail;
  std::string nickName;
  std::string userName;
  int32_t onlineDays = 0;
  int32_t onlineStatus = kOnlineStatusOffline;  // a kOnlineStatus value ("status")
  int32_t loginType = 0;
  std::string platformKey;  // the account's web key on its platform ("zelkey"); own and associated
  std::string token;        // the account's web token; own account only
  bool isOnline = false;    // IsOnlineStatus, as the server-side decoders set it
  std::string theme;
  std::string image;     // custom head-image file name
  int32_t sysImage = 0;  // built-in head image ("userface"); 99 a custom image, kept in updates
  std::string imageFileId;
  std::string imageFileExt;
  std::string imageMd5;
  int32_t onlineToday = 0;
  std::string password;    // the own account's, as the server reports it; never written to user.db
  std::string remark;      // the account's alias for the contact
  std::string showName;    // remark, else nickName, else userName
  int32_t groupId = 4999;  // contact group: 0 default, 5 blocked, 4999 strangers, -1 own account
  int32_t lastChatTime = 0;  // seconds since 1970
  bool isRecent = false;     // in the recent-contact list
  bool isDeleted = true;     // no longer (or never confirmed as) a contact of the account
  bool seen = false;         // listed or updated by the server since the cache was built
  std::string depart;
  int32_t departId = 0;
  std::string idCard;
  bool activeFlag = false;  // the account is activated ("active_flag")
  std::string telephone;
};

}  // namespace velotrix
