// The four database writer threads and the group that starts and stops them for the cache root.
// Each thread drains one write queue and hands every entry back to the cache that performs it;
// it sleeps 10 ms (of the current clock) only when its queue was empty and it has no idle work
// left. The message threads' idle work is a step at a time on their file (the word table's fill):
// run only when the queue is empty, again after a pause of kIdleStepPauseMs while the step says
// more remains and nothing was queued meanwhile, and never once a stop was asked for. The write
// queues and the cache root are looked up afresh on every pass. A thread told to stop first writes
// everything waiting in its queue, so no write of a logged-out account is left behind for the next
// one. The message threads (queues C and D) take up to kMaxBatch entries per pass and store each
// run of added messages in one transaction. A write the database refuses (a full disk, an I/O
// error) stays at the head of its queue, the entries behind it waiting, and is tried again every
// kRetrySpacingMs until it is stored; the user interface hears of it once per run of failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "public/thread.h"
#include "stowbase/datato_db.h"

namespace velotrix {

class ICacheData;
class IMessagePump;

// Where the writer threads find their services on each pass. Any lookup may be empty or return
// null: the pass then finds nothing to write, drops the entry it popped, or reports nothing.
struct DBWriterLinks {
  std::function<IDatatoDB*()> writeQueues;
  std::function<ICacheData*()> cacheRoot;
  std::function<IMessagePump*()> resultQueue;  // where a failed write is reported
  // One short step of idle work on MsgDB.db (queue C's thread) and on groupmsg.db (queue D's):
  // true when more remains. Empty: none.
  std::function<bool()> msgDBIdleStep;
  std::function<bool()> groupMsgDBIdleStep;
};

// The run loop shared by the four threads. Stop (CThread::Stop) returns once the queue has been
// found empty after the stop was asked for: the entry in progress and every entry queued before
// the call are written first. While stopping, a write that fails is tried once and then given up,
// so a stop never waits for space to return.
class DBWriterThread : public CThread {
 public:
  // Sleep of a pass that found the queue empty.
  static constexpr uint32_t kIdleSleepMs = 10;
  // Time between two attempts at a write that failed.
  static constexpr uint32_t kRetrySpacingMs = 1000;
  // Most entries a message thread takes from its queue in one pass.
  static constexpr size_t kMaxBatch = 500;
  // Sleep after an idle step that leaves more work. The connection's lock is not fair: without
  // the pause the thread would take it again for its next step before the threads that waited
  // for this one (the user interface's reads) could.
  static constexpr uint32_t kIdleStepPauseMs = 2;

 protected:
  enum class Pass { kIdle, kWrote, kFailed };

  explicit DBWriterThread(DBWriterLinks links) : links_(std::move(links)) {}

  // Pops entries of the thread's queue from `queues` (null: none to pop) and hands them on.
  // kIdle when there was nothing to write; kFailed when a write was refused and kept.
  virtual Pass WriteNext(IDatatoDB* queues, bool stopping) = 0;
  // One step of the thread's idle work, after a pass found its queue empty; true when more
  // remains, so the thread looks at its queue again without sleeping.
  virtual bool IdleStep() { return false; }
  ICacheData* CacheRoot() const { return links_.cacheRoot(); }
  const DBWriterLinks& Links() const { return links_; }
  // A write was refused: the first of a run is reported as UICODE_WRITE_FAILED with `fileName`;
  // the next attempt waits kRetrySpacingMs.
  void NoteFailure(const char* fileName);
  // A write was stored: the run of failures, if any, is over.
  void NoteStored() { failing_ = false; }

 private:
  void Run() final;

  const DBWriterLinks links_;
  // Touched by the thread alone.
  bool failing_ = false;
  uint64_t retryAtMicros_ = 0;
};

// Queue A: PopFriendSave, then ICacheFriend::SaveFriendToDB; a refused save is kept and tried
// again before the next pop, reported with "user.db".
class UserInfoThread final : public DBWriterThread {
 public:
  explicit UserInfoThread(DBWriterLinks links) : DBWriterThread(std::move(links)) {}
  ~UserInfoThread() override { Stop(); }

 private:
  Pass WriteNext(IDatatoDB* queues, bool stopping) override;

  std::optional<int> held_;  // the save popped and not yet stored; touched by the thread alone
};

// Queue B: PopGroupMemberSave, then ICacheMyGroup::SaveGroupMemberToDB; a refused save is kept
// and tried again before the next pop, reported with "group.db".
class GroupUserInfoThread final : public DBWriterThread {
 public:
  explicit GroupUserInfoThread(DBWriterLinks links) : DBWriterThread(std::move(links)) {}
  ~GroupUserInfoThread() override { Stop(); }

