// The compaction of a history or account file at its close: skipped when the file has no free
// page, else "VACUUM" between the two notices of the installed listener; a file locked by another
// program makes it give up at its connection's lock-wait deadline, told as ended all the same. The
// waits run on the manual clock, which moves on by itself as they sleep.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/db_access_util.h"
#include "db/group_db_access.h"
#include "db/group_msg_db_access.h"
#include "db/msg_db_access.h"
#include "db/user_db_access.h"
#include "litesql/testing/outside_connection.h"
#include "platform/clock.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

// What the listener heard, as "started <file>" and "ended <file>", in order.
class HeardCompactions final : public db::CompactionListener {
 public:
  void CompactionStarted(const std::string& fileName) override { Add("started " + fileName); }
  void CompactionEnded(const std::string& fileName) override { Add("ended " + fileName); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(heard_, {});
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> guard(lock_);
    heard_.push_back(std::move(event));
  }
  std::mutex lock_;
  std::vector<std::string> heard_;
};

int64_t FreePages(const litesql::Database& db) {
  return std::stoll(db.query("PRAGMA freelist_count").at(0).at(0));
}

// About 400 pages written and let go again: they stay in the file as free pages.
void LeaveFreePages(const litesql::Database& db) {
  db.execute("CREATE TABLE padding_ (x)");
  db.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO padding_ SELECT randomblob(2000) FROM n");
  db.execute("DROP TABLE padding_");
  ASSERT_GT(FreePages(db), 100);
}

class CompactAtCloseTest : public testing::HistoryTest {
 protected:
  CompactAtCloseTest() : userLinks_(std::make_shared<testing::FakeUserDBLinks>()) {
    userLinks_->folder = links_->userDataDir + "\\";
    db::SetCompactionListener(heard_);
  }
  ~CompactAtCloseTest() override { db::RemoveCompactionListener(heard_.get()); }

  std::shared_ptr<HeardCompactions> heard_ = std::make_shared<HeardCompactions>();
  std::shared_ptr<testing::FakeUserDBLinks> userLinks_;
};

// One file through its access object: made and opened anew, its database, and its close.
struct FileUse {
  const char* file;
  std::function<litesql::Database*()> open;  // null when it did not open
  std::function<void()> close;
};

template <class Access>
FileUse UseOf(const char* file, std::function<std::shared_ptr<Access>()> make,
              std::function<void(Access&)> close) {
  auto held = std::make_shared<std::shared_ptr<Access>>();
  return FileUse{file,
                 [=]() -> litesql::Database* {
                   *held = make();
                   return (*held)->Open() ? (*held)->GetDatabase() : nullptr;
                 },
                 [=] {
                   close(**held);
                   held->reset();
                 }};
}

// Each history and account file compacted at its close is compacted only when it has free
// pages: then the listener hears the start and the end, named by the file, and the file has
// none left; without free pages it hears nothing.
TEST_F(CompactAtCloseTest, EachFileIsCompactedAtItsCloseOnlyWithFreePages) {
  const FileUse uses[] = {
      UseOf<CMsgDBAccess>(
          "MsgDB.db", [&] { return std::make_shared<CMsgDBAccess>("", links_); },
          [](CMsgDBAccess& access) { access.Close(); }),
      UseOf<CGroupMsgDBAccess>(
          "groupmsg.db", [&] { return std::make_shared<CGroupMsgDBAccess>(links_); },
          [](CGroupMsgDBAccess& access) { access.Close(); }),
      UseOf<CGroupDBAccess>(
          "group.db", [&] { return std::make_shared<CGroupDBAccess>(links_); },
          [](CGroupDBAccess& access) { access.Close(); }),
      UseOf<CUserDBAccess>(
          "user.db", [&] { return std::make_shared<CUserDBAccess>(userLinks_); },
          [](CUserDBAccess& access) { CUserDBAccess::ReleaseInstance(&access); }),
  };
  for (const FileUse& use : uses) {
    SCOPED_TRACE(use.file);
    ASSERT_NE(use.open(), nullptr);
    use.close();
    EXPECT_EQ(heard_->Take(), std::vector<std::string>{});

    litesql::Database* db = use.open();
    ASSERT_NE(db, nullptr);
    db->verbose = false;
    LeaveFreePages(*db);
    use.close();
    EXPECT_EQ(heard_->Take(), (std::vector<std::string>{std::string("started ") + use.file,
                                                        std::string("ended ") + use.file}));

    db = use.open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(FreePages(*db), 0);
    use.close();
    EXPECT_EQ(heard_->Take(), std::vector<std::string>{});
  }
}

// Another program holds MsgDB.db write-locked at the close: the compaction waits for the lock as
// far as the connection's lock-wait deadline and not one step further, short of the statement's own
// time-out, then gives up, told as ended; the file is closed and keeps its rows and its free pages.
TEST_F(CompactAtCloseTest, LockedFileGivesUpAtTheLockWaitDeadline) {
  constexpr uint64_t kLimitMs = 3000;
  auto access = std::make_shared<CMsgDBAccess>("", links_);
  ASSERT_TRUE(access->Open());
  access->GetDatabase()->verbose = false;
  ASSERT_TRUE(access->InsertChatMsg(testing::ChatMessage("kept", 1001, 1000, testing::kNow, "x")));
  LeaveFreePages(*access->GetDatabase());
  const int64_t freePages = FreePages(*access->GetDatabase());
  litesql::testing::StoreLock lock;
  ASSERT_EQ(lock.Acquire(dir_.File("MsgDB.db"), 0), "");

  const uint64_t start = platform::MonotonicMicros();
  access->SetLockWaitDeadline(start + kLimitMs * 1000);
  access->Close();
  EXPECT_EQ(platform::MonotonicMicros() - start, kLimitMs * 1000);
  EXPECT_EQ(heard_->Take(), (std::vector<std::string>{"started MsgDB.db", "ended MsgDB.db"}));

  ASSERT_TRUE(lock.Release());
  EXPECT_EQ(testing::OpenDescriptorsOf(dir_.File("MsgDB.db")), 0);
  access = std::make_shared<CMsgDBAccess>("", links_);
  ASSERT_TRUE(access->Open());
  EXPECT_EQ(access->LookUpChatMsg("kept"), StoreLookup::kStored);
  EXPECT_EQ(FreePages(*access->GetDatabase()), freePages);
}

}  // namespace
}  // namespace velotrix
