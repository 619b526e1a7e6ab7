#include "cache/chat_msg.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cache/message_codec.h"
#include "cache/online_history_url.h"
#include "db/history_query.h"
#include "db/msg_db_access.h"
#include "public/bus_codes.h"
#include "stowbase/cache_data.h"
#include "stowbase/datato_db.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"

namespace velotrix {

namespace {

bool IsCallOrFile(int32_t msgType) {
  return msgType == CHATMSG_AVCALL || msgType == CHATMSG_P2P_CALL || msgType == CHATMSG_P2P_FILE ||
         msgType == CHATMSG_OFFLINE_FILE;
}

ChatMsgInfo* FindByGuid(std::vector<ChatMsgInfo>& list, const std::string& guid) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const ChatMsgInfo& m) { return m.msgGuid == guid; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

CChatMsg::CChatMsg(ICacheData* root, MsgDBLink db, IDatatoDB* queues, IMessagePump* bus)
    : root_(root), db_(std::move(db)), queues_(queues), bus_(bus) {
  int32_t lastId = 0;
  if (Db()->GetLastChatMsgId(lastId)) {
    CAutoLock lock(&cacheLock_);
    lastChatMsgId_ = lastId;
  }
}

CChatMsg::~CChatMsg() = default;

bool CChatMsg::HasChatHistoryWith(int32_t userId) {
  // No cache lock: the contact cache asks this while holding its own lock, and our history views
  // hold our lock while they ask the contact cache. Only MsgDB.db is read here.
  return Db()->HasChatHistoryWith(userId);
}

StoreLookup CChatMsg::IsChatMessageStoredOrQueued(const std::string& msgGuid) {
  // No cache lock, as HasChatHistoryWith: only the queue and MsgDB.db are read. The queue first:
  // an entry leaves it only after the commit that stored it, so a message being written is found
  // by one of the two. Asked the other way round, the file could be read just before the commit
  // and the queue just after the entry left it.
  if (queues_->IsChatMessageQueued(msgGuid)) return StoreLookup::kStored;
  return Db()->LookUpChatMsg(msgGuid);
}

int32_t CChatMsg::NextChatMsgId() {
  CAutoLock lock(&cacheLock_);
  // Wraps like the 32-bit counter it is, instead of overflowing a signed int.
  lastChatMsgId_ = static_cast<int32_t>(static_cast<uint32_t>(lastChatMsgId_) + 1u);
  return lastChatMsgId_;
}

void CChatMsg::PostMessagesRead() { bus_->PostToUI(UICODE_MESSAGES_READ, std::string()); }

bool CChatMsg::WriteToDB(const DBWriteItem& item) {
  // Posted once the mark is stored (after the writer's commit); a failed one is posted after the
  // retry that stores it.
  const auto postRead = [this] { Db()->AfterStored([this] { PostMessagesRead(); }); };
  switch (item.type) {
    case DBW_ADD_CHAT_MSG:
      return Db()->InsertChatMsg(detail::ParseChatMsg(item.data));
    case DBW_READ_CHAT_MSGS: {
      const detail::ChatReadMark mark = detail::ParseChatReadMark(item.data);
      bool stored = true;
      if (mark.kind == READMSG_CONTACT_ALL) {
        stored = Db()->MarkContactChatMsgsRead(mark.userId);
      } else if (mark.kind == READMSG_CONTACT_LISTED) {
        stored = Db()->MarkListedChatMsgsRead(mark.userId, mark.msgGuids, mark.rowIds);
        if (stored) {
          // The rows are read in the file once committed: the unread reads need not leave them
          // out from then on (and must until then).
          Db()->AfterStored([this, mark] { ForgetTaken(mark.userId, mark.msgGuids, mark.rowIds); });
        }
      } else if (mark.kind == READMSG_CONTACT_CALLS_FILES) {
        stored = Db()->MarkCallAndFileMsgsRead(mark.userId);
      } else if (mark.kind == READMSG_ALL_CALLS_FILES) {
        stored = Db()->MarkCallAndFileMsgsRead(0);
      }
      if (stored) postRead();
      return stored;
    }
    case DBW_READ_ALL_CHAT_MSGS: {
      const bool stored = Db()->MarkAllChatMsgsRead();
      if (stored) postRead();
      return stored;
    }
    case DBW_DELETE_CHAT_MSG:
      return Db()->DeleteChatMsg(item.data);
    case DBW_DELETE_CONTACT_CHAT_MSGS:
      return Db()->DeleteContactChatMsgs(detail::ParseQueuedId(item.data));
    case DBW_DELETE_CONTACT_GROUP_CHAT_MSGS:
      return Db()->DeleteContactGroupChatMsgs(detail::ParseQueuedId(item.data));
    case DBW_DELETE_DELETED_CONTACTS_CHAT_MSGS:
      return Db()->DeleteDeletedContactsChatMsgs();
    case DBW_DELETE_ALL_CHAT_MSGS:
      return Db()->DeleteAllChatMsgs();
    default:
      return true;  // the bulletin kinds belong to the bulletin cache
  }
}

bool CChatMsg::WriteBatchToDB(const std::vector<DBWriteItem>& items) {
  std::vector<ChatMsgInfo> messages;
  messages.reserve(items.size());
  for (const DBWriteItem& item : items) {
    if (item.type != DBW_ADD_CHAT_MSG) return false;
    messages.push_back(detail::ParseChatMsg(item.data));
  }
  return Db()->InsertChatMsgs(messages);
}

// ---- adding ----

void CChatMsg::AddChatMessages(const std::vector<ChatMsgInfo>& messages) {
  CAutoLock lock(&cacheLock_);
  for (const ChatMsgInfo& message : messages) {
    queues_->QueueAddChatMsg(detail::SerializeChatMsg(message));
  }
}

void CChatMsg::AddChatMessage(const ChatMsgInfo& given) {
  CAutoLock lock(&cacheLock_);
  // A message without a guid gets the one it would get when stored, so that the copy in memory here
  // and the stored row name each other (a take's read mark names its messages by guid).
  ChatMsgInfo message = given;
  message.msgGuid = history::GuidOrNew(message.msgGuid);
  const int32_t from = message.fromUid;
  switch (message.msgType) {
    case CHATMSG_TEXT:
    case CHATMSG_TEXT_TYPE1:
      // A text read when it comes (the own account's sent ones and automatic replies) has nothing
      // left to show: it goes to the file only, else every message sent would stay here.
      if (!message.isRead) pendingText_[from].push_back(message);
      break;
    case CHATMSG_AVCALL:
    case CHATMSG_P2P_CALL:
      pendingCalls_[from].push_back(message);
      break;
    case CHATMSG_SHAKE:
      lastShake_[from] = message;
      break;
    case CHATMSG_P2P_FILE:
    case CHATMSG_OFFLINE_FILE:
      pendingFiles_[from][message.fileId].push_back(message);
      break;
    default:
      return;  // unknown types are ignored completely
  }
  if (message.msgType != CHATMSG_SHAKE && !message.isRead) ++unreadCounts_[from];
  // An unhandled call or file offer lives in memory only.
  if (IsCallOrFile(message.msgType) && message.handleType == ChatHandleType::kOffered) return;
  queues_->QueueAddChatMsg(detail::SerializeChatMsg(message));
}

void CChatMsg::ReplayChatMessage(const DBWriteItem& write) {
  CAutoLock lock(&cacheLock_);
  const ChatMsgInfo message = detail::ParseChatMsg(write.data);
  // Only texts are shown as they come; the spool marks no other kind as never shown.
  const bool isText = message.msgType == CHATMSG_TEXT || message.msgType == CHATMSG_TEXT_TYPE1;
  if (isText && !message.isRead) {
    pendingText_[message.fromUid].push_back(message);
    ++unreadCounts_[message.fromUid];
  }
  queues_->QueueItem(write);
}

void CChatMsg::GetUntakenGuids(std::set<std::string>* guids) {
  CAutoLock lock(&cacheLock_);
  for (const auto& [userId, messages] : pendingText_) {
    for (const ChatMsgInfo& message : messages) {
      if (!message.msgGuid.empty()) guids->insert(message.msgGuid);
    }
  }
}

// ---- messages not yet read ----

void CChatMsg::LowerCount(int32_t userId, int32_t n) {
  auto it = unreadCounts_.find(userId);
  if (it == unreadCounts_.end()) return;
  it->second -= n;
  if (it->second <= 0) unreadCounts_.erase(it);
}

void CChatMsg::QueueCallFileReadMark(int32_t userId) {
  queues_->QueueReadChatMsgs(READMSG_CONTACT_CALLS_FILES, userId);
}

template <typename Use>
void CChatMsg::WithStoredUnread(int32_t userId, Use use) {
  uint64_t forgetsBefore = 0;
  {
    CAutoLock lock(&cacheLock_);
    forgetsBefore = forgets_;
  }
  MessageList stored;
  Db()->GetUnreadChatMsgsFrom(userId, stored);
  CAutoLock lock(&cacheLock_);
  if (forgets_ != forgetsBefore) {
    stored.clear();
    Db()->GetUnreadChatMsgsFrom(userId, stored);
  }
  use(std::move(stored));
}

void CChatMsg::GetUnreadMessages(int32_t userId, std::vector<ChatMsgInfo>& out) {
  WithStoredUnread(userId, [&](MessageList stored) VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    MergeUnread(userId, std::move(stored), out);
  });
}

bool CChatMsg::IsTakenUnstored(int32_t userId, const ChatMsgInfo& stored) const {
  const auto names = taken_.find(userId);
  if (names == taken_.end()) return false;
  // Rows read back carry their row id as msgId.
  return stored.msgGuid.empty() ? names->second.rowIds.count(stored.msgId) > 0
                                : names->second.guids.count(stored.msgGuid) > 0;
}

void CChatMsg::ForgetTaken(int32_t userId, const std::vector<std::string>& msgGuids,
                           const std::vector<int64_t>& rowIds) {
  CAutoLock lock(&cacheLock_);
  ++forgets_;
  const auto names = taken_.find(userId);
  if (names == taken_.end()) return;
  for (const std::string& guid : msgGuids) names->second.guids.erase(guid);
  for (const int64_t rowId : rowIds) names->second.rowIds.erase(rowId);
  if (names->second.guids.empty() && names->second.rowIds.empty()) taken_.erase(names);
}

std::vector<const ChatMsgInfo*> CChatMsg::MergedUnread(int32_t userId,
                                                       const MessageList& stored) const {
  // Each listed message with the read flag the merge gives it; the first listed of each guid, for
  // the pending messages to find (a count over a long backlog merges thousands under the lock).
  std::vector<std::pair<const ChatMsgInfo*, bool>> listed;
  std::unordered_map<std::string_view, size_t> firstOf;
  for (const ChatMsgInfo& message : stored) {
    if (IsTakenUnstored(userId, message)) continue;
    firstOf.emplace(message.msgGuid, listed.size());
    listed.emplace_back(&message, message.isRead);
  }
  auto merge = [&](const MessageList& pending) {
    for (const ChatMsgInfo& message : pending) {
      const auto [first, isNew] = firstOf.emplace(message.msgGuid, listed.size());
      if (isNew) {
        listed.emplace_back(&message, message.isRead);
      } else {
        listed[first->second].second = message.isRead;
      }
    }
  };
  if (auto it = pendingText_.find(userId); it != pendingText_.end()) merge(it->second);
  if (auto it = pendingCalls_.find(userId); it != pendingCalls_.end()) merge(it->second);
  if (auto it = pendingFiles_.find(userId); it != pendingFiles_.end()) {
    for (const auto& [fileId, offers] : it->second) merge(offers);
  }
  std::vector<const ChatMsgInfo*> unread;
  for (const auto& [message, isRead] : listed) {
    if (!isRead) unread.push_back(message);
  }
  return unread;
}

void CChatMsg::MergeUnread(int32_t userId, const MessageList& stored, MessageList& out) {
  for (const ChatMsgInfo* message : MergedUnread(userId, stored)) {
    out.push_back(*message);
    out.back().isRead = false;
  }
  detail::SortByTime(out);
}

void CChatMsg::GetUnreadCounts(std::map<int32_t, int32_t>& counts) {
  // Read without the cache lock: over a long backlog the file's read takes seconds, and every
  // message that arrives meanwhile would wait for it.
  const std::shared_ptr<CMsgDBAccess> db = Db();
  for (int read = 0; read < kUnreadCountReads; ++read) {
    if (CountUnreadBesideArrivals(db, counts)) return;
  }
  // Stored rows kept changing under every read (read marks, deletes): this one holds the lock.
  GetUnreadCountsHoldingLock(counts);
}

void CChatMsg::GetUnreadCountsHoldingLock(std::map<int32_t, int32_t>& counts) {
  CAutoLock lock(&cacheLock_);
  Db()->CountUnreadChatMsgs(counts);
  CountFromMemory(counts, [this](int32_t userId) {
    MessageList stored;
    Db()->GetUnreadChatMsgsFrom(userId, stored);
    return stored;
  });
}

std::vector<int32_t> CChatMsg::SendersCountedInMemory() const {
  std::vector<int32_t> senders;
  for (const auto& [userId, count] : unreadCounts_) senders.push_back(userId);
  for (const auto& [userId, names] : taken_) {
    if (unreadCounts_.count(userId) == 0) senders.push_back(userId);
  }
  return senders;
}

template <typename StoredOf>
void CChatMsg::CountFromMemory(std::map<int32_t, int32_t>& counts, StoredOf storedOf) {
  for (const int32_t userId : SendersCountedInMemory()) {
    const MessageList stored = storedOf(userId);
    const size_t unread = MergedUnread(userId, stored).size();
    // Rows a take has handed out stay unread in the file until their mark is stored (for ever on
    // a full disk): counted as the unread read sees them.
    if (unread == 0 && unreadCounts_.count(userId) == 0) {
      counts.erase(userId);
    } else {
      counts[userId] = static_cast<int32_t>(unread);
    }
  }
}

namespace {

// Adds to `since` the unread rows stored after *readTo and moves *readTo to the last row id before
// them. Rows stored while they were read may be read again by the next call: `since` holds each
// once, under its row id.
void ReadStoredSince(CMsgDBAccess& db, int64_t* readTo, std::map<int64_t, ChatMsgInfo>* since) {
  int64_t last = 0;
  if (!db.GetLastChatRowId(last) || last <= *readTo) return;
  std::vector<ChatMsgInfo> rows;
  if (!db.GetUnreadChatMsgsAfter(*readTo, rows)) return;
  for (ChatMsgInfo& row : rows) (*since)[row.msgId] = std::move(row);
  *readTo = last;
}

}  // namespace

bool CChatMsg::CountUnreadBesideArrivals(const std::shared_ptr<CMsgDBAccess>& db,
                                         std::map<int32_t, int32_t>& counts) {
  // The rows up to `readTo` are read without the lock and stay as they were read while no change
  // other than a new row comes (compared under the lock below); the rows stored since are read by
  // their ids, the last few under the lock, so the file is read as it is when the lock is taken.
  const uint64_t changes = db->RowChanges();
  std::vector<int32_t> toRead;
  {
    CAutoLock lock(&cacheLock_);
    toRead = SendersCountedInMemory();
  }
  int64_t readTo = 0;
  (void)db->GetLastChatRowId(readTo);
  std::map<int32_t, int32_t> stored;
  (void)db->CountUnreadChatMsgs(stored, readTo);
  std::map<int32_t, MessageList> rowsOf;  // up to readTo, of the senders counted in memory
  std::map<int64_t, ChatMsgInfo> since;   // by row id
  int64_t sinceTo = readTo;
  for (int round = 0; round < kUnreadCountRounds; ++round) {
    for (const int32_t userId : toRead) {
      (void)db->GetUnreadChatMsgsFrom(userId, rowsOf[userId], readTo);
    }
    ReadStoredSince(*db, &sinceTo, &since);

    CAutoLock lock(&cacheLock_);
    if (db->RowChanges() != changes || Db() != db) return false;
    // Messages came from senders memory did not count when the rows were read: their rows are
    // read in the next round, again without the lock.
    toRead.clear();
    for (const int32_t userId : SendersCountedInMemory()) {
      if (rowsOf.count(userId) == 0) toRead.push_back(userId);
    }
    if (!toRead.empty()) continue;

    // Only the rows stored during the reads just made: a few.
    ReadStoredSince(*db, &sinceTo, &since);
    std::map<int32_t, MessageList> sinceOf;
    for (auto& [rowId, row] : since) sinceOf[row.fromUid].push_back(std::move(row));
    for (const auto& [userId, rows] : sinceOf) {
      if (db->CountsUnreadOf(userId)) stored[userId] += static_cast<int32_t>(rows.size());
    }
    for (const auto& [userId, count] : stored) counts[userId] += count;
    CountFromMemory(counts, [&](int32_t userId) {
      MessageList rows = std::move(rowsOf[userId]);
      MessageList& more = sinceOf[userId];
      rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
      return rows;
    });
    return true;
  }
  return false;
}

void CChatMsg::TakeUnreadMessages(int32_t userId, std::vector<ChatMsgInfo>& out) {
  WithStoredUnread(userId, [&](MessageList stored) VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    TakeUnreadLocked(userId, std::move(stored), out);
  });
}