 private:
  Pass WriteNext(IDatatoDB* queues, bool stopping) override;

  std::optional<std::pair<int, int>> held_;  // group and member; touched by the thread alone
};

// The pass of queues C and D. Entries popped but not yet stored are held here in queue order:
// they are the head of the queue, written before anything popped later. Each pass tops them up
// to kMaxBatch, then writes them in order: a run of two or more entries of a type that Batchable
// names goes to WriteBatch in one transaction, any other entry (and the entries of a batch that
// failed) to Write one by one. The first entry refused stops the pass and stays first.
class MessageWriterThread : public DBWriterThread {
 protected:
  explicit MessageWriterThread(DBWriterLinks links) : DBWriterThread(std::move(links)) {}

  virtual bool Pop(IDatatoDB& queues, DBWriteItem* item) = 0;
  virtual bool Batchable(int type) const = 0;
  // True when the entry is stored or dropped (a type of no cache, no cache to hand it to).
  virtual bool Write(const DBWriteItem& item) = 0;
  // Entries of one batchable type; true when all are stored, false when none is.
  virtual bool WriteBatch(const std::vector<DBWriteItem>& items) = 0;
  // The file a refused write is reported with.
  virtual const char* FileName() const = 0;

 private:
  Pass WriteNext(IDatatoDB* queues, bool stopping) final;

  std::deque<DBWriteItem> held_;  // touched by the thread alone
};

// Queue C: PopMessageWrite, then IBulletinMsg::WriteToDB for types 1, 4, 5 and 11 to 14,
// IChatRecord::WriteToDB for types 0, 2, 3 and 6 to 10; any other type is dropped. Runs of added
// messages (type 0) and added bulletins (type 1) are stored through WriteBatchToDB. Idle work:
// msgDBIdleStep.
class UserMsgDBThread final : public MessageWriterThread {
 public:
  explicit UserMsgDBThread(DBWriterLinks links) : MessageWriterThread(std::move(links)) {}
  ~UserMsgDBThread() override { Stop(); }

 private:
  bool Pop(IDatatoDB& queues, DBWriteItem* item) override;
  bool Batchable(int type) const override;
  bool Write(const DBWriteItem& item) override;
  bool WriteBatch(const std::vector<DBWriteItem>& items) override;
  const char* FileName() const override { return "MsgDB.db"; }
  bool IdleStep() override { return Links().msgDBIdleStep && Links().msgDBIdleStep(); }
};

// Queue D: PopGroupMessageWrite, then ICacheMyGroupMsg::WriteToDB for types 15 to 21; any other
// type is dropped. Runs of added messages (type 15) are stored through WriteBatchToDB. Idle work:
// groupMsgDBIdleStep.
class GroupMsgDBThread final : public MessageWriterThread {
 public:
  explicit GroupMsgDBThread(DBWriterLinks links) : MessageWriterThread(std::move(links)) {}
  ~GroupMsgDBThread() override { Stop(); }

 private:
  bool Pop(IDatatoDB& queues, DBWriteItem* item) override;
  bool Batchable(int type) const override;
  bool Write(const DBWriteItem& item) override;
  bool WriteBatch(const std::vector<DBWriteItem>& items) override;
  const char* FileName() const override { return "groupmsg.db"; }
  bool IdleStep() override { return Links().groupMsgDBIdleStep && Links().groupMsgDBIdleStep(); }
};

// The four threads of a cache root, built idle. Start and Stop may be called from any thread but
// not from a writer thread (nor from a cache call that a writer thread makes).
class DBWriterThreads {
 public:
  explicit DBWriterThreads(const DBWriterLinks& links);
  // Stops the threads when they run (Stop).
  ~DBWriterThreads();
  DBWriterThreads(const DBWriterThreads&) = delete;
  DBWriterThreads& operator=(const DBWriterThreads&) = delete;

  // ICacheData::StartDBThreads: starts UserInfoThread, GroupUserInfoThread, UserMsgDBThread and
  // GroupMsgDBThread in that order (one already running is not started again) and records them
  // as started, also when a start failed. Non-zero when the last of them runs.
  int Start();
  // Whether Start has run since the last Stop.
  bool IsStarted();
  // Stops the four in start order, each after draining its queue, and clears the record. Does
  // nothing when they were not started.
  void Stop();

 private:
  CCritSec lock_;  // serialises Start and Stop; no writer thread takes it
  bool threadsStarted_ VELOTRIX_GUARDED_BY(lock_) = false;
  UserInfoThread userInfo_;
  GroupUserInfoThread groupUserInfo_;
  UserMsgDBThread userMsg_;
  GroupMsgDBThread groupMsg_;
};

}  // namespace velotrix
