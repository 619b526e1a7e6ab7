// DataPump: the write queues behind IDatatoDB. Four FIFO queues, each under its own CCritSec;
// every operation takes exactly one of them, for one append (after a uniqueness walk on queues A
// and B), one pop or one emptying, and an append then notifies the queue's WorkSignal. Any thread
// may queue; each queue has one consumer thread. Queue C's lock also guards the guids of the
// messages queued there; the locks of queues C and D guard the places handed out and the works
// that wait beside them for the store. The waits for room in queues C and D have a leaf lock each,
// as have the store marks of the two queues.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bus/store_mark.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "platform/work_signal.h"
#include "public/crit_sec.h"
#include "stowbase/datato_db.h"

namespace velotrix {

class DataPump : public IDatatoDB {
 public:
  DataPump() = default;
  // Discards every entry still queued.
  ~DataPump() override = default;
  DataPump(const DataPump&) = delete;
  DataPump& operator=(const DataPump&) = delete;

  void QueueFriendSave(int userId) override;
  void QueueGroupMemberSave(int groupId, int memberId) override;
  void QueueAddChatMsg(const std::string& message) override;
  void QueueAddBulletin(const std::string& bulletin) override;
  void QueueAddGroupMsg(const std::string& message) override;
  void QueueReadChatMsgs(int kind, int userId) override;
  void QueueReadListedChatMsgs(int userId, const std::vector<std::string>& msgGuids,
                               const std::vector<int64_t>& rowIds) override;
  void QueueReadAllChatMsgs() override;
  void QueueReadBulletin(const std::string& msgGuid) override;
  void QueueReadAllBulletins() override;
  void QueueDeleteChatMsg(const std::string& msgGuid) override;
  void QueueDeleteContactChatMsgs(uint32_t userId) override;
  void QueueDeleteContactGroupChatMsgs(int groupId) override;
  void QueueDeleteDeletedContactsChatMsgs() override;
  void QueueDeleteAllChatMsgs() override;
  void QueueDeleteBulletin(const std::string& msgGuid) override;
  void QueueDeleteBulletinsType1() override;
  void QueueDeleteBulletinsType2() override;
  void QueueDeleteAllBulletins() override;
  void QueueReadGroupMsgs(uint32_t groupId) override;
  void QueueReadAllGroupMsgs() override;
  void QueueDeleteGroupMsg(const std::string& msgGuid) override;
  void QueueDeleteMyGroupMsgs(uint32_t groupId) override;
  void QueueReserved20() override;
  void QueueDeleteAllGroupMsgs() override;
  void QueueItem(const DBWriteItem& item) override;

  bool PopFriendSave(int* userId) override;
  bool PopGroupMemberSave(int* groupId, int* memberId) override;
  void ClearAll() override;

  void QueuePostWhenStored(int busType, const std::string& data) override;
  void QueueLastTimeWhenStored(int groupId, int time) override;
  std::vector<DBWriteItem> TakeWorkWhenStored(WriteQueue queue, uint64_t storedThrough) override;
  platform::WorkSignal& QueueSignal(WriteQueue queue) override;
  size_t MessageWritesWaiting() override;
  void WaitForMessageWriteRoom(const std::function<bool()>& giveUp) override;
  size_t MessageWriteBytesWaiting() override;
  void WaitForGroupMessageWriteRoom(const std::function<bool()>& giveUp) override;
  size_t GroupMessageWriteBytesWaiting() override;
  // Entries waiting in queue D (not those its writer has taken).
  size_t GroupMessageWritesWaiting();
  bool IsChatMessageQueued(const std::string& msgGuid) override;
  uint64_t MarkQueued(WriteQueue queue) override;
  uint64_t MarkDone(WriteQueue queue) override;
  StoreWait WaitUntilStored(WriteQueue queue, uint64_t mark, uint32_t stallMs,
                            const std::function<bool()>& giveUp) override;
  void NoteWriterRuns(WriteQueue queue, bool runs) override;
  void NoteWriteRefused(WriteQueue queue) override;
  platform::LockWaitWatch* WriterLockWaits(WriteQueue queue) override;

  // The guids that count as queued, each as often as it counts (IsChatMessageQueued).
  size_t ChatGuidsQueued();

 protected:
  // Reached through the tokens (IDatatoDB::TakeMessageWrite, TakeGroupMessageWrite) alone.
  bool PopMessageWrite(DBWriteItem* item, uint64_t* seq) override;
  bool PopGroupMessageWrite(DBWriteItem* item, uint64_t* seq) override;

