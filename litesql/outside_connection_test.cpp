// Another program's connections to an encrypted file, as the road tests and benchmarks use them:
// the write lock keeps other writers out until it goes, the reader sees committed rows, and both
// report a key that does not open the file.
#include "litesql/testing/outside_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "litesql/testing/test_db.h"
#include "litesql/testing/test_support.h"

namespace litesql {
namespace {

using TestDatabase::TestDB;
using ::testing::HasSubstr;

class OutsideConnection : public ::testing::Test {
 protected:
  OutsideConnection() {
    TestDB db("sqlite3", testing::ConnectionText(file_));
    db.create();
    db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"g1"});
  }

  testing::TempDir dir_;
  testing::ScopedPassphrase passphrase_{dir_, "57204836"};
  const std::string file_ = dir_.File("outside.db");
};

TEST_F(OutsideConnection, LockKeepsOtherWritersOutUntilReleased) {
  testing::StoreLock lock;
  ASSERT_EQ(lock.Acquire(file_, 0), "");
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_EQ(lock.Acquire(file_, 0), "a lock is held already");
  testing::StoreLock other;
  EXPECT_THAT(other.Acquire(file_, 0), HasSubstr("database is locked"));
  EXPECT_FALSE(other.IsHeld());
  // Readers go on meanwhile.
  testing::StoreReader reader(file_, "SELECT count(*) FROM Msg_");
  EXPECT_EQ(reader.Read(), 1);

  EXPECT_TRUE(lock.Release());
  EXPECT_FALSE(lock.Release());
  EXPECT_EQ(other.Acquire(file_, 0), "");
}

TEST_F(OutsideConnection, ReaderSeesRowsCommittedAfterItOpened) {
  testing::StoreReader reader(file_, "SELECT count(*) FROM Msg_");
  EXPECT_EQ(reader.Read(), 1);
  TestDB db("sqlite3", testing::ConnectionText(file_));
  db.execute("INSERT INTO Msg_ (msgGuid_) VALUES (?)", {"g2"});
  EXPECT_EQ(reader.Read(), 2);
}

TEST_F(OutsideConnection, WrongKeyOrMissingFileIsReported) {
  testing::ScopedPassphrase other(dir_, "12345678");
  testing::StoreLock lock;
  EXPECT_THAT(lock.Acquire(file_, 0), HasSubstr("not a database"));
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_EQ(testing::StoreReader(file_, "SELECT count(*) FROM Msg_").Read(), -1);
  EXPECT_THAT(lock.Acquire(dir_.File("missing.db"), 0), HasSubstr("open"));
  EXPECT_EQ(testing::StoreReader(dir_.File("missing.db"), "SELECT 1").Read(), -1);
}

}  // namespace
}  // namespace litesql
