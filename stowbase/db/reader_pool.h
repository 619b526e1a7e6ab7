// ReaderPool: the reading connections an access object keeps beside its published database, each
// lent to one read at a time (ReadLease), so a long read (a search, a history, a count for pages)
// never holds the connection a short one (the take of new messages, the copy check) needs: long
// reads hold at most all but one of them. The reads lent a connection can be interrupted from
// another thread (InterruptLent). Safe from any thread; its lock is taken alone (but for the
// interrupt marks and lock-wait deadlines of the connections, set under it), and no connection is
// opened or closed under it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/work_signal.h"

namespace velotrix::db {

// Short reads find a few rows through an index; long reads may read a whole table.
enum class ReadKind { kShort, kLong };

template <class DB>
class ReaderPool;

// One read's connection: a reading connection of the pool, given back when the lease ends, or the
// published database itself where the pool has none to give. Empty when no file is open. Used by
// one thread, which must not wait for another lease, or for what a close holds, while it has one.
template <class DB>
class ReadLease {
 public:
  ReadLease() = default;
  // The published database itself, lent by nobody.
  explicit ReadLease(std::shared_ptr<DB> database) : db_(std::move(database)) {}
  ReadLease(ReadLease&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)),
        db_(std::move(other.db_)),
        kind_(other.kind_),
        generation_(other.generation_),
        interrupts_(other.interrupts_) {}
  ReadLease& operator=(ReadLease&&) = delete;
  ~ReadLease() {
    if (pool_ != nullptr) pool_->Return(std::move(db_), kind_, generation_);
  }

  explicit operator bool() const { return db_ != nullptr; }
  DB& operator*() const { return *db_; }
  DB* operator->() const { return db_.get(); }

 private:
  friend class ReaderPool<DB>;
  ReaderPool<DB>* pool_ = nullptr;  // the lender; null when nothing is given back
  std::shared_ptr<DB> db_;
  ReadKind kind_ = ReadKind::kShort;
  uint64_t generation_ = 0;  // the pool's generation when it was lent
  uint64_t interrupts_ = 0;  // the pool's interrupt count when it was lent
};

// DB: a litesql::Database, or what offers its interrupt(), clearInterrupt() and
// setLockWaitDeadline().
template <class DB>
class ReaderPool {
 public:
  // At most `limit` reading connections at once (0: none, every read gets the published database);
  // long reads hold at most limit - 1 of them, or the one when the limit is 1.
  explicit ReaderPool(int limit) : limit_(limit < 0 ? 0 : limit) {}
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;
  // Every lease has ended (the owner's close waited for them).
  ~ReaderPool() = default;

  // Reads from now on are of `database` (null: of none). The connections beside the one before
  // are closed: the idle ones now, the lent ones when their lease ends. Wakes waiting borrowers.
  void Publish(const std::shared_ptr<DB>& database) {
    std::vector<std::shared_ptr<DB>> closing;
    {
      platform::MutexLock guard(&lock_);
      published_ = database.get();
      ++generation_;
      closing.swap(idle_);
      opened_ = 0;
      longLent_ = 0;
      openFailed_ = false;
    }
    changed_.notify_all();
    closing.clear();  // outside the lock: a close may wait for the file
  }

  // Publish(nullptr), then waits (on the platform clock, without a deadline) until every lent
  // connection has come back and is closed. The caller must hold nothing that a read with a lease
  // may wait for.
  void CloseAll() {
    Publish(nullptr);
    platform::MutexLock guard(&lock_);
    Wait(guard, [this]() VELOTRIX_REQUIRES(lock_) { return lentAll_ == 0; });
  }

  // Interrupts the read of every lease that holds a reading connection now, or is opening one, of
  // the published database or one before it (ReadLease::db_'s interrupt()): its running statement
  // and each later one fail ("interrupted") until the lease ends, and the connection reads
  // normally when lent again. A lease of the published database itself (no reading connection to
  // be had) is not interrupted: that connection is the writer's. Leases that begin after the call
  // are not affected. Returns at once, never waiting for a read; safe from any thread, also while
  // the pool is being closed.
  void InterruptLent() {
    platform::MutexLock guard(&lock_);
    ++interrupts_;
    // Under the lock: a lent connection is closed only after its lease took it out of lent_.
    for (DB* reader : lent_) reader->interrupt();
  }

  // Gives every reading connection, idle, lent or opening now or opened later, the lock-wait
  // deadline `deadlineMicros` (litesql::Database::setLockWaitDeadline). Returns at once; safe
  // from any thread.
  void SetLockWaitDeadline(uint64_t deadlineMicros) {
    platform::MutexLock guard(&lock_);
    lockWaitDeadline_ = deadlineMicros;
    for (const std::shared_ptr<DB>& reader : idle_) reader->setLockWaitDeadline(deadlineMicros);
    for (DB* reader : lent_) reader->setLockWaitDeadline(deadlineMicros);
  }

