/*
 * Keeps the unread bulletins of two kinds in memory and stores changes in MsgDB.db through the
 * write queue, while reads ask the database directly. An added bulletin is serialized and queued;
 * the queue's writer later hands it to WriteToDB or WriteBatchToDB, which parse and store it.
 * Until then database reads miss it, so the unread listings merge the pending lists in. Operations
 * that change the lists queue their write under the same lock, so the queue receives changes in
 * the order the lists took them.
 */
#include "cache/bulletin_msg_impl.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "cache/message_codec.h"
#include "db/history_query.h"
#include "public/bus_codes.h"
#include "public/string_conversion.h"
#include "stowbase/datato_db.h"
#include "stowbase/message_pump.h"

namespace velotrix {

namespace {

// The two bulletin lists as the type arguments of the database queries name them.
constexpr int32_t kSystemMessages = static_cast<int32_t>(BulletinType::kSystemMessage);
constexpr int32_t kGroupNotices = static_cast<int32_t>(BulletinType::kGroupNotice);

bool HasGuid(const std::vector<BulletinInfo>& list, const std::string& guid) {
  return std::any_of(list.begin(), list.end(),
                     [&](const BulletinInfo& b) { return b.msgGuid == guid; });
}

// Removes one entry at most: a guid added twice keeps its second entry, and an unknown guid
// changes nothing.
void EraseFirstWithGuid(std::vector<BulletinInfo>& list, const std::string& guid) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const BulletinInfo& b) { return b.msgGuid == guid; });
  if (it != list.end()) list.erase(it);
}

}  // namespace

CBulletinMsg::CBulletinMsg(MsgDBLink db, IDatatoDB* queues, IMessagePump* bus)
    : db_(std::move(db)), queues_(queues), bus_(bus) {
  // Read into a local first, so that the cache's lock is not held across this database call. If
  // the read fails the counter stays 0 and the first id handed out is 1.
  int32_t lastId = 0;
  if (Db()->GetLastBulletinId(lastId)) {
    CAutoLock lock(&cacheLock_);
    lastBulletinId_ = lastId;
  }
}

CBulletinMsg::~CBulletinMsg() = default;

// Returns whether the item was stored. Its data is a serialized bulletin for an add, the bare guid
// for a read mark or a single delete, and unused for the other kinds.
bool CBulletinMsg::WriteToDB(const DBWriteItem& item) {
  bool stored = true;
  // Posted once the mark is stored; a failed one is posted after the retry that stores it.
  const auto postRead = [this] {
    // Captures the bus pointer by value, so the callback needs nothing of this cache when it runs.
    Db()->AfterStored([bus = bus_] { bus->PostToUI(UICODE_MESSAGES_READ, std::string()); });
  };
  switch (item.type) {
    case DBW_ADD_BULLETIN:
      return Db()->InsertBulletin(detail::ParseBulletin(item.data));
    case DBW_READ_BULLETIN:
      stored = Db()->MarkBulletinRead(item.data);
      if (stored) postRead();
      return stored;
    case DBW_READ_ALL_BULLETINS:
      stored = Db()->MarkAllBulletinsRead();
      if (stored) postRead();
      return stored;
    case DBW_DELETE_BULLETIN:
      return Db()->DeleteBulletin(item.data);
    case DBW_DELETE_BULLETINS_TYPE1:
      return Db()->DeleteBulletinsOfType(kSystemMessages);
    case DBW_DELETE_BULLETINS_TYPE2:
      return Db()->DeleteBulletinsOfType(kGroupNotices);
    case DBW_DELETE_ALL_BULLETINS:
      return Db()->DeleteAllBulletins();
    default:
      return true;  // the chat kinds belong to the chat history cache
  }
}

// Takes only batches made up wholly of adds. The first item of another kind returns false before
// anything is written, so false means either an unsuitable batch or a failed insert.
bool CBulletinMsg::WriteBatchToDB(const std::vector<DBWriteItem>& items) {
  std::vector<BulletinInfo> bulletins;
  bulletins.reserve(items.size());
  for (const DBWriteItem& item : items) {
    if (item.type != DBW_ADD_BULLETIN) return false;
    bulletins.push_back(detail::ParseBulletin(item.data));
  }
  return Db()->InsertBulletins(bulletins);
}

