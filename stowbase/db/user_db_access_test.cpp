/*
 * Checks how contacts are stored in and read from user.db, and how the process-wide access object
 * is opened, shared and released. The UserDBTest cases work on access_, write mostly through
 * SaveFriendInfo and read back with the load calls; Db() reaches the rows directly, and Reopen()
 * separates what the file holds from what the row cache holds. The UserDBInstance cases go through
 * GetInstance and ReleaseInstance and steer the open by changing the folder in the shared links.
 * Those links must be installed before the first GetInstance, because an instance keeps the links
 * it was created with.
 */
#include "db/user_db_access.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_system.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

using testing::RowCount;
using testing::UserDBTest;
using UserDatabase::GBLastTime;
using UserDatabase::UserInfo;

// Turns the defaults of FriendInfo round: the contact is live, active and in an ordinary group, so
// a test sets only the property it is about. Id 42 gives the user name "u42".
FriendInfo Contact(int32_t userId, std::string nickName) {
  FriendInfo info;
  info.userId = userId;
  info.nickName = std::move(nickName);
  info.userName = "u" + std::to_string(userId);
  info.showName = info.nickName;
  info.groupId = 7;
  info.isDeleted = false;
  info.activeFlag = true;
  return info;
}

// A record saved with these defaults would be left out by LoadFriendMap, which skips deleted
// contacts that are not recent. That is why Contact sets all three members.
TEST(FriendInfo, DefaultIsADeletedStranger) {
  const FriendInfo info;
  EXPECT_EQ(info.groupId, 4999);
  EXPECT_TRUE(info.isDeleted);
  EXPECT_FALSE(info.activeFlag);
}

TEST_F(UserDBTest, NewFileHoldsTheSchemaAndTwoLastTimeRows) {
  const std::vector<std::string> objects = litesql::testing::SchemaObjects(Db());
  for (const char* table :
       {"UserInfo_", "GroupInfo_", "Headimage_", "EmotionShow_", "GBLastTime_"}) {
    EXPECT_NE(std::find(objects.begin(), objects.end(), table), objects.end()) << table;
  }
  // The rows come from the step that runs after the file is created; the GroupID column holds the
  // key, 1 or 2.
  EXPECT_EQ(RowCount<GBLastTime>(Db(), GBLastTime::GroupID == 1), 1);
  EXPECT_EQ(RowCount<GBLastTime>(Db(), GBLastTime::GroupID == 2), 1);
  EXPECT_EQ(RowCount<UserInfo>(Db()), 0);
  std::map<int32_t, FriendInfo> friends;
  EXPECT_TRUE(access_->LoadFriendMap(friends));
  EXPECT_TRUE(friends.empty());
  // A second opening finds the file and writes no default row again.
  Reopen();
  EXPECT_EQ(RowCount<GBLastTime>(Db()), 2);
}

TEST_F(UserDBTest, SavedContactSurvivesRestartInOneRow) {
  // Loading an empty table still binds the row cache to this connection, so the first save below
  // goes straight to inserting.
  ASSERT_TRUE(access_->LoadUserInfoRows());
  FriendInfo info = Contact(42, "Ann");
  info.domain = "zelcn";
  info.telephone = "555";
  info.lastChatTime = 1700000000;
  ASSERT_TRUE(access_->SaveFriendInfo(info));
  info.remark = "Annie";
  info.showName = "Annie";
  // The first save inserted the row and cached it; this one finds it by id 42 and updates it.
  ASSERT_TRUE(access_->SaveFriendInfo(info));
  EXPECT_EQ(RowCount<UserInfo>(Db()), 1);

  Reopen();
  std::map<int32_t, FriendInfo> friends;
  ASSERT_TRUE(access_->LoadFriendMap(friends));
  ASSERT_EQ(friends.count(42), 1u);
  const FriendInfo& loaded = friends[42];
  EXPECT_EQ(loaded.remark, "Annie");
  EXPECT_EQ(loaded.showName, "Annie");
  EXPECT_EQ(loaded.domain, "zelcn");
  EXPECT_EQ(loaded.telephone, "555");
  EXPECT_EQ(loaded.lastChatTime, 1700000000);
  // Only the user id of the record is used for the lookup, so the time comes from the stored row
  // and not from info.
  EXPECT_EQ(access_->GetFriendLastChatTime(info), 1700000000);
}

// A save finds the contact's stored row even when the row cache was never loaded, so no contact
// already in the file gets a second row.
TEST_F(UserDBTest, SaveBeforeRowsWereLoadedFindsTheStoredRow) {
  ASSERT_TRUE(access_->SaveFriendInfo(Contact(42, "Ann")));
  Reopen();
  // The cache is not bound to the new connection, so the save first loads the rows, finds id 42
  // and updates it.
  ASSERT_TRUE(access_->SaveFriendInfo(Contact(42, "Anne")));
  EXPECT_EQ(RowCount<UserInfo>(Db()), 1);
}