void CChatMsg::TakeUnreadLocked(int32_t userId, MessageList stored, MessageList& out) {
  // Everything unread from the user is read once taken: marked in memory now, and in the file by
  // a read mark that names these messages, so a message stored after the take stays unread. The
  // stored texts are handed out; the other stored kinds are only marked. A message stored after
  // the rows were read is still in memory here (the lists below), so none is missed.
  std::set<std::string> guids;
  std::set<int64_t> rowIds;
  const auto name = [&](const ChatMsgInfo& message) {
    if (!message.msgGuid.empty()) {
      guids.insert(message.msgGuid);
    } else {
      rowIds.insert(message.msgId);
    }
  };
  for (ChatMsgInfo& message : stored) {
    if (IsTakenUnstored(userId, message)) continue;  // handed out already
    name(message);
    if (message.msgType == CHATMSG_TEXT) out.push_back(std::move(message));
  }
  if (auto it = pendingText_.find(userId); it != pendingText_.end()) {
    for (const ChatMsgInfo& message : it->second) {
      name(message);
      if (FindByGuid(out, message.msgGuid) == nullptr) out.push_back(message);
    }
    pendingText_.erase(it);
  }
  if (auto it = pendingCalls_.find(userId); it != pendingCalls_.end()) {
    for (const ChatMsgInfo& call : it->second) name(call);
    if (!it->second.empty()) out.push_back(it->second.back());
    pendingCalls_.erase(it);
  }
  if (auto it = pendingFiles_.find(userId); it != pendingFiles_.end()) {
    for (const auto& [fileId, offers] : it->second) {
      for (const ChatMsgInfo& offer : offers) name(offer);
      if (!offers.empty()) out.push_back(offers.back());
    }
    pendingFiles_.erase(it);
  }
  if (auto it = lastShake_.find(userId); it != lastShake_.end()) {
    name(it->second);
    out.push_back(it->second);
    lastShake_.erase(it);
  }
  unreadCounts_.erase(userId);
  if (!guids.empty() || !rowIds.empty()) {
    TakenNames& names = taken_[userId];
    names.guids.insert(guids.begin(), guids.end());
    names.rowIds.insert(rowIds.begin(), rowIds.end());
  }
  queues_->QueueReadListedChatMsgs(userId, std::vector<std::string>(guids.begin(), guids.end()),
                                   std::vector<int64_t>(rowIds.begin(), rowIds.end()));
  detail::SortByTime(out);
}

