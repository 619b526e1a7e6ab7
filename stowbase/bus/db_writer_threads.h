// The four database writer threads and the group that starts and stops them for the cache root.
// Each thread drains one write queue and hands every entry back to the cache that performs it;
// with its queue empty and no idle work left it waits on the queue's WorkSignal for the next entry
// (or for the next attempt at a refused write), never on a fixed period. The message threads' idle
// work is a step at a time on their file (the word table's fill): run only when the queue is
// empty, again after a pause of kIdleStepPauseMs while the step says more remains and nothing was
// queued meanwhile, and never once a stop was asked for. When a message thread goes idle after
// writing, the memory the burst freed goes back to the system (at most once per kTrimSpacingMs).
// The write queues and the cache root are looked up afresh on every pass. A thread told to stop
// first writes everything waiting in its queue, so no write of a logged-out account is left
// behind for the next one. A stop ends by the deadline it is given (a release's, which the
// release hands to the files' connections too) whatever holds the files: from the deadline on,
// nothing more is stored, and a write refused while stopping leaves everything behind it unstored
// too, so the entries of a file stay in their order. What a stop leaves unstored is collected
// (UnstoredWrites, in queue order), and the four threads' collections go to the owner as one: the
// cache root puts them in the account's spool for its next login.
//
// The message threads (queues C and D) take up to kMaxBatch entries per pass and store them in
// one transaction of their file (the batch link), in queue order: runs of added messages through
// WriteBatch, every other entry through Write, with the same results as one by one. Only the two
// chat deletes that ask the contact cache for their people run alone, between transactions: no
// lock may be awaited while a transaction holds the file. A batch that fails is rolled back whole
// and its entries are written again one by one, so those before a bad one are stored and the bad
// one stays first. A write the database refuses (a full disk, an I/O error) stays at the head of
// its queue, the entries behind it waiting, and is tried again every kRetrySpacingMs until it is
// stored; the user interface hears of it once per run of failures. The works that wait beside the
// queue for the store (IDatatoDB::TakeWorkWhenStored) run once every entry queued before them is
// stored (after the commit of its batch): a DBW_POST_WHEN_STORED work posts its element; a
// DBW_LAST_TIME_WHEN_STORED work notes its group's time, and the times noted go to user.db
// (ICacheLastChatTime::SetLastTime) at most once per kLastTimeSpacingMs, at once when stopping.
// Once a stop has left an entry unstored, the works behind it stay unstored with it, in their
// order among the entries (the posts are dropped). Entries that came from the spool
// (DBWriteItem::spoolSeq) leave it once stored (DBWriterLinks::forgetSpooled); the saves of
// queues A and B wait behind the spool's saves of their file (DBWriterLinks::storeSpooledSaves).
//
// The message threads tell their queue's store mark that they run (IDatatoDB::NoteWriterRuns) and
// when a write was refused (NoteWriteRefused), and install its lock-wait watch
// (IDatatoDB::WriterLockWaits) on their thread while they work, so that a read waiting for the
// store tells a writer held up by another program's lock from one that is slow.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/unstored_facts.h"
#include "bus/unstored_writes.h"
#include "platform/thread_annotations.h"
#include "platform/work_signal.h"
#include "public/crit_sec.h"
#include "public/thread.h"
#include "stowbase/datato_db.h"