// The stored id is the unsigned 32 bits: comparing it as text with the signed id never matched a
// negative id, so each save of such a contact added a row.
TEST_F(UserDBTest, NegativeUserIdIsStoredUnsignedAndFoundAgain) {
  ASSERT_TRUE(access_->LoadUserInfoRows());
  ASSERT_TRUE(access_->SaveFriendInfo(Contact(-2, "Neg")));
  ASSERT_TRUE(access_->SaveFriendInfo(Contact(-2, "Neg2")));
  EXPECT_EQ(RowCount<UserInfo>(Db()), 1);
  // The 32 bits of -2 read as unsigned are 4294967296 - 2 = 4294967294.
  EXPECT_EQ(RowCount<UserInfo>(Db(), UserInfo::UserID == int64_t{4294967294}), 1);
  std::map<int32_t, FriendInfo> friends;
  ASSERT_TRUE(access_->LoadFriendMap(friends));
  // The stored number is narrowed back to -2 for the key. Under any other key, this lookup would
  // insert an empty record and the name would differ.
  EXPECT_EQ(friends[-2].nickName, "Neg2");
  EXPECT_FALSE(access_->IsFriendDeleted(-2));
}

TEST_F(UserDBTest, FriendMapTakesLiveAndRecentContacts) {
  // The four pairings of deleted and recent. Only a contact that is deleted and not recent is left
  // out; id 3 shows that being recent outweighs being deleted.
  const struct {
    int32_t id;
    bool deleted;
    bool recent;
    bool loaded;
  } cases[] = {
      {1, false, false, true},
      {2, true, false, false},
      {3, true, true, true},
      {4, false, true, true},
  };
  for (const auto& c : cases) {
    FriendInfo info = Contact(c.id, "n");
    info.isDeleted = c.deleted;
    info.isRecent = c.recent;
    // Not zero, so the 0 expected after loading proves that the stored status is not read back.
    info.onlineStatus = 2;
    ASSERT_TRUE(access_->SaveFriendInfo(info));
  }
  std::map<int32_t, FriendInfo> friends;
  ASSERT_TRUE(access_->LoadFriendMap(friends));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Counted before any use of operator[], which would itself create the missing entry.
    ASSERT_EQ(friends.count(c.id), c.loaded ? 1u : 0u);
    if (!c.loaded) continue;
    EXPECT_EQ(friends[c.id].onlineStatus, 0);
    EXPECT_FALSE(friends[c.id].isRecent);
    EXPECT_FALSE(friends[c.id].seen);
  }
}

TEST_F(UserDBTest, FriendMapKeepsLaterDuplicateAndMarksStrangersSeen) {
  // Two rows of one id, written around the row cache.
  for (const char* nick : {"first", "second"}) {
    // SaveFriendInfo would find id 9 the second time and update its row, so the duplicates are
    // written directly.
    UserInfo row(Db());
    row.userID = int64_t{9};
    row.nickName = std::string(nick);
    row.groupID = 4999;
    row.update();
  }
  // Entry 9 must be replaced by the stored rows; entry 10 has no row and must stay as it is.
  std::map<int32_t, FriendInfo> friends{{9, Contact(9, "before")}, {10, Contact(10, "kept")}};
  ASSERT_TRUE(access_->LoadFriendMap(friends));
  EXPECT_EQ(friends[9].nickName, "second");
  EXPECT_TRUE(friends[9].seen);
  EXPECT_EQ(friends[10].nickName, "kept");
}

