// Waits for another connection's lock, on the manual clock: a statement waits up to its time-out
// from the first refusal, goes on once the lock goes, and never waits past the process's lock-wait
// limit, which the earliest live scope sets.
#include "litesql/lock_wait_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "litesql/except.h"
#include "litesql/testing/outside_connection.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"
#include "platform/clock.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"
#include "platform/work_signal.h"

namespace litesql {
namespace {

using TestDatabase::TestDB;
using velotrix::platform::kNoDeadline;
using velotrix::platform::MonotonicMicros;

constexpr uint64_t kMs = 1000;

TEST(LockWaitLimit, EarliestLiveScopeHoldsAndEachEndTakesOnlyItsOwn) {
  velotrix::testing::ScopedManualClock clock;
  const uint64_t now = MonotonicMicros();
  EXPECT_EQ(LockWaitLimitMicros(), kNoDeadline);
  EXPECT_FALSE(LockWaitLimitPassed());
  auto late = std::make_optional<ScopedLockWaitLimit>(now + 300 * kMs);
  EXPECT_EQ(LockWaitLimitMicros(), now + 300 * kMs);
  {
    ScopedLockWaitLimit early(now + 100 * kMs);
    ScopedLockWaitLimit same(now + 100 * kMs);
    EXPECT_EQ(LockWaitLimitMicros(), now + 100 * kMs);
    // Scopes of other threads overlap without nesting: the earlier one may end first.
    late.reset();
    EXPECT_EQ(LockWaitLimitMicros(), now + 100 * kMs);
    clock.AdvanceMs(99);
    EXPECT_FALSE(LockWaitLimitPassed());
    clock.AdvanceMs(1);
    EXPECT_TRUE(LockWaitLimitPassed());
  }
  EXPECT_EQ(LockWaitLimitMicros(), kNoDeadline);
  EXPECT_FALSE(LockWaitLimitPassed());
}

// A file another program holds write-locked, and a connection of ours that writes to it on a
// thread of the test.
class BusyWait : public ::testing::Test {
 protected:
  BusyWait() : db_("sqlite3", testing::ConnectionText(file_)) {
    db_.create();
    db_.verbose = false;
    EXPECT_EQ(lock_.Acquire(file_, 0), "");
  }
  ~BusyWait() override { lock_.Release(); }

  // Inserts a row on another thread: "" once stored, else the error.
  std::future<std::string> InsertLater() {
    return std::async(std::launch::async, [this] {
      try {
        db_.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"g"});
        return std::string();
      } catch (const Except& error) {
        return std::string(error.what());
      }
    });
  }
  // Waits until the insert sleeps on the clock, then moves the clock on.
  void AdvanceWhenAsleep(uint64_t ms) {
    ASSERT_TRUE(clock_.AwaitBlocked(1));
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

  velotrix::testing::ScopedManualClock clock_;  // first: outlives the statement's thread
  testing::TempDir dir_;
  testing::ScopedPassphrase passphrase_{dir_, "57204836"};
  const std::string file_ = dir_.File("busy.db");
  TestDB db_;
  testing::StoreLock lock_;
};

TEST_F(BusyWait, StatementWaitsItsTimeOutFromTheFirstRefusal) {
  std::future<std::string> insert = InsertLater();
  AdvanceWhenAsleep(4999);
  AdvanceWhenAsleep(0);  // asleep again: the time-out is not reached
  EXPECT_FALSE(IsDone(insert));
  AdvanceWhenAsleep(1);
  EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  EXPECT_EQ(Rows(), "0");
}

TEST_F(BusyWait, StatementGoesOnOnceTheLockGoes) {
  std::future<std::string> insert = InsertLater();
  AdvanceWhenAsleep(3000);
  ASSERT_TRUE(clock_.AwaitBlocked(1));
  ASSERT_TRUE(lock_.Release());
  clock_.AdvanceMs(100);  // the next try finds the file free
  EXPECT_EQ(Outcome(insert), "");
  EXPECT_EQ(Rows(), "1");
}

// The limit cuts the wait where it falls: set before the statement, while it waits, or passed
// already (then the statement fails without sleeping).
TEST_F(BusyWait, NoWaitGoesPastTheLimit) {
  {
    SCOPED_TRACE("set before");
    const ScopedLockWaitLimit limit(MonotonicMicros() + 300 * kMs);
    std::future<std::string> insert = InsertLater();
    AdvanceWhenAsleep(299);
    AdvanceWhenAsleep(0);
    EXPECT_FALSE(IsDone(insert));
    AdvanceWhenAsleep(1);
    EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  }
  {
    SCOPED_TRACE("set during the wait");
    std::future<std::string> insert = InsertLater();
    AdvanceWhenAsleep(1000);
    const ScopedLockWaitLimit limit(MonotonicMicros() + 50 * kMs);
    AdvanceWhenAsleep(50);
    EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  }
  {
    SCOPED_TRACE("passed already");
    const ScopedLockWaitLimit limit(MonotonicMicros());
    std::future<std::string> insert = InsertLater();
    EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  }
  EXPECT_EQ(Rows(), "0");
}

// A statement given up from another thread stops waiting for the lock at once, asleep or not:
// the clock need not move.
TEST_F(BusyWait, InterruptedStatementStopsWaitingAtOnce) {
  std::future<std::string> insert = InsertLater();
  AdvanceWhenAsleep(10);
  db_.interrupt();
  EXPECT_THAT(Outcome(insert), ::testing::HasSubstr("database is locked"));
  db_.clearInterrupt();
  EXPECT_EQ(Rows(), "0");
}

}  // namespace
}  // namespace litesql