void CChatMsg::ForgetContactUnread(int32_t userId) {
  CAutoLock lock(&cacheLock_);
  unreadCounts_.erase(userId);
  pendingText_.erase(userId);
  if (auto it = pendingCalls_.find(userId); it != pendingCalls_.end()) {
    for (ChatMsgInfo& call : it->second) call.isRead = true;
  }
  if (auto it = pendingFiles_.find(userId); it != pendingFiles_.end()) {
    for (auto& [fileId, offers] : it->second) {
      for (ChatMsgInfo& offer : offers) offer.isRead = true;
    }
  }
  queues_->QueueReadChatMsgs(READMSG_CONTACT_ALL, userId);
}

void CChatMsg::MarkAllChatMsgsRead() {
  CAutoLock lock(&cacheLock_);
  unreadCounts_.clear();
  pendingText_.clear();
  pendingCalls_.clear();
  pendingFiles_.clear();
  queues_->QueueReadAllChatMsgs();
}

size_t CChatMsg::PendingMessageCount() {
  CAutoLock lock(&cacheLock_);
  size_t count = lastShake_.size();
  for (const auto& [userId, names] : taken_) count += names.guids.size() + names.rowIds.size();
  for (const auto& [userId, list] : pendingText_) count += list.size();
  for (const auto& [userId, list] : pendingCalls_) count += list.size();
  for (const auto& [userId, files] : pendingFiles_) {
    for (const auto& [fileId, offers] : files) count += offers.size();
  }
  return count;
}