 private:
  void MessageWriteDone(const DBWriteItem& item) override;
  void GroupMessageWriteDone(const DBWriteItem& item) override;

  // The wait for room in queue C or D: the takes of its writer, and the threads waiting for one.
  struct WriteRoom {
    // Platform-clock time of the last take (0: none yet), and takes so far.
    std::atomic<uint64_t> lastTakeMicros{0};
    std::atomic<uint64_t> takes{0};
    std::atomic<int> waiters{0};  // threads inside the wait
    platform::Mutex lock;         // orders a waiter's last look before a take's notify
    std::condition_variable taken;
  };
  // An entry was taken: wakes the threads waiting for room.
  static void NoteTake(WriteRoom& room);
  // The queue was emptied: every thread waiting has room.
  static void NoteEmptied(WriteRoom& room);
  // The wait for room of a queue whose entries and bytes waiting the two functions count.
  static void WaitForRoom(WriteRoom& room, const std::function<size_t()>& entries,
                          const std::function<size_t()>& bytes,
                          const std::function<bool()>& giveUp);

  void QueueMessageWrite(int type, std::string data);
  void QueueMessageWrite(DBWriteItem item);
  // Counts `guid` once more (+1) or once less (-1) as queued; nothing for the empty guid.
  void CountChatGuid(const std::string& guid, int delta) VELOTRIX_REQUIRES(messageWritesLock_);
  void QueueGroupMessageWrite(int type, std::string data);
  void QueueGroupMessageWrite(DBWriteItem item);
  // A work beside queue C (DBW_POST_WHEN_STORED) or D (DBW_LAST_TIME_WHEN_STORED), waiting for
  // every entry queued there so far.
  void QueueMessageWork(DBWriteItem work);
  void QueueGroupMessageWork(DBWriteItem work);
  // The mark of queue C or D; null for the others.
  StoreMark* MarkOf(WriteQueue queue);

  CCritSec friendSavesLock_;
  std::deque<int> friendSaves_ VELOTRIX_GUARDED_BY(friendSavesLock_);  // queue A: user ids
  CCritSec memberSavesLock_;
  // Queue B: (group id, member id).
  std::deque<std::pair<int, int>> memberSaves_ VELOTRIX_GUARDED_BY(memberSavesLock_);
  CCritSec messageWritesLock_;
  std::deque<DBWriteItem> messageWrites_ VELOTRIX_GUARDED_BY(messageWritesLock_);  // queue C
  size_t messageWriteBytes_ VELOTRIX_GUARDED_BY(messageWritesLock_) = 0;
  // The places handed out by the pops of queue C (and those ClearAll discarded).
  uint64_t messageWritesTaken_ VELOTRIX_GUARDED_BY(messageWritesLock_) = 0;
  // The works beside queue C, oldest first, each with the place of the last entry queued before
  // it (the store mark then).
  std::deque<std::pair<uint64_t, DBWriteItem>> messageWork_ VELOTRIX_GUARDED_BY(messageWritesLock_);
  // The guids of the DBW_ADD_CHAT_MSG entries of queue C and of those its writer has taken, with
  // how many entries carry each (never 0). Under queue C's lock, so that an entry joins with its
  // queueing and a dropped one leaves with its dropping.
  std::unordered_map<std::string, uint32_t> queuedChatGuids_
      VELOTRIX_GUARDED_BY(messageWritesLock_);
  CCritSec groupMessageWritesLock_;
  // Queue D.
  std::deque<DBWriteItem> groupMessageWrites_ VELOTRIX_GUARDED_BY(groupMessageWritesLock_);
  size_t groupMessageWriteBytes_ VELOTRIX_GUARDED_BY(groupMessageWritesLock_) = 0;
  uint64_t groupMessageWritesTaken_ VELOTRIX_GUARDED_BY(groupMessageWritesLock_) = 0;
  std::deque<std::pair<uint64_t, DBWriteItem>> groupMessageWork_
      VELOTRIX_GUARDED_BY(groupMessageWritesLock_);

  std::array<platform::WorkSignal, 4> signals_;  // by WriteQueue
  StoreMark messageMark_;                        // queue C's
  StoreMark groupMessageMark_;                   // queue D's
  WriteRoom messageRoom_;                        // queue C's
  WriteRoom groupMessageRoom_;                   // queue D's
};

}  // namespace velotrix
