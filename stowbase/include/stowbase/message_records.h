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

// ChatMsgInfo::handleType: how a call or file record was handled. The numbers are stored in the
// handleType_ column of the history files and never change. Calls and files give 4 different
// meanings, so 4 has a name for each; 2 and 7 have a second name for the offline-file records of
// bulletins 8 and 9, after the chat cache's operations that take them.
enum class ChatHandleType : int32_t {
  kOffered = 0,  // a call or file offered and not yet handled; kept in memory only
  // The sender stopped the direct transfer to send the file through the file server.
  kCancelledForOffline = 1,
  kRejected = 2,  // a call or file refused, an offline file refused before its download was ready
  kOfflineFileOffer = 2,  // bulletin 8's offline file; taken by TakeOfflineFileOffer
  // The sending side cancelled a transfer under way: the receiving side was ready, or it was an
  // upload to the file server.
  kCancelledBySender = 3,
  kEndedAfterStart = 4,  // a call that had started ended; chatTime is its length in seconds
  // The receiving side cancelled a transfer (refused an offline file whose download was ready).
  kCancelledByReceiver = 4,
  // A call that never started ended, a transfer was cancelled before its receiving side was
  // ready, or an offer was given up unhandled.
  kEndedBeforeStart = 5,
  kOfflineDownloadCancelled = 6,  // the own user cancelled an offline file's download
  kReceived = 7,                  // a file received, directly or from the file server
  // Bulletin 9's offline file from another user; taken by TakeIncomingOfflineFile.
  kIncomingOfflineFile = 7,
  kSent = 8,  // a file sent, directly or to the file server
  kNone = 9,  // no handling state: texts and shakes keep it
};