std::map<int32_t, int32_t> CChatMsg::GetUnreadCountMap() {
  CAutoLock lock(&cacheLock_);
  return unreadCounts_;
}

// ---- pending calls and file offers ----

void CChatMsg::DiscardPendingCalls(int32_t userId) {
  CAutoLock lock(&cacheLock_);
  auto it = pendingCalls_.find(userId);
  if (it == pendingCalls_.end() || it->second.empty()) return;
  LowerCount(userId, 1);
  QueueCallFileReadMark(userId);
  it->second.erase(it->second.begin());
  if (it->second.empty()) pendingCalls_.erase(it);
}

void CChatMsg::DiscardPendingCallsOfKind(int32_t userId, int32_t msgType) {
  auto it = pendingCalls_.find(userId);
  if (it == pendingCalls_.end()) return;
  MessageList& calls = it->second;
  const auto removed =
      std::remove_if(calls.begin(), calls.end(),
                     [msgType](const ChatMsgInfo& call) { return call.msgType == msgType; });
  LowerCount(userId, static_cast<int32_t>(calls.end() - removed));
  calls.erase(removed, calls.end());
  if (calls.empty()) pendingCalls_.erase(it);
  QueueCallFileReadMark(userId);
}

void CChatMsg::DiscardPendingCallsOfType3(int32_t userId) {
  CAutoLock lock(&cacheLock_);
  DiscardPendingCallsOfKind(userId, CHATMSG_P2P_CALL);
}