  // A connection for one read of `database`, which the caller holds. An idle reading connection,
  // else a new one from `open()` (std::shared_ptr<DB>, null when it cannot; called outside the
  // lock) while fewer than the limit are open; waits while all are lent, or while long reads hold
  // their share and `kind` is long. After an open failed, until the next Publish, a read that
  // finds none idle gets `database` itself. Empty when `database` is not (or no longer) the
  // published one: the file was closed or opened again meanwhile.
  template <class Open>
  ReadLease<DB> Borrow(const std::shared_ptr<DB>& database, ReadKind kind, Open&& open) {
    if (limit_ == 0) return ReadLease<DB>(database);
    platform::MutexLock guard(&lock_);
    const bool isLong = kind == ReadKind::kLong;
    Wait(guard, [&]() VELOTRIX_REQUIRES(lock_) {
      if (published_ != database.get()) return true;
      if (isLong && longLent_ >= LongLimit()) return false;
      return !idle_.empty() || opened_ < limit_ || openFailed_;
    });
    if (published_ != database.get()) return ReadLease<DB>();
    if (!idle_.empty()) {
      std::shared_ptr<DB> reader = std::move(idle_.back());
      idle_.pop_back();
      return Lend(std::move(reader), kind);
    }
    if (openFailed_) return ReadLease<DB>(database);
    // Counted as lent while it opens, so a close waits for it too.
    ++opened_;
    ReadLease<DB> lease = Lend(nullptr, kind);
    guard.Unlock();
    // Opening takes a moment (the file's key, the schema read): the others read meanwhile.
    std::shared_ptr<DB> reader = open();
    guard.Lock();
    if (reader != nullptr && lease.generation_ == generation_) {
      // An interrupt while it opened is meant for this read too.
      if (lease.interrupts_ != interrupts_) reader->interrupt();
      if (lockWaitDeadline_ != platform::kNoDeadline)
        reader->setLockWaitDeadline(lockWaitDeadline_);
      lent_.push_back(reader.get());
      lease.db_ = std::move(reader);
      return lease;
    }
    lease.pool_ = nullptr;  // given back here, not by the lease
    if (lease.generation_ == generation_) {
      --opened_;
      --lentAll_;
      if (isLong) --longLent_;
      openFailed_ = true;
      changed_.notify_all();
      return ReadLease<DB>(database);
    }
    guard.Unlock();
    // Opened beside a file that was closed or opened again meanwhile.
    Return(std::move(reader), kind, lease.generation_);
    return ReadLease<DB>();
  }

 private:
  friend class ReadLease<DB>;

  int LongLimit() const { return limit_ > 1 ? limit_ - 1 : limit_; }

  ReadLease<DB> Lend(std::shared_ptr<DB> reader, ReadKind kind) VELOTRIX_REQUIRES(lock_) {
    ++lentAll_;
    if (kind == ReadKind::kLong) ++longLent_;
    if (reader != nullptr) lent_.push_back(reader.get());
    ReadLease<DB> lease;
    lease.pool_ = this;
    lease.db_ = std::move(reader);
    lease.kind_ = kind;
    lease.generation_ = generation_;
    lease.interrupts_ = interrupts_;
    return lease;
  }

  // Takes a returning connection out of lent_; a connection that goes back to the idle ones reads
  // normally from now on.
  void Unlend(DB* reader) VELOTRIX_REQUIRES(lock_) {
    if (reader == nullptr) return;
    const auto found = std::find(lent_.begin(), lent_.end(), reader);
    if (found != lent_.end()) {
      *found = lent_.back();
      lent_.pop_back();
    }
    reader->clearInterrupt();
  }

  // A lease's end: its connection goes back to the idle ones, or is closed when it belongs to a
  // database published before.
  void Return(std::shared_ptr<DB> reader, ReadKind kind, uint64_t generation) {
    {
      platform::MutexLock guard(&lock_);
      Unlend(reader.get());
      if (generation == generation_) {
        --lentAll_;
        if (kind == ReadKind::kLong) --longLent_;
        // Null: its open threw; the place is free again.
        if (reader != nullptr) {
          idle_.push_back(std::move(reader));
        } else {
          --opened_;
        }
        changed_.notify_all();
        return;
      }
    }
    // Closed before it counts as back: CloseAll returns only once no connection is open.
    reader.reset();
    {
      platform::MutexLock guard(&lock_);
      --lentAll_;
    }
    changed_.notify_all();
  }

  template <class Ready>
  void Wait(platform::MutexLock& guard, Ready ready) VELOTRIX_REQUIRES(lock_) {
    // Tests see the waiting thread among the clock's blocked ones.
    while (!ready()) {
      (void)platform::CurrentClock().WaitUntil(
          guard.Native(), changed_, platform::kNoDeadline,
          [&]() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS { return ready(); });
    }
  }

  const int limit_;
  platform::Mutex lock_;             // taken alone
  std::condition_variable changed_;  // a connection given back, a publish
  // The database the reads are of; compared, never used (its holder keeps it).
  const DB* published_ VELOTRIX_GUARDED_BY(lock_) = nullptr;
  uint64_t generation_ VELOTRIX_GUARDED_BY(lock_) = 0;  // one more at each Publish
  // Of the published database: idle connections; connections open (idle, lent or opening); lent to
  // long reads; an open failed.
  std::vector<std::shared_ptr<DB>> idle_ VELOTRIX_GUARDED_BY(lock_);
  int opened_ VELOTRIX_GUARDED_BY(lock_) = 0;
  int longLent_ VELOTRIX_GUARDED_BY(lock_) = 0;
  bool openFailed_ VELOTRIX_GUARDED_BY(lock_) = false;
  // Lent or opening, of every generation: the connections not yet back (or closed).
  int lentAll_ VELOTRIX_GUARDED_BY(lock_) = 0;
  // The reading connections lent now, of every generation; each stays open while listed.
  std::vector<DB*> lent_ VELOTRIX_GUARDED_BY(lock_);
  uint64_t interrupts_ VELOTRIX_GUARDED_BY(lock_) = 0;  // one more at each InterruptLent
  // Of every reading connection (SetLockWaitDeadline).
  uint64_t lockWaitDeadline_ VELOTRIX_GUARDED_BY(lock_) = platform::kNoDeadline;
};

}  // namespace velotrix::db
