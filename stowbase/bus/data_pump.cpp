/*
 * Keeps database writes in memory between the threads that queue them and the writer that takes
 * them: friend saves, group member saves, message writes and group message writes, each list under
 * its own lock. A message write is appended, counted in its StoreMark and signalled; the writer
 * pops it, stores it and reports it done, which lets go whoever waits for that mark. Work that
 * must follow a store waits beside the queue with the mark it depends on. Appending enforces no
 * bound: a caller that wants one waits for room first.
 */
#include "bus/data_pump.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "public/byte_order.h"
#include "public/number_text.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"

namespace velotrix {
namespace {

// The msgGuid of a serialized db.Message, read without parsing the rest: it is read for every
// message queued and every one stored. Empty when the bytes hold none or are malformed (the same
// bytes always give the same answer, so an entry leaves the count it joined).
std::string ChatMsgGuid(const std::string& serialized) {
  using google::protobuf::internal::WireFormatLite;
  constexpr uint32_t kGuidTag = WireFormatLite::MakeTag(db::Message::kMsgGuidFieldNumber,
                                                        WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(serialized.data()),
                                               static_cast<int>(serialized.size()));
  std::string guid;
  // A field given twice takes its last value, as the parser does.
  for (uint32_t tag = input.ReadTag(); tag != 0; tag = input.ReadTag()) {
    const bool read = tag == kGuidTag ? WireFormatLite::ReadString(&input, &guid)
                                      : WireFormatLite::SkipField(&input, tag);
    if (!read) return {};
  }
  // ReadTag gives 0 both at the end and at a broken tag; this tells the two apart.
  if (!input.ConsumedEntireMessage()) return {};
  return guid;
}

}  // namespace

// An id already waiting keeps its place: 7, 9, 7 leaves 7, 9. One popped earlier is queued again,
// so a change made while the writer saves it gets its own save.
void DataPump::QueueFriendSave(int userId) {
  CAutoLock guard(&friendSavesLock_);
  if (std::find(friendSaves_.begin(), friendSaves_.end(), userId) != friendSaves_.end()) return;
  friendSaves_.push_back(userId);
  QueueSignal(WriteQueue::kFriendSaves).Notify();
}

void DataPump::QueueGroupMemberSave(int groupId, int memberId) {
  const std::pair<int, int> entry(groupId, memberId);
  CAutoLock guard(&memberSavesLock_);
  if (std::find(memberSaves_.begin(), memberSaves_.end(), entry) != memberSaves_.end()) return;
  memberSaves_.push_back(entry);
  QueueSignal(WriteQueue::kGroupMemberSaves).Notify();
}

// Chat messages and bulletins share one queue, group messages have another. Within a queue a
// deletion queued after an add is taken after it; between the two queues there is no such order.
void DataPump::QueueAddChatMsg(const std::string& message) {
  QueueMessageWrite(DBW_ADD_CHAT_MSG, message);
}

void DataPump::QueueAddBulletin(const std::string& bulletin) {
  QueueMessageWrite(DBW_ADD_BULLETIN, bulletin);
}

void DataPump::QueueAddGroupMsg(const std::string& message) {
  QueueGroupMessageWrite(DBW_ADD_GROUP_MSG, message);
}

void DataPump::QueueReadChatMsgs(int kind, int userId) {
  db::ReadMsgType selection;
  selection.set_kind(kind);
  // Through uint32_t first, so an id with the top bit set is not sign-extended: -1 goes in as
  // 4294967295.
  selection.set_userid(static_cast<int64_t>(static_cast<uint32_t>(userId)));
  QueueMessageWrite(DBW_READ_CHAT_MSGS, pb::Serialize(selection));
}

void DataPump::QueueReadListedChatMsgs(int userId, const std::vector<std::string>& msgGuids,
                                       const std::vector<int64_t>& rowIds) {
  db::ReadMsgType selection;
  selection.set_kind(READMSG_CONTACT_LISTED);
  selection.set_userid(static_cast<int64_t>(static_cast<uint32_t>(userId)));
  for (const std::string& guid : msgGuids) selection.add_msgguid(guid);
  for (const int64_t rowId : rowIds) selection.add_rowid(rowId);
  QueueMessageWrite(DBW_READ_CHAT_MSGS, pb::Serialize(selection));
}

void DataPump::QueueReadAllChatMsgs() { QueueMessageWrite(DBW_READ_ALL_CHAT_MSGS, {}); }

void DataPump::QueueReadBulletin(const std::string& msgGuid) {
  QueueMessageWrite(DBW_READ_BULLETIN, msgGuid);
}

void DataPump::QueueReadAllBulletins() { QueueMessageWrite(DBW_READ_ALL_BULLETINS, {}); }

void DataPump::QueueDeleteChatMsg(const std::string& msgGuid) {
  QueueMessageWrite(DBW_DELETE_CHAT_MSG, msgGuid);
}

void DataPump::QueueDeleteContactChatMsgs(uint32_t userId) {
  QueueMessageWrite(DBW_DELETE_CONTACT_CHAT_MSGS, NumberToText(userId));
}

// Despite the group id this goes to the message queue, in order with the chat messages, not to the
// group message queue.
void DataPump::QueueDeleteContactGroupChatMsgs(int groupId) {
  QueueMessageWrite(DBW_DELETE_CONTACT_GROUP_CHAT_MSGS, NumberToText(int32_t{groupId}));
}

void DataPump::QueueDeleteDeletedContactsChatMsgs() {
  QueueMessageWrite(DBW_DELETE_DELETED_CONTACTS_CHAT_MSGS, {});
}

void DataPump::QueueDeleteAllChatMsgs() { QueueMessageWrite(DBW_DELETE_ALL_CHAT_MSGS, {}); }

void DataPump::QueueDeleteBulletin(const std::string& msgGuid) {
  QueueMessageWrite(DBW_DELETE_BULLETIN, msgGuid);
}

void DataPump::QueueDeleteBulletinsType1() { QueueMessageWrite(DBW_DELETE_BULLETINS_TYPE1, {}); }

void DataPump::QueueDeleteBulletinsType2() { QueueMessageWrite(DBW_DELETE_BULLETINS_TYPE2, {}); }

void DataPump::QueueDeleteAllBulletins() { QueueMessageWrite(DBW_DELETE_ALL_BULLETINS, {}); }

void DataPump::QueueReadGroupMsgs(uint32_t groupId) {
  QueueGroupMessageWrite(DBW_READ_GROUP_MSGS, NumberToText(groupId));
}

void DataPump::QueueReadAllGroupMsgs() { QueueGroupMessageWrite(DBW_READ_ALL_GROUP_MSGS, {}); }

void DataPump::QueueDeleteGroupMsg(const std::string& msgGuid) {
  QueueGroupMessageWrite(DBW_DELETE_GROUP_MSG, msgGuid);
}

void DataPump::QueueDeleteMyGroupMsgs(uint32_t groupId) {
  QueueGroupMessageWrite(DBW_DELETE_MYGROUP_MSGS, NumberToText(groupId));
}

void DataPump::QueueReserved20() { QueueGroupMessageWrite(DBW_RESERVED_20, {}); }

void DataPump::QueueDeleteAllGroupMsgs() { QueueGroupMessageWrite(DBW_DELETE_ALL_GROUP_MSGS, {}); }

// Does not wait: an empty list gives false at once. The id leaves the list before it is saved, so
// the caller has to queue it again if a failed save is to be repeated.
bool DataPump::PopFriendSave(int* userId) {
  if (userId == nullptr) return false;
  CAutoLock guard(&friendSavesLock_);
  if (friendSaves_.empty()) return false;
  *userId = friendSaves_.front();
  friendSaves_.pop_front();
  return true;
}

bool DataPump::PopGroupMemberSave(int* groupId, int* memberId) {
  if (groupId == nullptr || memberId == nullptr) return false;
  CAutoLock guard(&memberSavesLock_);
  if (memberSaves_.empty()) return false;
  *groupId = memberSaves_.front().first;
  *memberId = memberSaves_.front().second;
  memberSaves_.pop_front();
  return true;
}

// `seq` is the entry's place among all ever queued, from 1, and compares with the marks. Three
// queued, one popped (1), two cleared: the next entry queued pops as 4.
bool DataPump::PopMessageWrite(DBWriteItem* item, uint64_t* seq) {
  if (item == nullptr || seq == nullptr) return false;
  {
    CAutoLock guard(&messageWritesLock_);
    if (messageWrites_.empty()) return false;
    *item = std::move(messageWrites_.front());
    messageWrites_.pop_front();
    // Sized from `item`, since the moved-from element no longer holds the data; the amount is the
    // one the append added.
    messageWriteBytes_ -= item->data.size() + kMessageWriteEntryBytes;
    *seq = ++messageWritesTaken_;
  }
  messageMark_.Taken();
  // After the queue's lock is released: WaitForRoom takes the queue's lock while it holds the
  // room's, so taking the room's lock inside the queue's could deadlock.
  NoteTake(messageRoom_);
  return true;
}

bool DataPump::PopGroupMessageWrite(DBWriteItem* item, uint64_t* seq) {
  if (item == nullptr || seq == nullptr) return false;
  {
    CAutoLock guard(&groupMessageWritesLock_);
    if (groupMessageWrites_.empty()) return false;
    *item = std::move(groupMessageWrites_.front());
    groupMessageWrites_.pop_front();
    groupMessageWriteBytes_ -= item->data.size() + kMessageWriteEntryBytes;
    *seq = ++groupMessageWritesTaken_;
  }
  groupMessageMark_.Taken();
  NoteTake(groupMessageRoom_);
  return true;
}

void DataPump::NoteTake(WriteRoom& room) {
  room.lastTakeMicros.store(platform::MonotonicMicros(), std::memory_order_relaxed);
  room.takes.fetch_add(1, std::memory_order_seq_cst);
  // The count above and this load pair with a waiter's count and look (all seq_cst): a waiter
  // that counted itself in before this load is woken; one that came later sees the new count.
  if (room.waiters.load(std::memory_order_seq_cst) != 0) {
    // A waiter holds this lock from its look at the queue until it sleeps, so the notify cannot
    // fall between the two and be lost.
    platform::MutexLock lock(&room.lock);
    room.taken.notify_all();
  }
}

// Clearing is no take by the writer, so lastTakeMicros stays as it is. The count must still
// change: a sleeping waiter goes by it and would otherwise sleep on.
void DataPump::NoteEmptied(WriteRoom& room) {
  platform::MutexLock lock(&room.lock);
  room.takes.fetch_add(1, std::memory_order_seq_cst);
  room.taken.notify_all();
}

// Takes the queue locks one after another, so an entry queued during the call may survive it.
// Entries the writer has popped are left to MessageWriteDone and GroupMessageWriteDone.
void DataPump::ClearAll() {
  // Discarded entries count as done for the marks: none of them will be stored.
  size_t discarded = 0;
  {
    CAutoLock guard(&groupMessageWritesLock_);
    discarded = groupMessageWrites_.size();
    groupMessageWrites_.clear();
    groupMessageWriteBytes_ = 0;
    // The dropped entries use up their numbers, so the next pop's `seq` still agrees with the
    // marks.
    groupMessageWritesTaken_ += discarded;
    // Work waiting on the dropped entries goes too; otherwise the Done below could make it due
    // though they were not stored.
    groupMessageWork_.clear();
  }
  groupMessageMark_.Done(discarded);
  // A caller waiting for room has it now.
  NoteEmptied(groupMessageRoom_);
  {
    CAutoLock guard(&memberSavesLock_);
    memberSaves_.clear();
  }
  {
    CAutoLock guard(&messageWritesLock_);
    // Only the entries dropped here stop counting: those the writer took leave as their tokens end.
    for (const DBWriteItem& item : messageWrites_) {
      if (item.type == DBW_ADD_CHAT_MSG) CountChatGuid(ChatMsgGuid(item.data), -1);
    }
    discarded = messageWrites_.size();
    messageWrites_.clear();
    messageWriteBytes_ = 0;
    messageWritesTaken_ += discarded;
    messageWork_.clear();
  }
  messageMark_.Done(discarded);
  NoteEmptied(messageRoom_);
  {
    CAutoLock guard(&friendSavesLock_);
    friendSaves_.clear();
  }
}

// This is not an entry of the queue: it adds no bytes and no mark, and comes out through
// TakeWorkWhenStored once the messages queued before it are stored.
void DataPump::QueuePostWhenStored(int busType, const std::string& data) {
  cache::Msg element;
  element.set_type(busType);
  element.set_data(data);
  QueueMessageWork({DBW_POST_WHEN_STORED, pb::Serialize(element)});
}

void DataPump::QueueLastTimeWhenStored(int groupId, int time) {
  std::string data(8, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  detail::StoreU32LE(static_cast<uint32_t>(groupId), bytes);
  detail::StoreU32LE(static_cast<uint32_t>(time), bytes + 4);
  QueueGroupMessageWork({DBW_LAST_TIME_WHEN_STORED, std::move(data)});
}

void DataPump::QueueMessageWork(DBWriteItem work) {
  {
    CAutoLock guard(&messageWritesLock_);
    // Under the queue's lock, which every append holds while it counts: the mark is the place of
    // the last entry queued before the work.
    messageWork_.emplace_back(messageMark_.Mark(), std::move(work));
  }
  // A writer with nothing queued runs a work whose entries are stored already.
  QueueSignal(WriteQueue::kMessageWrites).Notify();
}

void DataPump::QueueGroupMessageWork(DBWriteItem work) {
  {
    CAutoLock guard(&groupMessageWritesLock_);
    groupMessageWork_.emplace_back(groupMessageMark_.Mark(), std::move(work));
  }
  QueueSignal(WriteQueue::kGroupMessageWrites).Notify();
}

// Hands over the work that is due and forgets it, so the caller must run what it gets. With marks
// 2, 2 and 5 and `storedThrough` 4, the first two come out in order and the third stays. Queues
// without marks give an empty list.
std::vector<DBWriteItem> DataPump::TakeWorkWhenStored(WriteQueue queue, uint64_t storedThrough) {
  std::vector<DBWriteItem> due;
  auto takeFrom = [&](std::deque<std::pair<uint64_t, DBWriteItem>>& works) {
    // Queued in the order of their marks.
    while (!works.empty() && works.front().first <= storedThrough) {
      due.push_back(std::move(works.front().second));
      works.pop_front();
    }
  };
  if (queue == WriteQueue::kMessageWrites) {
    CAutoLock guard(&messageWritesLock_);
    takeFrom(messageWork_);
  } else if (queue == WriteQueue::kGroupMessageWrites) {
    CAutoLock guard(&groupMessageWritesLock_);
    takeFrom(groupMessageWork_);
  }
  return due;
}

platform::WorkSignal& DataPump::QueueSignal(WriteQueue queue) {
  return signals_[static_cast<size_t>(queue)];
}

size_t DataPump::MessageWritesWaiting() {
  CAutoLock guard(&messageWritesLock_);
  return messageWrites_.size();
}

size_t DataPump::MessageWriteBytesWaiting() {
  CAutoLock guard(&messageWritesLock_);
  return messageWriteBytes_;
}

// Returns when there is room but reserves none: several callers let through together can each
// append and pass the bound. Call it without messageWritesLock_ held, as the writer needs that
// lock to make the room.
void DataPump::WaitForMessageWriteRoom(const std::function<bool()>& giveUp) {
  WaitForRoom(
      messageRoom_, [this] { return MessageWritesWaiting(); },
      [this] { return MessageWriteBytesWaiting(); }, giveUp);
}

size_t DataPump::GroupMessageWritesWaiting() {
  CAutoLock guard(&groupMessageWritesLock_);
  return groupMessageWrites_.size();
}

size_t DataPump::GroupMessageWriteBytesWaiting() {
  CAutoLock guard(&groupMessageWritesLock_);
  return groupMessageWriteBytes_;
}

void DataPump::WaitForGroupMessageWriteRoom(const std::function<bool()>& giveUp) {
  WaitForRoom(
      groupMessageRoom_, [this] { return GroupMessageWritesWaiting(); },
      [this] { return GroupMessageWriteBytesWaiting(); }, giveUp);
}

// At the byte bound the caller waits for takes however long they fail to come, unless `giveUp`
// says stop; with an empty `giveUp` it cannot stop early. At the entry bound alone it waits only
// while the writer keeps taking, and `giveUp` is not asked.
void DataPump::WaitForRoom(WriteRoom& room, const std::function<size_t()>& entries,
                           const std::function<size_t()>& bytes,
                           const std::function<bool()>& giveUp) {
  room.waiters.fetch_add(1, std::memory_order_seq_cst);
  platform::MutexLock lock(&room.lock);
  for (;;) {
    // Read before the sizes: a take between the look and the sleep makes the count differ from
    // `seen`, and the wait ends at once.
    const uint64_t seen = room.takes.load(std::memory_order_seq_cst);
    uint64_t deadline = 0;
    if (bytes() >= kMessageWriteByteBound) {
      // Waits until the writer takes, whatever stops it: beyond this the messages wait at the
      // server (they are not acknowledged before they are stored).
      if (giveUp && giveUp()) break;
      deadline = platform::MonotonicMicros() + uint64_t{kMessageWriteGiveUpPollMs} * 1000;
    } else {
      if (entries() < kMessageWriteBound) break;
      // A writer that took nothing for the stall time is not draining the queue: the entries
      // pass (up to the byte bound) so that what comes behind them, a call, does not wait for as
      // long as the store does.
      const uint64_t lastTake = room.lastTakeMicros.load(std::memory_order_relaxed);
      deadline = lastTake + uint64_t{kMessageWriteStallMs} * 1000;
      if (platform::MonotonicMicros() >= deadline) break;
    }
    platform::CurrentClock().WaitUntil(lock.Native(), room.taken, deadline, [&] {
      return room.takes.load(std::memory_order_seq_cst) != seen;
    });
  }
  // Each way out of the loop is a break that comes here; a return inside would leave the waiter
  // counted, and later takes would lock and notify for nobody.
  room.waiters.fetch_sub(1, std::memory_order_seq_cst);
}

// True from the append until MessageWriteDone, or until ClearAll drops the entry, so a message the
// writer has popped but not finished still counts as queued.
bool DataPump::IsChatMessageQueued(const std::string& msgGuid) {
  if (msgGuid.empty()) return false;
  CAutoLock guard(&messageWritesLock_);
  return queuedChatGuids_.count(msgGuid) != 0;
}

// To be called once for each item popped, with the data as it was popped: the guid is read from it
// again to undo the count the append made.
void DataPump::MessageWriteDone(const DBWriteItem& item) {
  if (item.type == DBW_ADD_CHAT_MSG) {
    const std::string guid = ChatMsgGuid(item.data);
    CAutoLock guard(&messageWritesLock_);
    CountChatGuid(guid, -1);
  }
  // After the guid leaves: a reader the mark lets go finds the message in the file.
  messageMark_.Done(1);
}

void DataPump::GroupMessageWriteDone(const DBWriteItem& /*item*/) { groupMessageMark_.Done(1); }

// Null for the queues other than the two message queues. The callers below take that as nothing to
// do or to wait for.
StoreMark* DataPump::MarkOf(WriteQueue queue) {
  switch (queue) {
    case WriteQueue::kMessageWrites:
      return &messageMark_;
    case WriteQueue::kGroupMessageWrites:
      return &groupMessageMark_;
    default:
      return nullptr;
  }
}

uint64_t DataPump::MarkQueued(WriteQueue queue) {
  StoreMark* mark = MarkOf(queue);
  return mark != nullptr ? mark->Mark() : 0;
}

uint64_t DataPump::MarkDone(WriteQueue queue) {
  StoreMark* mark = MarkOf(queue);
  return mark != nullptr ? mark->DoneCount() : 0;
}

StoreWait DataPump::WaitUntilStored(WriteQueue queue, uint64_t mark, uint32_t stallMs,
                                    const std::function<bool()>& giveUp) {
  StoreMark* storeMark = MarkOf(queue);
  if (storeMark == nullptr) return StoreWait::kStored;
  return storeMark->WaitUntilDone(mark, stallMs, giveUp, kMessageWriteGiveUpPollMs);
}

void DataPump::NoteWriterRuns(WriteQueue queue, bool runs) {
  if (StoreMark* storeMark = MarkOf(queue)) storeMark->NoteWriterRuns(runs);
}

void DataPump::NoteWriteRefused(WriteQueue queue) {
  if (StoreMark* storeMark = MarkOf(queue)) storeMark->NoteRefused();
}

platform::LockWaitWatch* DataPump::WriterLockWaits(WriteQueue queue) {
  StoreMark* storeMark = MarkOf(queue);
  return storeMark != nullptr ? &storeMark->WriterLockWaits() : nullptr;
}

// Adds up entries, not distinct guids: one guid queued twice gives 2.
size_t DataPump::ChatGuidsQueued() {
  CAutoLock guard(&messageWritesLock_);
  size_t count = 0;
  for (const auto& [guid, entries] : queuedChatGuids_) count += entries;
  return count;
}

// Call with messageWritesLock_ held. It keeps a count because one guid can be queued twice: the
// first removal takes it from 2 to 1 and IsChatMessageQueued stays true, the second erases it.
// Only the sign of `delta` is used.
void DataPump::CountChatGuid(const std::string& guid, int delta) {
  if (guid.empty()) return;
  if (delta > 0) {
    ++queuedChatGuids_[guid];
    return;
  }
  auto it = queuedChatGuids_.find(guid);
  if (it == queuedChatGuids_.end()) return;  // an entry made without the queue (a test's)
  if (--it->second == 0) queuedChatGuids_.erase(it);
}

// The ranges rest on the order of the DBW_ constants, so a new type must lie inside the range of
// its queue; a type that fits no branch is dropped silently. Work gets a fresh mark and so waits
// for whatever is queued by now.
void DataPump::QueueItem(const DBWriteItem& item) {
  if (item.type >= DBW_ADD_CHAT_MSG && item.type <= DBW_DELETE_ALL_BULLETINS) {
    QueueMessageWrite(item);
  } else if (item.type >= DBW_ADD_GROUP_MSG && item.type <= DBW_DELETE_ALL_GROUP_MSGS) {
    QueueGroupMessageWrite(item);
  } else if (item.type == DBW_POST_WHEN_STORED) {
    QueueMessageWork(item);
  } else if (item.type == DBW_LAST_TIME_WHEN_STORED) {
    QueueGroupMessageWork(item);
  }
}

void DataPump::QueueMessageWrite(int type, std::string data) {
  QueueMessageWrite(DBWriteItem{type, std::move(data)});
}

void DataPump::QueueMessageWrite(DBWriteItem item) {
  // Read before the lock: the lock is taken only for the append.
  const std::string guid = item.type == DBW_ADD_CHAT_MSG ? ChatMsgGuid(item.data) : std::string();
  {
    CAutoLock guard(&messageWritesLock_);
    // Before the move on the next line empties the data. Bytes, guid and mark change under the
    // append's lock, so no pop or clear finds an entry that is not counted yet.
    messageWriteBytes_ += item.data.size() + kMessageWriteEntryBytes;
    messageWrites_.push_back(std::move(item));
    CountChatGuid(guid, +1);
    messageMark_.Queued();
  }
  QueueSignal(WriteQueue::kMessageWrites).Notify();
}

void DataPump::QueueGroupMessageWrite(int type, std::string data) {
  QueueGroupMessageWrite(DBWriteItem{type, std::move(data)});
}

void DataPump::QueueGroupMessageWrite(DBWriteItem item) {
  {
    CAutoLock guard(&groupMessageWritesLock_);
    groupMessageWriteBytes_ += item.data.size() + kMessageWriteEntryBytes;
    groupMessageWrites_.push_back(std::move(item));
    // Under the lock, so the number the mark gives an entry is its place in the queue.
    groupMessageMark_.Queued();
  }
  QueueSignal(WriteQueue::kGroupMessageWrites).Notify();
}

}  // namespace velotrix
