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
#include <set>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"

namespace velotrix::db {
namespace {

// The connections not yet closed, for the check that no interrupt reaches a closed one.
platform::Mutex openDbsLock;
std::set<const void*> openDbs VELOTRIX_GUARDED_BY(openDbsLock);
std::atomic<int> interruptsOfClosed{0};

// A connection that counts the open ones and carries the interrupt mark.
struct FakeDb {
  explicit FakeDb(std::atomic<int>* live) : live(live) {
    ++*live;
    platform::MutexLock guard(&openDbsLock);
    openDbs.insert(this);
  }
  ~FakeDb() {
    --*live;
    platform::MutexLock guard(&openDbsLock);
    openDbs.erase(this);
  }
  void interrupt() {
    {
      platform::MutexLock guard(&openDbsLock);
      if (openDbs.count(this) == 0) ++interruptsOfClosed;
    }
    interrupted = true;
  }
  void clearInterrupt() { interrupted = false; }
  void setLockWaitDeadline(uint64_t) {}
  std::atomic<int>* const live;
  std::atomic<bool> interrupted{false};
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
    pool_.InterruptLent();
    EXPECT_FALSE(database_->interrupted) << "the writer's connection is never interrupted";
  }
  EXPECT_EQ(opens_, 1);
  failOpens_ = false;
  pool_.Publish(database_);
  EXPECT_NE(&*Borrow(ReadKind::kShort), database_.get());
  EXPECT_EQ(opens_, 2);
}

// The reads lent a reading connection when the interrupt comes are interrupted, those of a
// database published before too; an idle connection is not, so a read that begins after the call
// reads normally, and so does the next read on a connection given back.
TEST_F(ReaderPoolTest, InterruptReachesTheReadsLentAConnectionNow) {
  std::optional<ReadLease<FakeDb>> earlier(Borrow(ReadKind::kShort));
  const auto reopened = std::make_shared<FakeDb>(&live_);
  pool_.Publish(reopened);
  std::optional<ReadLease<FakeDb>> current(Borrow(ReadKind::kLong, reopened));
  { const ReadLease<FakeDb> idle = Borrow(ReadKind::kShort, reopened); }

  pool_.InterruptLent();
  EXPECT_TRUE((*earlier)->interrupted);
  EXPECT_TRUE((*current)->interrupted);
  EXPECT_FALSE(reopened->interrupted);
  {
    const ReadLease<FakeDb> later = Borrow(ReadKind::kShort, reopened);
    EXPECT_FALSE(later->interrupted);
  }
  const FakeDb* const interruptedDb = &**current;
  current.reset();
  earlier.reset();
  const ReadLease<FakeDb> first = Borrow(ReadKind::kShort, reopened);
  const ReadLease<FakeDb> second = Borrow(ReadKind::kShort, reopened);
  const FakeDb* const again = &*first == interruptedDb ? &*first : &*second;
  EXPECT_EQ(again, interruptedDb);
  EXPECT_FALSE(again->interrupted);
  EXPECT_EQ(interruptsOfClosed, 0);
}

// A read whose connection is still opening when the interrupt comes gets it once the open is done.
TEST_F(ReaderPoolTest, InterruptWhileTheConnectionOpensReachesThatRead) {
  std::promise<void> opened;
  std::shared_future<void> openDone = opened.get_future().share();
  std::atomic<bool> opening{false};
  std::future<bool> interrupted = std::async(std::launch::async, [&] {
    const ReadLease<FakeDb> lease = pool_.Borrow(database_, ReadKind::kLong, [&] {
      opening = true;
      openDone.wait();
      return std::make_shared<FakeDb>(&live_);
    });
    return lease && lease->interrupted.load();
  });
  ASSERT_TRUE(velotrix::testing::WaitUntil([&] { return opening.load(); }));
  pool_.InterruptLent();
  opened.set_value();
  EXPECT_TRUE(interrupted.get());
}

// Interrupts from one thread while others borrow and give back, and the database is published
// again and again (closing the connections of the one before): none reaches a closed connection.
TEST_F(ReaderPoolTest, InterruptNeverReachesAClosedConnection) {
  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  platform::Mutex publishedLock;
  std::shared_ptr<FakeDb> current = database_;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&, i] {
      while (!stop) {
        std::shared_ptr<FakeDb> database;
        {
          platform::MutexLock guard(&publishedLock);
          database = current;
        }
        const ReadLease<FakeDb> lease =
            Borrow(i == 0 ? ReadKind::kShort : ReadKind::kLong, database);
        std::this_thread::yield();
      }
    });
  }
  std::thread republish([&] {
    for (int round = 0; round < kRounds; ++round) {
      auto next = std::make_shared<FakeDb>(&live_);
      {
        platform::MutexLock guard(&publishedLock);
        current = next;
      }
      pool_.Publish(next);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < kRounds * 10; ++round) pool_.InterruptLent();
  republish.join();
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(interruptsOfClosed, 0);
}

}  // namespace
}  // namespace velotrix::db
