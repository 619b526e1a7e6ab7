// The message records as they travel through the write queues: ChatMsgInfo as db.Message,
// BulletinInfo as db.BulletinMsg, GroupMsgInfo as db.GroupMsg, and the read mark db.ReadMsgType.
// 32-bit ids go into the 64-bit fields with the upper half zero and come back as their low 32 bits
// (-1 -> 4294967295 -> -1). Every field is written; a parse keeps the record's default for a field
// the bytes lack and never fails. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix::detail {

std::string SerializeChatMsg(const ChatMsgInfo& message);
ChatMsgInfo ParseChatMsg(std::string_view bytes);

// isRead travels as 1 or 0; any non-zero value reads back as true.
std::string SerializeBulletin(const BulletinInfo& bulletin);
BulletinInfo ParseBulletin(std::string_view bytes);

// isOffline travels in the field the schema calls isLeaveWord.
std::string SerializeGroupMsg(const GroupMsgInfo& message);
GroupMsgInfo ParseGroupMsg(std::string_view bytes);

// A chat read mark: its kind (a READMSG_ value) and user id; 0 for what the bytes lack. A mark of
// kind READMSG_CONTACT_LISTED lists its messages.
struct ChatReadMark {
  int32_t kind = 0;
  int32_t userId = 0;
  std::vector<std::string> msgGuids;
  std::vector<int64_t> rowIds;
};
ChatReadMark ParseChatReadMark(std::string_view bytes);

// An id queued as decimal text, signed or unsigned ("4294967295" and "-1" both give -1); 0 for a
// text without digits. Never saturates an unsigned id to INT32_MAX as atol would.
int32_t ParseQueuedId(std::string_view text);

// Sorts by the time field ascending, compared as unsigned 32-bit numbers; equal times keep their
// order.
void SortByTime(std::vector<ChatMsgInfo>& messages);
void SortByTime(std::vector<HistoryRecord>& rows);
void SortByTime(HistoryDayMap& days);

// Sorts picture names byte-wise and removes repeats.
void SortUniqueNames(std::vector<std::string>& names);

// The page (of pageSize rows) holding the first row with the guid: its 1-based position divided by
// pageSize, rounded up; the position is the number of rows when no row has the guid. 0 when there
// are no rows or pageSize is 0.
int32_t PageOfGuid(const std::vector<HistoryRecord>& rows, const std::string& msgGuid,
                   uint32_t pageSize);

}  // namespace velotrix::detail