namespace velotrix {

class IBulletinMsg;
class ICacheData;
class ICacheMyGroupMsg;
class IChatRecord;
class IMessagePump;

// Where the writer threads find their services on each pass. Any lookup may be empty or return
// null: the pass then finds nothing to write, drops the entry it popped, or reports nothing.
struct DBWriterLinks {
  std::function<IDatatoDB*()> writeQueues;
  std::function<ICacheData*()> cacheRoot;
  // The bus: a failed write is reported on its result queue, the element of a DBW_POST_WHEN_STORED
  // work is posted on its request queue.
  std::function<IMessagePump*()> resultQueue;
  // One short step of idle work on MsgDB.db (queue C's thread) and on groupmsg.db (queue D's):
  // true when more remains. Empty: none.
  std::function<bool()> msgDBIdleStep;
  std::function<bool()> groupMsgDBIdleStep;
  // Runs the writes of one pass of queue C's thread (on MsgDB.db) and queue D's (on groupmsg.db)
  // in one transaction: true when the body returned true and the commit succeeded, false when
  // everything was rolled back. Empty: every write in its own transaction.
  using BatchRunner = std::function<bool(const std::function<bool()>& body)>;
  BatchRunner msgDBBatch;
  BatchRunner groupMsgDBBatch;
  // Stores the spool's saves of the file of queue A (user.db) or B (group.db), oldest first, each
  // leaving the spool once stored: true when none remains, so the queue's own saves may go.
  // Empty: the spool holds none.
  std::function<bool(WriteQueue queue)> storeSpooledSaves;
  // The spool records of entries now stored leave the spool; false when it could not write that
  // (they are offered again with the next ones, and at the stop). Empty: nothing to forget.
  std::function<bool(const std::vector<uint64_t>& seqs)> forgetSpooled;
};

// The run loop shared by the four threads. Stop returns once the queue has been found empty after
// the stop was asked for: the entry in progress and every entry queued before the call are
// written first, unless the stop's deadline passes: from then on, and from a write refused while
// stopping (it is not tried again, so a stop never waits for space to return), every entry taken
// and every entry queued until the queue is found empty is left unstored, in order, without an
// attempt.
class DBWriterThread : public CThread {
 public:
  // Sets the stop flag and ends the thread's wait, without waiting for the thread to end. From
  // `lockWaitDeadlineMicros` on (platform clock; kNoDeadline: never) nothing more is stored; the
  // owner hands the same deadline to the files' connections, so that no lock wait outlasts it.
  // The owner's thread, never the writer's own.
  void RequestStop(uint64_t lockWaitDeadlineMicros = platform::kNoDeadline);
  // RequestStop, then waits for the thread to end (CThread::Stop alone would leave a waiting
  // thread waiting). The owner's thread, never the writer's own.
  void Stop(uint64_t lockWaitDeadlineMicros = platform::kNoDeadline);
  // What the thread left unstored since the last take. The owner's thread, once the thread has
  // ended.
  UnstoredWrites TakeUnstored() { return std::exchange(unstored_, UnstoredWrites()); }

  // Time between two attempts at a write that failed.
  static constexpr uint32_t kRetrySpacingMs = 1000;
  // Most entries a message thread takes from its queue in one pass.
  static constexpr size_t kMaxBatch = 500;
  // Sleep after an idle step that leaves more work. The connection's lock is not fair: without
  // the pause the thread would take it again for its next step before the threads that waited
  // for this one (the user interface's reads) could.
  static constexpr uint32_t kIdleStepPauseMs = 2;
  // Least time between two returns of free memory to the system.
  static constexpr uint32_t kTrimSpacingMs = 1000;
  // Longest wait of a message thread's pass that has taken read marks alone for another entry to
  // share its transaction.
  static constexpr uint32_t kReadMarkLingerMs = 20;
  // Least time between two writes of the last-time stamps of queue D's thread: a burst of group
  // messages costs user.db one write a second, not one a message.
  static constexpr uint32_t kLastTimeSpacingMs = 1000;

 protected:
  // kLinger: the entries taken wait until LingerDeadline() or the next entry queued.
  enum class Pass { kIdle, kWrote, kFailed, kLinger };

  DBWriterThread(DBWriterLinks links, WriteQueue queue, bool trimsWhenIdle)
      : links_(std::move(links)), queue_(queue), trimsWhenIdle_(trimsWhenIdle) {}

