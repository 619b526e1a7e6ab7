// IDatatoDB: the database write queues. The caches change their memory at once and queue the
// matching write here; four writer threads (one per queue) take the entries and hand each back to
// the cache that performs it, queues C and D as tokens whose end marks the write done
// (TakenWrite). Queues: A friend saves (user ids, kept unique), B group member saves (pairs, kept
// unique), C message writes (DBWriteItem types 0 to 14), D group message writes (types 15 to 21).
// Beside queues C and D wait the works that run once every entry queued before them is stored
// (DBW_POST_WHEN_STORED, DBW_LAST_TIME_WHEN_STORED): each rides the queue's store mark and takes
// no place in the queue. No size limit; the receive path of the
// server connection waits for room while queue C or D is long (WaitForMessageWriteRoom,
// WaitForGroupMessageWriteRoom). The guids of the messages queued on C and not yet stored are
// known (IsChatMessageQueued): with the file they tell whether a message arrived before. Every
// operation takes only its queue's lock and may be called from any thread; each queue has one
// consumer, which waits on the queue's signal for work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velotrix::platform {
class LockWaitWatch;
class WorkSignal;
}  // namespace velotrix::platform

namespace velotrix {

// DBWriteItem types, with the data each carries. "Decimal": the id as unsigned decimal text;
// "signed decimal": with a minus sign for negative ids.
inline constexpr int DBW_ADD_CHAT_MSG = 0;                       // serialized db.Message
inline constexpr int DBW_ADD_BULLETIN = 1;                       // serialized db.BulletinMsg
inline constexpr int DBW_READ_CHAT_MSGS = 2;                     // serialized db.ReadMsgType
inline constexpr int DBW_READ_ALL_CHAT_MSGS = 3;                 // empty
inline constexpr int DBW_READ_BULLETIN = 4;                      // the bulletin's message guid
inline constexpr int DBW_READ_ALL_BULLETINS = 5;                 // empty
inline constexpr int DBW_DELETE_CHAT_MSG = 6;                    // the message guid
inline constexpr int DBW_DELETE_CONTACT_CHAT_MSGS = 7;           // user id, decimal
inline constexpr int DBW_DELETE_CONTACT_GROUP_CHAT_MSGS = 8;     // contact group id, signed decimal
inline constexpr int DBW_DELETE_DELETED_CONTACTS_CHAT_MSGS = 9;  // empty
inline constexpr int DBW_DELETE_ALL_CHAT_MSGS = 10;              // empty
inline constexpr int DBW_DELETE_BULLETIN = 11;                   // the bulletin's message guid
inline constexpr int DBW_DELETE_BULLETINS_TYPE1 = 12;            // empty
inline constexpr int DBW_DELETE_BULLETINS_TYPE2 = 13;            // empty
inline constexpr int DBW_DELETE_ALL_BULLETINS = 14;              // empty
inline constexpr int DBW_ADD_GROUP_MSG = 15;                     // serialized db.GroupMsg
inline constexpr int DBW_READ_GROUP_MSGS = 16;                   // group id, decimal
inline constexpr int DBW_READ_ALL_GROUP_MSGS = 17;               // empty
inline constexpr int DBW_DELETE_GROUP_MSG = 18;                  // the message guid
inline constexpr int DBW_DELETE_MYGROUP_MSGS = 19;               // group id, decimal
inline constexpr int DBW_RESERVED_20 = 20;                       // empty; no write follows
inline constexpr int DBW_UNUSED_20 = DBW_RESERVED_20;            // the caches' name for it
inline constexpr int DBW_DELETE_ALL_GROUP_MSGS = 21;             // empty
// Ours, the kinds of work that waits for the store (never entries of a queue): beside queue C, a
// serialized cache.Msg {type, data} that the writer posts on the bus's request queue once every
// entry queued on C before it is stored (QueuePostWhenStored); beside queue D, a chat group's
// last-time stamp (ICacheLastChatTime::SetLastTime) that the writer sets once every entry queued
// on D before it is stored (QueueLastTimeWhenStored): 8 bytes, the group id and the time, each 4
// bytes least significant first.
inline constexpr int DBW_POST_WHEN_STORED = 1040;
inline constexpr int DBW_LAST_TIME_WHEN_STORED = 1041;

// The four queues, as QueueSignal names them.
enum class WriteQueue { kFriendSaves, kGroupMemberSaves, kMessageWrites, kGroupMessageWrites };

// How a wait for the store ended (IDatatoDB::WaitUntilStored).
enum class StoreWait {
  kStored,    // the writer is done with every entry queued before the mark
  kGivenUp,   // the caller's giveUp said so
  kLockHeld,  // the writer waited the stall time for a lock that another connection holds: each
              // file has one writing connection here, so most likely another program's
  kStalled,   // the writer stored nothing for the stall time without waiting for a lock: its
              // writes were refused (a full disk, an I/O error), or no writer runs
};

// Entries of queue C (and of queue D) at which WaitForMessageWriteRoom
// (WaitForGroupMessageWriteRoom) waits for room: a few thousand messages (about 1 MB of queued
// rows), which a writer storing a pass in one transaction takes in well under a second.
inline constexpr size_t kMessageWriteBound = 4000;
// How long a wait for room waits for a writer that takes nothing (stopped, or stalled by a full
// disk) before it lets its caller go on.
inline constexpr uint32_t kMessageWriteStallMs = 1000;
// The bytes queue C (and queue D) may hold (its entries' data and a share for each entry's
// keeping) beyond which a wait for room waits whether the writer takes or not: a store that is
// stuck (its file locked by another process, a full disk) lets a few tens of thousands of
// messages through, not the whole of what the server has. Bytes, not entries: a message may hold
// up to the frame's size of text.
inline constexpr size_t kMessageWriteByteBound = size_t{8} << 20;
// The share of one entry's keeping counted beside its data.
inline constexpr size_t kMessageWriteEntryBytes = 64;
// How often a caller waiting for room at the byte bound asks whether to give up (platform clock);
// also how often WaitUntilStored asks.
inline constexpr uint32_t kMessageWriteGiveUpPollMs = 100;

// The kind field of a DBW_READ_CHAT_MSGS item: which unread chat messages are marked read.
inline constexpr int READMSG_CONTACT_ALL = 0;          // every one from the user id
inline constexpr int READMSG_CONTACT_CALLS_FILES = 1;  // the call and file messages of the user id
inline constexpr int READMSG_ALL_CALLS_FILES = 2;      // those of every user; user id unused
// The unread ones from the user id that the item lists (QueueReadListedChatMsgs).
inline constexpr int READMSG_CONTACT_LISTED = 3;

// One entry of the message and group message queues; copied in and copied out.
struct DBWriteItem {
  int32_t type = 0;  // a DBW_ value
  std::string data;  // as the type says; empty for the types that carry none
  // Ours, in memory only: how the entry is named should the end of a session give it up; the
  // removal of the record of a message of the user's that never left names that message
  // ("to 1002 at 2024-03-01 10:00:05"). Empty: counted only.
  std::string label;
  // Ours, in memory only: the account spool's record this entry stores (SpoolRecord::seq), which
  // leaves the spool once the entry is stored; 0 for an entry of this session.
  uint64_t spoolSeq = 0;
};

class IDatatoDB;

// An entry a writer took from queue C or D (IDatatoDB::TakeMessageWrite,
// TakeGroupMessageWrite). Its end, Done or the destructor, tells the queues that the writer is
// done with it: stored (ended after the commit that stored it), dropped or given up. The guid of
// a DBW_ADD_CHAT_MSG entry then stops counting as queued, and the store mark of its queue moves
// on. An empty token (nothing was taken) marks nothing. Move-only; the queues it came from
// outlive it. The thread that took it, alone.
class TakenWrite {
 public:
  TakenWrite() = default;
  TakenWrite(TakenWrite&& other) noexcept
      : queues_(std::exchange(other.queues_, nullptr)),
        queue_(other.queue_),
        seq_(other.seq_),
        item_(std::move(other.item_)) {}
  // Ends the entry this token carries first.
  TakenWrite& operator=(TakenWrite&& other) noexcept {
    if (this != &other) {
      Done();
      queues_ = std::exchange(other.queues_, nullptr);
      queue_ = other.queue_;
      seq_ = other.seq_;
      item_ = std::move(other.item_);
    }
    return *this;
  }
  TakenWrite(const TakenWrite&) = delete;
  TakenWrite& operator=(const TakenWrite&) = delete;
  ~TakenWrite() { Done(); }

