#include "db/db_access_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "db/shared_access.h"
#include "litesql/datasource.h"
#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix::db {
namespace {

using litesql::testing::TempDir;

TEST(DbAccessUtil, ConnectionTextJoinsFolderAndFile) {
  EXPECT_EQ(BuildConnectionText("\\home\\a\\", u"user.db"),
            "database=\\home\\a\\\\user.db;transaction=immediate");
  EXPECT_EQ(BuildConnectionText("\\home\\a", u"common.db"),
            "database=\\home\\a\\common.db;transaction=immediate");
  // GBK folder names travel through UTF-16 unchanged ("\xD6\xD0" is U+4E2D).
  EXPECT_EQ(BuildConnectionText("\\d\\\xD6\xD0\\", u"sys.db"),
            "database=\\d\\\xD6\xD0\\\\sys.db;transaction=immediate");
}

TEST(DbAccessUtil, UnusableFolderGivesNoConnectionText) {
  EXPECT_EQ(BuildConnectionText("", u"user.db"), "");
  EXPECT_EQ(BuildConnectionText("\\d\\\x81", u"user.db"), "");  // a cut double-byte character
  EXPECT_EQ(BuildConnectionText("data\\", u"user.db"), "");     // relative
}

TEST(DbAccessUtil, UserIdsWidenWithoutSign) {
  const struct {
    int32_t id;
    int64_t stored;
  } cases[] = {{0, 0}, {42, 42}, {-1, 4294967295LL}, {INT32_MIN, 2147483648LL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(WidenUserId(c.id), c.stored);
    EXPECT_EQ(NarrowUserId(c.stored), c.id);
  }
}

TEST(DbAccessUtil, OrmErrorsBecomeFalse) {
  EXPECT_TRUE(CatchOrmErrors([] {}));
  EXPECT_FALSE(CatchOrmErrors([] { throw litesql::SQLError("no such table: x"); }));
}

class DbAccessUtilOpen : public ::testing::Test {
 protected:
  std::string Folder() const { return litesql::testing::PathText(dir_.native()) + "\\"; }
  TempDir dir_;
};

TEST_F(DbAccessUtilOpen, NewFileIsCreatedOnceAndFilled) {
  int created = 0;
  const OpenSteps steps{[&](litesql::Database&) { ++created; }, {}};
  std::unique_ptr<TestDatabase::TestDB> db;
  ASSERT_TRUE(OpenDatabase(Folder(), u"t.db", steps, db));
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->isNewFile());
  EXPECT_TRUE(db->verbose);
  db.reset();
  ASSERT_TRUE(OpenDatabase(Folder(), u"t.db", steps, db));
  EXPECT_FALSE(db->isNewFile());
  EXPECT_EQ(created, 1);
}

TEST_F(DbAccessUtilOpen, FailingFillerKeepsTheDatabase) {
  const OpenSteps steps{[](litesql::Database&) { throw litesql::SQLError("disk I/O error"); }, {}};
  std::unique_ptr<TestDatabase::TestDB> db;
  EXPECT_FALSE(OpenDatabase(Folder(), u"t.db", steps, db));
  EXPECT_TRUE(db);
}

TEST_F(DbAccessUtilOpen, EmptyFolderTouchesNoFile) {
  std::unique_ptr<TestDatabase::TestDB> db;
  EXPECT_FALSE(OpenDatabase("", u"t.db", OpenSteps{}, db));
  EXPECT_FALSE(db);
}

// A folder named after a user name may hold "=" or ";": the file opens exactly there.
TEST_F(DbAccessUtilOpen, FolderHoldingSeparatorsOpensExactlyThere) {
  for (const std::string name : {"a=b", "a;b", "x;database=y", "p;transaction=q=r;"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::mkdir(dir_.File(name).c_str(), 0700), 0);
    std::unique_ptr<TestDatabase::TestDB> db;
    ASSERT_TRUE(OpenDatabase(Folder() + name + "\\", u"t.db", OpenSteps{}, db));
    EXPECT_TRUE(db->isNewFile());
    EXPECT_EQ(::access(dir_.File(name + "/t.db").c_str(), F_OK), 0);
  }
}

TEST_F(DbAccessUtilOpen, FailedOpenLeavesADebugLine) {
  ASSERT_EQ(::setenv("VELOTRIX_DEBUG", "1", 1), 0);
  ASSERT_EQ(::mkdir(dir_.File("t.db").c_str(), 0700), 0);  // a folder in the file's place
  std::unique_ptr<TestDatabase::TestDB> db;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenDatabase(Folder(), u"t.db", OpenSteps{}, db));
  EXPECT_FALSE(OpenDatabase("relative\\", u"u.db", OpenSteps{}, db));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ::unsetenv("VELOTRIX_DEBUG");
  EXPECT_NE(lines.find("db: cannot open \"" + dir_.File("t.db") + "\": "), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("u.db\": the folder is empty, not GBK or not absolute"), std::string::npos)
      << lines;
}

