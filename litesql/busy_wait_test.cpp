// Waits for another connection's lock, on the manual clock: a statement waits up to its time-out
// from the first refusal, goes on once the lock goes, never waits past its own connection's
// lock-wait deadline (another connection's deadline leaves it alone), and notes the wait on its
// thread's lock-wait watch, which a statement that is merely slow leaves unset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "litesql/except.h"
#include "litesql/testing/outside_connection.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"
#include "platform/clock.h"
#include "platform/lock_wait_watch.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_write_fault.h"
#include "platform/testing/wait_until.h"
#include "platform/work_signal.h"

namespace litesql {
namespace {

using TestDatabase::TestDB;
using velotrix::platform::kNoDeadline;
using velotrix::platform::LockWaitWatch;
using velotrix::platform::MonotonicMicros;

constexpr uint64_t kMs = 1000;
constexpr uint64_t kBusyTimeoutMs = 5000;

// A file of ours with two connections, which another program may hold write-locked, and inserts
// that run on threads of the test, each with the lock-wait watch it is given.
class BusyWait : public ::testing::Test {
 protected:
  BusyWait() : db_("sqlite3", testing::ConnectionText(file_)) {
    db_.create();
    db_.verbose = false;
  }

  void Lock() { ASSERT_EQ(lock_.Acquire(file_, 0), ""); }
  // Inserts a row through `db` on another thread: "" once stored, else the error.
  std::future<std::string> InsertLater(TestDB& db, LockWaitWatch* watch = nullptr) {
    return std::async(std::launch::async, [&db, watch] {
      const velotrix::platform::ScopedLockWaitWatch watching(watch);
      try {
        db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"g"});
        return std::string();
      } catch (const Except& error) {
        return std::string(error.what());
      }
    });
  }
  std::future<std::string> InsertLater(LockWaitWatch* watch = nullptr) {
    return InsertLater(db_, watch);
  }
  // Waits until `threads` inserts sleep on the clock, then moves the clock on.
  void AdvanceWhenAsleep(uint64_t ms, int threads = 1) {
    ASSERT_TRUE(clock_.AwaitBlocked(threads));
    clock_.AdvanceMs(ms);
  }
  std::string Rows() { return db_.query("SELECT count(*) FROM Msg_").at(0).at(0); }
  static bool IsDone(std::future<std::string>& result) {
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  static std::string Outcome(std::future<std::string>& result) {
    if (result.wait_for(velotrix::testing::kWaitLimit) != std::future_status::ready) {
      return "still waiting";
    }
    return result.get();
  }

  velotrix::testing::ScopedManualClock clock_;  // first: outlives the statements' threads
  testing::TempDir dir_;
  testing::ScopedPassphrase passphrase_{dir_, "57204836"};
  const std::string file_ = dir_.File("busy.db");
  TestDB db_;
  testing::StoreLock lock_;
};

TEST_F(BusyWait, StatementWaitsItsTimeOutFromTheFirstRefusal) {
  Lock();
  std::future<std::string> insert = InsertLater();
  AdvanceWhenAsleep(kBusyTimeoutMs - 1);
  AdvanceWhenAsleep(0);  // asleep again: the time-out is not reached
  EXPECT_FALSE(IsDone(insert));
  AdvanceWhenAsleep(1);
  EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  EXPECT_EQ(Rows(), "0");
}

TEST_F(BusyWait, StatementGoesOnOnceTheLockGoes) {
  Lock();
  std::future<std::string> insert = InsertLater();
  AdvanceWhenAsleep(3000);
  ASSERT_TRUE(clock_.AwaitBlocked(1));
  ASSERT_TRUE(lock_.Release());
  clock_.AdvanceMs(100);  // the next try finds the file free
  EXPECT_EQ(Outcome(insert), "");
  EXPECT_EQ(Rows(), "1");
}

// The connection's deadline cuts the wait where it falls: set before the statement, while it
// waits, or passed already (then the statement fails without sleeping).
TEST_F(BusyWait, NoWaitGoesPastTheConnectionsDeadline) {
  Lock();
  {
    SCOPED_TRACE("set before");
    db_.setLockWaitDeadline(MonotonicMicros() + 300 * kMs);
    std::future<std::string> insert = InsertLater();
    AdvanceWhenAsleep(299);
    AdvanceWhenAsleep(0);
    EXPECT_FALSE(IsDone(insert));
    AdvanceWhenAsleep(1);
    EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  }
  {
    SCOPED_TRACE("set during the wait");
    db_.setLockWaitDeadline(kNoDeadline);
    std::future<std::string> insert = InsertLater();
    AdvanceWhenAsleep(1000);
    ASSERT_TRUE(clock_.AwaitBlocked(1));
    // Earlier than the step the wait sleeps to: the new deadline ends the sleep.
    db_.setLockWaitDeadline(MonotonicMicros());
    EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  }
  {
    SCOPED_TRACE("passed already");
    std::future<std::string> insert = InsertLater();
    EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  }
  EXPECT_EQ(Rows(), "0");
}

// A deadline is its connection's alone: a second connection to the same file waits its whole
// time-out after the first one's deadline cut that one's wait.
TEST_F(BusyWait, AnotherConnectionsDeadlineLeavesTheWaitAlone) {
  TestDB other("sqlite3", testing::ConnectionText(file_));
  other.verbose = false;
  Lock();
  db_.setLockWaitDeadline(MonotonicMicros() + 300 * kMs);
  std::future<std::string> cut = InsertLater(db_);
  std::future<std::string> waiting = InsertLater(other);
  AdvanceWhenAsleep(300, 2);
  EXPECT_THAT(Outcome(cut), ::testing::HasSubstr("database is locked"));
  EXPECT_EQ(other.lockWaitDeadline(), kNoDeadline);
  AdvanceWhenAsleep(kBusyTimeoutMs - 301);
  EXPECT_FALSE(IsDone(waiting));
  AdvanceWhenAsleep(1);
  EXPECT_THAT(Outcome(waiting), ::testing::HasSubstr("database is locked"));
}

// A statement given up from another thread stops waiting for the lock at once, asleep or not:
// the clock need not move.
TEST_F(BusyWait, InterruptedStatementStopsWaitingAtOnce) {
  Lock();
  std::future<std::string> insert = InsertLater();
  AdvanceWhenAsleep(10);
  db_.interrupt();
  EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  db_.clearInterrupt();
  EXPECT_EQ(Rows(), "0");
}

// The watch of a thread held up by the lock shows the first refusal, through the statement that
// then fails for it, until a statement of the thread gets past the lock.
TEST_F(BusyWait, WatchShowsTheWaitForTheLockUntilAStatementGetsPast) {
  LockWaitWatch watch;
  Lock();
  const uint64_t refusedAt = MonotonicMicros();
  std::future<std::string> insert = InsertLater(&watch);
  AdvanceWhenAsleep(1000);
  EXPECT_EQ(watch.HeldSinceMicros(), refusedAt);
  AdvanceWhenAsleep(kBusyTimeoutMs - 1000);
  EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  EXPECT_EQ(watch.HeldSinceMicros(), refusedAt) << "a failure for the lock is still held up";

  ASSERT_TRUE(lock_.Release());
  insert = InsertLater(&watch);
  EXPECT_EQ(Outcome(insert), "");
  EXPECT_EQ(watch.HeldSinceMicros(), 0u);
  EXPECT_EQ(Rows(), "1");
}

// A statement that is slow, its file's writes taking seconds, is no wait for a lock: its watch
// stays unset however long it takes.
TEST_F(BusyWait, SlowStatementLeavesTheWatchUnset) {
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false;
  bool letGo = false;
  const velotrix::testing::ScopedWriteFault slowWrites([&](const std::string& path, size_t) {
    if (path != file_) return 0;
    std::unique_lock<std::mutex> guard(mutex);
    writing = true;
    changed.notify_all();
    changed.wait(guard, [&] { return letGo; });
    return 0;
  });
  LockWaitWatch watch;
  std::future<std::string> insert = InsertLater(&watch);
  // Whatever fails, the write goes on before the insert's end is waited for.
  const struct AtExit {
    std::function<void()> run;
    ~AtExit() { run(); }
  } letWriteGo{[&] {
    {
      std::lock_guard<std::mutex> guard(mutex);
      letGo = true;
    }
    changed.notify_all();
  }};
  {
    std::unique_lock<std::mutex> guard(mutex);
    ASSERT_TRUE(changed.wait_for(guard, velotrix::testing::kWaitLimit, [&] { return writing; }));
  }
  clock_.AdvanceMs(10 * kBusyTimeoutMs);
  EXPECT_FALSE(IsDone(insert));
  EXPECT_EQ(watch.HeldSinceMicros(), 0u);
  letWriteGo.run();
  EXPECT_EQ(Outcome(insert), "");
  EXPECT_EQ(watch.HeldSinceMicros(), 0u);
  EXPECT_EQ(Rows(), "1");
}

}  // namespace
}  // namespace litesql