  // True while it carries an entry not yet done.
  explicit operator bool() const { return queues_ != nullptr; }
  // The entry taken; still readable once done.
  const DBWriteItem& Item() const { return item_; }
  // kMessageWrites or kGroupMessageWrites.
  WriteQueue Queue() const { return queue_; }
  // The entry's place in its queue: 1 for the first entry ever queued there, the queue's store mark
  // once it was queued (MarkQueued); 0 for an entry the queue did not number.
  uint64_t Seq() const { return seq_; }
  // The writer is done with the entry, now; nothing when done already or empty.
  inline void Done();

 private:
  friend class IDatatoDB;
  TakenWrite(IDatatoDB* queues, WriteQueue queue, uint64_t seq, DBWriteItem item)
      : queues_(queues), queue_(queue), seq_(seq), item_(std::move(item)) {}

  IDatatoDB* queues_ = nullptr;  // null: empty or done
  WriteQueue queue_ = WriteQueue::kMessageWrites;
  uint64_t seq_ = 0;
  DBWriteItem item_;
};

class IDatatoDB {
 public:
  virtual ~IDatatoDB() = default;

  // Queue A, unless the id is already waiting there.
  virtual void QueueFriendSave(int userId) = 0;
  // Queue B, unless the same pair (both ids equal) is already waiting there.
  virtual void QueueGroupMemberSave(int groupId, int memberId) = 0;

