#include "cache/friend_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/url_encode.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/testing/contact_cache_test_support.h"
#include "stowbase/testing/null_cache_my_group.h"
#include "stowbase/web_token.h"

namespace velotrix {
namespace {

using testing::ServerContact;

std::vector<int> Ids(const std::vector<FriendInfo>& records) {
  std::vector<int> ids;
  for (const FriendInfo& record : records) ids.push_back(record.userId);
  return ids;
}

class FriendCacheTest : public testing::UserDbFixture {
 protected:
  FriendCacheTest() { Rebuild(); }

  void Rebuild() {
    cache_.reset();
    cache_ = std::make_unique<CFriendCache>(links_);
    links_->friends = cache_.get();
  }
  // What the user-info writer thread does with the queued saves.
  void Drain() {
    for (int id : links_->TakeFriendSaves()) cache_->SaveFriendToDB(id);
  }
  // The next login: queued saves written, user.db closed and opened again, a new cache.
  void Restart() {
    Drain();
    cache_.reset();
    ReopenUserDb();
    Rebuild();
  }
  // A contact stored in user.db before the cache is built.
  void StoreInDb(const FriendInfo& info) { ASSERT_TRUE(userDb_->SaveFriendInfo(info)); }

  std::unique_ptr<CFriendCache> cache_;
};

TEST_F(FriendCacheTest, UnknownUserIsADeletedStrangerAndNothingElse) {
  const int unknown = 4242;
  EXPECT_TRUE(cache_->IsStranger(unknown));
  EXPECT_FALSE(cache_->IsKnown(unknown));
  EXPECT_FALSE(cache_->IsFriend(unknown));
  EXPECT_FALSE(cache_->IsBlocked(unknown));
  EXPECT_FALSE(cache_->IsVisibleStranger(unknown));
  EXPECT_FALSE(cache_->IsOnline(unknown));
  EXPECT_FALSE(cache_->IsInContactGroup(unknown, 4999));
  const FriendInfo record = cache_->GetFriendInfo(unknown);
  EXPECT_EQ(record.userId, 0);
  EXPECT_EQ(record.groupId, 4999);
  EXPECT_TRUE(record.isDeleted);
  // Updates of an unknown user change nothing and queue nothing.
  cache_->SetOnlineStatus(unknown, 1);
  cache_->SetRemark(unknown, "x");
  cache_->UpdateFriend(ServerContact(unknown, "n"));
  EXPECT_FALSE(cache_->IsKnown(unknown));
  EXPECT_TRUE(links_->TakeFriendSaves().empty());
}

TEST_F(FriendCacheTest, ClassificationFollowsTheContactGroup) {
  struct Case {
    int groupId;
    bool isDeleted;
    bool friendTest, blocked, stranger, visibleStranger, searchable;
  };
  const Case cases[] = {
      {0, false, true, false, false, false, true},
      {7, false, true, false, false, false, true},
      {5, false, false, true, false, false, false},
      {4999, false, false, false, true, true, true},
      {4999, true, false, false, true, false, false},
      {-1, false, false, false, false, false, false},  // the own account's record
  };
  links_->friendMax = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "group " << c.groupId << " deleted " << c.isDeleted);
    Rebuild();
    FriendInfo info = ServerContact(10, "Zed", c.groupId);
    // A new stranger starts deleted; the second item of a known user takes isDeleted as it comes.
    cache_->AddOrUpdateFriend(info, false);
    cache_->AddOrUpdateFriend(info, false);
    if (c.isDeleted) cache_->DeleteFriend(10);
    EXPECT_TRUE(cache_->IsKnown(10));
    EXPECT_EQ(cache_->IsFriend(10), c.friendTest);
    EXPECT_EQ(cache_->IsBlocked(10), c.blocked);
    EXPECT_EQ(cache_->IsStranger(10), c.stranger);
    EXPECT_EQ(cache_->IsVisibleStranger(10), c.visibleStranger);
    EXPECT_EQ(cache_->IsFriendListFull(), c.friendTest);
    std::vector<FriendInfo> found;
    cache_->SearchFriends("zed", found);
    EXPECT_EQ(!found.empty(), c.searchable);
  }
}

