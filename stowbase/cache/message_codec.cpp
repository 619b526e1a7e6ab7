#include "cache/message_codec.h"

#include <algorithm>

#include "public/number_text.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"

// The stored forms are ::db's messages, spelled in full: velotrix::db names the database helpers.
namespace velotrix::detail {

namespace {

int64_t Widen(int32_t id) { return static_cast<int64_t>(static_cast<uint32_t>(id)); }
int32_t Narrow(int64_t stored) { return static_cast<int32_t>(static_cast<uint32_t>(stored)); }

template <typename Record, typename TimeOf>
void StableSortByTime(std::vector<Record>& records, TimeOf timeOf) {
  std::stable_sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
    return static_cast<uint32_t>(timeOf(a)) < static_cast<uint32_t>(timeOf(b));
  });
}

}  // namespace

std::string SerializeChatMsg(const ChatMsgInfo& m) {
  ::db::Message pb;
  pb.set_msgid(Widen(m.msgId));
  pb.set_msgtype(m.msgType);
  pb.set_handletype(static_cast<int32_t>(m.handleType));
  pb.set_msgguid(m.msgGuid);
  pb.set_touid(Widen(m.toUid));
  pb.set_fromuid(Widen(m.fromUid));
  pb.set_timeclient(m.timeClient);
  pb.set_chattime(m.chatTime);
  pb.set_fileid(Widen(m.fileId));
  pb.set_filesize(m.fileSize);
  pb.set_filepath(m.filePath);
  pb.set_fontface(m.fontFace);
  pb.set_fontcolor(m.fontColor);
  pb.set_fontflag(m.fontFlag);
  pb.set_fontsize(m.fontSize);
  pb.set_msg(m.msg);
  pb.set_piccount(m.picCount);
  pb.set_picpathname(m.picPathName);
  pb.set_isexe(m.isExe);
  pb.set_isread(m.isRead);
  return pb::Serialize(pb);
}

ChatMsgInfo ParseChatMsg(std::string_view bytes) {
  ::db::Message pb;
  // The fields read before a fault are used all the same, so the parse result does not matter.
  (void)pb::Parse(bytes, &pb);
  ChatMsgInfo m;
  if (pb.has_msgid()) m.msgId = Narrow(pb.msgid());
  if (pb.has_msgtype()) m.msgType = pb.msgtype();
  if (pb.has_handletype()) m.handleType = static_cast<ChatHandleType>(pb.handletype());
  if (pb.has_msgguid()) m.msgGuid = pb.msgguid();
  if (pb.has_touid()) m.toUid = Narrow(pb.touid());
  if (pb.has_fromuid()) m.fromUid = Narrow(pb.fromuid());
  if (pb.has_timeclient()) m.timeClient = pb.timeclient();
  if (pb.has_chattime()) m.chatTime = pb.chattime();
  if (pb.has_fileid()) m.fileId = Narrow(pb.fileid());
  if (pb.has_filesize()) m.fileSize = pb.filesize();
  if (pb.has_filepath()) m.filePath = pb.filepath();
  if (pb.has_fontface()) m.fontFace = pb.fontface();
  if (pb.has_fontcolor()) m.fontColor = pb.fontcolor();
  if (pb.has_fontflag()) m.fontFlag = pb.fontflag();
  if (pb.has_fontsize()) m.fontSize = pb.fontsize();
  if (pb.has_msg()) m.msg = pb.msg();
  if (pb.has_piccount()) m.picCount = pb.piccount();
  if (pb.has_picpathname()) m.picPathName = pb.picpathname();
  if (pb.has_isexe()) m.isExe = pb.isexe();
  if (pb.has_isread()) m.isRead = pb.isread();
  return m;
}

std::string SerializeBulletin(const BulletinInfo& b) {
  ::db::BulletinMsg pb;
  pb.set_msgid(Widen(b.msgId));
  pb.set_msgguid(b.msgGuid);
  pb.set_groupid(Widen(b.groupId));
  pb.set_fromuid(Widen(b.fromUid));
  pb.set_touid(Widen(b.toUid));
  pb.set_bulletintype(static_cast<int32_t>(b.bulletinType));
  pb.set_addmsg(b.addMsg);
  pb.set_msg(b.msg);
  pb.set_username(b.userName);
  pb.set_groupname(b.groupName);
  pb.set_bulletintime(b.bulletinTime);
  pb.set_handletype(static_cast<int32_t>(b.handleType));
  pb.set_answertype(b.answerType);
  pb.set_isread(b.isRead ? 1 : 0);
  return pb::Serialize(pb);
}