// One one-to-one chat message; travels field for field as db.Message in write-behind items.
struct ChatMsgInfo {
  int32_t msgId = 0;    // from IChatRecord::NextChatMsgId; read back from MsgDB.db: the row id
  int32_t msgType = 0;  // a CHATMSG_ value
  ChatHandleType handleType = ChatHandleType::kNone;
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

// HistoryRecord::kind values. Bulletin rows: their bulletin type when it is 1 or 2, else 0. Chat
// rows: after the CHATMSG_ type (any other type reads as text). Group rows: after the group
// message type: 20, 21 and 22 (a member's leave notice) are notices, any other a message.
inline constexpr int32_t kHistorySystemMessage = 1;  // BulletinType::kSystemMessage
inline constexpr int32_t kHistoryGroupNotice = 2;    // BulletinType::kGroupNotice
inline constexpr int32_t kHistoryText = 3;           // CHATMSG_TEXT
inline constexpr int32_t kHistoryAvCall = 4;         // CHATMSG_AVCALL
inline constexpr int32_t kHistoryP2PCall = 5;        // CHATMSG_P2P_CALL
inline constexpr int32_t kHistoryShake = 6;          // CHATMSG_SHAKE
inline constexpr int32_t kHistoryAutoReply = 7;      // CHATMSG_TEXT_TYPE1
inline constexpr int32_t kHistoryP2PFile = 8;        // CHATMSG_P2P_FILE
inline constexpr int32_t kHistoryOfflineFile = 9;    // CHATMSG_OFFLINE_FILE
inline constexpr int32_t kHistoryGroupMessage = 11;
inline constexpr int32_t kHistoryGroupNotice20 = 12;     // group message type 20
inline constexpr int32_t kHistoryGroupNotice21 = 13;     // group message type 21
inline constexpr int32_t kHistoryGroupLeaveNotice = 14;  // group message type 22

// One row of a history view; `kind` is a kHistory value above.
struct HistoryRecord {
  std::string groupName;   // chat: the partner's contact group; bulletin: its group; group: group
  std::string userName;    // chat: the partner's show name; bulletin: its user; group: the sender
  int32_t isGroupMsg = 0;  // 1 for group message rows
  int32_t kind = 0;
  int32_t answerType = 1;                             // bulletin rows
  ChatHandleType handleType = ChatHandleType::kNone;  // chat rows
  int32_t msgId = 0;  // row id (chat, group rows) or message id (bulletin rows)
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

// BulletinInfo::bulletinType: which list a bulletin belongs to. The numbers are stored in the
// bulletinType_ column of the history files and name the lists of the bulletin views; any other
// number is stored and returned as it comes.
enum class BulletinType : int32_t {
  kUnset = -3,         // a record not filled in
  kSystemMessage = 1,  // the service's and the contacts' notices (SRVNOTE_BULLETIN)
  kGroupNotice = 2,    // the notices of the user's groups (SRVNOTE_GROUP_BULLETIN_ITEM)
};

// BulletinInfo::handleType: how the user interface is to handle a bulletin. The server's notice
// type (kept in answerType) decides it; the client stores it and never reads it back. The numbers
// are stored in the handleType_ column of the history files and never change.
enum class BulletinHandleType : int32_t {
  kActionable = 0,  // system messages 2, 5, 6, 7 and group notices 11, 14, 18 to 21
  kRequest = 1,     // system message 3 and group notices 12 and 15
  kNoticeOnly = 3,  // the default; system message 1 and group notices 10, 13, 16 and 17
};

// The server's system-message types (the type of a SRVNOTE_BULLETIN, kept in answerType), named
// after how the client stores them; only these are stored. A check of the sender: a sender outside
// every contact group is moved to group 0. Types 8 and 9 are offline files that come as
// SRVNOTE_BULLETIN_TYPE8 and SRVNOTE_BULLETIN_TYPE9 instead.
inline constexpr int32_t kSystemNotice = 1;             // notice only
inline constexpr int32_t kSystemCheckedAction = 2;      // actionable; the sender is checked
inline constexpr int32_t kSystemRequest = 3;            // a request
inline constexpr int32_t kSystemAction = 5;             // actionable
inline constexpr int32_t kSystemCheckedReadAction = 6;  // as 2, stored as read
inline constexpr int32_t kSystemCheckedAction2 = 7;     // as 2

// The server's group-notice types (the type of a SRVNOTE_GROUP_BULLETIN_ITEM, kept in
// answerType), named after how the client stores them; a type outside 10 to 21 is dropped.
inline constexpr int32_t kGroupNoticeFirst = 10;
inline constexpr int32_t kGroupNoticeOnly = 10;       // notice only
inline constexpr int32_t kGroupNoticeGroupInfo = 11;  // actionable; the group is fetched again
inline constexpr int32_t kGroupNoticeRequest = 12;    // a request
inline constexpr int32_t kGroupNoticeOnly2 = 13;      // notice only
inline constexpr int32_t kGroupNoticeAction = 14;     // actionable
inline constexpr int32_t kGroupNoticeRequest2 = 15;   // a request
// The group ends for the user: moved to the former groups (4999), its messages marked read.
inline constexpr int32_t kGroupNoticeGroupLeft = 16;
// The group closed: moved to category 5. Handled only for a group among the former ones (5 or
// 4999), stored only when another user sent it; its messages are marked read.
inline constexpr int32_t kGroupNoticeGroupClosed = 17;
inline constexpr int32_t kGroupNoticeActionFirst = 18;  // 18 to 21: actionable
inline constexpr int32_t kGroupNoticeLast = 21;

// One bulletin or request message; travels field for field as db.BulletinMsg.
struct BulletinInfo {
  int32_t msgId = 0;  // new bulletins: IBulletinMsg::NextBulletinId
  std::string msgGuid;
  int32_t groupId = 0;
  int32_t fromUid = 0;
  int32_t toUid = 0;
  BulletinType bulletinType = BulletinType::kUnset;  // kinds 1 and 2 have unread lists in memory
  std::string addMsg;                                // shown as the history row's text
  std::string msg;
  std::string userName;
  std::string groupName;
  int32_t bulletinTime = 0;  // seconds since 1970
  BulletinHandleType handleType = BulletinHandleType::kNoticeOnly;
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
