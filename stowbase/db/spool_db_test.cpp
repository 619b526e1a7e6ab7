// The account's spool: records come back in their order until removed, across opens; one process
// at a time; the file is the user's alone; a damaged record, or a torn tail, costs those records
// alone, told once, and the rest comes back whole.
#include "db/spool_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/testing/test_support.h"
#include "public/text_join.h"
#include "stowbase/datato_db.h"

namespace velotrix {
namespace {

SpoolRecord Record(int32_t type, std::string data, bool shown = true) {
  return SpoolRecord{0, type, std::move(data), std::string(), shown};
}

// The records' data, in their order.
std::vector<std::string> DataOf(const std::vector<SpoolRecord>& records) {
  std::vector<std::string> data;
  for (const SpoolRecord& record : records) data.push_back(record.data);
  return data;
}

class SpoolDBTest : public ::testing::Test {
 protected:
  std::unique_ptr<SpoolDB> Open() {
    Result<std::unique_ptr<SpoolDB>> spool = SpoolDB::Open(Folder());
    EXPECT_TRUE(spool.ok()) << spool.message();
    return spool.ok() ? std::move(spool).value() : nullptr;
  }
  std::string Folder() const { return litesql::testing::PathText(dir_.native()); }
  std::vector<SpoolRecord> ReadAll(SpoolDB& spool, size_t* lost) {
    Result<std::vector<SpoolRecord>> records = spool.ReadAll(lost);
    EXPECT_TRUE(records.ok()) << records.message();
    return records.ok() ? std::move(records).value() : std::vector<SpoolRecord>();
  }
  // `count` records of about `bytes` each, appended in batches of 10.
  void Fill(SpoolDB& spool, int count, size_t bytes) {
    for (int first = 0; first < count; first += 10) {
      std::vector<SpoolRecord> batch;
      for (int i = first; i < count && i < first + 10; ++i) {
        batch.push_back(Record(DBW_ADD_GROUP_MSG, JoinText(i, ":", std::string(bytes, 'x'))));
      }
      ASSERT_TRUE(spool.Update({}, {}, batch).ok());
    }
  }

  litesql::testing::TempDir dir_;
};

TEST_F(SpoolDBTest, RecordsComeBackInOrderUntilRemovedAcrossOpens) {
  {
    std::unique_ptr<SpoolDB> spool = Open();
    ASSERT_NE(spool, nullptr);
    std::vector<SpoolRecord> first = {Record(DBW_ADD_CHAT_MSG, "a", /*shown=*/false),
                                      Record(DBW_READ_ALL_CHAT_MSGS, "")};
    ASSERT_TRUE(spool->Update({}, {}, first).ok());
    EXPECT_LT(first[0].seq, first[1].seq);
    // One transaction: a record stored leaves, a message shown since is marked, new ones follow.
    std::vector<SpoolRecord> second = {Record(kSpoolContactSave, std::string("c\0d", 3)),
                                       Record(DBW_LAST_TIME_WHEN_STORED, "stamp")};
    const std::vector<int64_t> stored = {first[1].seq};
    const std::vector<int64_t> shown = {first[0].seq};
    ASSERT_TRUE(spool->Update(stored, shown, second).ok());
    EXPECT_EQ(spool->Count(), 3u);
  }
  std::unique_ptr<SpoolDB> spool = Open();
  ASSERT_NE(spool, nullptr);
  size_t lost = 99;
  const std::vector<SpoolRecord> records = ReadAll(*spool, &lost);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(DataOf(records), (std::vector<std::string>{"a", std::string("c\0d", 3), "stamp"}));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].shown);
  EXPECT_EQ(records[1].type, kSpoolContactSave);
  EXPECT_EQ(SpoolFileOf(records[0].type), SpoolFile::kMsgDB);
  EXPECT_EQ(SpoolFileOf(records[2].type), SpoolFile::kGroupMsgDB);
  EXPECT_EQ(SpoolFileOf(records[1].type), SpoolFile::kUserDB);
}