  // Queue C or D: one item each, built from the arguments as the DBW_ table above says.
  virtual void QueueAddChatMsg(const std::string& message) = 0;    // DBW_ADD_CHAT_MSG
  virtual void QueueAddBulletin(const std::string& bulletin) = 0;  // DBW_ADD_BULLETIN
  virtual void QueueAddGroupMsg(const std::string& message) = 0;   // DBW_ADD_GROUP_MSG
  // DBW_READ_CHAT_MSGS: db.ReadMsgType {kind, userId widened without sign}, both fields present.
  virtual void QueueReadChatMsgs(int kind, int userId) = 0;
  virtual void QueueReadAllChatMsgs() = 0;                          // DBW_READ_ALL_CHAT_MSGS
  virtual void QueueReadBulletin(const std::string& msgGuid) = 0;   // DBW_READ_BULLETIN
  virtual void QueueReadAllBulletins() = 0;                         // DBW_READ_ALL_BULLETINS
  virtual void QueueDeleteChatMsg(const std::string& msgGuid) = 0;  // DBW_DELETE_CHAT_MSG
  virtual void QueueDeleteContactChatMsgs(uint32_t userId) = 0;     // DBW_DELETE_CONTACT_CHAT_MSGS
  virtual void QueueDeleteContactGroupChatMsgs(int groupId) = 0;    // ..._CONTACT_GROUP_CHAT_MSGS
  virtual void QueueDeleteDeletedContactsChatMsgs() = 0;  // DBW_DELETE_DELETED_CONTACTS_CHAT_MSGS
  virtual void QueueDeleteAllChatMsgs() = 0;              // DBW_DELETE_ALL_CHAT_MSGS
  virtual void QueueDeleteBulletin(const std::string& msgGuid) = 0;  // DBW_DELETE_BULLETIN
  virtual void QueueDeleteBulletinsType1() = 0;                      // DBW_DELETE_BULLETINS_TYPE1
  virtual void QueueDeleteBulletinsType2() = 0;                      // DBW_DELETE_BULLETINS_TYPE2
  virtual void QueueDeleteAllBulletins() = 0;                        // DBW_DELETE_ALL_BULLETINS
  virtual void QueueReadGroupMsgs(uint32_t groupId) = 0;             // DBW_READ_GROUP_MSGS
  virtual void QueueReadAllGroupMsgs() = 0;                          // DBW_READ_ALL_GROUP_MSGS
  virtual void QueueDeleteGroupMsg(const std::string& msgGuid) = 0;  // DBW_DELETE_GROUP_MSG
  virtual void QueueDeleteMyGroupMsgs(uint32_t groupId) = 0;         // DBW_DELETE_MYGROUP_MSGS
  virtual void QueueReserved20() = 0;                                // DBW_RESERVED_20
  virtual void QueueDeleteAllGroupMsgs() = 0;                        // DBW_DELETE_ALL_GROUP_MSGS
  // Ours: queue C or D by the item's type (types 0 to 14, 15 to 21), the item as it is (its label
  // too), or a work that waits for the store (DBW_POST_WHEN_STORED beside C,
  // DBW_LAST_TIME_WHEN_STORED beside D, waiting for what is queued now): what the end of a session
  // gave up, queued again in its order for the same account's next login, or an entry a caller
  // labels. Any other type is ignored.
  virtual void QueueItem(const DBWriteItem& item) = 0;