  // Pops entries of the thread's queue from `queues` (null: none to pop) and hands them on.
  // kIdle when there was nothing to write; kFailed when a write was refused and stays first.
  virtual Pass WriteNext(IDatatoDB* queues, bool stopping) = 0;
  // One step of the thread's idle work, after a pass found its queue empty; true when more
  // remains, so the thread looks at its queue again without sleeping.
  virtual bool IdleStep() { return false; }
  // When the entries a kLinger pass left waiting are written without more company.
  virtual uint64_t LingerDeadline() const { return platform::kNoDeadline; }
  // The thread starts a run (`queues` may be null), and ends one that a stop ended.
  virtual void RunStarts(IDatatoDB* /*queues*/) {}
  virtual void RunStopped(IDatatoDB* /*queues*/) {}
  ICacheData* CacheRoot() const { return links_.cacheRoot(); }
  const DBWriterLinks& Links() const { return links_; }
  WriteQueue Queue() const { return queue_; }
  // A write was refused: the first of a run is reported as UICODE_WRITE_FAILED with `fileName`;
  // the next attempt waits kRetrySpacingMs.
  void NoteFailure(const char* fileName);
  // NoteFailure, then whether the refused save is left unstored: when stopping, with every save
  // that follows; otherwise it stays, to be tried again.
  bool LeavesUnstoredAfterFailure(const char* fileName, bool stopping);
  // A write was stored: the run of failures, if any, is over.
  void NoteStored() { failing_ = false; }
  // Whether the deadline of the stop under way has passed.
  bool StopDeadlinePassed() const;
  // The spool's saves of the thread's file (queue A or B) are stored first: true when none
  // remains. When they cannot be now, false, after NoteFailure with `fileName`; when stopping
  // (or past the deadline), false and nothing more is stored.
  bool SpooledSavesStored(bool stopping, const char* fileName);
  // When stopping and the stop's deadline has passed, nothing more is stored from here on.
  void MaybeLeaveTheRest(bool stopping) {
    if (stopping && StopDeadlinePassed()) leavingAll_ = true;
  }
  // What the thread left unstored.
  UnstoredWrites& Unstored() { return unstored_; }

  // Touched by the thread alone; cleared when the thread starts. An entry was left unstored
  // during this stop: the works that wait for it to be stored stay unstored with it.
  bool leftAny_ = false;
  // During this stop a write was refused or the deadline passed: every entry taken so far or from
  // here on is left unstored without an attempt.
  bool leavingAll_ = false;

 private:
  void Run() final;
  // Waits for an entry on the thread's queue, a stop, or the clock reaching `deadlineMicros`.
  void WaitForWork(IDatatoDB* queues, uint64_t deadlineMicros);
  // The loop of Run, between the notes that the thread runs.
  void RunPasses();

  const DBWriterLinks links_;
  const WriteQueue queue_;
  const bool trimsWhenIdle_;
  // Waited on when the thread has no queues; Stop notifies it.
  platform::WorkSignal ownSignal_;
  // The stop's deadline: set by RequestStop before the stop flag, read by the thread once it has
  // seen the flag.
  std::atomic<uint64_t> stopDeadlineMicros_{platform::kNoDeadline};
  // The signal the thread waits on (or is about to), for Stop to notify; null when not waiting.
  std::atomic<platform::WorkSignal*> waitingOn_{nullptr};
  // Touched by the thread alone.
  bool failing_ = false;
  uint64_t retryAtMicros_ = 0;
  bool trimDue_ = false;         // wrote since the last return of free memory
  uint64_t lastTrimMicros_ = 0;  // 0: none yet
  // Read by the owner only once the thread has ended (TakeUnstored).
  UnstoredWrites unstored_;
};

// Queue A: the spool's contact saves first (storeSpooledSaves), then PopFriendSave and
// ICacheFriend::SaveFriendToDB; a refused save stays and is tried again before the next pop,
// reported with "user.db".
class UserInfoThread final : public DBWriterThread {
 public:
  explicit UserInfoThread(DBWriterLinks links)
      : DBWriterThread(std::move(links), WriteQueue::kFriendSaves, false) {}
  ~UserInfoThread() override { Stop(); }

