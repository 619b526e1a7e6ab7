// The message history records that cross the libraries: ChatMsgInfo (one chat message),
// HistoryRecord (one display row of the chat, bulletin and group history views), BulletinInfo,
// ChatImageInfo and GroupMsgInfo. Plain values: copying copies every field, a record owns its
// texts. Field order and types are fixed (other libraries build these records). Texts are UTF-8.
// No threading rule.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velotrix {

// ChatMsgInfo::msgType values.
inline constexpr int32_t CHATMSG_TEXT = 0;
inline constexpr int32_t CHATMSG_TEXT_TYPE1 = 1;    // the second text kind
inline constexpr int32_t CHATMSG_AVCALL = 2;        // audio/video call record
inline constexpr int32_t CHATMSG_P2P_CALL = 3;      // peer-to-peer call record
inline constexpr int32_t CHATMSG_SHAKE = 4;         // window shake
inline constexpr int32_t CHATMSG_P2P_FILE = 5;      // peer-to-peer file offer
inline constexpr int32_t CHATMSG_OFFLINE_FILE = 6;  // offline file offer

// One one-to-one chat message; travels field for field as db.Message in write-behind items.
struct ChatMsgInfo {
  int32_t msgId = 0;    // from IChatRecord::NextChatMsgId; read back from MsgDB.db: the row id
  int32_t msgType = 0;  // a CHATMSG_ value
  // Handling state of a call or file offer: 0 not yet handled (kept in memory only), 2 taken as an
  // offline offer, 5 given up, 7 taken as an incoming offline file.
  int32_t handleType = 9;
  std::string msgGuid;  // globally unique key; duplicates are recognised by it
  int32_t toUid = 0;
  int32_t fromUid = 0;     // the chat cache's in-memory tables are keyed by it
  int32_t timeClient = 0;  // seconds since 1970; the sort key
  int32_t chatTime = 0;    // a second time value, stored and returned as it comes
  int32_t fileId = 0;
  int32_t fileSize = 0;
  std::string filePath;
  std::string fontFace;
  int32_t fontColor = 0;
  int32_t fontFlag = 0;
  int32_t fontSize = 0;
  std::string msg;
  int32_t picCount = 0;
  std::string picPathName;
  bool isExe = false;  // the offered file is a program
  bool isRead = false;
};

// One row of a history view. `kind`: 1 or 2 bulletin rows of those bulletin types (0 for other
// bulletin types); chat rows 3, 7, 4, 5, 6, 8, 9 for msgType 0 to 6 (3 for any other type);
// group rows 12, 13, 14 for group message types 20, 21, 22, else 11.
struct HistoryRecord {
  std::string groupName;   // chat: the partner's contact group; bulletin: its group; group: group
  std::string userName;    // chat: the partner's show name; bulletin: its user; group: the sender
  int32_t isGroupMsg = 0;  // 1 for group message rows
  int32_t kind = 0;
  int32_t answerType = 1;  // bulletin rows
  int32_t handleType = 9;  // chat rows
  int32_t msgId = 0;       // row id (chat, group rows) or message id (bulletin rows)
  std::string msgGuid;
  int32_t groupId = 0;  // bulletin and group rows
  int32_t toUid = 0;    // group rows: the group id again
  int32_t fromUid = 0;
  int32_t time = 0;  // seconds since 1970 from the stored local time text; the sort key
  int32_t chatTime = 0;
  int32_t fileSize = 0;
  std::string filePath;
  std::string fontFace;
  int32_t fontColor = 0;
  int32_t fontFlag = 0;
  int32_t fontSize = 0;
  std::string msg;  // bulletin rows: the bulletin's additional message
  int32_t picCount = 0;
  std::string picPathName;
  bool isExe = false;
};

// A by-day history view: local midnight of each day (seconds since 1970) -> that day's rows in
// query order; days ascending.
using HistoryDayMap = std::map<int64_t, std::vector<HistoryRecord>>;

// One bulletin or request message; travels field for field as db.BulletinMsg.
struct BulletinInfo {
  int32_t msgId = 0;  // new bulletins: IBulletinMsg::NextBulletinId
  std::string msgGuid;
  int32_t groupId = 0;
  int32_t fromUid = 0;
  int32_t toUid = 0;
  int32_t bulletinType = -3;  // kinds 1 and 2 have unread lists in memory
  std::string addMsg;         // shown as the history row's text
  std::string msg;
  std::string userName;
  std::string groupName;
  int32_t bulletinTime = 0;  // seconds since 1970
  int32_t handleType = 3;
  int32_t answerType = 1;
  bool isRead = false;
};

// One picture of a chat or group chat, known by the pair (image, msgGuid).
struct ChatImageInfo {
  std::string msgGuid;
  int32_t toUid = 0;  // receiver; for group chat pictures the group id
  int32_t fromUid = 0;
  std::string image;  // picture file name
};

// One group message; travels as db.GroupMsg (fields 1 to 16 in this order). isOffline and isMoved
// are not stored in groupmsg.db.
struct GroupMsgInfo {
  int32_t groupId = 0;
  int32_t sendUserId = 0;
  int32_t msgId = 0;  // local id from ICacheMyGroupMsg::NextGroupMsgId
  int32_t msgType = 0;
  std::string msgGuid;
  int32_t timeClient = 0;  // seconds since 1970
  std::string fontFace;
  int32_t fontColor = 0;
  int32_t fontFlag = 0;
  int32_t fontSize = 10;
  std::string msg;
  int32_t picCount = 0;
  std::string picPathName;  // picture names separated by "*"
  bool isRead = false;
  bool isOffline = false;  // fetched from the server's store of messages kept while offline
  bool isMoved = false;    // moved from the live to the offline list by DropPendingOfGroup
};

}  // namespace velotrix