// Only queues the bulletins: unread ones too stay out of the pending lists and their counts, and
// the unread listings show them once they are stored.
void CBulletinMsg::AddBulletins(const std::vector<BulletinInfo>& bulletins) {
  CAutoLock lock(&cacheLock_);
  for (const BulletinInfo& bulletin : bulletins) {
    queues_->QueueAddBulletin(detail::SerializeBulletin(bulletin));
  }
}

void CBulletinMsg::AddBulletin(const BulletinInfo& bulletin) {
  CAutoLock lock(&cacheLock_);
  if (!bulletin.isRead) {
    if (bulletin.bulletinType == BulletinType::kSystemMessage) {
      // Inserting at the front orders the list by arrival, not by the bulletin's time: after A and
      // then B it holds B, A, and PopUnread takes B.
      unreadType1_.insert(unreadType1_.begin(), bulletin);
    }
    if (bulletin.bulletinType == BulletinType::kGroupNotice) {
      unreadType2_.insert(unreadType2_.begin(), bulletin);
    }
  }
  queues_->QueueAddBulletin(detail::SerializeBulletin(bulletin));
}

void CBulletinMsg::GetUnread(int32_t type, const BulletinList& pending, BulletinList& out) {
  Db()->GetUnreadBulletins(type, out);
  for (const BulletinInfo& bulletin : pending) {
    // A pending bulletin may already be stored, as storing does not take it off the list. With
    // "both" and "stored-only" from the database and "pending-only" and "both" pending, only
    // "pending-only" is appended.
    if (!HasGuid(out, bulletin.msgGuid)) out.push_back(bulletin);
  }
}

void CBulletinMsg::GetUnreadBulletins1(std::vector<BulletinInfo>& out) {
  CAutoLock lock(&cacheLock_);
  GetUnread(kSystemMessages, unreadType1_, out);
}

void CBulletinMsg::GetUnreadBulletins2(std::vector<BulletinInfo>& out) {
  CAutoLock lock(&cacheLock_);
  GetUnread(kGroupNotices, unreadType2_, out);
}

void CBulletinMsg::PopUnread(BulletinList& pending, BulletinInfo& out) {
  // An empty list leaves the caller's bulletin as it was and queues nothing.
  if (pending.empty()) return;
  out = pending.front();
  pending.erase(pending.begin());
  queues_->QueueReadBulletin(out.msgGuid);
}

void CBulletinMsg::PopUnreadBulletin1(BulletinInfo& out) {
  CAutoLock lock(&cacheLock_);
  PopUnread(unreadType1_, out);
}

void CBulletinMsg::PopUnreadBulletin2(BulletinInfo& out) {
  CAutoLock lock(&cacheLock_);
  PopUnread(unreadType2_, out);
}

void CBulletinMsg::MarkAllBulletinsRead() {
  CAutoLock lock(&cacheLock_);
  unreadType1_.clear();
  unreadType2_.clear();
  // One queue item covers the whole table, including bulletins whose inserts were queued before
  // it.
  queues_->QueueReadAllBulletins();
}

void CBulletinMsg::MarkBulletinRead(const std::string& msgGuid) {
  CAutoLock lock(&cacheLock_);
  EraseFirstWithGuid(unreadType1_, msgGuid);
  EraseFirstWithGuid(unreadType2_, msgGuid);
  // Queued even when neither list held the guid, since a bulletin stored before this cache was
  // made, or added through AddBulletins, can be unread in the database alone.
  queues_->QueueReadBulletin(msgGuid);
}

// Counts the pending list only, so it can be lower than the number GetUnreadBulletins1 lists,
// which takes in unread rows of the database.
int32_t CBulletinMsg::GetUnreadCount1() {
  CAutoLock lock(&cacheLock_);
  return static_cast<int32_t>(unreadType1_.size());
}

int32_t CBulletinMsg::GetUnreadCount2() {
  CAutoLock lock(&cacheLock_);
  return static_cast<int32_t>(unreadType2_.size());
}

int32_t CBulletinMsg::NextBulletinId() {
  CAutoLock lock(&cacheLock_);
  // Adds in unsigned arithmetic because signed overflow is undefined: 2147483647 is followed by
  // -2147483648.
  lastBulletinId_ = static_cast<int32_t>(static_cast<uint32_t>(lastBulletinId_) + 1u);
  return lastBulletinId_;
}

