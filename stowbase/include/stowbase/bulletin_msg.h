// IBulletinMsg: the bulletin cache (bulletins and request messages). It keeps the unread bulletins
// of kinds 1 and 2 that arrived since it was made, hands out bulletin ids, writes new bulletins and
// read marks behind the caller's back through the write queues and answers the bulletin history
// views from MsgDB.db. Any thread may call it; every operation but WriteToDB,
// CountBulletinsOfType and FindBulletinPage runs under the cache lock.
//
// Output containers are appended to, never cleared first. Views read only what is stored. The
// type arguments are bulletin types; period codes and day keys as in chat_record.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix {

struct DBWriteItem;

class IBulletinMsg {
 public:
  virtual ~IBulletinMsg() = default;

  virtual void Reserved0() = 0;
  // Performs a queued write of types 1, 4, 5 and 11 to 14 on MsgDB.db and ignores other types;
  // after a read mark (4, 5) posts UICODE_MESSAGES_READ to the user interface. False when the
  // database refused the write: the writer thread then keeps the item and tries it again. Called
  // by UserMsgDBThread; holds only the writer lock.
  virtual bool WriteToDB(const DBWriteItem& item) = 0;
  // Items of type 1 only, in order, in one transaction: true when all are stored, false when
  // none is (the caller then writes them one by one). Called by UserMsgDBThread.
  virtual bool WriteBatchToDB(const std::vector<DBWriteItem>& items) = 0;
  // The stored unread bulletins of kind 1 (newest first), then those in memory whose guid is
  // not listed yet.
  virtual void GetUnreadBulletins1(std::vector<BulletinInfo>& out) = 0;
  // Empties both unread lists and queues a read mark for every bulletin.
  virtual void MarkAllBulletinsRead() = 0;
  // Removes the first pending bulletin with the guid from each unread list and queues its read mark
  // (also when neither list has it).
  virtual void MarkBulletinRead(const std::string& msgGuid) = 0;
  // The stored bulletin with the guid into out; untouched when there is none.
  virtual void GetBulletinByGuid(const std::string& msgGuid, BulletinInfo& out) = 0;
  // Takes the newest pending unread bulletin of kind 1 into out and queues its read mark; out
  // untouched and nothing queued when there is none.
  virtual void PopUnreadBulletin1(BulletinInfo& out) = 0;
  virtual void GetUnreadBulletins2(std::vector<BulletinInfo>& out) = 0;
  virtual void PopUnreadBulletin2(BulletinInfo& out) = 0;
  // Deletes at once and again behind the queued writes (none brings one back); types 1 and 2 only.
  virtual void DeleteBulletin(const std::string& msgGuid) = 0;
  virtual void DeleteAllBulletins() = 0;
  virtual void DeleteBulletinsOfType(const int32_t& type) = 0;
  // One above the last bulletin id handed out (the last stored at construction).
  virtual int32_t NextBulletinId() = 0;
  // Every stored valid bulletin; those of one type, oldest first.
  virtual void GetAllBulletins(std::vector<BulletinInfo>& out) = 0;
  virtual void GetBulletinsByType(int32_t type, std::vector<BulletinInfo>& out) = 0;
  // One page of the type's bulletins by local day (page 0 or a page size below 1: nothing).
  virtual void GetBulletinPageByDay(const int32_t& type, uint32_t page, int32_t pageSize,
                                    HistoryDayMap& out) = 0;
  // The oldest bulletin of the type with from <= time < to into *out; true when there is one.
  virtual bool GetBulletinsInRange(const int32_t& type, int64_t from, int64_t to,
                                   HistoryRecord* out) = 0;
  virtual void GetBulletinsByDay(const int32_t& type, HistoryDayMap& out) = 0;
  // The type's bulletins whose additional message, user name or group name holds the keyword.
  virtual void SearchBulletins(const int32_t& type, int32_t period, std::vector<HistoryRecord>& out,
                               const std::string& keyword) = 0;
  // *count := the number of stored bulletins of the type. Takes no cache lock.
  virtual void CountBulletinsOfType(const int32_t& type, int32_t* count) = 0;
  // *page := the page (of pageSize bulletins, oldest first) holding the guid; the last page when
  // none has it, 0 when there are none. Takes no cache lock. pageSize 0 gives 0.
  virtual void FindBulletinPage(const int32_t& type, const std::string& msgGuid, uint32_t pageSize,
                                int32_t* page) = 0;
  // out := the local time text "%Y-%m-%d %H:%M:%S" of the type's newest bulletin; empty when the
  // type has none.
  virtual void GetLastBulletinTime(const int32_t& type, std::u16string& out) = 0;
  // Each bulletin serialised and queued for storing; the unread lists untouched.
  virtual void AddBulletins(const std::vector<BulletinInfo>& bulletins) = 0;
  // Keeps an unread bulletin of kind 1 or 2 at the front of its list and queues every bulletin for
  // storing.
  virtual void AddBulletin(const BulletinInfo& bulletin) = 0;
  // The number of pending unread bulletins of kind 1 / kind 2.
  virtual int32_t GetUnreadCount1() = 0;
  virtual int32_t GetUnreadCount2() = 0;
};

}  // namespace velotrix
