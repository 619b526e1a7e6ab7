// The reading connections beside a database: long reads never hold the one a short read needs, a
// close waits for every lent connection, connections of a database published before are not lent
// again, and a failed open falls back to the database itself. Fake connections; the waits are
// seen through the manual clock, never timed.
#include "db/reader_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"

namespace velotrix::db {
namespace {

// A connection that counts the open ones.
struct FakeDb {
  explicit FakeDb(std::atomic<int>* live) : live(live) { ++*live; }
  ~FakeDb() { --*live; }
  std::atomic<int>* const live;
};

class ReaderPoolTest : public ::testing::Test {
 protected:
  ReaderPoolTest() { pool_.Publish(database_); }

  ReadLease<FakeDb> Borrow(ReadKind kind) { return Borrow(kind, database_); }
  ReadLease<FakeDb> Borrow(ReadKind kind, const std::shared_ptr<FakeDb>& database) {
    return pool_.Borrow(database, kind, [this] {
      ++opens_;
      return failOpens_ ? nullptr : std::make_shared<FakeDb>(&live_);
    });
  }
  // Waits until `done` holds or more threads than `others` wait on the clock; true when done.
  bool DoneBeforeBlocking(const std::atomic<bool>& done, int others) {
    EXPECT_TRUE(velotrix::testing::WaitUntil(
        [&] { return done.load() || clock_.Clock().BlockedThreads() > others; }));
    return done.load();
  }

  velotrix::testing::ScopedManualClock clock_;
  std::atomic<int> live_{0};  // reading connections open
  std::atomic<int> opens_{0};
  bool failOpens_ = false;
  const std::shared_ptr<FakeDb> database_ = std::make_shared<FakeDb>(&live_);
  ReaderPool<FakeDb> pool_{3};
};

TEST_F(ReaderPoolTest, ShortReadIsServedWhileLongReadsHoldTheirShare) {
  const int others = clock_.Clock().BlockedThreads();
  std::optional<ReadLease<FakeDb>> first(Borrow(ReadKind::kLong));
  ReadLease<FakeDb> second = Borrow(ReadKind::kLong);

  // A third long read waits for one of them, though a connection could still be opened.
  std::atomic<bool> thirdGot{false};
  std::promise<void> endThird;
  std::thread third([&] {
    const ReadLease<FakeDb> lease = Borrow(ReadKind::kLong);
    thirdGot = true;
    endThird.get_future().wait();
  });
  EXPECT_FALSE(DoneBeforeBlocking(thirdGot, others));

  std::atomic<bool> shortGot{false};
  const FakeDb* shortDb = nullptr;
  const int blocked = clock_.Clock().BlockedThreads();
  std::thread take([&] {
    const ReadLease<FakeDb> lease = Borrow(ReadKind::kShort);
    shortDb = &*lease;
    shortGot = true;
  });
  EXPECT_TRUE(DoneBeforeBlocking(shortGot, blocked));

  first.reset();  // the waiting long read goes on
  endThird.set_value();
  third.join();
  take.join();
  EXPECT_TRUE(thirdGot);
  EXPECT_NE(shortDb, &*second);
  EXPECT_NE(shortDb, database_.get());
  EXPECT_EQ(opens_, 3);
}

TEST_F(ReaderPoolTest, ShortReadsWaitOnlyWhenEveryConnectionIsLent) {
  const int others = clock_.Clock().BlockedThreads();
  std::optional<ReadLease<FakeDb>> held[] = {Borrow(ReadKind::kLong), Borrow(ReadKind::kShort),
                                             Borrow(ReadKind::kShort)};
  std::atomic<bool> got{false};
  std::thread take([&] {
    const ReadLease<FakeDb> lease = Borrow(ReadKind::kShort);
    got = true;
  });
  EXPECT_FALSE(DoneBeforeBlocking(got, others));
  held[1].reset();
  take.join();
  EXPECT_EQ(opens_, 3);  // the connection given back is lent again
}

TEST_F(ReaderPoolTest, CloseWaitsForLentConnectionsAndClosesEveryOne) {
  const int others = clock_.Clock().BlockedThreads();
  std::optional<ReadLease<FakeDb>> lent(Borrow(ReadKind::kLong));
  { const ReadLease<FakeDb> idle = Borrow(ReadKind::kShort); }
  ASSERT_EQ(live_, 3);  // the database and two reading connections

  std::atomic<bool> closed{false};
  int liveAtClose = -1;
  std::thread close([&] {
    pool_.CloseAll();
    liveAtClose = live_;
    closed = true;
  });
  EXPECT_FALSE(DoneBeforeBlocking(closed, others));
  // Closing: no more reads of the database.
  EXPECT_FALSE(Borrow(ReadKind::kShort));
  lent.reset();
  close.join();
  EXPECT_EQ(liveAtClose, 1);  // the database alone, which its holder closes
}

TEST_F(ReaderPoolTest, ConnectionsOfAnEarlierDatabaseAreNotLentAgain) {
  std::optional<ReadLease<FakeDb>> old(Borrow(ReadKind::kShort));
  const auto reopened = std::make_shared<FakeDb>(&live_);
  pool_.Publish(reopened);
  EXPECT_FALSE(Borrow(ReadKind::kShort, database_));  // a read that began before the reopen
  old.reset();
  EXPECT_EQ(live_, 2);  // the two databases: the old one's reader is closed
  const ReadLease<FakeDb> lease = Borrow(ReadKind::kShort, reopened);
  EXPECT_TRUE(lease);
  EXPECT_EQ(opens_, 2);
}

TEST_F(ReaderPoolTest, FailedOpenFallsBackToTheDatabaseUntilTheNextPublish) {
  failOpens_ = true;
  for (int i = 0; i < 2; ++i) {
    const ReadLease<FakeDb> lease = Borrow(ReadKind::kLong);
    EXPECT_EQ(&*lease, database_.get());
  }
  EXPECT_EQ(opens_, 1);
  failOpens_ = false;
  pool_.Publish(database_);
  EXPECT_NE(&*Borrow(ReadKind::kShort), database_.get());
  EXPECT_EQ(opens_, 2);
}

}  // namespace
}  // namespace velotrix::db
