// The field lists of the records the history and group files store: one line per field, and
// every conversion of a record (its queued protobuf form in cache/message_codec.cpp, its rows in
// db/record_rows.h, the display rows of a large chat result in db/history_query.h) is made from
// its list, so a new field is one line here. Macros, one enum and what it says; no state.
#pragma once

namespace velotrix::fields {

// How a line's field travels; a line names its form without the enum (kValue). Numbers convert
// by the types at each end (record_rows.h and the codec say how); `none` stands where a line has
// no protobuf field or no column.
enum class Form {
  kValue,     // the protobuf field and the column, both ways
  kTimeText,  // seconds: plain in the protobuf field, local time text in the column
  kNoColumn,  // no column keeps it: only the protobuf field, where the record has a protobuf form
  // A second column filled from the field, which has a kTimeText line before: the integer
  // seconds, written, never read back. The archive (Record.db) leaves it as a new row has it.
  kSecondsColumn,
  kLoadOnly,  // read from the column, never written to it (records without a protobuf form)
};

// Whether a line's field is read back from its column.
constexpr bool Loads(Form form) {
  return form == Form::kValue || form == Form::kTimeText || form == Form::kLoadOnly;
}

}  // namespace velotrix::fields

// ChatMsgInfo: X(record field, db.Message field, ChatMsg_ column, Form), in the record's order.
// The column names are those of MsgDB.db and Record.db alike.
#define VELOTRIX_CHAT_MSG_FIELDS(X)                \
  X(msgId, msgid, msgid, kValue)                   \
  X(msgType, msgtype, msgType, kValue)             \
  X(handleType, handletype, handleType, kValue)    \
  X(msgGuid, msgguid, msgGuid, kValue)             \
  X(toUid, touid, touid, kValue)                   \
  X(fromUid, fromuid, fromuid, kValue)             \
  X(timeClient, timeclient, clienttime, kTimeText) \
  X(timeClient, none, timeclient, kSecondsColumn)  \
  X(chatTime, chattime, chattime, kValue)          \
  X(fileId, fileid, fileid, kValue)                \
  X(fileSize, filesize, filesize, kValue)          \
  X(filePath, filepath, filepath, kValue)          \
  X(fontFace, fontface, fontface, kValue)          \
  X(fontColor, fontcolor, fontcolor, kValue)       \
  X(fontFlag, fontflag, fontflag, kValue)          \
  X(fontSize, fontsize, fontsize, kValue)          \
  X(msg, msg, msg, kValue)                         \
  X(picCount, piccount, piccount, kValue)          \
  X(picPathName, picpathname, picpathname, kValue) \
  X(isExe, isexe, isExe, kValue)                   \
  X(isRead, isread, isread, kValue)

// BulletinInfo: X(record field, db.BulletinMsg field, Bulletin_ column, Form).
#define VELOTRIX_BULLETIN_FIELDS(X)                      \
  X(msgId, msgid, msgid, kValue)                         \
  X(msgGuid, msgguid, msgGuid, kValue)                   \
  X(groupId, groupid, groupid, kValue)                   \
  X(fromUid, fromuid, fromuid, kValue)                   \
  X(toUid, touid, touid, kValue)                         \
  X(bulletinType, bulletintype, bulletinType, kValue)    \
  X(addMsg, addmsg, addmsg, kValue)                      \
  X(msg, msg, msg, kValue)                               \
  X(userName, username, username, kValue)                \
  X(groupName, groupname, groupname, kValue)             \
  X(bulletinTime, bulletintime, timebulletin, kTimeText) \
  X(bulletinTime, none, bulletinTime, kSecondsColumn)    \
  X(handleType, handletype, handleType, kValue)          \
  X(answerType, answertype, answerType, kValue)          \
  X(isRead, isread, isread, kValue)

// GroupMsgInfo: X(record field, db.GroupMsg field, GroupMessage_ column, Form). The column names
// are those of groupmsg.db and Record.db alike.
#define VELOTRIX_GROUP_MSG_FIELDS(X)               \
  X(groupId, groupid, groupID, kValue)             \
  X(sendUserId, senduserid, sendUserID, kValue)    \
  X(msgId, msgid, msgid, kValue)                   \
  X(msgType, msgtype, msgType, kValue)             \
  X(msgGuid, msgguid, msgGuid, kValue)             \
  X(timeClient, timeclient, clienttime, kTimeText) \
  X(timeClient, none, timeclient, kSecondsColumn)  \
  X(fontFace, fontface, fontface, kValue)          \
  X(fontColor, fontcolor, fontcolor, kValue)       \
  X(fontFlag, fontflag, fontflag, kValue)          \
  X(fontSize, fontsize, fontsize, kValue)          \
  X(msg, msg, msg, kValue)                         \
  X(picCount, piccount, piccount, kValue)          \
  X(picPathName, picpathname, picpathname, kValue) \
  X(isRead, isread, isread, kValue)                \
  X(isOffline, isleaveword, none, kNoColumn)       \
  X(isMoved, ismoved, none, kNoColumn)

// MyGroupInfo: X(record field, none, GroupDetail_ column, Form) of group.db.
#define VELOTRIX_MY_GROUP_FIELDS(X)                                   \
  X(groupId, none, groupID, kValue)                                   \
  X(groupNum, none, groupNum, kValue)                                 \
  X(groupName, none, groupName, kValue)                               \
  X(creatorId, none, creatorID, kValue)                               \
  X(creatorName, none, creatorName, kValue)                           \
  X(groupTime, none, groupTime, kValue)                               \
  X(groupNote, none, groupNote, kValue)                               \
  X(allowModifyGroupNickName, none, allowModifyGroupNickName, kValue) \
  X(groupMessageSet, none, groupMessageSet, kValue)                   \
  X(categoryId, none, groupCategoryID, kValue)                        \
  X(typeId, none, typeID, kValue)                                     \
  X(brief, none, brief, kValue)                                       \
  X(theme, none, theme, kValue)                                       \
  X(keyWords, none, keyWords, kValue)                                 \
  X(auth, none, auth, kValue)                                         \
  X(groupImage, none, groupImage, kValue)

// GroupMemberInfo: X(record field, none, GroupUserList_ column, Form) of group.db. The member's
// allowModifyGroupNickName is set by the server's group list only, so a stored member never
// writes it; headerMd5 and headerExt have no column.
#define VELOTRIX_GROUP_MEMBER_FIELDS(X)                                  \
  X(groupId, none, groupID, kValue)                                      \
  X(userId, none, userID, kValue)                                        \
  X(userName, none, userName, kValue)                                    \
  X(nickName, none, nickName, kValue)                                    \
  X(groupNickName, none, groupNickName, kValue)                          \
  X(allowModifyGroupNickName, none, allowModifyGroupNickName, kLoadOnly) \
  X(userNum, none, userNum, kValue)                                      \
  X(status, none, status, kValue)                                        \
  X(loginType, none, loginType, kValue)                                  \
  X(memberType, none, memberType, kValue)                                \
  X(lastChatTime, none, lastChatTime, kValue)                            \
  X(headerId, none, headerid, kValue)                                    \
  X(headerImage, none, headerImage, kValue)                              \
  X(headerMd5, none, none, kNoColumn)                                    \
  X(headerExt, none, none, kNoColumn)                                    \
  X(isDeleted, none, isDeleted, kValue)