void CBulletinMsg::GetBulletinByGuid(const std::string& msgGuid, BulletinInfo& out) {
  CAutoLock lock(&cacheLock_);
  Db()->GetBulletinByGuid(msgGuid, out);
}

// Each delete runs at once, so that the views show it, and is queued as well: inserts that wait
// in the write queue land before the queued copy, which deletes them too.

void CBulletinMsg::DeleteBulletin(const std::string& msgGuid) {
  CAutoLock lock(&cacheLock_);
  Db()->DeleteBulletin(msgGuid);
  queues_->QueueDeleteBulletin(msgGuid);
}

void CBulletinMsg::DeleteAllBulletins() {
  CAutoLock lock(&cacheLock_);
  Db()->DeleteAllBulletins();
  queues_->QueueDeleteAllBulletins();
}

void CBulletinMsg::DeleteBulletinsOfType(const int32_t& type) {
  // The queue has delete items for these two kinds only, so any other kind is refused before the
  // database is touched.
  if (type != kSystemMessages && type != kGroupNotices) return;
  CAutoLock lock(&cacheLock_);
  Db()->DeleteBulletinsOfType(type);
  if (type == kSystemMessages) {
    queues_->QueueDeleteBulletinsType1();
  } else {
    queues_->QueueDeleteBulletinsType2();
  }
}

void CBulletinMsg::GetAllBulletins(std::vector<BulletinInfo>& out) {
  CAutoLock lock(&cacheLock_);
  Db()->GetAllBulletins(out);
}

void CBulletinMsg::GetBulletinsByType(int32_t type, std::vector<BulletinInfo>& out) {
  CAutoLock lock(&cacheLock_);
  Db()->GetBulletinsOfType(out, type);
}

void CBulletinMsg::GetBulletinPageByDay(const int32_t& type, uint32_t page, int32_t pageSize,
                                        HistoryDayMap& out) {
  const std::optional<history::PageWindow> window = history::PageToWindow(page, pageSize);
  // A page or size that gives no window leaves the map as it was.
  if (!window) return;
  CAutoLock lock(&cacheLock_);
  Db()->GetBulletinPageByDay(type, window->limit, window->offset, out);
}

bool CBulletinMsg::GetBulletinsInRange(const int32_t& type, int64_t from, int64_t to,
                                       HistoryRecord* out) {
  if (out == nullptr) return false;
  CAutoLock lock(&cacheLock_);
  return Db()->GetFirstBulletinInRange(type, from, to, *out);
}

void CBulletinMsg::GetBulletinsByDay(const int32_t& type, HistoryDayMap& out) {
  CAutoLock lock(&cacheLock_);
  Db()->GetBulletinsByDay(type, out);
}

void CBulletinMsg::SearchBulletins(const int32_t& type, int32_t period,
                                   std::vector<HistoryRecord>& out, const std::string& keyword) {
  CAutoLock lock(&cacheLock_);
  Db()->SearchBulletins(out, keyword, type, period);
}

// Counts stored rows, so a bulletin still waiting in the write queue is not included.
void CBulletinMsg::CountBulletinsOfType(const int32_t& type, int32_t* count) {
  if (count == nullptr) return;
  Db()->CountBulletins(type, *count);
}

void CBulletinMsg::FindBulletinPage(const int32_t& type, const std::string& msgGuid,
                                    uint32_t pageSize, int32_t* page) {
  if (page == nullptr) return;
  std::vector<HistoryRecord> rows;
  // Loads all rows of the kind to find the guid's position. For five rows in pages of 2, the third
  // row is on page 2; an unknown guid gives the last page, 3, and a kind without rows gives 0.
  Db()->GetBulletinList(type, rows);
  *page = detail::PageOfGuid(rows, msgGuid, pageSize);
}

void CBulletinMsg::GetLastBulletinTime(const int32_t& type, std::u16string& out) {
  CAutoLock lock(&cacheLock_);
  const int32_t newest = Db()->GetLastBulletinTime(type);
  // A time of 0 means that no bulletin of the kind is stored; the text is then emptied, so an old
  // value in it does not survive.
  out = newest == 0 ? std::u16string() : Utf8ToUnicode(history::MomentToText(newest));
}

}  // namespace velotrix
