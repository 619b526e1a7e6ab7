// The four database writer threads and the group that starts and stops them for the cache root.
// Each thread drains one write queue and hands every entry back to the cache that performs it;
// it sleeps 10 ms (of the current clock) only when its queue was empty. The write queues and the
// cache root are looked up afresh on every pass. A thread told to stop first writes everything
// waiting in its queue, so no write of a logged-out account is left behind for the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "public/thread.h"

namespace velotrix {

class ICacheData;
class IDatatoDB;

// Where the writer threads find their services on each pass. Either lookup may return null: the
// pass then finds nothing to write, or drops the entry it popped.
struct DBWriterLinks {
  std::function<IDatatoDB*()> writeQueues;
  std::function<ICacheData*()> cacheRoot;

  // GetDatatoDBInstance and GetCacheDataInstance.
  static DBWriterLinks Exported();
};

// The run loop shared by the four threads. Stop (CThread::Stop) returns once the queue has been
// found empty after the stop was asked for: the entry in progress and every entry queued before
// the call are written first.
class DBWriterThread : public CThread {
 public:
  // Sleep of a pass that found the queue empty.
  static constexpr uint32_t kIdleSleepMs = 10;

 protected:
  explicit DBWriterThread(DBWriterLinks links) : links_(std::move(links)) {}

  // Pops one entry of the thread's queue from `queues` and hands it on; false when the queue was
  // empty.
  virtual bool WriteNext(IDatatoDB& queues) = 0;
  ICacheData* CacheRoot() const { return links_.cacheRoot(); }

 private:
  void Run() final;

  const DBWriterLinks links_;
};

// Queue A: PopFriendSave, then ICacheFriend::SaveFriendToDB.
class UserInfoThread final : public DBWriterThread {
 public:
  explicit UserInfoThread(DBWriterLinks links) : DBWriterThread(std::move(links)) {}
  ~UserInfoThread() override { Stop(); }

 private:
  bool WriteNext(IDatatoDB& queues) override;
};

// Queue B: PopGroupMemberSave, then ICacheMyGroup::SaveGroupMemberToDB.
class GroupUserInfoThread final : public DBWriterThread {
 public:
  explicit GroupUserInfoThread(DBWriterLinks links) : DBWriterThread(std::move(links)) {}
  ~GroupUserInfoThread() override { Stop(); }

 private:
  bool WriteNext(IDatatoDB& queues) override;
};

// Queue C: PopMessageWrite, then IBulletinMsg::WriteToDB for types 1, 4, 5 and 11 to 14,
// IChatRecord::WriteToDB for types 0, 2, 3 and 6 to 10; any other type is dropped.
class UserMsgDBThread final : public DBWriterThread {
 public:
  explicit UserMsgDBThread(DBWriterLinks links) : DBWriterThread(std::move(links)) {}
  ~UserMsgDBThread() override { Stop(); }

 private:
  bool WriteNext(IDatatoDB& queues) override;
};

// Queue D: PopGroupMessageWrite, then ICacheMyGroupMsg::WriteToDB for types 15 to 21; any other
// type is dropped.
class GroupMsgDBThread final : public DBWriterThread {
 public:
  explicit GroupMsgDBThread(DBWriterLinks links) : DBWriterThread(std::move(links)) {}
  ~GroupMsgDBThread() override { Stop(); }

 private:
  bool WriteNext(IDatatoDB& queues) override;
};

// The four threads of a cache root, built idle. Start and Stop may be called from any thread but
// not from a writer thread (nor from a cache call that a writer thread makes).
class DBWriterThreads {
 public:
  explicit DBWriterThreads(const DBWriterLinks& links = DBWriterLinks::Exported());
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