TEST_F(FriendCacheTest, BlockedListFollowsGroupFive) {
  links_->blackMax = 1;
  FriendInfo blocked = ServerContact(20, "Bo", 5);
  cache_->AddOrUpdateFriend(blocked, false);
  cache_->AddOrUpdateFriend(blocked, false);
  EXPECT_TRUE(cache_->IsBlocked(20));
  EXPECT_TRUE(cache_->IsBlockedListFull());
  cache_->MoveToContactGroup(20, 0);
  EXPECT_FALSE(cache_->IsBlocked(20));
  EXPECT_FALSE(cache_->IsBlockedListFull());  // the one entry went, not a second copy
  cache_->MoveToContactGroup(20, 5);
  EXPECT_TRUE(cache_->IsBlockedListFull());
  cache_->DeleteFriend(20);
  EXPECT_FALSE(cache_->IsBlockedListFull());
  EXPECT_TRUE(cache_->IsStranger(20));
}

TEST_F(FriendCacheTest, ServerStatusIsSwappedOnlyWhereAsked) {
  FriendInfo info = ServerContact(30, "Sam");
  info.onlineStatus = 3;
  cache_->AddOrUpdateFriend(info, true);
  EXPECT_EQ(cache_->GetFriendInfo(30).onlineStatus, 2);
  info.onlineStatus = 2;
  cache_->AddOrUpdateFriend(info, false);
  EXPECT_EQ(cache_->GetFriendInfo(30).onlineStatus, 2);
  cache_->UpdateFriend(info);  // always swaps
  EXPECT_EQ(cache_->GetFriendInfo(30).onlineStatus, 3);
  cache_->SetOnlineStatus(30, 2);  // never swaps
  EXPECT_EQ(cache_->GetFriendInfo(30).onlineStatus, 2);
  EXPECT_TRUE(cache_->IsOnline(30));
  cache_->SetAllOffline();
  EXPECT_FALSE(cache_->IsOnline(30));
}