 private:
  Pass WriteNext(IDatatoDB* queues, bool stopping) override;

  std::optional<int> taken_;  // the save popped and not yet stored; touched by the thread alone
};

// Queue B: the spool's member saves first (storeSpooledSaves), then PopGroupMemberSave and
// ICacheMyGroup::SaveGroupMemberToDB; a refused save stays and is tried again before the next
// pop, reported with "group.db".
class GroupUserInfoThread final : public DBWriterThread {
 public:
  explicit GroupUserInfoThread(DBWriterLinks links)
      : DBWriterThread(std::move(links), WriteQueue::kGroupMemberSaves, false) {}
  ~GroupUserInfoThread() override { Stop(); }

 private:
  Pass WriteNext(IDatatoDB* queues, bool stopping) override;

  std::optional<std::pair<int, int>> taken_;  // group and member; touched by the thread alone
};

// The pass of queues C and D. Entries taken (TakenWrite) but not yet stored wait here in queue
// order: they are the head of the queue, written before anything taken later. Each pass tops them
// up to kMaxBatch, then writes them in order: the longest head of entries that may share a
// transaction (Joinable) in one transaction of the batch link when there are two or more, each
// other entry alone. Inside a transaction, and one by one without one, a run of two or more
// entries of a type that Batchable names goes to WriteBatch, any other entry to Write. A failed
// transaction is written again one by one; the first entry refused stops the pass and stays first.
// While stopping, a refused entry is left unstored with everything behind it, and once the stop's
// deadline has passed nothing more is written. Every entry that leaves the taken ones, stored
// (after its commit), dropped or left unstored, ends its token there; those stored that came from
// the spool leave it after their commit. After each commit, and on every pass, the works beside
// the queue whose entries are all stored run (RunStoredWork); a stop that left an entry unstored
// leaves the works behind it unstored instead.
//
// A pass that has taken read marks alone (nobody waits for them) writes them once another entry
// comes or kReadMarkLingerMs after the first pass that took them, at once when stopping: the store
// that follows each shown message (a message the server kept, whose request for the next waits for
// its commit) then shares their transaction in place of waiting behind a commit of their own.
class MessageWriterThread : public DBWriterThread {
 protected:
  MessageWriterThread(DBWriterLinks links, WriteQueue queue)
      : DBWriterThread(std::move(links), queue, true) {}

  // The oldest entry of the thread's queue; an empty token when there is none.
  virtual TakenWrite Take(IDatatoDB& queues) = 0;
  virtual bool Batchable(int type) const = 0;
  // Whether a write of the type may run inside a transaction of the batch link.
  virtual bool Joinable(int type) const = 0;
  // Looks up the sub-caches the entries taken need, before any transaction begins: a getter may
  // make its cache, which reads the file, and must not wait for the file's lock while holding
  // the root's. Write and WriteBatch use what it found until the next call.
  virtual void LookUpCaches(const std::deque<TakenWrite>& taken) = 0;
  virtual const DBWriterLinks::BatchRunner& BatchLink() const = 0;
  // True when the entry is stored or dropped (a type of no cache, no cache to hand it to).
  virtual bool Write(const DBWriteItem& item) = 0;
  // Entries of one batchable type; true when all are stored, false when none is.
  virtual bool WriteBatch(const std::vector<DBWriteItem>& items) = 0;
  // The file a refused write is reported with.
  virtual const char* FileName() const = 0;

