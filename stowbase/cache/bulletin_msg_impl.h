// CBulletinMsg: the bulletin cache behind IBulletinMsg (see stowbase/bulletin_msg.h for what each
// operation does). Threads: any. Locks: cacheLock_ guards the unread lists and the id counter and
// is held for a whole operation, database work and queueing included (not by WriteToDB,
// CountBulletinsOfType and FindBulletinPage, which touch no memory of the cache). WriteToDB and
// WriteBatchToDB take no lock of the cache: queue C's one writer thread calls them, also inside a
// transaction that holds MsgDB.db's locks. Lock order: cacheLock_ before the access object's
// bulletin lock and the write queue's lock; neither of those calls back into this cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/bulletin_msg.h"

namespace velotrix {

class IDatatoDB;
class IMessagePump;

class CBulletinMsg final : public IBulletinMsg {
 public:
  // `db` gives MsgDB.db (open) for each operation; `queues` and `bus` are borrowed, never null,
  // and outlive every call. Reads the last stored bulletin id.
  CBulletinMsg(MsgDBLink db, IDatatoDB* queues, IMessagePump* bus);
  ~CBulletinMsg() override;
  CBulletinMsg(const CBulletinMsg&) = delete;
  CBulletinMsg& operator=(const CBulletinMsg&) = delete;

  void Reserved0() override {}
  bool WriteToDB(const DBWriteItem& item) override;
  bool WriteBatchToDB(const std::vector<DBWriteItem>& items) override;
  void GetUnreadBulletins1(std::vector<BulletinInfo>& out) override;
  void MarkAllBulletinsRead() override;
  void MarkBulletinRead(const std::string& msgGuid) override;
  void GetBulletinByGuid(const std::string& msgGuid, BulletinInfo& out) override;
  void PopUnreadBulletin1(BulletinInfo& out) override;
  void GetUnreadBulletins2(std::vector<BulletinInfo>& out) override;
  void PopUnreadBulletin2(BulletinInfo& out) override;
  void DeleteBulletin(const std::string& msgGuid) override;
  void DeleteAllBulletins() override;
  void DeleteBulletinsOfType(const int32_t& type) override;
  int32_t NextBulletinId() override;
  void GetAllBulletins(std::vector<BulletinInfo>& out) override;
  void GetBulletinsByType(int32_t type, std::vector<BulletinInfo>& out) override;
  void GetBulletinPageByDay(const int32_t& type, uint32_t page, int32_t pageSize,
                            HistoryDayMap& out) override;
  bool GetBulletinsInRange(const int32_t& type, int64_t from, int64_t to,
                           HistoryRecord* out) override;
  void GetBulletinsByDay(const int32_t& type, HistoryDayMap& out) override;
  void SearchBulletins(const int32_t& type, int32_t period, std::vector<HistoryRecord>& out,
                       const std::string& keyword) override;
  void CountBulletinsOfType(const int32_t& type, int32_t* count) override;
  void FindBulletinPage(const int32_t& type, const std::string& msgGuid, uint32_t pageSize,
                        int32_t* page) override;
  void GetLastBulletinTime(const int32_t& type, std::u16string& out) override;
  void AddBulletins(const std::vector<BulletinInfo>& bulletins) override;
  void AddBulletin(const BulletinInfo& bulletin) override;
  int32_t GetUnreadCount1() override;
  int32_t GetUnreadCount2() override;

 private:
  using BulletinList = std::vector<BulletinInfo>;

  void GetUnread(int32_t type, const BulletinList& pending, BulletinList& out)
      VELOTRIX_REQUIRES(cacheLock_);
  void PopUnread(BulletinList& pending, BulletinInfo& out) VELOTRIX_REQUIRES(cacheLock_);
  std::shared_ptr<CMsgDBAccess> Db() const { return db_(); }

  const MsgDBLink db_;       // never returns null
  IDatatoDB* const queues_;  // outlives every call
  IMessagePump* const bus_;  // outlives every call

  CCritSec cacheLock_;

  // The last bulletin id handed out; starts at the last stored one.
  int32_t lastBulletinId_ VELOTRIX_GUARDED_BY(cacheLock_) = 0;
  // Unread bulletins of kind 1 / kind 2 added since creation, newest first.
  BulletinList unreadType1_ VELOTRIX_GUARDED_BY(cacheLock_);
  BulletinList unreadType2_ VELOTRIX_GUARDED_BY(cacheLock_);
};

}  // namespace velotrix