  // Pops: take the oldest entry of their queue into the out arguments and return true; return
  // false, the out arguments untouched, when the queue is empty or an out argument is null.
  // Queues C and D are taken only as tokens (TakeMessageWrite, TakeGroupMessageWrite), so that
  // every entry taken is marked done once; their pops give the entry's place too (TakenWrite::Seq).
  virtual bool PopFriendSave(int* userId) = 0;                       // queue A
  virtual bool PopGroupMemberSave(int* groupId, int* memberId) = 0;  // queue B

 protected:
  virtual bool PopMessageWrite(DBWriteItem* item, uint64_t* seq) = 0;       // queue C
  virtual bool PopGroupMessageWrite(DBWriteItem* item, uint64_t* seq) = 0;  // queue D

 public:
  // Empties the four queues (D, B, C, then A); the entries are discarded unwritten (the guids of
  // the DBW_ADD_CHAT_MSG entries of queue C stop counting as queued, IsChatMessageQueued), and so
  // are the works that wait for the store.
  virtual void ClearAll() = 0;

  // Queue C: DBW_READ_CHAT_MSGS of kind READMSG_CONTACT_LISTED, the messages from the user named
  // by guid and, for rows stored without one, by row id. A message stored after the item was
  // queued is not marked by it, as it would be by READMSG_CONTACT_ALL.
  virtual void QueueReadListedChatMsgs(int userId, const std::vector<std::string>& msgGuids,
                                       const std::vector<int64_t>& rowIds) = 0;

  // Beside queue C: a DBW_POST_WHEN_STORED work with {busType, data}, waiting for every entry
  // queued on C so far; the server's acknowledgement of a message goes out this way only once the
  // message is stored.
  virtual void QueuePostWhenStored(int busType, const std::string& data) = 0;
  // Beside queue D: a DBW_LAST_TIME_WHEN_STORED work with the chat group's id and time, waiting for
  // every entry queued on D so far; the stamp of a group message goes to user.db this way only
  // once the message is stored.
  virtual void QueueLastTimeWhenStored(int groupId, int time) = 0;
  // The works beside queue C (kMessageWrites) or D (kGroupMessageWrites) that wait for no entry
  // past `storedThrough` (a place, TakenWrite::Seq), taken out oldest first; none for the other
  // queues. Each queue's writer takes those its stores let go; the end of a session takes the rest.
  virtual std::vector<DBWriteItem> TakeWorkWhenStored(WriteQueue queue, uint64_t storedThrough) = 0;
  // The signal that every entry queued on `queue` notifies; the queue's writer thread waits on it.
  // Lives as long as the queues.
  virtual platform::WorkSignal& QueueSignal(WriteQueue queue) = 0;
  // Entries waiting in queue C (not those a writer has taken and not yet stored).
  virtual size_t MessageWritesWaiting() = 0;
  // The wait for room in queue C: the calling thread waits while the queue holds
  // kMessageWriteBound entries or more, and returns once an entry taken brings it below, or once
  // its writer has taken nothing for kMessageWriteStallMs (of the platform clock), so a caller
  // never waits long for a writer that does not run. While the queue holds kMessageWriteByteBound
  // bytes or more it returns only once a take brings it below, or when `giveUp` (may be empty;
  // asked every kMessageWriteGiveUpPollMs) says so: a caller that stops. Any thread but a
  // writer's.
  virtual void WaitForMessageWriteRoom(const std::function<bool()>& giveUp) = 0;
  // The bytes queue C holds, as the byte bound counts them.
  virtual size_t MessageWriteBytesWaiting() = 0;
  // The same wait for room in queue D, with the same bounds.
  virtual void WaitForGroupMessageWriteRoom(const std::function<bool()>& giveUp) = 0;
  // The bytes queue D holds, as the byte bound counts them.
  virtual size_t GroupMessageWriteBytesWaiting() = 0;