 private:
  Pass WriteNext(IDatatoDB* queues, bool stopping) final;
  // The end of the read marks' wait, else when the noted stamps are due.
  uint64_t LingerDeadline() const final;
  // Whether the entries taken, read marks alone, wait for company still.
  bool Lingers();
  // The first `count` entries taken inside one transaction of the batch link; true when stored.
  bool WriteInTransaction(size_t count);
  // The first `count` entries taken (fewer when one is refused and the session goes on) without a
  // transaction of ours, removing those done; false when a refused one stays first.
  bool WriteOneByOne(size_t count, bool stopping);
  // Writes entries [from, from + count) of taken_ in order, runs of adds as batches; false at the
  // first refused write.
  bool WriteRange(size_t from, size_t count);
  void RunStarts(IDatatoDB* queues) final;
  void RunStopped(IDatatoDB* queues) final;
  // The works whose entries are all stored (through storedThrough_): posts the elements of
  // DBW_POST_WHEN_STORED works on the bus's request queue and notes the times of
  // DBW_LAST_TIME_WHEN_STORED works, written once due. Once this stop left an entry unstored,
  // nothing runs here: the works stay unstored behind it.
  void RunStoredWork();
  // The works waiting for entries before `seq` (every work when `seq` is 0) join what this stop
  // leaves unstored.
  void LeaveWorkBefore(uint64_t seq);
  // The spool records of the entries stored since the last call leave the spool.
  void ForgetStoredSpooled();
  // When the noted stamps may be written (0: at once); kNoDeadline when none is noted.
  uint64_t LastTimesDueMicros() const;
  // Sets every noted stamp (ICacheLastChatTime::SetLastTime) and forgets it.
  void WriteLastTimes();
  // The first entry taken leaves, its token ends: stored or dropped, or left unstored (with the
  // works that wait for it or for an entry left before it).
  void ReleaseFirst();
  void LeaveFirst();
  // When stopping: leaves every entry taken unstored, and from here on every entry taken later;
  // true then.
  bool MaybeLeaveAll(bool stopping);
  // The length of the run of taken_ that starts at `from` within `limit`: entries of the first
  // one's type.
  size_t RunAt(size_t from, size_t limit) const;
  // The entries [from, from + count) of taken_, copied for WriteBatch.
  std::vector<DBWriteItem> ItemsAt(size_t from, size_t count) const;

  // Touched by the thread alone.
  std::deque<TakenWrite> taken_;  // in queue order
  // The queues' place through which every entry is done, and stored since the run began (the run
  // begins at the place of the last entry taken before it).
  uint64_t storedThrough_ = 0;
  IDatatoDB* workQueues_ = nullptr;  // the queues of the last pass: where the works wait
  uint64_t lingerUntilMicros_ = 0;   // 0: not lingering
  // Stamps noted and not yet written: group id -> time.
  std::map<int32_t, int32_t> lastTimes_;
  // Spool records of entries stored (or works run) that have not left the spool yet.
  std::vector<uint64_t> storedSpooled_;
  // Platform-clock time of the last write of the stamps; none before the first.
  std::optional<uint64_t> lastTimesWrittenMicros_;
};

// Queue C: TakeMessageWrite, then IBulletinMsg::WriteToDB for types 1, 4, 5 and 11 to 14,
// IChatRecord::WriteToDB for types 0, 2, 3 and 6 to 10; any other type is dropped. Runs of added
// messages (type 0) and added bulletins (type 1) are stored through WriteBatchToDB. Types 8 and 9
// (they ask the contact cache for their people) run outside the batch's transaction. Idle work:
// msgDBIdleStep.
class UserMsgDBThread final : public MessageWriterThread {
 public:
  explicit UserMsgDBThread(DBWriterLinks links)
      : MessageWriterThread(std::move(links), WriteQueue::kMessageWrites) {}
  ~UserMsgDBThread() override { Stop(); }

 private:
  TakenWrite Take(IDatatoDB& queues) override { return queues.TakeMessageWrite(); }
  bool Batchable(int type) const override;
  bool Joinable(int type) const override;
  const DBWriterLinks::BatchRunner& BatchLink() const override { return Links().msgDBBatch; }
  bool Write(const DBWriteItem& item) override;
  bool WriteBatch(const std::vector<DBWriteItem>& items) override;
  const char* FileName() const override { return "MsgDB.db"; }
  bool IdleStep() override { return Links().msgDBIdleStep && Links().msgDBIdleStep(); }
  void LookUpCaches(const std::deque<TakenWrite>& taken) override;