TEST_F(SpoolDBTest, OneProcessAtATimeAndOnlyTheUserReadsIt) {
  std::unique_ptr<SpoolDB> spool = Open();
  ASSERT_NE(spool, nullptr);
  std::vector<SpoolRecord> one = {Record(DBW_ADD_CHAT_MSG, "a")};
  ASSERT_TRUE(spool->Update({}, {}, one).ok());
  // The lock is the folder's open file: a second open, in this process or another, is refused.
  const Result<std::unique_ptr<SpoolDB>> second = SpoolDB::Open(Folder());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.message().find("in use by another process"), std::string::npos)
      << second.message();
  struct stat file {};
  ASSERT_EQ(::stat(dir_.File("spool.db").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  spool.reset();
  EXPECT_NE(Open(), nullptr);
  EXPECT_FALSE(SpoolDB::Open("").ok());
}

// A record whose bytes changed (its checksum fails) is lost alone and told once: the file is
// written anew with the rest, the damaged one kept beside it.
TEST_F(SpoolDBTest, DamagedRecordIsLostAloneAndToldOnce) {
  {
    std::unique_ptr<SpoolDB> spool = Open();
    ASSERT_NE(spool, nullptr);
    Fill(*spool, 5, 10);
  }
  {
    litesql::Database outside("sqlite3", litesql::testing::ConnectionText(dir_.File("spool.db")));
    outside.execute("UPDATE Spool_ SET data_ = 'garbage' WHERE seq_ = 3");
  }
  std::unique_ptr<SpoolDB> spool = Open();
  ASSERT_NE(spool, nullptr);
  size_t lost = 0;
  std::vector<SpoolRecord> records = ReadAll(*spool, &lost);
  EXPECT_EQ(lost, 1u);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].data, "3:" + std::string(10, 'x'));
  EXPECT_EQ(::access(dir_.File("spool.db.damaged").c_str(), F_OK), 0);
  // The records keep their places: those removed once stored go.
  const std::vector<int64_t> stored = {records[0].seq};
  std::vector<SpoolRecord> none;
  ASSERT_TRUE(spool->Update(stored, {}, none).ok());
  records = ReadAll(*spool, &lost);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(records.size(), 3u);
}

// A tail cut off the file (a disk that lost its last pages): the records before it come back, the
// cut ones are counted lost, and the spool goes on from there.
TEST_F(SpoolDBTest, TornTailLosesOnlyTheRecordsItHeld) {
  constexpr int kRecords = 40;
  {
    std::unique_ptr<SpoolDB> spool = Open();
    ASSERT_NE(spool, nullptr);
    Fill(*spool, kRecords, 1500);
  }
  struct stat file {};
  ASSERT_EQ(::stat(dir_.File("spool.db").c_str(), &file), 0);
  ASSERT_EQ(::truncate(dir_.File("spool.db").c_str(), file.st_size - 8192), 0);
  std::unique_ptr<SpoolDB> spool = Open();
  ASSERT_NE(spool, nullptr);
  size_t lost = 0;
  const std::vector<SpoolRecord> records = ReadAll(*spool, &lost);
  EXPECT_GT(lost, 0u);
  EXPECT_GT(records.size(), 0u);
  EXPECT_EQ(records.size() + lost, static_cast<size_t>(kRecords));
  // In order and whole, from the first.
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].data, JoinText(i, ":", std::string(1500, 'x'))) << i;
  }
  std::vector<SpoolRecord> more = {Record(DBW_ADD_CHAT_MSG, "after")};
  ASSERT_TRUE(spool->Update({}, {}, more).ok());
  size_t lostAgain = 0;
  EXPECT_EQ(ReadAll(*spool, &lostAgain).size(), records.size() + 1);
  EXPECT_EQ(lostAgain, 0u);
}

}  // namespace
}  // namespace velotrix