void CChatMsg::DiscardPendingCallsOfType2(int32_t userId) {
  CAutoLock lock(&cacheLock_);
  DiscardPendingCallsOfKind(userId, CHATMSG_AVCALL);
}

bool CChatMsg::ForgetPendingFile(int32_t userId, int32_t fileId) {
  auto user = pendingFiles_.find(userId);
  if (user == pendingFiles_.end()) return false;
  if (auto file = user->second.find(fileId); file != user->second.end() && !file->second.empty()) {
    LowerCount(userId, static_cast<int32_t>(file->second.size()));
    user->second.erase(file);
  }
  if (user->second.empty()) pendingFiles_.erase(user);
  return true;
}

void CChatMsg::DiscardPendingFile(int32_t userId, int32_t fileId) {
  CAutoLock lock(&cacheLock_);
  if (ForgetPendingFile(userId, fileId)) QueueCallFileReadMark(userId);
}

void CChatMsg::DropPendingFile(int32_t userId, int32_t fileId) {
  CAutoLock lock(&cacheLock_);
  ForgetPendingFile(userId, fileId);
}

void CChatMsg::PopPendingFileMsg(int32_t userId, int32_t fileId) {
  CAutoLock lock(&cacheLock_);
  auto user = pendingFiles_.find(userId);
  if (user == pendingFiles_.end()) return;
  if (auto file = user->second.find(fileId); file != user->second.end()) {
    if (!file->second.empty()) {
      QueueCallFileReadMark(userId);
      file->second.erase(file->second.begin());
    }
    if (file->second.empty()) user->second.erase(file);
  }
  if (user->second.empty()) pendingFiles_.erase(user);
  LowerCount(userId, 1);
}