TEST_F(DbAccessUtilOpen, TransactionRollsBackUnlessCommitted) {
  std::unique_ptr<TestDatabase::TestDB> db;
  ASSERT_TRUE(OpenDatabase(Folder(), u"t.db", OpenSteps{}, db));
  db->verbose = false;
  {
    Transaction transaction(*db);
    TestDatabase::Note note(*db);
    note.update();
  }
  EXPECT_EQ(litesql::select<TestDatabase::Note>(*db).count(), 0);
  {
    Transaction transaction(*db);
    TestDatabase::Note note(*db);
    note.update();
    transaction.Commit();
  }
  EXPECT_EQ(litesql::select<TestDatabase::Note>(*db).count(), 1);
}

// Alone it is a transaction of its own; inside the caller's it neither begins nor commits, so the
// caller's rollback takes its statements too.
TEST_F(DbAccessUtilOpen, JoinedTransactionJoinsTheCallersOrRunsItsOwn) {
  std::unique_ptr<TestDatabase::TestDB> db;
  ASSERT_TRUE(OpenDatabase(Folder(), u"t.db", OpenSteps{}, db));
  db->verbose = false;
  const auto store = [&](bool commit) {
    JoinedTransaction joined(*db);
    TestDatabase::Note note(*db);
    note.update();
    if (commit) joined.Commit();
  };
  store(false);
  EXPECT_EQ(litesql::select<TestDatabase::Note>(*db).count(), 0);
  store(true);
  EXPECT_EQ(litesql::select<TestDatabase::Note>(*db).count(), 1);
  {
    Transaction caller(*db);
    store(true);
    EXPECT_TRUE(db->inTransaction());
  }
  EXPECT_FALSE(db->inTransaction());
  EXPECT_EQ(litesql::select<TestDatabase::Note>(*db).count(), 1);
  {
    Transaction caller(*db);
    store(true);
    store(true);
    caller.Commit();
  }
  EXPECT_EQ(litesql::select<TestDatabase::Note>(*db).count(), 3);
}

// What the shared slot did to its objects, in order.
struct SlotEvents {
  std::vector<std::string> seen;
};

class Counted {
 public:
  Counted(SlotEvents& events, int number) : events_(events), number_(number) {
    events_.seen.push_back("made " + std::to_string(number_));
  }
  ~Counted() { events_.seen.push_back("freed " + std::to_string(number_)); }
  void Note(const std::string& what) {
    events_.seen.push_back(what + " " + std::to_string(number_));
  }

 private:
  SlotEvents& events_;
  const int number_;
};

