#include "cache/my_group_msg_cache.h"

#include <iterator>
#include <optional>
#include <utility>

#include "cache/message_codec.h"
#include "cache/online_history_url.h"
#include "db/history_query.h"
#include "public/number_text.h"
#include "stowbase/datato_db.h"

namespace velotrix {

namespace {

template <typename Map>
size_t SizeOf(const Map& lists, int32_t groupId) {
  auto it = lists.find(groupId);
  return it == lists.end() ? 0 : it->second.size();
}

}  // namespace

CMyGroupMsgCache::CMyGroupMsgCache(ICacheData* root, GroupMsgDBLink db, IDatatoDB* queues)
    : root_(root), db_(std::move(db)), queues_(queues) {}

CMyGroupMsgCache::~CMyGroupMsgCache() = default;

bool CMyGroupMsgCache::WriteToDB(const DBWriteItem& item) {
  switch (item.type) {
    case DBW_ADD_GROUP_MSG:
      return Db()->InsertGroupMsg(detail::ParseGroupMsg(item.data));
    case DBW_READ_GROUP_MSGS:
      // Queued as unsigned text: read back unsigned, so ids above 2^31 stay themselves.
      return Db()->MarkGroupMsgsRead(Strtoul32(item.data));
    case DBW_READ_ALL_GROUP_MSGS:
      return Db()->MarkAllGroupMsgsRead();
    case DBW_DELETE_GROUP_MSG:
      return Db()->DeleteGroupMsg(item.data);
    case DBW_DELETE_MYGROUP_MSGS:
      return Db()->DeleteGroupMsgsOfGroup(detail::ParseQueuedId(item.data));
    case DBW_DELETE_ALL_GROUP_MSGS:
      return Db()->DeleteAllGroupMsgs();
    default:
      return true;  // DBW_UNUSED_20 and anything else is dropped
  }
}

bool CMyGroupMsgCache::WriteBatchToDB(const std::vector<DBWriteItem>& items) {
  std::vector<GroupMsgInfo> messages;
  messages.reserve(items.size());
  for (const DBWriteItem& item : items) {
    if (item.type != DBW_ADD_GROUP_MSG) return false;
    messages.push_back(detail::ParseGroupMsg(item.data));
  }
  return Db()->InsertGroupMsgs(messages);
}

// ---- history views ----

// They take no lock of the cache: a long read never holds up the unread lists (the takes of new
// messages), and a delete, which runs under the lock, lands before or after a view's statement.

void CMyGroupMsgCache::GetGroupHistoryPageByDay(int32_t groupId, uint32_t page, int32_t pageSize,
                                                HistoryDayMap& out) {
  const std::optional<history::PageWindow> window = history::PageToWindow(page, pageSize);
  if (!window) return;
  Db()->GetGroupHistoryPageByDay(groupId, window->limit, window->offset, out);
  detail::SortByTime(out);
}

void CMyGroupMsgCache::GetGroupHistoryByDay(int32_t groupId, HistoryDayMap& out) {
  Db()->GetGroupHistoryByDay(groupId, out);
  detail::SortByTime(out);
}

bool CMyGroupMsgCache::GetGroupHistoryInRangeFlat(int32_t groupId, int64_t from, int64_t to,
                                                  HistoryRecord* out) {
  if (out == nullptr) return false;
  return Db()->GetFirstGroupHistoryInRange(groupId, *out, from, to);
}

void CMyGroupMsgCache::GetGroupHistoryInRange(int32_t groupId, int64_t from, int64_t to,
                                              HistoryDayMap& out) {
  Db()->GetGroupHistoryInRange(groupId, out, from, to);
  detail::SortByTime(out);
}

void CMyGroupMsgCache::SearchGroupHistoryPage(int32_t groupId, int32_t period,
                                              const std::string& keyword, uint32_t page,
                                              int32_t pageSize, std::vector<HistoryRecord>& out) {
  const std::optional<history::PageWindow> window = history::PageToWindow(page, pageSize);
  if (!window) return;
  Db()->SearchGroupHistoryPage(keyword, groupId, period, window->limit, window->offset, out);
  detail::SortByTime(out);
}

void CMyGroupMsgCache::SearchGroupHistory(int32_t groupId, int32_t period,
                                          const std::string& keyword,
                                          std::vector<HistoryRecord>& out) {
  Db()->SearchGroupHistory(keyword, groupId, period, out);
  detail::SortByTime(out);
}

void CMyGroupMsgCache::SearchGroupHistoryKeyword(int32_t period, const std::string& keyword,
                                                 std::vector<HistoryRecord>& out,
                                                 int32_t listKind) {
  Db()->SearchCategoryGroupHistory(out, period, keyword, listKind);
}

void CMyGroupMsgCache::GetAllGroupMessages(std::vector<HistoryRecord>& out, int32_t selector) {
  Db()->GetCategoryGroupHistory(out, selector);
  detail::SortByTime(out);
}

void CMyGroupMsgCache::GetGroupMessages(int32_t groupId, std::vector<HistoryRecord>& out) {
  Db()->GetGroupHistory(groupId, out);
  detail::SortByTime(out);
}

bool CMyGroupMsgCache::SearchGroupHistoryInPeriod(int32_t groupId, int32_t period,
                                                  const std::string& keyword, int32_t* count) {
  if (count == nullptr) return false;
  return Db()->CountGroupHistorySearch(groupId, period, keyword, *count);
}

bool CMyGroupMsgCache::CountGroupHistory(int32_t groupId, int32_t* count) {
  if (count == nullptr) return false;
  return Db()->CountGroupHistory(groupId, *count);
}

void CMyGroupMsgCache::FindGroupHistoryPage(int32_t groupId, const std::string& msgGuid,
                                            uint32_t pageSize, int32_t* page) {
  if (page == nullptr) return;
  std::vector<HistoryRecord> rows;
  Db()->GetGroupHistoryForPage(groupId, rows);
  *page = detail::PageOfGuid(rows, msgGuid, pageSize);
}

// ---- ids, adding, stored lists ----

int32_t CMyGroupMsgCache::NextGroupMsgId() {
  CAutoLock lock(&pendingLock_);
  msgIdCounter_ = static_cast<int32_t>(static_cast<uint32_t>(msgIdCounter_) + 1u);
  return msgIdCounter_;
}

void CMyGroupMsgCache::QueueGroupMessage(const GroupMsgInfo& message) {
  CAutoLock lock(&pendingLock_);
  queues_->QueueAddGroupMsg(detail::SerializeGroupMsg(message));
}

void CMyGroupMsgCache::AddGroupMessages(const std::vector<GroupMsgInfo>& messages) {
  for (const GroupMsgInfo& message : messages) {
    queues_->QueueAddGroupMsg(detail::SerializeGroupMsg(message));
  }
}

void CMyGroupMsgCache::AddUnreadGroupMessage(int32_t groupId, const GroupMsgInfo& message,
                                             bool offline) {
  CAutoLock lock(&pendingLock_);
  if (!message.isRead) (offline ? offlineUnread_ : liveUnread_)[groupId].push_back(message);
  queues_->QueueAddGroupMsg(detail::SerializeGroupMsg(message));
}

int32_t CMyGroupMsgCache::GetGroupMessageList(int32_t groupId, std::vector<GroupMsgInfo>& out) {
  Db()->GetGroupMessages(groupId, out);
  return 1;
}

int32_t CMyGroupMsgCache::GetAllGroupMessageList(std::vector<GroupMsgInfo>& out) {
  Db()->GetAllGroupMessages(out);
  return 1;
}

int32_t CMyGroupMsgCache::GetMyGroupsMessageList(std::vector<GroupMsgInfo>& out) {
  Db()->GetMyGroupsMessages(out);
  return 1;
}

// ---- unread messages ----

bool CMyGroupMsgCache::IsDropped(int32_t groupId) const {
  auto it = droppedGroups_.find(groupId);
  return it != droppedGroups_.end() && it->second;
}

void CMyGroupMsgCache::QueueGroupRead(int32_t groupId) {
  queues_->QueueReadGroupMsgs(static_cast<uint32_t>(groupId));
}

int32_t CMyGroupMsgCache::GetUnreadGroupCount(int32_t groupId) {
  CAutoLock lock(&pendingLock_);
  if (IsDropped(groupId)) return 0;
  return static_cast<int32_t>(SizeOf(liveUnread_, groupId) + SizeOf(offlineUnread_, groupId));
}

int32_t CMyGroupMsgCache::GetUnreadGroupCounts(std::map<int32_t, int32_t>& out) {
  CAutoLock lock(&pendingLock_);
  for (const auto& [groupId, live] : liveUnread_) out[groupId] = static_cast<int32_t>(live.size());
  for (const auto& [groupId, offline] : offlineUnread_) {
    out[groupId] += static_cast<int32_t>(offline.size());
  }
  for (const auto& [groupId, stored] : storedUnread_) {
    out[groupId] += static_cast<int32_t>(stored.size());
  }
  for (const auto& [groupId, spooled] : spooledUnread_) {
    out[groupId] += static_cast<int32_t>(spooled.size());
  }
  for (const auto& [groupId, dropped] : droppedGroups_) {
    if (dropped) out.erase(groupId);
  }
  return 1;
}

int32_t CMyGroupMsgCache::TakeUnreadGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out) {
  CAutoLock lock(&pendingLock_);
  if (IsDropped(groupId)) return 1;
  if (auto it = storedUnread_.find(groupId); it != storedUnread_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  if (auto it = offlineUnread_.find(groupId); it != offlineUnread_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  if (auto it = liveUnread_.find(groupId); it != liveUnread_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return 1;
}

void CMyGroupMsgCache::ReplayGroupMessage(const DBWriteItem& write) {
  CAutoLock lock(&pendingLock_);
  const GroupMsgInfo message = detail::ParseGroupMsg(write.data);
  if (!message.isRead) spooledUnread_[message.groupId].push_back(message);
  queues_->QueueItem(write);
}

void CMyGroupMsgCache::TakeSpooledGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out) {
  CAutoLock lock(&pendingLock_);
  QueueGroupRead(groupId);
  auto it = spooledUnread_.find(groupId);
  if (it == spooledUnread_.end()) return;
  out.insert(out.end(), std::make_move_iterator(it->second.begin()),
             std::make_move_iterator(it->second.end()));
  spooledUnread_.erase(it);
}

void CMyGroupMsgCache::GetUntakenGuids(std::set<std::string>* guids) {
  CAutoLock lock(&pendingLock_);
  for (const auto* lists : {&liveUnread_, &offlineUnread_, &spooledUnread_}) {
    for (const auto& [groupId, messages] : *lists) {
      for (const GroupMsgInfo& message : messages) {
        if (!message.msgGuid.empty()) guids->insert(message.msgGuid);
      }
    }
  }
}

void CMyGroupMsgCache::TakeUnreadGroupMessages1(int32_t groupId, std::vector<GroupMsgInfo>& out) {
  CAutoLock lock(&pendingLock_);
  QueueGroupRead(groupId);
  auto it = liveUnread_.find(groupId);
  if (it == liveUnread_.end()) return;
  out.insert(out.end(), std::make_move_iterator(it->second.begin()),
             std::make_move_iterator(it->second.end()));
  liveUnread_.erase(it);
}

int32_t CMyGroupMsgCache::CountPendingGroupMessages2(int32_t groupId) {
  CAutoLock lock(&pendingLock_);
  return static_cast<int32_t>(SizeOf(offlineUnread_, groupId));
}

int32_t CMyGroupMsgCache::TakeUnreadGroupMessages2(int32_t groupId,
                                                   std::vector<GroupMsgInfo>& out) {
  CAutoLock lock(&pendingLock_);
  QueueGroupRead(groupId);
  bool notify = false;
  const bool takeAll = GetGroupNotifyFlag(groupId, &notify) && notify;
  auto it = offlineUnread_.find(groupId);
  if (it == offlineUnread_.end()) return 0;
  MessageQueue& offline = it->second;
  while (out.size() < kOfflinePortion && !offline.empty()) {
    // Without the flag the hand-out stops at the first message fetched from the offline store.
    if (!takeAll && offline.front().isOffline) break;
    out.push_back(std::move(offline.front()));
    offline.pop_front();
  }
  if (!offline.empty()) return 1;
  offlineUnread_.erase(it);
  return 0;
}

int32_t CMyGroupMsgCache::CopyPendingGroupMessages(int32_t groupId, std::vector<GroupMsgInfo>& out,
                                                   uint32_t limit) {
  CAutoLock lock(&pendingLock_);
  auto it = storedUnread_.find(groupId);
  if (it == storedUnread_.end()) return 0;
  std::vector<GroupMsgInfo>& stored = it->second;
  size_t taken = 0;
  while (out.size() < limit && taken < stored.size()) out.push_back(std::move(stored[taken++]));
  stored.erase(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(taken));
  if (!stored.empty()) return 1;
  storedUnread_.erase(it);
  return 0;
}

void CMyGroupMsgCache::DropPendingOfGroup(int32_t groupId) {
  CAutoLock lock(&pendingLock_);
  if (auto it = liveUnread_.find(groupId); it != liveUnread_.end()) {
    MessageQueue& offline = offlineUnread_[groupId];
    for (GroupMsgInfo& message : it->second) {
      message.isMoved = true;
      offline.push_front(std::move(message));
    }
    liveUnread_.erase(it);
  }
  droppedGroups_[groupId] = true;
}

int32_t CMyGroupMsgCache::MarkAllGroupMsgsRead() {
  CAutoLock lock(&pendingLock_);
  queues_->QueueReadAllGroupMsgs();
  ClearPendingGroupMessages();
  return 1;
}

int32_t CMyGroupMsgCache::MarkGroupMsgsRead(int32_t groupId) {
  CAutoLock lock(&pendingLock_);
  QueueGroupRead(groupId);
  ClearPendingOfGroup(groupId);
  return 1;
}

void CMyGroupMsgCache::ClearPendingGroupMessages() {
  CAutoLock pending(&pendingLock_);
  CAutoLock flags(&flagsLock_);
  notifyFlags_.clear();
  storedUnread_.clear();
  offlineUnread_.clear();
  liveUnread_.clear();
  spooledUnread_.clear();
}

void CMyGroupMsgCache::ClearPendingOfGroup(int32_t groupId) {
  CAutoLock pending(&pendingLock_);
  CAutoLock flags(&flagsLock_);
  liveUnread_.erase(groupId);
  storedUnread_.erase(groupId);
  offlineUnread_.erase(groupId);
  spooledUnread_.erase(groupId);
  droppedGroups_[groupId] = false;
}

void CMyGroupMsgCache::SetGroupNotifyFlag(int32_t groupId, bool flag) {
  CAutoLock pending(&pendingLock_);
  CAutoLock flags(&flagsLock_);
  notifyFlags_[groupId] = flag;
  if (flag && SizeOf(offlineUnread_, groupId) == 0) notifyFlags_.erase(groupId);
}

bool CMyGroupMsgCache::GetGroupNotifyFlag(int32_t groupId, bool* flag) {
  CAutoLock lock(&flagsLock_);
  auto it = notifyFlags_.find(groupId);
  if (it == notifyFlags_.end() || flag == nullptr) return false;
  *flag = it->second;
  return true;
}

void CMyGroupMsgCache::LoadUnreadGroupMessages() {
  CAutoLock lock(&pendingLock_);
  // The store caps each group's list counting what it holds already, so it gets the lists.
  std::map<uint32_t, std::vector<GroupMsgInfo>> unread;
  for (auto& [groupId, stored] : storedUnread_) {
    unread[static_cast<uint32_t>(groupId)] = std::move(stored);
  }
  storedUnread_.clear();
  Db()->LoadUnreadGroupMsgs(unread);
  for (auto& [groupId, stored] : unread) {
    if (!stored.empty()) storedUnread_[static_cast<int32_t>(groupId)] = std::move(stored);
  }
}

// ---- the write queue ----

void CMyGroupMsgCache::SetLastTimeWhenStored(int32_t groupId, int32_t time) {
  queues_->QueueLastTimeWhenStored(groupId, time);
}

// ---- deletes and the online history ----

// Each delete runs at once, so that the views show it, and is queued as well: inserts that wait
// in the write queue land before the queued copy, which deletes them too.

void CMyGroupMsgCache::DeleteMyGroupMsgs(int32_t groupId) {
  CAutoLock lock(&pendingLock_);
  Db()->DeleteGroupMsgsOfGroup(groupId);
  queues_->QueueDeleteMyGroupMsgs(static_cast<uint32_t>(groupId));
}

void CMyGroupMsgCache::DeleteAllGroupMsgs() {
  CAutoLock lock(&pendingLock_);
  Db()->DeleteAllGroupMsgs();
  queues_->QueueDeleteAllGroupMsgs();
}

void CMyGroupMsgCache::DeleteGroupMsg(const std::string& msgGuid) {
  CAutoLock lock(&pendingLock_);
  Db()->DeleteGroupMsg(msgGuid);
  queues_->QueueDeleteGroupMsg(msgGuid);
}

void CMyGroupMsgCache::GetOnlineGroupHistoryUrl(std::string* url, int32_t groupId) {
  if (url == nullptr) return;
  CAutoLock lock(&pendingLock_);
  *url = detail::BuildOnlineHistoryUrl(root_, detail::OnlineHistory::kGroup,
                                       static_cast<uint32_t>(groupId));
}

}  // namespace velotrix