template <typename Match>
void CChatMsg::TakeOfflineOffer(int32_t userId, ChatMsgInfo* out, Match match) {
  if (out == nullptr) return;
  auto user = pendingFiles_.find(userId);
  if (user == pendingFiles_.end()) return;
  for (auto file = user->second.begin(); file != user->second.end(); ++file) {
    MessageList& offers = file->second;
    auto offer = std::find_if(offers.begin(), offers.end(), match);
    if (offer == offers.end()) continue;
    *out = *offer;
    LowerCount(userId, 1);
    QueueCallFileReadMark(userId);
    offers.erase(offer);
    if (offers.empty()) user->second.erase(file);
    if (user->second.empty()) pendingFiles_.erase(user);
    return;
  }
}

void CChatMsg::TakeOfflineFileOffer(int32_t userId, ChatMsgInfo* out) {
  CAutoLock lock(&cacheLock_);
  TakeOfflineOffer(userId, out, [](const ChatMsgInfo& m) {
    return m.msgType == CHATMSG_OFFLINE_FILE && m.handleType == ChatHandleType::kOfflineFileOffer;
  });
}

void CChatMsg::TakeIncomingOfflineFile(int32_t userId, ChatMsgInfo* out) {
  CAutoLock lock(&cacheLock_);
  ILoginUserCache* const loginUser = root_->GetLoginUserCache();
  const int32_t ownId = loginUser != nullptr ? loginUser->GetUserID() : 0;
  TakeOfflineOffer(userId, out, [ownId](const ChatMsgInfo& m) {
    return m.msgType == CHATMSG_OFFLINE_FILE &&
           m.handleType == ChatHandleType::kIncomingOfflineFile && m.fromUid != ownId;
  });
}