// The holder's open path: what the open itself calls meets no open file and starts no second open;
// a creation that failed is completed, default rows and all, at the next use; a close stays closed.
TEST_F(DbAccessUtilOpen, HolderOpensAtFirstUseFinishesAFailedCreationAndStaysClosed) {
  CCritSec openLock;
  int folderRequests = 0;
  int fills = 0;
  bool failFill = true;
  DatabaseHolder<TestDatabase::TestDB>* self = nullptr;
  OpenRecipe<TestDatabase::TestDB> recipe;
  recipe.fileName = std::u16string(u"t.db");
  recipe.folder = [&] {
    ++folderRequests;
    return Folder();
  };
  recipe.steps.afterCreate = [&](litesql::Database&) {
    ++fills;
    // A collaborator of the open reaching the file: nothing is open yet, nothing opens again.
    self->OpenFirstTime();
    EXPECT_EQ(self->Get(), nullptr);
    if (failFill) throw litesql::SQLError("disk I/O error");
  };
  DatabaseHolder<TestDatabase::TestDB> holder(&openLock, recipe);
  self = &holder;

  holder.OpenFirstTime();
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(holder.Peek(), nullptr);  // a half-made file is not used
  holder.OpenFirstTime();             // opened once already: the next use reopens instead
  EXPECT_EQ(fills, 1);

  failFill = false;
  ASSERT_NE(holder.Get(), nullptr);
  EXPECT_EQ(fills, 2);  // the file that exists now is filled as a new one would be
  EXPECT_EQ(folderRequests, 2);

  EXPECT_NE(holder.Close(), nullptr);
  EXPECT_EQ(holder.Get(), nullptr);
  holder.OpenFirstTime();
  EXPECT_EQ(holder.Peek(), nullptr);
  EXPECT_EQ(fills, 2);
}

// Reads borrow read-only connections of their own that see the last commit; a close returns only
// once they are closed, and no read follows it.
TEST_F(DbAccessUtilOpen, HolderLendsReadOnlyConnectionsThatTheCloseCloses) {
  CCritSec openLock;
  OpenRecipe<TestDatabase::TestDB> recipe;
  recipe.fileName = std::u16string(u"t.db");
  recipe.folder = [this] { return Folder(); };
  recipe.readers = 2;
  DatabaseHolder<TestDatabase::TestDB> holder(&openLock, recipe);
  ASSERT_TRUE(holder.Open());
  const std::shared_ptr<TestDatabase::TestDB> db = holder.Peek();
  db->execute("INSERT INTO Note_ (text_) VALUES ('a')");
  {
    const ReadLease<TestDatabase::TestDB> lease = holder.Read(ReadKind::kShort);
    ASSERT_TRUE(lease);
    EXPECT_NE(&*lease, db.get());
    EXPECT_EQ(litesql::select<TestDatabase::Note>(*lease).count(), 1);
    EXPECT_THROW(lease->execute("DELETE FROM Note_"), litesql::Except);
  }
  const std::string file = dir_.File("t.db");
  EXPECT_EQ(testing::OpenDescriptorsOf(file), 2);
  const std::shared_ptr<TestDatabase::TestDB> closed = holder.Close();
  EXPECT_EQ(testing::OpenDescriptorsOf(file), 1);  // the returned database's own
  EXPECT_FALSE(holder.Read(ReadKind::kShort));
}

// A read that only an interrupt ends, on a reading connection of `holder`, run on another thread:
// "interrupted" once it failed so; `reading` is set at its first row, `connection` to the
// connection it was lent.
std::future<std::string> EndlessReadLater(DatabaseHolder<TestDatabase::TestDB>& holder,
                                          std::atomic<bool>& reading,
                                          const TestDatabase::TestDB*& connection) {
  return std::async(std::launch::async, [&holder, &reading, &connection] {
    const ReadLease<TestDatabase::TestDB> lease = holder.Read(ReadKind::kLong);
    if (!lease) return std::string("no connection");
    connection = &*lease;
    const litesql::RowCallback onRow = [&](const litesql::RowReader&) { reading = true; };
    try {
      lease->runStatement(
          "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT x FROM n", {},
          &onRow);
      return std::string("ended");
    } catch (const litesql::Except& error) {
      return std::string(error.what()).find("interrupted") != std::string::npos
                 ? std::string("interrupted")
                 : std::string(error.what());
    }
  });
}