TEST_F(UserDBTest, DeletedContactsFollowTheInstallType) {
  // The nick names run against the order of the ids, so a result in table order would not pass for
  // one sorted by name.
  const struct {
    int32_t id;
    const char* nick;
    bool deleted;
    bool active;
    int32_t lastChat;
  } rows[] = {
      {1, "d", true, true, 10},    // deleted with history
      {2, "b", true, true, 0},     // deleted, never chatted
      {3, "c", false, false, 20},  // inactive with history
      {4, "a", true, false, 30},   // both
  };
  for (const auto& r : rows) {
    FriendInfo info = Contact(r.id, r.nick);
    info.isDeleted = r.deleted;
    info.activeFlag = r.active;
    info.lastChatTime = r.lastChat;
    ASSERT_TRUE(access_->SaveFriendInfo(info));
  }
  // Types 0 and 5 take deleted contacts with a chat time above 0: "a" (4), then "d" (1). Type 4
  // also takes inactive ones, which adds "c" (3) between them. Id 2 has time 0 and is never
  // listed. Types 3 and 9 list nothing, yet the call succeeds because the database is open.
  const struct {
    int32_t installType;
    std::vector<int32_t> ids;  // by nick name
  } cases[] = {{0, {4, 1}}, {5, {4, 1}}, {4, {4, 3, 1}}, {3, {}}, {9, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installType);
    // The install type is asked for at each call, so changing it needs no new opening.
    links_->installType = c.installType;
    std::vector<FriendInfo> contacts;
    ASSERT_TRUE(access_->LoadDeletedContacts(contacts));
    std::vector<int32_t> ids;
    for (const FriendInfo& info : contacts) ids.push_back(info.userId);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(UserDBTest, RecentChatsComeNewestFirst) {
  const struct {
    int32_t id;
    int32_t group;
    bool deleted;
    int32_t lastChat;
  } rows[] = {{1, 0, false, 5},
              {2, 7, false, 50},
              {3, -1, false, 99},
              {4, 7, true, 70},
              {-5, 7, false, 20}};
  for (const auto& r : rows) {
    FriendInfo info = Contact(r.id, "n");
    info.groupId = r.group;
    info.isDeleted = r.deleted;
    info.lastChatTime = r.lastChat;
    ASSERT_TRUE(access_->SaveFriendInfo(info));
  }
  // Starts with an entry to show that the ids are appended.
  std::vector<int64_t> ids{77};
  ASSERT_TRUE(access_->LoadRecentChatUserIds(ids));
  // Id 3 has the newest chat but group -1, and id 4 is deleted, so both drop out; group 0 still
  // counts. The rest go by time 50, 20, 5. Id -5 appears as stored, 4294967296 - 5 = 4294967291,
  // since this list is not narrowed to 32 bits.
  EXPECT_EQ(ids, (std::vector<int64_t>{77, 2, 4294967291LL, 1}));
}

TEST_F(UserDBTest, ContactQueriesWithoutARow) {
  EXPECT_EQ(access_->GetFriendLastChatTime(Contact(5, "x")), 0);
  EXPECT_FALSE(access_->IsFriendDeleted(5));
  EXPECT_FALSE(access_->IsFriendInactive(5));
  // The same id now gets a row with both flags, so the answers above came from the missing row and
  // not from the id.
  FriendInfo info = Contact(5, "x");
  info.isDeleted = true;
  info.activeFlag = false;
  ASSERT_TRUE(access_->SaveFriendInfo(info));
  EXPECT_TRUE(access_->IsFriendDeleted(5));
  EXPECT_TRUE(access_->IsFriendInactive(5));
}

// ---- the process-wide instance ----

class UserDBInstance : public ::testing::Test {
 protected:
  // Installs the links before a test can create the instance. The folder is already known here; a
  // test that wants it unknown clears it first.
  UserDBInstance() : links_(std::make_shared<testing::FakeUserDBLinks>()) {
    links_->folder = testing::FolderText(dir_);
    CUserDBAccess::SetLinks(links_);
  }
  ~UserDBInstance() override {
    // The release comes first, while dir_ still exists, so the file is closed before its folder
    // goes. Null does nothing if the test has already released the instance. The links are taken
    // back afterwards, so no later instance inherits this folder.
    CUserDBAccess::ReleaseInstance(nullptr);
    CUserDBAccess::SetLinks(nullptr);
  }

  litesql::testing::TempDir dir_;
  // Shared with the instance, so a folder set here is seen at its next open.
  std::shared_ptr<testing::FakeUserDBLinks> links_;
};

TEST_F(UserDBInstance, ReleaseWithoutInstanceCreatesNone) {
  CUserDBAccess::ReleaseInstance(nullptr);
  // The folder is known, so an instance created by the release would have left a file here.
  EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(dir_.File("user.db"))));
}

TEST_F(UserDBInstance, ConcurrentFirstCallsCreateOneInstance) {
  const auto seen = testing::InstancesOfConcurrentFirstCalls(&CUserDBAccess::GetInstance);
  // The results are held as shared pointers, so none can be freed and its address reused: equal
  // pointers mean one object.
  for (const std::shared_ptr<CUserDBAccess>& access : seen) EXPECT_EQ(access, seen.front());
  EXPECT_TRUE(seen.front()->IsOpen());
  // Would also reveal a second connection opened by a racing call.
  EXPECT_EQ(testing::OpenDescriptorsOf(dir_.File("user.db")), 1);
}

