// The records that the settings databases (sys.db, common.db, user.db) exchange with the caches
// and, through them, with the other libraries: head images, emoticons, hot keys, platforms with
// their last sign-in, contact groups, saved sign-in accounts, general and personal settings,
// replies and reminder sounds. Plain copyable values; no threading rule. Texts are 8-bit byte
// strings, stored and returned unchanged (the defaults that the access objects write are UTF-8).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velotrix {

// A head image; also the value of the login-status and group-type maps, whose loaders put the
// status name or Chinese group type key in headMd5 and the image or English key in headName.
struct HeadImageInfo {
  int32_t headId = 0;
  std::string headMd5;
  std::string headName;  // file name of the image
};

// One emoticon, system (type 0) or custom; a custom one is identified by (emotionType, emotionId).
struct EmotionInfo {
  int32_t emotionId = 0;
  int32_t emotionType = 0;
  std::string emotionMd5;
  std::string emotionName;  // file name of the image
  std::string emotionMeaning;
  std::string emotionShortcut;
  bool emotionUse = false;
};

// One global hot key; sets of them travel as an ordered map from hotkeyType to record.
struct HotKeyRecord {
  int32_t hotkeyType = 0;
  bool isHotKey = false;  // enabled
  bool win = false;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  int32_t virtualKey = 0;  // Windows virtual-key code of the main key
};

// A trade platform (fields platformID to encryptPassword, from sys.db) with the account last
// signed in on it (userID to rememberPassword, from common.db).
struct PlatformLoginRecord {
  std::string platformID;
  int32_t platformType = 0;
  std::string platformName;
  std::string platformLogo;
  std::string platformRegUrl;
  std::string platformForgetPasswordUrl;
  std::string platformResetPasswordUrl;
  std::string platformContactUsUrl;
  std::string platformHomeUrl;
  std::string platformMyOffice;  // may hold two "%s" that the caller fills
  bool encryptPassword = true;
  int32_t userID = 0;
  std::string userNum;
  std::string userName;
  std::string userPassword;  // empty unless the user asked to remember it; never logged
  std::string image;
  int32_t sysImage = 0;  // built-in head image; 99 the account's own uploaded image
  int32_t status = 0;
  bool rememberPassword = false;
};

// Contact group ids with a fixed meaning; any other id is a group of the user's own.
inline constexpr int32_t CONTACT_GROUP_DEFAULT = 0;
inline constexpr int32_t CONTACT_GROUP_BLOCKED = 5;
inline constexpr int32_t CONTACT_GROUP_STRANGERS = 4999;

// One contact group as the group cache keeps it; the two counts live only in the cache.
struct ContactGroupInfo {
  int32_t groupId = 0;
  std::string name;
  int32_t memberCount = 0;  // contacts of the group that are not deleted
  int32_t onlineCount = 0;  // of those, the ones whose status IsOnlineStatus
};

// One saved sign-in account. The five extra fields are carried for the user-interface program and
// never stored.
struct LoginUserRecord {
  int32_t userID = 0;
  std::string userNum;
  std::string userName;
  std::string password;  // stored only while savePassword is set; never logged
  int32_t platformType = 0;
  std::string image;
  int32_t sysImage = 0;  // 99: the account's own uploaded image
  std::string imageMd5;
  int32_t status = 0;
  bool savePassword = false;
  int32_t loginTime = 0;  // orders the saved accounts, newest first
  std::string extraText1;
  int32_t extraNumber = 0;
  std::string extraText2;
  bool extraFlag = false;
  std::string extraText3;
  bool isDeleted = false;  // hidden from the sign-in list; the row stays
};

// The general settings of the Windows user; the six spare numbers are carried, never loaded or
// saved.
struct CommonSetRecord {
  bool autoLogin = false;
  bool renewer = false;     // check for updates automatically
  int32_t language = 2052;  // Windows language code: 2052 Chinese, 1033 English
  int32_t msgSaveType = 1;  // 1 goes with the default message folder
  std::string msgSavePath;  // ends in "\"
  std::array<int32_t, 6> spare{};
};

// One auto reply of an account; inUse marks the reply currently in force.
struct AutoReplyRecord {
  int32_t userID = 0;
  int32_t index = 0;
  std::string text;
  bool inUse = false;
};

// One quick reply of an account; an account's list travels as an ordered map from index.
struct QuickReplyRecord {
  int32_t userID = 0;
  int32_t index = 0;
  std::string text;
};

// The sound of one kind of event; an account's set travels as an ordered map from voiceType.
struct MsgRemindingRecord {
  int32_t voiceType = 0;
  bool voiceStatus = false;   // sound on
  std::string voiceFilePath;  // full path of the sound file, UTF-8
};

// The personal settings of one account: one row of common.db's "UserSetting_".
struct UserSettingRecord {
  int32_t userID = 0;
  bool mainframeTopmost = false;
  bool exitMainframe = false;
  std::string audioInput;
  int32_t audioInputValue = 0;
  std::string audioOutput;
  int32_t audioOutputValue = 0;
  std::string camera;
  bool switchStatus = false;
  int32_t switchTime = 0;
  bool friendOnlineDialog = false;
  bool talkWndMinimize = false;
  bool showOnlineUser = false;
  bool headPicSmall = false;
  bool groupHeadPic = false;
  bool recentHeadPic = false;
  bool recentShowOnlineUser = false;
  bool sendMsgType = false;
  bool screenshotType = false;
  std::string fontFace;
  int32_t fontColor = 0;
  int32_t fontFlag = 0;
  int32_t fontSize = 0;
  bool msgOnlineSave = false;
  int32_t msgOnlineSaveTime = 0;  // seconds since 1970
  int32_t friendCheckType = 0;
  int32_t groupCheckType = 0;
  bool recvStrangerMsg = false;
  bool busyAutoReply = false;  // true while the default auto replies may be written
  bool quickReply = false;     // true while the default quick replies are still to be written
  std::string fileDefaultSavePath;
  bool closeTip = false;
  bool oldMsgTransfer = false;
};

}  // namespace velotrix