void CChatMsg::GiveUpPendingOf(int32_t userId) {
  if (auto calls = pendingCalls_.find(userId);
      calls != pendingCalls_.end() && !calls->second.empty() &&
      calls->second.back().handleType == ChatHandleType::kOffered) {
    calls->second.back().handleType = ChatHandleType::kEndedBeforeStart;
  }
  auto user = pendingFiles_.find(userId);
  if (user == pendingFiles_.end()) return;
  for (auto& [fileId, offers] : user->second) {
    if (offers.empty()) continue;
    ChatMsgInfo& last = offers.back();
    if (last.handleType != ChatHandleType::kOffered) continue;
    if (last.msgType == CHATMSG_P2P_FILE) {
      last.handleType = ChatHandleType::kEndedBeforeStart;
    } else if (last.msgType == CHATMSG_OFFLINE_FILE) {
      const auto pending = static_cast<int32_t>(offers.size());
      offers.clear();  // the file id stays, with an empty list
      LowerCount(userId, pending);
    }
  }
}

void CChatMsg::DiscardPendingFiles(int32_t userId) {
  CAutoLock lock(&cacheLock_);
  GiveUpPendingOf(userId);
  QueueCallFileReadMark(userId);
}

void CChatMsg::DiscardAllPendingCallsAndFiles() {
  CAutoLock lock(&cacheLock_);
  std::vector<int32_t> users;
  for (const auto& [userId, calls] : pendingCalls_) users.push_back(userId);
  for (const auto& [userId, files] : pendingFiles_) users.push_back(userId);
  std::sort(users.begin(), users.end());
  users.erase(std::unique(users.begin(), users.end()), users.end());
  for (const int32_t userId : users) GiveUpPendingOf(userId);
  queues_->QueueReadChatMsgs(READMSG_ALL_CALLS_FILES, 0);
}

// ---- history views ----
// Without the cache lock: they read only MsgDB.db, on reading connections of their own, and the
// contact caches, none of the tables the lock guards, and a search may run for seconds over a long
// history while messages keep arriving and being taken.

void CChatMsg::GetAllChatMessages(std::vector<ChatMsgInfo>& out) {
  Db()->GetAllChatMessages(out);
  detail::SortByTime(out);
}

bool CChatMsg::GetContactHistoryInRangeFlat(int32_t userId, int64_t from, int64_t to,
                                            HistoryRecord* out) {
  if (out == nullptr) return false;
  return Db()->GetFirstContactMsgInRange(userId, from, to, *out);
}

void CChatMsg::GetContactHistoryInRange(int32_t userId, int64_t from, int64_t to,
                                        HistoryDayMap& out) {
  Db()->GetContactHistoryInRange(userId, from, to, out);
  detail::SortByTime(out);
}

void CChatMsg::SearchContactHistoryPage(int32_t userId, int32_t period, const std::string& keyword,
                                        uint32_t page, int32_t pageSize,
                                        std::vector<HistoryRecord>& out) {
  const std::optional<history::PageWindow> window = history::PageToWindow(page, pageSize);
  if (!window) return;
  Db()->SearchContactMsgsPage(userId, period, keyword, window->limit, window->offset, out);
  detail::SortByTime(out);
}

void CChatMsg::SearchContactHistory(int32_t period, const std::string& keyword,
                                    std::vector<HistoryRecord>& out) {
  Db()->SearchEveryContactHistory(period, keyword, out);
}

void CChatMsg::SearchContactGroupHistory(int32_t contactGroupId, int32_t period,
                                         const std::string& keyword,
                                         std::vector<HistoryRecord>& out) {
  if (contactGroupId > 4999) {
    Db()->SearchDeletedContactsHistory(period, keyword, out);
  } else {
    Db()->SearchContactGroupHistory(contactGroupId, period, keyword, out);
  }
}