  // Of the last LookUpCaches; null: none (the entries are dropped). Touched by the thread alone.
  IChatRecord* chats_ = nullptr;
  IBulletinMsg* bulletins_ = nullptr;
};

// Queue D: TakeGroupMessageWrite, then ICacheMyGroupMsg::WriteToDB for types 15 to 21; a
// DBW_LAST_TIME_WHEN_STORED work sets its stamp through the root's ICacheLastChatTime; any other
// type is dropped. Runs of added messages (type 15) are stored through WriteBatchToDB. Idle work:
// groupMsgDBIdleStep.
class GroupMsgDBThread final : public MessageWriterThread {
 public:
  explicit GroupMsgDBThread(DBWriterLinks links)
      : MessageWriterThread(std::move(links), WriteQueue::kGroupMessageWrites) {}
  ~GroupMsgDBThread() override { Stop(); }

 private:
  TakenWrite Take(IDatatoDB& queues) override { return queues.TakeGroupMessageWrite(); }
  bool Batchable(int type) const override;
  bool Joinable(int) const override { return true; }
  const DBWriterLinks::BatchRunner& BatchLink() const override { return Links().groupMsgDBBatch; }
  bool Write(const DBWriteItem& item) override;
  bool WriteBatch(const std::vector<DBWriteItem>& items) override;
  const char* FileName() const override { return "groupmsg.db"; }
  bool IdleStep() override { return Links().groupMsgDBIdleStep && Links().groupMsgDBIdleStep(); }
  void LookUpCaches(const std::deque<TakenWrite>& taken) override;

  ICacheMyGroupMsg* groupMsgs_ = nullptr;  // as UserMsgDBThread's
};

// The four threads of a cache root, built idle. Start and Stop may be called from any thread but
// not from a writer thread (nor from a cache call that a writer thread makes).
class DBWriterThreads {
 public:
  explicit DBWriterThreads(const DBWriterLinks& links);
  // Stops the threads when they run (Stop) and tells what they left unstored on the result queue
  // as given up (no account's spool takes it here).
  ~DBWriterThreads();
  DBWriterThreads(const DBWriterThreads&) = delete;
  DBWriterThreads& operator=(const DBWriterThreads&) = delete;

  // ICacheData::StartDBThreads: starts UserInfoThread, GroupUserInfoThread, UserMsgDBThread and
  // GroupMsgDBThread in that order (one already running is not started again) and records them
  // as started, also when a start failed. Non-zero when the last of them runs.
  int Start();
  // Whether Start has run since the last Stop.
  bool IsStarted();
  // Asks the four to stop with `lockWaitDeadlineMicros` (DBWriterThread::RequestStop), then waits
  // for each in start order (each drains its queue), so one deadline covers them all, and clears
  // the record. Returns what they left unstored. Nothing when they were not started.
  UnstoredWrites Stop(uint64_t lockWaitDeadlineMicros = platform::kNoDeadline);
  // The end of a session: Stop; entries queued after a thread found its queue empty are written
  // by a further run of the threads while the deadline allows, and what is still queued then is
  // left unstored too, behind the rest of its queue, since the session's files close next.
  // Returns everything left unstored; the threads are stopped. Without started threads, only
  // what is queued.
  UnstoredWrites StopAtSessionEnd(uint64_t lockWaitDeadlineMicros);

 private:
  UnstoredWrites StopLocked(uint64_t lockWaitDeadlineMicros) VELOTRIX_REQUIRES(lock_);

  const DBWriterLinks links_;
  CCritSec lock_;  // serialises Start and Stop; no writer thread takes it
  bool threadsStarted_ VELOTRIX_GUARDED_BY(lock_) = false;
  UserInfoThread userInfo_;
  GroupUserInfoThread groupUserInfo_;
  UserMsgDBThread userMsg_;
  GroupMsgDBThread groupMsg_;
};

}  // namespace velotrix