BulletinInfo ParseBulletin(std::string_view bytes) {
  ::db::BulletinMsg pb;
  (void)pb::Parse(bytes, &pb);
  BulletinInfo b;
  if (pb.has_msgid()) b.msgId = Narrow(pb.msgid());
  if (pb.has_msgguid()) b.msgGuid = pb.msgguid();
  if (pb.has_groupid()) b.groupId = Narrow(pb.groupid());
  if (pb.has_fromuid()) b.fromUid = Narrow(pb.fromuid());
  if (pb.has_touid()) b.toUid = Narrow(pb.touid());
  if (pb.has_bulletintype()) b.bulletinType = static_cast<BulletinType>(pb.bulletintype());
  if (pb.has_addmsg()) b.addMsg = pb.addmsg();
  if (pb.has_msg()) b.msg = pb.msg();
  if (pb.has_username()) b.userName = pb.username();
  if (pb.has_groupname()) b.groupName = pb.groupname();
  if (pb.has_bulletintime()) b.bulletinTime = pb.bulletintime();
  if (pb.has_handletype()) b.handleType = static_cast<BulletinHandleType>(pb.handletype());
  if (pb.has_answertype()) b.answerType = pb.answertype();
  if (pb.has_isread()) b.isRead = pb.isread() != 0;
  return b;
}

std::string SerializeGroupMsg(const GroupMsgInfo& m) {
  ::db::GroupMsg pb;
  pb.set_groupid(Widen(m.groupId));
  pb.set_senduserid(Widen(m.sendUserId));
  pb.set_msgid(Widen(m.msgId));
  pb.set_msgtype(m.msgType);
  pb.set_msgguid(m.msgGuid);
  pb.set_timeclient(m.timeClient);
  pb.set_fontface(m.fontFace);
  pb.set_fontcolor(m.fontColor);
  pb.set_fontflag(m.fontFlag);
  pb.set_fontsize(m.fontSize);
  pb.set_msg(m.msg);
  pb.set_piccount(m.picCount);
  pb.set_picpathname(m.picPathName);
  pb.set_isread(m.isRead);
  pb.set_isleaveword(m.isOffline);
  pb.set_ismoved(m.isMoved);
  return pb::Serialize(pb);
}

GroupMsgInfo ParseGroupMsg(std::string_view bytes) {
  ::db::GroupMsg pb;
  (void)pb::Parse(bytes, &pb);
  GroupMsgInfo m;
  if (pb.has_groupid()) m.groupId = Narrow(pb.groupid());
  if (pb.has_senduserid()) m.sendUserId = Narrow(pb.senduserid());
  if (pb.has_msgid()) m.msgId = Narrow(pb.msgid());
  if (pb.has_msgtype()) m.msgType = pb.msgtype();
  if (pb.has_msgguid()) m.msgGuid = pb.msgguid();
  if (pb.has_timeclient()) m.timeClient = pb.timeclient();
  if (pb.has_fontface()) m.fontFace = pb.fontface();
  if (pb.has_fontcolor()) m.fontColor = pb.fontcolor();
  if (pb.has_fontflag()) m.fontFlag = pb.fontflag();
  if (pb.has_fontsize()) m.fontSize = pb.fontsize();
  if (pb.has_msg()) m.msg = pb.msg();
  if (pb.has_piccount()) m.picCount = pb.piccount();
  if (pb.has_picpathname()) m.picPathName = pb.picpathname();
  if (pb.has_isread()) m.isRead = pb.isread();
  if (pb.has_isleaveword()) m.isOffline = pb.isleaveword();
  if (pb.has_ismoved()) m.isMoved = pb.ismoved();
  return m;
}

ChatReadMark ParseChatReadMark(std::string_view bytes) {
  ::db::ReadMsgType pb;
  (void)pb::Parse(bytes, &pb);
  ChatReadMark mark;
  mark.kind = pb.kind();
  mark.userId = Narrow(pb.userid());
  mark.msgGuids.assign(pb.msgguid().begin(), pb.msgguid().end());
  mark.rowIds.assign(pb.rowid().begin(), pb.rowid().end());
  return mark;
}

int32_t ParseQueuedId(std::string_view text) {
  // strtoul semantics read both "4294967295" and "-1" as the same 32 bits.
  return static_cast<int32_t>(Strtoul32(text));
}

void SortByTime(std::vector<ChatMsgInfo>& messages) {
  StableSortByTime(messages, [](const ChatMsgInfo& m) { return m.timeClient; });
}

void SortByTime(std::vector<HistoryRecord>& rows) {
  StableSortByTime(rows, [](const HistoryRecord& r) { return r.time; });
}

void SortByTime(HistoryDayMap& days) {
  for (auto& [day, rows] : days) SortByTime(rows);
}

void SortUniqueNames(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

int32_t PageOfGuid(const std::vector<HistoryRecord>& rows, const std::string& msgGuid,
                   uint32_t pageSize) {
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const HistoryRecord& row) { return row.msgGuid == msgGuid; });
  const size_t position =
      found == rows.end() ? rows.size() : static_cast<size_t>(found - rows.begin()) + 1;
  if (position == 0 || pageSize == 0) return 0;
  return static_cast<int32_t>((position + pageSize - 1) / pageSize);
}

}  // namespace velotrix::detail