void CChatMsg::SearchAllHistory(int32_t userId, int32_t period, const std::string& keyword,
                                std::vector<HistoryRecord>& out) {
  Db()->SearchContactMsgs(userId, period, keyword, out);
  detail::SortByTime(out);
}

void CChatMsg::GetContactHistoryPageByDay(int32_t userId, uint32_t page, int32_t pageSize,
                                          HistoryDayMap& out) {
  const std::optional<history::PageWindow> window = history::PageToWindow(page, pageSize);
  if (!window) return;
  Db()->GetContactHistoryPageByDay(userId, window->limit, window->offset, out);
  detail::SortByTime(out);
}

void CChatMsg::GetContactHistoryByDay(int32_t userId, HistoryDayMap& out) {
  Db()->GetContactHistoryByDay(userId, out);
  detail::SortByTime(out);
}

void CChatMsg::SearchContactHistoryInPeriod(int32_t userId, int32_t period,
                                            const std::string& keyword, int32_t* count) {
  if (count == nullptr) return;
  Db()->CountContactHistorySearch(userId, period, keyword, *count);
}

void CChatMsg::CountContactHistory(int32_t userId, int32_t* count) {
  if (count == nullptr) return;
  Db()->CountContactHistory(userId, *count);
}

void CChatMsg::FindContactHistoryPage(int32_t userId, const std::string& msgGuid, uint32_t pageSize,
                                      int32_t* page) {
  if (page == nullptr) return;
  std::vector<HistoryRecord> rows;
  Db()->GetContactHistoryList(userId, rows);
  *page = detail::PageOfGuid(rows, msgGuid, pageSize);
}

void CChatMsg::GetContactGroupChatMessages(int32_t contactGroupId, std::vector<ChatMsgInfo>& out) {
  Db()->GetContactGroupChatMessages(contactGroupId, out);
  detail::SortByTime(out);
}

void CChatMsg::GetContactChatMessages(int32_t userId, std::vector<ChatMsgInfo>& out) {
  Db()->GetContactChatMessages(userId, out);
  detail::SortByTime(out);
}

void CChatMsg::GetDeletedContactsChatMessages(std::vector<ChatMsgInfo>& out) {
  Db()->GetDeletedContactsChatMessages(out);
  detail::SortByTime(out);
}

void CChatMsg::GetFileMsgPath(int32_t fromUid, int32_t fileId, std::string* path) {
  if (path == nullptr) return;
  Db()->GetFileMsgPath(fromUid, fileId, *path);
}

// ---- deletes ----
// Each delete runs at once, so that the views show it, and is queued as well: inserts that wait
// in the write queue land before the queued copy, which deletes them too.

void CChatMsg::DeleteChatMsg(const std::string& msgGuid) {
  CAutoLock lock(&cacheLock_);
  Db()->DeleteChatMsg(msgGuid);
  queues_->QueueDeleteChatMsg(msgGuid);
}

void CChatMsg::DeleteContactGroupChatMsgs(int32_t contactGroupId) {
  CAutoLock lock(&cacheLock_);
  Db()->DeleteContactGroupChatMsgs(contactGroupId);
  queues_->QueueDeleteContactGroupChatMsgs(contactGroupId);
}

void CChatMsg::DeleteContactChatMsgs(int32_t userId) {
  CAutoLock lock(&cacheLock_);
  Db()->DeleteContactChatMsgs(userId);
  queues_->QueueDeleteContactChatMsgs(static_cast<uint32_t>(userId));
}

void CChatMsg::DeleteAllChatMsgs() {
  CAutoLock lock(&cacheLock_);
  Db()->DeleteAllChatMsgs();
  queues_->QueueDeleteAllChatMsgs();
}

void CChatMsg::DeleteDeletedContactsChatMsgs() {
  CAutoLock lock(&cacheLock_);
  Db()->DeleteDeletedContactsChatMsgs();
  queues_->QueueDeleteDeletedContactsChatMsgs();
}

void CChatMsg::PostWhenStored(int busType, const std::string& data) {
  queues_->QueuePostWhenStored(busType, data);
}

void CChatMsg::GetOnlineHistoryUrl(std::string* url, int32_t peerId) {
  if (url == nullptr) return;
  CAutoLock lock(&cacheLock_);
  *url = detail::BuildOnlineHistoryUrl(root_, detail::OnlineHistory::kChat,
                                       static_cast<uint32_t>(peerId));
}

}  // namespace velotrix