class HolderInterrupt : public DbAccessUtilOpen {
 protected:
  HolderInterrupt() : holder_(&openLock_, Recipe()) {
    EXPECT_TRUE(holder_.Open());
    holder_.Peek()->execute("INSERT INTO Note_ (text_) VALUES ('a')");
  }
  OpenRecipe<TestDatabase::TestDB> Recipe() {
    OpenRecipe<TestDatabase::TestDB> recipe;
    recipe.fileName = std::u16string(u"t.db");
    recipe.folder = [this] { return Folder(); };
    recipe.readers = 2;
    return recipe;
  }
  int NotesRead(const TestDatabase::TestDB** connection = nullptr) {
    const ReadLease<TestDatabase::TestDB> lease = holder_.Read(ReadKind::kShort);
    if (connection != nullptr) *connection = &*lease;
    return litesql::select<TestDatabase::Note>(*lease).count();
  }

  // The close's wait for a lent connection is seen among the clock's blocked threads.
  velotrix::testing::ScopedManualClock clock_;
  CCritSec openLock_;
  DatabaseHolder<TestDatabase::TestDB> holder_;
};

// The read running on a reading connection fails at the interrupt; a read that begins after it
// reads normally, and so does the next read lent the interrupted connection.
TEST_F(HolderInterrupt, RunningReadFailsAndTheConnectionServesTheNextRead) {
  std::atomic<bool> reading{false};
  const TestDatabase::TestDB* interrupted = nullptr;
  std::future<std::string> read = EndlessReadLater(holder_, reading, interrupted);
  ASSERT_TRUE(velotrix::testing::WaitUntil([&] { return reading.load(); }));
  holder_.InterruptReads();
  EXPECT_EQ(read.get(), "interrupted");
  const TestDatabase::TestDB* next = nullptr;
  EXPECT_EQ(NotesRead(&next), 1);
  EXPECT_EQ(next, interrupted);
}

// A close waits for the reads lent a connection (a log-out behind a long search); an interrupt
// from another thread ends the read, and with it the close's wait.
TEST_F(HolderInterrupt, CloseWaitingForALongReadEndsAtTheInterrupt) {
  std::atomic<bool> reading{false};
  const TestDatabase::TestDB* connection = nullptr;
  std::future<std::string> read = EndlessReadLater(holder_, reading, connection);
  ASSERT_TRUE(velotrix::testing::WaitUntil([&] { return reading.load(); }));
  const int others = clock_.Clock().BlockedThreads();
  std::future<void> closed = std::async(std::launch::async, [&] { (void)holder_.Close(); });
  ASSERT_TRUE(
      velotrix::testing::WaitUntil([&] { return clock_.Clock().BlockedThreads() > others; }));
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  holder_.InterruptReads();
  EXPECT_EQ(read.get(), "interrupted");
  EXPECT_EQ(closed.wait_for(velotrix::testing::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(testing::OpenDescriptorsOf(dir_.File("t.db")), 0);
}

// A release takes the object out of the slot and closes it, but a user that still holds it goes
// on with it: it is freed with that user, and the next Get makes a new one meanwhile.
TEST(SharedAccessSlot, ReleasedObjectLivesOnForItsUsersAndTheNextGetMakesAnother) {
  SlotEvents events;
  int made = 0;
  SharedAccessSlot<Counted> slot;
  const auto make = [&] { return std::make_unique<Counted>(events, ++made); };
  std::shared_ptr<Counted> user = slot.GetOrMake(make);
  EXPECT_EQ(slot.GetOrMake(make), user);
  slot.Release([](Counted& counted) { counted.Note("closed"); });
  EXPECT_EQ(slot.Peek(), nullptr);
  user->Note("used");
  const std::shared_ptr<Counted> next = slot.GetOrMake(make);
  user.reset();
  slot.Release();
  // The second is released but still held here: not freed yet.
  EXPECT_EQ(events.seen,
            (std::vector<std::string>{"made 1", "closed 1", "used 1", "made 2", "freed 1"}));
}

}  // namespace
}  // namespace velotrix::db