// The presence helpers every library shares: a server code outside 0..4 is kept as it comes and
// counts neither as online nor as shown offline.
TEST(OnlineStatus, HelpersSortEveryCode) {
  struct Case {
    int32_t status;
    bool online;
    bool shownOffline;
    int32_t swapped;
  };
  const Case cases[] = {
      {kOnlineStatusOffline, false, true, kOnlineStatusOffline},
      {kOnlineStatusOnline, true, false, kOnlineStatusOnline},
      {kOnlineStatusAway, true, false, kOnlineStatusBusy},
      {kOnlineStatusBusy, true, false, kOnlineStatusAway},
      {kOnlineStatusInvisible, false, true, kOnlineStatusInvisible},
      {5, false, false, 5},
      {-1, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(IsOnlineStatus(c.status), c.online);
    EXPECT_EQ(IsShownOffline(c.status), c.shownOffline);
    EXPECT_EQ(SwapAwayBusy(c.status), c.swapped);
    EXPECT_EQ(SwapAwayBusy(SwapAwayBusy(c.status)), c.status);
  }
}

TEST_F(FriendCacheTest, ServerUpdateKeepsHeadImageTextsAndSysImage99) {
  FriendInfo info = ServerContact(31, "Ann");
  info.sysImage = 12;
  cache_->AddOrUpdateFriend(info, false);
  cache_->SetHeadImage(31, 99, "face.png", "md5", "file-1");
  info.sysImage = 99;
  info.image = "other.png";
  info.nickName = "Annie";
  cache_->AddOrUpdateFriend(info, false);
  const FriendInfo stored = cache_->GetFriendInfo(31);
  EXPECT_EQ(stored.sysImage, 99);  // set by SetHeadImage, kept by the update carrying 99
  EXPECT_EQ(stored.image, "face.png");
  EXPECT_EQ(stored.imageFileId, "file-1");
  EXPECT_EQ(stored.nickName, "Annie");
}

TEST_F(FriendCacheTest, SavesAreQueuedAndWriteTheValuesOfWriteTime) {
  cache_->AddOrUpdateFriend(ServerContact(40, "Kim"), false);
  cache_->SetRemark(40, "Boss");
  EXPECT_EQ(links_->TakeFriendSaves(), std::vector<int>({40}));  // one entry for both changes
  EXPECT_FALSE(userDb_->IsFriendDeleted(40));
  std::map<int32_t, FriendInfo> rows;
  ASSERT_TRUE(userDb_->LoadFriendMap(rows));
  EXPECT_TRUE(rows.empty());  // nothing written on the caller's thread

  cache_->SetRemark(40, "Chief");
  cache_->SaveFriendToDB(40);
  cache_->SaveFriendToDB(41);  // no record: nothing written
  ASSERT_TRUE(userDb_->LoadFriendMap(rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[40].remark, "Chief");
  EXPECT_EQ(rows[40].showName, "Chief");
}

// A write that fails (a full disk) loses nothing in memory, and the next save of the contact
// writes it.
TEST_F(FriendCacheTest, FailedSaveKeepsTheRecordForTheNextSave) {
  testing::FailInsertsWhere(*userDb_->GetDatabase(), "UserInfo_", "userID_", 42);
  cache_->AddOrUpdateFriend(ServerContact(42, "Ann"), false);
  cache_->AddOrUpdateFriend(ServerContact(43, "Bob"), false);
  Drain();
  EXPECT_EQ(cache_->GetFriendInfo(42).nickName, "Ann");
  std::map<int32_t, FriendInfo> rows;
  ASSERT_TRUE(userDb_->LoadFriendMap(rows));
  EXPECT_EQ(rows.count(42), 0u);
  EXPECT_EQ(rows.count(43), 1u);

  userDb_->GetDatabase()->execute("DROP TRIGGER injected_fault");
  cache_->SetRemark(42, "Annie");
  Restart();
  EXPECT_EQ(cache_->GetFriendInfo(42).remark, "Annie");
}

TEST_F(FriendCacheTest, LoadedRecordsStartOfflineAndNotRecent) {
  FriendInfo stored = ServerContact(50, "Lee");
  stored.onlineStatus = 1;
  stored.isRecent = true;
  StoreInDb(stored);
  FriendInfo stranger = ServerContact(51, "Stan", 4999);
  StoreInDb(stranger);
  FriendInfo gone = ServerContact(52, "Gus");
  gone.isDeleted = true;
  StoreInDb(gone);  // deleted and not recent: not loaded
  Rebuild();
  EXPECT_TRUE(cache_->IsFriend(50));
  EXPECT_EQ(cache_->GetFriendInfo(50).onlineStatus, 0);
  EXPECT_FALSE(cache_->GetFriendInfo(50).isRecent);
  EXPECT_FALSE(cache_->GetFriendInfo(50).seen);
  EXPECT_TRUE(cache_->GetFriendInfo(51).seen);
  EXPECT_FALSE(cache_->IsKnown(52));
  EXPECT_TRUE(cache_->IsDeletedInDB(52));
  EXPECT_FALSE(cache_->IsDeletedInDB(50));
}

TEST_F(FriendCacheTest, FinishFriendListTurnsUnlistedFriendsIntoDeletedStrangers) {
  FriendInfo unlisted = ServerContact(60, "Nick");
  unlisted.remark = "Old remark";
  unlisted.showName = "Old remark";
  StoreInDb(unlisted);
  FriendInfo stranger = ServerContact(61, "Stray", 4999);
  stranger.remark = "kept";
  StoreInDb(stranger);
  StoreInDb(ServerContact(62, "Listed"));
  Rebuild();
  cache_->AddOrUpdateFriend(ServerContact(62, "Listed"), true);
  cache_->FinishFriendList();

  const FriendInfo dropped = cache_->GetFriendInfo(60);
  EXPECT_EQ(dropped.groupId, 4999);
  EXPECT_TRUE(dropped.isDeleted);
  EXPECT_EQ(dropped.remark, "");
  EXPECT_EQ(dropped.showName, "Nick");
  EXPECT_EQ(cache_->GetFriendInfo(61).remark, "kept");
  EXPECT_FALSE(cache_->GetFriendInfo(61).isDeleted);
  EXPECT_TRUE(cache_->IsFriend(62));
}

TEST_F(FriendCacheTest, InnerEditionShowsInactiveAccountsAsDeletedStrangers) {
  links_->installType = 4;
  FriendInfo inactive = ServerContact(70, "In Active");
  inactive.activeFlag = false;
  cache_->AddOrUpdateFriend(inactive, false);
  EXPECT_EQ(cache_->GetFriendInfo(70).groupId, 4999);
  EXPECT_TRUE(cache_->GetFriendInfo(70).isDeleted);

  // A listed stranger without remark shows its nick name without spaces (ASCII and ideographic).
  FriendInfo stranger = ServerContact(71,
                                      "A b\xE3\x80\x80"
                                      "c",
                                      4999);
  cache_->AddOrUpdateFriend(stranger, false);
  cache_->FinishFriendList();
  EXPECT_EQ(cache_->GetFriendInfo(71).nickName, "Abc");
  EXPECT_EQ(cache_->GetFriendInfo(71).showName, "Abc");

  std::vector<FriendInfo> members;
  FriendInfo member = ServerContact(72, "Mem", 3);
  cache_->AddOrUpdateFriend(member, false);
  cache_->GetContactGroupMembers(3, members);
  EXPECT_EQ(Ids(members), std::vector<int>({72}));
}

TEST_F(FriendCacheTest, GroupMembersAreOrderedByNameThenPresence) {
  links_->language = 1033;
  struct Member {
    int id;
    const char* name;
    int status;
  };
  const Member members[] = {{1, "delta", 0}, {2, "Alpha", 3}, {3, "charlie", 1},
                            {4, "bravo", 4}, {5, "echo", 9},  {6, "Foxtrot", 2}};
  for (const Member& m : members) {
    FriendInfo info = ServerContact(m.id, m.name, 3);
    info.onlineStatus = m.status;
    cache_->AddOrUpdateFriend(info, false);
  }
  cache_->AddOrUpdateFriend(ServerContact(7, "aardvark", 4), false);  // another group
  cache_->DeleteFriend(1);
  cache_->MoveToContactGroup(1, 3);  // undeleted by the move
  cache_->AddOrUpdateFriend(ServerContact(8, "golf", 3), false);
  cache_->DeleteFriend(8);  // deleted: never a member

  std::vector<FriendInfo> byName;
  cache_->GetContactGroupMembers(3, byName);
  EXPECT_EQ(Ids(byName), std::vector<int>({2, 4, 3, 1, 5, 6}));
  std::vector<FriendInfo> sorted;
  cache_->GetContactGroupMembersSorted(3, sorted);
  // Class 0 (unknown 9), online, away, busy, then offline and invisible by name.
  EXPECT_EQ(Ids(sorted), std::vector<int>({5, 3, 6, 2, 4, 1}));
}

TEST_F(FriendCacheTest, RecentListIsCappedAndTheLastIdGivesWay) {
  links_->recentMax = 3;
  for (int id : {1, 2, 3}) cache_->AddOrUpdateFriend(ServerContact(100 + id, "r"), false);
  cache_->AddRecentContact(101);
  cache_->AddRecentContact(102);
  cache_->AddRecentContact(103);
  cache_->AddRecentContact(101);  // already there: moves to the end
  EXPECT_EQ(Ids(cache_->GetRecentContacts()), std::vector<int>({102, 103, 101}));
  cache_->AddRecentContact(104);  // unknown and full: replaces the last id
  EXPECT_EQ(Ids(cache_->GetRecentContacts()), std::vector<int>({102, 103}));
  EXPECT_TRUE(cache_->IsRecentContact(104));
  EXPECT_FALSE(cache_->IsRecentContact(101));

  int online = -1;
  int total = -1;
  cache_->SetOnlineStatus(102, 1);
  cache_->SetOnlineStatus(103, 4);
  cache_->CountRecentContacts(&online, &total);
  EXPECT_EQ(total, 2);  // 104 has no record
  EXPECT_EQ(online, 1);

  links_->ownUserId = 103;
  EXPECT_EQ(Ids(cache_->GetRecentContacts()), std::vector<int>({102}));
}

TEST_F(FriendCacheTest, RecentItemOfUnknownUserOnFullListIsStoredButNotListed) {
  links_->recentMax = 1;
  FriendInfo first = ServerContact(110, "one");
  cache_->AddRecentContactInfo(first);
  EXPECT_TRUE(cache_->IsRecentContact(110));
  FriendInfo second = ServerContact(111, "two", 0);
  cache_->AddRecentContactInfo(second);
  EXPECT_FALSE(cache_->IsRecentContact(111));
  const FriendInfo stored = cache_->GetFriendInfo(111);
  EXPECT_EQ(stored.groupId, 4999);
  EXPECT_TRUE(stored.isDeleted);
  EXPECT_TRUE(stored.isRecent);
  EXPECT_EQ(second.groupId, 4999);                 // the caller's record was changed too
  EXPECT_TRUE(links_->TakeFriendSaves().empty());  // nothing saved
}

TEST_F(FriendCacheTest, SearchIgnoresCaseAndSpacesAndRanksEarlyMatchesFirst) {
  links_->language = 1033;
  cache_->AddOrUpdateFriend(ServerContact(1, "zz anna"), false);  // "anna" at 2 (spaces gone)
  cache_->AddOrUpdateFriend(ServerContact(2, "Annabel"), false);  // at 0
  cache_->AddOrUpdateFriend(ServerContact(3, "xannie"), false);   // at 1
  cache_->AddOrUpdateFriend(ServerContact(4, "Anders"), false);   // no match
  FriendInfo byRemark = ServerContact(5, "bob");
  byRemark.remark = "ANNA";
  byRemark.showName = "ANNA";
  cache_->AddOrUpdateFriend(byRemark, false);                         // remark at 0
  cache_->AddOrUpdateFriend(ServerContact(6, "annoying", 5), false);  // blocked: left out

  std::vector<FriendInfo> found;
  cache_->SearchFriends(" AN N", found);
  EXPECT_EQ(Ids(found), std::vector<int>({5, 2, 3, 1}));  // score 0 by name, then 1, then 2

  found.clear();
  cache_->SearchFriends(" \xE3\x80\x80 ", found);
  EXPECT_TRUE(found.empty());
}

class FakeMyGroups final : public NullCacheMyGroup {
 public:
  bool SaveGroupMemberToDB(int, int) override { return true; }
  int IsGroupMember(int groupId, int userId) override {
    return groupId == 9 && userId == 2 ? 1 : 0;
  }
};

TEST_F(FriendCacheTest, SearchNotInMyGroupLeavesOutStrangersAndMembers) {
  FakeMyGroups myGroups;
  links_->myGroups = &myGroups;
  cache_->AddOrUpdateFriend(ServerContact(1, "kate"), false);
  cache_->AddOrUpdateFriend(ServerContact(2, "katie"), false);
  cache_->AddOrUpdateFriend(ServerContact(3, "katya", 4999), false);
  cache_->AddOrUpdateFriend(ServerContact(3, "katya", 4999), false);  // a visible stranger
  std::vector<FriendInfo> found;
  cache_->SearchFriendsNotInMyGroup("kat", 9, found);
  EXPECT_EQ(Ids(found), std::vector<int>({1}));
  found.clear();
  cache_->SearchFriends("kat", found);
  EXPECT_EQ(Ids(found).size(), 3u);
}

TEST_F(FriendCacheTest, IndexFollowsRemarkAndDeletion) {
  cache_->AddOrUpdateFriend(ServerContact(1, "plain"), false);
  cache_->SetRemark(1, "Captain");
  std::vector<FriendInfo> found;
  cache_->SearchFriends("capt", found);
  EXPECT_EQ(Ids(found), std::vector<int>({1}));
  EXPECT_EQ(found[0].showName, "Captain");
  cache_->MoveToContactGroup(1, 4999);  // a stranger loses the remark, and the key with it
  found.clear();
  cache_->SearchFriends("capt", found);
  EXPECT_TRUE(found.empty());
  cache_->DeleteFriend(1);
  found.clear();
  cache_->SearchFriends("plain", found);
  EXPECT_TRUE(found.empty());
  cache_->AddRecentContact(1);  // deleted but recent: searchable again
  cache_->SearchFriends("plain", found);
  EXPECT_EQ(Ids(found), std::vector<int>({1}));
}

TEST_F(FriendCacheTest, DomainActivationMatchesTheTextAfterTheLastEquals) {
  auto activation = [](const std::string& domain, const std::string& user, int64_t number) {
    msg::ui::AddDomainActive message;
    message.set_domain(domain);
    message.set_domainuserid(user);
    message.set_username("u");
    message.set_longnumber4(number);
    return pb::Serialize(message);
  };
  cache_->QueueDomainActivation(activation("zel", "id=a=77", 0x100000005));
  cache_->QueueDomainActivation(activation("zel", "77", 6));
  EXPECT_EQ(cache_->TakeDomainActivation("pexo", "77"), 0);
  EXPECT_EQ(cache_->TakeDomainActivation("zel", "a=77"), 0);
  EXPECT_EQ(cache_->TakeDomainActivation("zel", "77"), 5);  // low 32 bits of the first match
  EXPECT_EQ(cache_->TakeDomainActivation("zel", "77"), 6);
  EXPECT_EQ(cache_->TakeDomainActivation("zel", "77"), 0);
}

TEST_F(FriendCacheTest, SideTables) {
  EXPECT_TRUE(cache_->SetUserText(1, "a.png"));
  EXPECT_FALSE(cache_->SetUserText(1, "a.png"));
  EXPECT_TRUE(cache_->SetUserText(1, "b.png"));
  cache_->RemoveUserText(1, "b.png");  // another text: the entry stays
  EXPECT_FALSE(cache_->SetUserText(1, "a.png"));
  cache_->RemoveUserText(1, "a.png");
  EXPECT_TRUE(cache_->SetUserText(1, "a.png"));

  cache_->AddPendingInfoRequest(8);
  cache_->AddPendingInfoRequest(8);
  EXPECT_TRUE(cache_->IsInfoRequestPending(8));
  cache_->RemovePendingInfoRequest(8);
  EXPECT_FALSE(cache_->IsInfoRequestPending(8));  // it was kept once

  EXPECT_FALSE(cache_->IsSaveEnabled());
  cache_->SetSaveEnabled(true);
  EXPECT_TRUE(cache_->IsSaveEnabled());
  cache_->SetFlag2(true);
  EXPECT_TRUE(cache_->GetFlag2());
}

TEST_F(FriendCacheTest, SaveFlagGatesStatusAndThemeSaves) {
  cache_->AddOrUpdateFriend(ServerContact(1, "a"), false);
  links_->TakeFriendSaves();
  cache_->SetOnlineStatus(1, 1);
  cache_->SetTheme(1, "sunny");
  cache_->SetLoginType(1, 2);
  EXPECT_TRUE(links_->TakeFriendSaves().empty());
  cache_->SetSaveEnabled(true);
  cache_->SetOnlineStatus(1, 2);
  EXPECT_EQ(links_->TakeFriendSaves(), std::vector<int>({1}));
  cache_->SetTheme(1, "rainy");
  EXPECT_EQ(links_->TakeFriendSaves(), std::vector<int>({1}));
}

// A chat that happened while the contact's save still waited in the queue is not undone by the
// server's next item for that contact.
TEST_F(FriendCacheTest, ServerItemKeepsAnUnsavedLastChatTime) {
  FriendInfo stored = ServerContact(1, "a");
  stored.lastChatTime = 100;
  StoreInDb(stored);
  Rebuild();
  cache_->SetLastChatTime(1, 200);
  cache_->AddOrUpdateFriend(ServerContact(1, "a"), true);
  cache_->UpdateFriend(ServerContact(1, "a"));
  cache_->AddOrUpdateUserInfo(ServerContact(1, "a"));
  EXPECT_EQ(cache_->GetFriendInfo(1).lastChatTime, 200);
  Restart();
  EXPECT_EQ(cache_->GetFriendInfo(1).lastChatTime, 200);

  // An unknown user takes the time user.db holds.
  FriendInfo deleted = ServerContact(2, "b");
  deleted.isDeleted = true;
  deleted.lastChatTime = 300;
  StoreInDb(deleted);
  Rebuild();
  cache_->AddOrUpdateFriend(ServerContact(2, "b"), true);
  EXPECT_EQ(cache_->GetFriendInfo(2).lastChatTime, 300);
}

// Last chat times on the manual clock: the timer queue follows it.
class FriendCacheChatTimeTest : public FriendCacheTest {
 protected:
  static constexpr uint32_t kDelayMs = CFriendCache::kLastChatTimeSaveDelayMs;

  FriendCacheChatTimeTest() {
    for (int id : {40, 41}) cache_->AddOrUpdateFriend(ServerContact(id, "c"), false);
    Drain();
  }
  // The release cancels the cache's timer on the clock it was set on.
  ~FriendCacheChatTimeTest() override { cache_.reset(); }

  int32_t StoredTime(int userId) {
    std::map<int32_t, FriendInfo> rows;
    EXPECT_TRUE(userDb_->LoadFriendMap(rows));
    return rows.count(userId) != 0 ? rows[userId].lastChatTime : -1;
  }

  testing::ScopedManualClock clock_;
};

TEST_F(FriendCacheChatTimeTest, ManyUpdatesGiveOneSaveOfTheLatestByTheBound) {
  for (int time = 100; time < 200; ++time) {
    cache_->SetLastChatTime(40, time);
    cache_->SetLastChatTime(41, time + 1000);
  }
  clock_.AdvanceMs(kDelayMs - 1);
  EXPECT_TRUE(links_->TakeFriendSaves().empty());
  EXPECT_EQ(StoredTime(40), 0);
  EXPECT_EQ(cache_->GetFriendInfo(40).lastChatTime, 199);

  clock_.AdvanceMs(1);
  EXPECT_EQ(links_->TakeFriendSaves(), std::vector<int>({40, 41}));
  cache_->SaveFriendToDB(40);
  cache_->SaveFriendToDB(41);
  // Stored: a crash from here on loses nothing.
  EXPECT_EQ(StoredTime(40), 199);
  EXPECT_EQ(StoredTime(41), 1199);

  // A steady stream is saved every bound, not put off by each new message.
  for (uint32_t step = 0; step < 4; ++step) {
    cache_->SetLastChatTime(40, static_cast<int>(300 + step));
    clock_.AdvanceMs(kDelayMs / 4);
  }
  EXPECT_EQ(links_->TakeFriendSaves(), std::vector<int>({40}));
  clock_.AdvanceMs(kDelayMs);
  EXPECT_TRUE(links_->TakeFriendSaves().empty());
}

TEST_F(FriendCacheChatTimeTest, AnotherSaveCarriesTheTimeAndTheTimerQueuesNothingMore) {
  cache_->SetLastChatTime(40, 500);
  cache_->SetRemark(40, "Boss");
  Drain();
  EXPECT_EQ(StoredTime(40), 500);
  clock_.AdvanceMs(kDelayMs);
  EXPECT_TRUE(links_->TakeFriendSaves().empty());

  // A change after that save is marked again.
  cache_->SetLastChatTime(40, 600);
  clock_.AdvanceMs(kDelayMs);
  EXPECT_EQ(links_->TakeFriendSaves(), std::vector<int>({40}));
}

TEST_F(FriendCacheChatTimeTest, ReleaseWritesWhatWaits) {
  cache_->SetLastChatTime(40, 700);
  cache_->SetLastChatTime(40, 701);
  cache_.reset();
  EXPECT_EQ(StoredTime(40), 701);
  EXPECT_TRUE(links_->TakeFriendSaves().empty());
  clock_.AdvanceMs(kDelayMs);  // the cancelled timer queues nothing
  EXPECT_TRUE(links_->TakeFriendSaves().empty());

  Rebuild();
  EXPECT_EQ(cache_->GetFriendInfo(40).lastChatTime, 701);
}

// The timer's callback is held inside its queueing of the saves while the cache is released: the
// release waits for it (the callback never runs on a freed cache), and the times it took are
// written by the release, since no writer thread stores what it queued any more.
TEST_F(FriendCacheChatTimeTest, ReleaseWaitsForARunningCallbackAndWritesWhatItTook) {
  cache_->SetLastChatTime(40, 900);
  cache_->SetLastChatTime(41, 901);
  std::promise<void> entered;
  std::promise<void> letGo;
  std::shared_future<void> letGoSignal = letGo.get_future().share();
  std::atomic<bool> first{true};
  links_->onFriendSave = [&](int) {
    if (!first.exchange(false)) return;
    entered.set_value();
    letGoSignal.wait_for(testing::kWaitLimit);
  };
  // The clock alone: the scoped clock's advance would wait for the held callback.
  clock_.Clock().AdvanceMs(kDelayMs);
  ASSERT_EQ(entered.get_future().wait_for(testing::kWaitLimit), std::future_status::ready);

  std::future<void> released = std::async(std::launch::async, [&] { cache_.reset(); });
  EXPECT_NE(released.wait_for(std::chrono::milliseconds(200)), std::future_status::ready)
      << "the release did not wait for the callback";
  letGo.set_value();
  ASSERT_EQ(released.wait_for(testing::kWaitLimit), std::future_status::ready);
  links_->onFriendSave = nullptr;
  EXPECT_EQ(StoredTime(40), 900);
  EXPECT_EQ(StoredTime(41), 901);
}

// A cache released once the links give another account's user.db (one made before a login)
// writes into neither file.
TEST_F(FriendCacheChatTimeTest, ReleaseAfterTheFileChangedWritesNothing) {
  cache_->SetLastChatTime(40, 800);
  litesql::testing::TempDir otherDir;
  auto otherLinks = std::make_shared<testing::FakeUserDBLinks>();
  otherLinks->folder = testing::FolderText(otherDir);
  CUserDBAccess other(otherLinks);
  ASSERT_TRUE(other.Open());
  links_->userDb = &other;
  cache_.reset();
  links_->userDb = userDb_.get();
  EXPECT_EQ(StoredTime(40), 0);
  std::map<int32_t, FriendInfo> rows;
  ASSERT_TRUE(other.LoadFriendMap(rows));
  EXPECT_TRUE(rows.empty());
  CUserDBAccess::ReleaseInstance(&other);
}

TEST_F(FriendCacheTest, UserInfoComputesTheDisplayNameAndKeepsARemark) {
  FriendInfo info;
  info.userId = 9;
  info.userName = "nine";
  info.onlineStatus = 2;
  cache_->AddOrUpdateUserInfo(info);
  FriendInfo stored = cache_->GetFriendInfo(9);
  EXPECT_EQ(stored.showName, "nine");
  EXPECT_EQ(stored.onlineStatus, 3);
  EXPECT_TRUE(stored.seen);
  EXPECT_TRUE(cache_->IsStranger(9));

  cache_->SetRemark(9, "Nina");
  info.nickName = "Niner";
  info.onlineStatus = 3;
  cache_->AddOrUpdateUserInfo(info);  // empty remark: the stored one stays
  stored = cache_->GetFriendInfo(9);
  EXPECT_EQ(stored.remark, "Nina");
  EXPECT_EQ(stored.showName, "Nina");
  EXPECT_EQ(stored.nickName, "Niner");
  EXPECT_EQ(stored.onlineStatus, 2);  // a stranger takes the status

  cache_->MoveToContactGroup(9, 0);
  info.onlineStatus = 1;
  cache_->AddOrUpdateUserInfo(info);
  EXPECT_EQ(cache_->GetFriendInfo(9).onlineStatus, 2);  // a friend does not
}

TEST_F(FriendCacheTest, RecentChatContactsComeFromUserDb) {
  const int times[] = {300, 100, 300, 200};
  const char* names[] = {"b", "d", "a", "c"};
  for (int i = 0; i < 4; ++i) {
    FriendInfo info = ServerContact(i + 1, names[i]);
    info.lastChatTime = times[i];
    StoreInDb(info);
  }
  StoreInDb(ServerContact(5, "own", -1));  // group < 0: never a chat partner
  Rebuild();
  EXPECT_EQ(Ids(cache_->GetRecentChatContacts()).size(), 4u);
  EXPECT_EQ(Ids(cache_->GetRecentChatContacts())[3], 2);
  // Newest first; equal times by name, descending.
  EXPECT_EQ(Ids(cache_->GetRecentChatContactsVector()), std::vector<int>({1, 3, 4, 2}));
}

TEST_F(FriendCacheTest, DeletedContactsWithHistoryAskTheChatCache) {
  for (int id : {1, 2, 3}) {
    FriendInfo info = ServerContact(id, std::string(1, static_cast<char>('a' + id)));
    info.isDeleted = true;
    info.lastChatTime = 10;
    StoreInDb(info);
  }
  links_->chatPartners = {1, 3};
  EXPECT_EQ(Ids(cache_->GetDeletedContactsWithHistory()), std::vector<int>({1, 3}));
}

// The chat history cache asks the contact cache from inside its own lock; the contact cache must
// not hold its lock while it asks the chat history cache. Here the chat cache's answer waits for
// another thread that uses the contact cache.
TEST_F(FriendCacheTest, ChatHistoryQuestionIsAskedWithoutTheContactLock) {
  FriendInfo info = ServerContact(1, "a");
  info.isDeleted = true;
  info.lastChatTime = 10;
  StoreInDb(info);
  links_->chatPartners = {1};
  links_->onChatHistoryAsked = [this](int) {
    auto other = std::async(std::launch::async, [this] { return cache_->IsKnown(1); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  };
  EXPECT_EQ(cache_->GetDeletedContactsWithHistory().size(), 1u);
}

TEST_F(FriendCacheTest, PlatformUrlFillsEncodedValuesIntoTheTemplate) {
  FriendInfo zel;
  zel.platformKey = "k 0&";
  FriendInfo tesk;
  tesk.platformKey = "k3";
  links_->associatedAccounts = {{0, zel}, {3, tesk}};
  links_->personInfoUrl =
      "http://web/qz/personal/info/?userid=%s&platfromid=%s&productid=%s&type=%d&self=%d"
      "&zelkey=%s&pexokey=%s&rinkey=%s&teskkey=%s";
  const std::string token = UrlEncode(EncodeWebToken(777));
  std::string url;
  cache_->BuildPlatformUrl(777, "plat/1", "p?2", 3, 1, url, 2052);
  EXPECT_EQ(url, "http://web/qz/personal/info/?userid=" + token +
                     "&platfromid=plat%2F1&productid=p%3F2&type=3&self=1"
                     "&zelkey=k%200%26&pexokey=&rinkey=&teskkey=k3");

  links_->loginPlatformType = 5;
  FriendInfo zelmar;
  zelmar.platformKey = "z5";
  links_->associatedAccounts[5] = zelmar;
  links_->personInfoUrl = "%s|%s|%s|%d|%d|%d|%s|%s|%s|%s|%s";
  cache_->BuildPlatformUrl(777, "a", "b", 0, 0, url, 1033);
  EXPECT_EQ(url, token + "|a|b|0|0|0|k%200%26|||k3|z5");
  cache_->BuildPlatformUrl(777, "a", "b", 0, 0, url, 2052);
  EXPECT_EQ(url, token + "|a|b|0|0|1|k%200%26|||k3|z5");

  links_->personInfoUrl = "%d";  // a template that does not fit its values
  cache_->BuildPlatformUrl(777, "a", "b", 0, 0, url, 2052);
  EXPECT_EQ(url, "");
}

}  // namespace
}  // namespace velotrix