TEST_F(UserDBInstance, ReleaseOpensTheNextAccountsFolder) {
  const std::shared_ptr<CUserDBAccess> first = CUserDBAccess::GetInstance();
  ASSERT_TRUE(first->IsOpen());
  EXPECT_EQ(CUserDBAccess::GetInstance(), first);
  // Gives the first account a contact, so the empty map further down proves that another file was
  // read.
  ASSERT_TRUE(first->SaveFriendInfo(Contact(1, "one")));
  CUserDBAccess::ReleaseInstance(first.get());

  litesql::testing::TempDir next;
  // Must change before GetInstance, which asks for the folder as it opens.
  links_->folder = testing::FolderText(next);
  const std::shared_ptr<CUserDBAccess> second = CUserDBAccess::GetInstance();
  ASSERT_TRUE(second->IsOpen());
  std::map<int32_t, FriendInfo> friends;
  ASSERT_TRUE(second->LoadFriendMap(friends));
  EXPECT_TRUE(friends.empty());
  // first still holds the old object, so it is the release that closed the file, not the object's
  // destruction.
  EXPECT_EQ(testing::OpenDescriptorsOf(dir_.File("user.db")), 0);
}

// VACUUM cannot run inside a transaction; the release goes on all the same, so the previous
// account's file is closed and its instance is gone before the next account.
TEST_F(UserDBInstance, FailedVacuumStillClosesAndFreesTheInstance) {
  const std::shared_ptr<CUserDBAccess> first = CUserDBAccess::GetInstance();
  ASSERT_TRUE(first->IsOpen());
  // A transaction left open on the connection (begun past the layer, so no lock of it is held)
  // makes VACUUM fail.
  first->GetDatabase()->execute("BEGIN");
  // Confirms that compaction really fails in this state; otherwise the release below would prove
  // nothing about a failure.
  EXPECT_THROW(db::VacuumDatabase(*first->GetDatabase()), litesql::Except);
  CUserDBAccess::ReleaseInstance(first.get());
  EXPECT_EQ(testing::OpenDescriptorsOf(dir_.File("user.db")), 0);

  litesql::testing::TempDir next;
  links_->folder = testing::FolderText(next);
  // The returned pointer is dropped at once, but the process-wide slot keeps the instance and its
  // file open for the next check.
  ASSERT_TRUE(CUserDBAccess::GetInstance()->IsOpen());
  EXPECT_EQ(testing::OpenDescriptorsOf(next.File("user.db")), 1);
}

TEST_F(UserDBInstance, UnopenedInstanceFailsEveryOperationCleanly) {
  links_->folder.clear();
  // An instance is returned even when its open failed, so callers check IsOpen() or the result of
  // an operation, not the pointer.
  const std::shared_ptr<CUserDBAccess> access = CUserDBAccess::GetInstance();
  EXPECT_FALSE(access->IsOpen());
  std::map<int32_t, FriendInfo> friends;
  // Each operation tries the open again, finds the folder still empty and fails before touching
  // its output.
  EXPECT_FALSE(access->LoadFriendMap(friends));
  EXPECT_FALSE(access->SaveFriendInfo(Contact(1, "x")));
  EXPECT_FALSE(access->LoadUserInfoRows());
  // A value other than 0, so a time overwritten on failure would show.
  int32_t time = 7;
  EXPECT_FALSE(access->EnsureLastTimeRow1(time));
  EXPECT_EQ(time, 7);
  EXPECT_FALSE(access->SetContactGroupName("g", 3));
  std::map<int32_t, std::map<int32_t, EmotionInfo>> emotions;
  // Returns nothing to check, so the untouched map is the only sign.
  access->LoadCustomEmotions(emotions);
  EXPECT_TRUE(emotions.empty());
  std::vector<FriendInfo> deleted;
  // False for every install type: those that list contacts fail for want of a database, the others
  // return IsOpen().
  EXPECT_FALSE(access->LoadDeletedContacts(deleted));
  // Nothing was opened, so the close ends before the compaction.
  CUserDBAccess::ReleaseInstance(access.get());
}

// The folder is not known at the first open (the settings database that names it failed on a full
// disk): the next operation asks again and opens the file there.
TEST_F(UserDBInstance, FolderUnknownAtTheFirstOpenIsNamedAtTheNextOperation) {
  // Copied before clearing, so the same folder can be named again below.
  const std::string folder = links_->folder;
  links_->folder.clear();
  const std::shared_ptr<CUserDBAccess> access = CUserDBAccess::GetInstance();
  EXPECT_FALSE(access->IsOpen());
  EXPECT_FALSE(access->SaveFriendInfo(Contact(1, "one")));
  links_->folder = folder;
  // The same instance opens the file by itself, without a release. The contact is saved again
  // because the failed save was not kept for later.
  ASSERT_TRUE(access->SaveFriendInfo(Contact(1, "one")));
  std::map<int32_t, FriendInfo> friends;
  ASSERT_TRUE(access->LoadFriendMap(friends));
  // One contact: the failed save left nothing behind and the second stored one row.
  EXPECT_EQ(friends.size(), 1u);
  EXPECT_EQ(testing::OpenDescriptorsOf(dir_.File("user.db")), 1);
}

}  // namespace
}  // namespace velotrix
