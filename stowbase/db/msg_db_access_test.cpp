// MsgDB.db's life: the singleton and its folder, creation, the upgrade and its time-text
// conversion, the release, and the operations of an instance whose file is not open.
#include "db/msg_db_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <utility>
#include <vector>

#include "db/group_db_access.h"
#include "db/group_msg_db_access.h"
#include "platform/file_system.h"
#include "platform/testing/scoped_write_fault.h"
#include "platform/testing/wait_until.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

using testing::CountRows;
using testing::FolderOf;

class MsgDBLifecycle : public testing::HistoryTest {
 protected:
  MsgDBLifecycle() { SetHistoryDBLinks(links_); }
  ~MsgDBLifecycle() override {
    CMsgDBAccess::ReleaseInstance();
    SetHistoryDBLinks(nullptr);
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
};

TEST_F(MsgDBLifecycle, InstanceKeepsTheFolderOfTheFirstCall) {
  const litesql::testing::TempDir other;
  const std::shared_ptr<CMsgDBAccess> first = CMsgDBAccess::GetInstance(FolderOf(dir_));
  EXPECT_EQ(CMsgDBAccess::GetInstance(FolderOf(other)), first);
  EXPECT_TRUE(first->IsOpen());
  EXPECT_TRUE(platform::PathExists(platform::PathText::FromNative(File("MsgDB.db"))));
  EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(other.File("MsgDB.db"))));

  // Released: the next instance is a fresh one, opened at its first use in its own folder.
  CMsgDBAccess::ReleaseInstance();
  EXPECT_EQ(testing::OpenDescriptorsOf(File("MsgDB.db")), 0);
  const std::shared_ptr<CMsgDBAccess> next = CMsgDBAccess::GetInstance(FolderOf(other));
  EXPECT_TRUE(next->IsOpen());
  EXPECT_TRUE(platform::PathExists(platform::PathText::FromNative(other.File("MsgDB.db"))));
}

// Reads of either kind share one reading connection, in turn, beside the writer's; a release
// closes both before the file is let go.
TEST_F(MsgDBLifecycle, ReleaseClosesTheReadingConnections) {
  const std::shared_ptr<CMsgDBAccess> access = CMsgDBAccess::GetInstance(FolderOf(dir_));
  std::vector<ChatMsgInfo> unread;
  ASSERT_TRUE(access->GetUnreadChatMsgsFrom(1002, unread));
  const int afterOneRead = testing::OpenDescriptorsOf(File("MsgDB.db"));
  EXPECT_GT(afterOneRead, 1);
  int32_t count = -1;
  ASSERT_TRUE(access->CountContactHistory(1002, count));
  EXPECT_EQ(testing::OpenDescriptorsOf(File("MsgDB.db")), afterOneRead);
  CMsgDBAccess::ReleaseInstance();
  EXPECT_EQ(testing::OpenDescriptorsOf(File("MsgDB.db")), 0);
  EXPECT_FALSE(access->CountContactHistory(1002, count));
}

TEST_F(MsgDBLifecycle, EmptyFolderIsTheAccountFolderWhenOpening) {
  const std::shared_ptr<CMsgDBAccess> access = CMsgDBAccess::GetInstance("");
  const litesql::testing::TempDir account;
  links_->userDataDir = FolderOf(account);
  ASSERT_TRUE(access->Open());
  EXPECT_TRUE(platform::PathExists(platform::PathText::FromNative(account.File("MsgDB.db"))));
}

TEST_F(MsgDBLifecycle, ReleaseWithoutAnInstanceCreatesNothing) {
  CMsgDBAccess::ReleaseInstance();
  EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(File("MsgDB.db"))));
}

// A compaction that cannot run (here: inside a transaction the connection still holds) must not
// keep the file open for the next account. The transaction is SQLite's alone: the layer's
// begin() would hold the connection's lock across the release, an order no caller takes.
TEST_F(MsgDBLifecycle, ReleaseClosesTheFileWhenVacuumFails) {
  const std::shared_ptr<CMsgDBAccess> access = CMsgDBAccess::GetInstance("");
  ASSERT_TRUE(access->Open());
  access->GetDatabase()->verbose = false;
  access->GetDatabase()->execute("BEGIN");
  CMsgDBAccess::ReleaseInstance();
  EXPECT_EQ(testing::OpenDescriptorsOf(File("MsgDB.db")), 0);
}