  // Whether a DBW_ADD_CHAT_MSG entry whose message has the guid waits in queue C or is taken by
  // its writer (neither stored nor given up yet); false for the empty guid. A guid counts from its
  // entry's queueing until its token ends (TakenWrite), or ClearAll; an entry queued twice counts
  // twice. Takes only queue C's lock.
  virtual bool IsChatMessageQueued(const std::string& msgGuid) = 0;

  // Takes the oldest entry of queue C (D) as a token; an empty token when the queue is empty.
  // Each queue has one taker, its writer (or, with the writers stopped, the end of a session).
  TakenWrite TakeMessageWrite() { return Take(WriteQueue::kMessageWrites); }
  TakenWrite TakeGroupMessageWrite() { return Take(WriteQueue::kGroupMessageWrites); }

 protected:
  // The writer is done with an entry taken from queue C: the end of its token, which comes after
  // the commit that stored it, so that one who asks IsChatMessageQueued and then the file never
  // misses the message. As for the guids, entries of other types than DBW_ADD_CHAT_MSG change
  // nothing.
  virtual void MessageWriteDone(const DBWriteItem& item) = 0;
  // The same for queue D.
  virtual void GroupMessageWriteDone(const DBWriteItem& item) = 0;

 public:
  // Ours: a mark of every entry queued so far on queue C (kMessageWrites) or D
  // (kGroupMessageWrites), for WaitUntilStored; 0 for the other queues. A reader takes it once
  // what it must see is queued (a message shown, a send handled).
  virtual uint64_t MarkQueued(WriteQueue queue) = 0;
  // How many entries of queue C or D its writer, or ClearAll, is done with (stored, dropped, given
  // up or discarded); 0 for the other queues. With no token out, the place of the last entry
  // taken: a writer that starts counts its stores from there.
  virtual uint64_t MarkDone(WriteQueue queue) = 0;
  // The calling thread waits until the writer of `queue` is done (its tokens have ended) with
  // every entry queued before `mark` was taken, or ClearAll discarded them: kStored then, at once
  // for a mark already reached and for queues A and B. A writer that works is waited for however
  // slowly it goes. The wait ends without the mark, on the platform clock and counted from the
  // call at the earliest, once the writer has been held up by a lock for `stallMs`
  // (WriterLockWaits; kLockHeld), or has had its writes refused for `stallMs` since the first
  // refusal after it last finished an entry, or no writer has run for `stallMs` (kStalled).
  // kGivenUp when `giveUp` (may be empty; asked every kMessageWriteGiveUpPollMs, as often as the
  // writer's watch is looked at) says so. Any thread but a writer's.
  virtual StoreWait WaitUntilStored(WriteQueue queue, uint64_t mark, uint32_t stallMs,
                                    const std::function<bool()>& giveUp) = 0;
  // Ours, for the writer of queue C or D (nothing for queues A and B), on its thread: it runs from
  // now on, or no longer (`runs`); either forgets a lock wait and refusals noted before.
  virtual void NoteWriterRuns(WriteQueue queue, bool runs) = 0;
  // Ours, the same writer's: a write was refused and stays first, to be tried again; the run of
  // refusals lasts until the writer finishes an entry.
  virtual void NoteWriteRefused(WriteQueue queue) = 0;
  // Ours: the lock-wait watch that the writer of queue C or D installs on its thread while it works
  // (platform::ScopedLockWaitWatch), so that WaitUntilStored tells a writer held up by a lock from
  // one that is merely slow; null for queues A and B. Lives as long as the queues.
  virtual platform::LockWaitWatch* WriterLockWaits(WriteQueue queue) = 0;

 private:
  friend class TakenWrite;

  TakenWrite Take(WriteQueue queue) {
    DBWriteItem item;
    uint64_t seq = 0;
    const bool taken = queue == WriteQueue::kMessageWrites ? PopMessageWrite(&item, &seq)
                                                           : PopGroupMessageWrite(&item, &seq);
    return taken ? TakenWrite(this, queue, seq, std::move(item)) : TakenWrite();
  }
};

void TakenWrite::Done() {
  IDatatoDB* const queues = std::exchange(queues_, nullptr);
  if (queues == nullptr) return;
  if (queue_ == WriteQueue::kMessageWrites) {
    queues->MessageWriteDone(item_);
  } else {
    queues->GroupMessageWriteDone(item_);
  }
}

}  // namespace velotrix