// `count` messages from contact 1001 to the user, a second apart, written at once by SQL.
void FillHistory(const litesql::Database& db, int count) {
  db.execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
      std::to_string(count) +
      ") INSERT INTO ChatMsg_ (type_, msgid_, msgType_, msgGuid_, fromuid_, touid_, timeclient_, "
      "clienttime_, msg_, isread_) SELECT 'ChatMsg', i, 0, 'm' || i, 1001, 1000, 1700000000 + i, "
      "datetime(1700000000 + i, 'unixepoch'), 'message ' || i || ' about trade', 1 FROM n");
}

// A history view long enough that an interrupt lands while it reads: every message of a contact
// with 15,000 of them.
class MsgDBLongRead : public MsgDBLifecycle {
 protected:
  static constexpr int kMessages = 15000;

  // `access` names MsgDB.db in the test's folder: the process's instance, or one of the test's.
  void Fill(const std::shared_ptr<CMsgDBAccess>& access) {
    ASSERT_TRUE(access->Open());
    access->GetDatabase()->verbose = false;
    FillHistory(*access->GetDatabase(), kMessages);
  }
  // The view on another thread: whether it succeeded, and the rows it gave.
  static std::future<std::pair<bool, size_t>> ReadLater(std::shared_ptr<CMsgDBAccess> access) {
    return std::async(std::launch::async, [access] {
      std::vector<HistoryRecord> rows;
      const bool ran = access->GetContactHistoryList(1001, rows);
      return std::make_pair(ran, rows.size());
    });
  }
  // Interrupts the reads until every one of `futures` is ready: one interrupt lands while the read
  // runs, whenever its connection was lent.
  template <class... Futures>
  static void InterruptUntilDone(Futures&... futures) {
    const auto ready = [](auto& future) {
      return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    while (!(ready(futures) && ...)) CMsgDBAccess::InterruptAllReads();
  }
};

// The interrupted view fails as a read that could not be made, handing on no row; the next read,
// on the connection given back, gets every row. The instance is the test's own, out of the
// process's slot as one a release is closing is: the interrupt reaches it all the same.
TEST_F(MsgDBLongRead, InterruptedViewFailsAndTheNextReadGetsEveryRow) {
  const auto access = std::make_shared<CMsgDBAccess>("", links_);
  Fill(access);
  std::future<std::pair<bool, size_t>> read = ReadLater(access);
  InterruptUntilDone(read);
  EXPECT_EQ(read.get(), std::make_pair(false, size_t{0}));
  std::vector<HistoryRecord> rows;
  EXPECT_TRUE(access->GetContactHistoryList(1001, rows));
  EXPECT_EQ(rows.size(), size_t{kMessages});
}

// A release behind a long read (a log-out behind a search) ends once the read is interrupted,
// and the file is closed.
TEST_F(MsgDBLongRead, ReleaseBehindALongReadEndsAtTheInterrupt) {
  std::shared_ptr<CMsgDBAccess> access = CMsgDBAccess::GetInstance("");
  Fill(access);
  const int descriptors = testing::OpenDescriptorsOf(File("MsgDB.db"));
  std::future<std::pair<bool, size_t>> read = ReadLater(std::move(access));
  // Its reading connection opens once it is lent: the release comes behind the read.
  EXPECT_TRUE(testing::WaitUntil(
      [&] { return testing::OpenDescriptorsOf(File("MsgDB.db")) > descriptors; }));
  std::future<void> released =
      std::async(std::launch::async, [] { CMsgDBAccess::ReleaseInstance(); });
  InterruptUntilDone(read, released);
  EXPECT_EQ(read.get(), std::make_pair(false, size_t{0}));
  EXPECT_EQ(testing::OpenDescriptorsOf(File("MsgDB.db")), 0);
}

class MsgDBOpen : public testing::HistoryTest {
 protected:
  // Writes rows whose time texts disagree with their integer times, then records an older form of
  // `table` so that the next open upgrades the file; `failChatUpdates` makes updates of ChatMsg_
  // fail from then on.
  void PrepareOldFile(const std::string& table, bool failChatUpdates = false) {
    CMsgDBAccess access("", links_);
    ASSERT_TRUE(access.Open());
    MsgDatabase::MsgDB& db = *access.GetDatabase();
    db.verbose = false;
    db.execute(
        "INSERT INTO ChatMsg_ (type_, msgGuid_, timeclient_, clienttime_) "
        "VALUES ('ChatMsg', 'c1', 0, 'junk')");
    db.execute(
        "INSERT INTO Bulletin_ (type_, msgGuid_, bulletinTime_, timebulletin_) "
        "VALUES ('Bulletin', 'b1', 86400, 'junk')");
    db.execute("UPDATE schema_ SET sql_='CREATE TABLE " + table + " (id_ INTEGER)' WHERE name_=?",
               {table});
    if (failChatUpdates) testing::InjectFault(db, "ChatMsg_", "UPDATE");
  }
  std::string TextOf(const litesql::Database& db, const std::string& sql) {
    const litesql::Records rows = db.query(sql);
    return rows.empty() ? "<none>" : rows[0][0];
  }
};

TEST_F(MsgDBOpen, NewFileGetsTheSchemaAndNoConversion) {
  CMsgDBAccess access("", links_);
  ASSERT_TRUE(access.Open());
  EXPECT_TRUE(access.GetDatabase()->isNewFile());
  EXPECT_TRUE(access.GetDatabase()->verbose);
  EXPECT_FALSE(access.GetDatabase()->needsUpgrade());
  EXPECT_EQ(CountRows<MsgDatabase::ChatMsg>(*access.GetDatabase()), 0);
}

// After an upgrade the time texts are rebuilt from the integer times (as UTC text).
TEST_F(MsgDBOpen, UpgradeRewritesTimeTextsFromIntegerTimes) {
  PrepareOldFile("UserLog_");
  CMsgDBAccess access("", links_);
  ASSERT_TRUE(access.Open());
  const MsgDatabase::MsgDB& db = *access.GetDatabase();
  EXPECT_FALSE(db.needsUpgrade());
  EXPECT_EQ(TextOf(db, "SELECT clienttime_ FROM ChatMsg_"), "1970-01-01 00:00:00");
  EXPECT_EQ(TextOf(db, "SELECT timebulletin_ FROM Bulletin_"), "1970-01-02 00:00:00");
}

TEST_F(MsgDBOpen, FailingConversionSkipsTheRestAndStillOpens) {
  PrepareOldFile("UserLog_", true);
  CMsgDBAccess access("", links_);
  ASSERT_TRUE(access.Open());
  const MsgDatabase::MsgDB& db = *access.GetDatabase();
  EXPECT_EQ(TextOf(db, "SELECT clienttime_ FROM ChatMsg_"), "junk");
  EXPECT_EQ(TextOf(db, "SELECT timebulletin_ FROM Bulletin_"), "junk");
}

TEST_F(MsgDBOpen, UnknownFolderOpensNothing) {
  links_->userDataDir.clear();
  CMsgDBAccess access("", links_);
  EXPECT_FALSE(access.Open());
  EXPECT_FALSE(access.IsOpen());
}

// Every operation of an instance without a file fails cleanly and leaves its outputs alone.
TEST_F(MsgDBOpen, OperationsWithoutAnOpenFileFailAndTouchNothing) {
  links_->userDataDir.clear();
  CMsgDBAccess access("", links_);
  ASSERT_FALSE(access.Open());
  int32_t number = 77;
  EXPECT_FALSE(access.GetLastBulletinId(number));
  EXPECT_FALSE(access.GetLastChatMsgId(number));
  EXPECT_FALSE(access.CountBulletins(1, number));
  EXPECT_EQ(number, 77);
  EXPECT_EQ(access.GetLastBulletinTime(1), 0);
  EXPECT_FALSE(access.InsertChatMsg(testing::ChatMessage("g", 1, 2, testing::kNow, "x")));
  EXPECT_FALSE(access.InsertBulletin(testing::Bulletin("b", 1, 1, testing::kNow, "x")));
  EXPECT_FALSE(access.AddChatImage(ChatImageInfo{"g", 1, 2, "a.png"}));
  EXPECT_FALSE(access.DeleteContactGroupChatMsgs(7));
  std::vector<HistoryRecord> records;
  EXPECT_FALSE(access.SearchEveryContactHistory(0, "x", records));
  EXPECT_FALSE(access.HasChatHistoryWith(1));
  std::string path = "kept";
  EXPECT_FALSE(access.GetFileMsgPath(1, 2, path));
  EXPECT_EQ(path, "kept");
  std::map<int32_t, int32_t> counts{{5, 1}};
  EXPECT_FALSE(access.CountUnreadChatMsgs(counts));
  EXPECT_EQ(counts, (std::map<int32_t, int32_t>{{5, 1}}));
  EXPECT_EQ(links_->memberQueries, 0);
}

// What the test below does with one history file through its access object.
struct HistoryFileUse {
  const char* file;
  std::function<bool()> open;
  std::function<bool(const std::string& guid)> store;
  std::function<bool(int32_t& count)> count;  // the messages stored
  std::function<litesql::Database*()> database;
  std::function<void()> close;
};

// A full disk refuses a new file's schema. Nothing half-made is kept: while the disk is full every
// operation fails (a read too, never an empty answer), and the first one once there is room makes
// the file whole, in the format of any other file: the same page size, and a fresh access object
// opens it with the same key.
TEST_F(MsgDBOpen, FileWhoseCreationTheDiskRefusedIsMadeOnceThereIsRoom) {
  auto msgDb = std::make_shared<CMsgDBAccess>("", links_);
  auto groupMsgDb = std::make_shared<CGroupMsgDBAccess>(links_);
  const HistoryFileUse uses[] = {
      {"MsgDB.db", [=] { return msgDb->Open(); },
       [=](const std::string& guid) {
         return msgDb->InsertChatMsg(testing::ChatMessage(guid, 1, 2, testing::kNow, "x"));
       },
       [=](int32_t& count) { return msgDb->CountContactHistory(1, count); },
       [=] { return msgDb->GetDatabase(); }, [=] { msgDb->Close(); }},
      {"groupmsg.db", [=] { return groupMsgDb->Open(); },
       [=](const std::string& guid) {
         return groupMsgDb->InsertGroupMsg(testing::GroupMessage(guid, 7, 1, testing::kNow, "x"));
       },
       [=](int32_t& count) { return groupMsgDb->CountGroupHistory(7, count); },
       [=] { return groupMsgDb->GetDatabase(); }, [=] { groupMsgDb->Close(); }},
  };
  // A file made on a disk with room, for its page size.
  const litesql::testing::TempDir reference;
  CMsgDBAccess referenceDb(FolderOf(reference), links_);
  ASSERT_TRUE(referenceDb.Open());
  const litesql::Records referencePageSize = referenceDb.GetDatabase()->query("PRAGMA page_size");

  for (const HistoryFileUse& use : uses) {
    SCOPED_TRACE(use.file);
    int32_t count = -1;
    {
      velotrix::testing::ScopedWriteFault full([&](const std::string& path, size_t) {
        return path.find(use.file) != std::string::npos ? ENOSPC : 0;
      });
      EXPECT_FALSE(use.open());
      EXPECT_EQ(use.database(), nullptr);
      EXPECT_FALSE(use.store("refused"));
      EXPECT_FALSE(use.count(count));
      EXPECT_EQ(count, -1);
    }
    EXPECT_TRUE(use.store("stored"));
    ASSERT_NE(use.database(), nullptr);
    EXPECT_EQ(use.database()->query("PRAGMA page_size"), referencePageSize);
    use.close();
    ASSERT_TRUE(use.open());
    EXPECT_TRUE(use.count(count));
    EXPECT_EQ(count, 1);
    use.close();
  }
}

// The account's folder could not be named when the files were first opened (the settings database
// that names it failed on a full disk): each history file asks for its folder again at its next
// operation and is made there, instead of staying closed for the session.
TEST_F(MsgDBOpen, FolderUnknownAtTheFirstOpenIsNamedAtTheNextOperation) {
  const std::string folder = links_->userDataDir;
  links_->userDataDir.clear();
  auto msgDb = std::make_shared<CMsgDBAccess>("", links_);
  auto groupMsgDb = std::make_shared<CGroupMsgDBAccess>(links_);
  auto groupDb = std::make_shared<CGroupDBAccess>(links_);
  MyGroupInfo group;
  group.groupId = 7;
  group.groupName = "traders";
  const struct {
    const char* file;
    std::function<bool()> open;
    std::function<bool()> store;
  } uses[] = {
      {"MsgDB.db", [=] { return msgDb->Open(); },
       [=] { return msgDb->InsertChatMsg(testing::ChatMessage("c", 1, 2, testing::kNow, "x")); }},
      {"groupmsg.db", [=] { return groupMsgDb->Open(); },
       [=] {
         return groupMsgDb->InsertGroupMsg(testing::GroupMessage("g", 7, 1, testing::kNow, "x"));
       }},
      {"group.db", [=] { return groupDb->Open(); }, [=] { return groupDb->SaveMyGroup(group); }},
  };
  for (const auto& use : uses) {
    SCOPED_TRACE(use.file);
    EXPECT_FALSE(use.open());
    EXPECT_FALSE(use.store());
  }
  links_->userDataDir = folder;
  for (const auto& use : uses) {
    SCOPED_TRACE(use.file);
    EXPECT_TRUE(use.store());
    EXPECT_TRUE(platform::PathExists(platform::PathText::FromNative(dir_.File(use.file))));
  }
  int32_t count = 0;
  ASSERT_TRUE(msgDb->CountContactHistory(1, count));
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace velotrix
