/*
 * Runs the my-group cache against a real group.db in a temporary folder, with fake links and a
 * fake contact cache around it. The tests change state mainly through the public interface, then
 * read it back from memory with the cache's getters or from storage with StoredGroups and
 * groupDb_. Groups reach group.db at once, while a member change only queues a pair of ids on the
 * links, so Drain or Restart must run before a test expects the member to be stored. The cache
 * reaches the database through a raw pointer in the links, which fixes the order of setup and
 * teardown: database opened before the cache is built, cache destroyed before the database is
 * closed.
 */
#include "cache/my_group_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "stowbase/testing/contact_cache_test_support.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/null_cache_friend.h"

namespace velotrix {
namespace {

// The image is filled in so that the default picture does not come into play; a test of the
// default clears it. The category is left at its initial value, which the tests read back as 0.
MyGroupInfo Group(int groupId, std::string name, std::string note = "", int groupNum = 0) {
  MyGroupInfo group;
  group.groupId = groupId;
  group.groupNum = groupNum;
  group.groupName = std::move(name);
  group.groupNote = std::move(note);
  group.groupImage = "g.png";
  return group;
}

// An empty nickName is replaced by one made from the user id: Member(7, 50) has the nick name
// "nick50" and the user name "user50", so different users never share a name by accident.
GroupMemberInfo Member(int groupId, int userId, int status = 0, std::string nickName = "") {
  GroupMemberInfo member;
  member.groupId = groupId;
  member.userId = userId;
  member.status = status;
  member.nickName = nickName.empty() ? "nick" + std::to_string(userId) : std::move(nickName);
  member.userName = "user" + std::to_string(userId);
  return member;
}

// Keeps the order of the input, so comparing the result checks the sorting as well as the
// contents.
std::vector<int> GroupIds(const std::vector<MyGroupInfo>& groups) {
  std::vector<int> ids;
  for (const MyGroupInfo& group : groups) ids.push_back(group.groupId);
  return ids;
}

std::vector<int> UserIds(const std::vector<GroupMemberInfo>& members) {
  std::vector<int> ids;
  for (const GroupMemberInfo& member : members) ids.push_back(member.userId);
  return ids;
}

// Answers contact questions from `records`, which a test fills itself. A user without an entry
// gets a default FriendInfo, so by default names come from the member data alone.
class FakeFriends final : public NullCacheFriend {
 public:
  bool SaveFriendToDB(int) override { return true; }
  FriendInfo GetFriendInfo(int userId) override {
    auto it = records.find(userId);
    return it == records.end() ? FriendInfo() : it->second;
  }
  std::map<int, FriendInfo> records;
};

// A my-group cache over a real group.db in a fresh folder.
class MyGroupCacheTest : public ::testing::Test {
 protected:
  MyGroupCacheTest()
      : dbLinks_(std::make_shared<testing::FakeHistoryLinks>()),
        links_(std::make_shared<testing::FakeCacheLinks>()) {
    dbLinks_->userDataDir = testing::FolderOf(dir_);
    links_->friends = &friends_;
    // The member sort ranks the logged-in user separately, so that test adds a member with this
    // same id, 1000.
    links_->ownUserId = 1000;
    links_->language = 1033;
  }
  // The database is opened here and not in the constructor because a failed ASSERT returns from
  // its function, which GoogleTest allows only where the return type is void.
  void SetUp() override {
    OpenGroupDb();
    Build();
  }
  ~MyGroupCacheTest() override {
    // The cache uses the database through the pointer in links_, so it has to be gone before the
    // database is closed.
    cache_.reset();
    if (groupDb_ != nullptr) groupDb_->Close();
  }

  void OpenGroupDb() {
    groupDb_ = std::make_unique<CGroupDBAccess>(dbLinks_);
    ASSERT_TRUE(groupDb_->Open());
    groupDb_->GetDatabase()->verbose = false;
    // Set after a successful open and before Build, since the cache's constructor already loads
    // the member table through this pointer.
    links_->groupDb = groupDb_.get();
  }
  void Build() { cache_ = std::make_unique<CMyGroupCache>(links_); }
  // What the group-member writer thread does with the queued saves.
  void Drain() {
    // Taking the pairs also empties the queue, so each change is saved once. The pairs carry no
    // values; each save writes the member as the cache holds it at that moment.
    for (const auto& [groupId, userId] : links_->TakeMemberSaves()) {
      cache_->SaveGroupMemberToDB(groupId, userId);
    }
  }
  // The next login: queued saves written, group.db closed and opened again, a new cache.
  void Restart() {
    // Has to come first: the queue holds only ids, and the values to be written are lost with the
    // cache destroyed next.
    Drain();
    cache_.reset();
    links_->groupDb = nullptr;
    // Closed explicitly because OpenGroupDb constructs the new access object before its assignment
    // destroys this one, and both use the same folder.
    groupDb_->Close();
    OpenGroupDb();
    Build();
  }
  // Despite the number in the getter's name, these tests get back groups of categories 0, 3 and
  // 4999 through it. It asks group.db on each call, so it shows what was stored and not what
  // memory holds.
  std::vector<MyGroupInfo> StoredGroups() {
    std::vector<MyGroupInfo> groups;
    cache_->GetDbGroupsOfCategory2(groups);
    return groups;
  }

  // Members are destroyed in reverse order: declared first, the folder outlives the database
  // inside it, and the links and the contacts outlive the cache.
  litesql::testing::TempDir dir_;
  std::shared_ptr<testing::FakeHistoryLinks> dbLinks_;
  std::shared_ptr<testing::FakeCacheLinks> links_;
  FakeFriends friends_;
  std::unique_ptr<CGroupDBAccess> groupDb_;
  std::unique_ptr<CMyGroupCache> cache_;
};

TEST_F(MyGroupCacheTest, EmptyImageIsTheDefaultInMemoryOnly) {
  MyGroupInfo group = Group(10, "Traders");
  group.groupImage.clear();
  cache_->AddOrUpdateMyGroup(group);
  MyGroupInfo held;
  ASSERT_EQ(cache_->GetMyGroupInfo(10, &held), 1);
  EXPECT_EQ(held.groupImage, "default_image_grouphead_1");
  ASSERT_EQ(StoredGroups().size(), 1u);
  EXPECT_EQ(StoredGroups()[0].groupImage, "");

  // A move stores the held record, default image included, and takes the group out of memory.
  cache_->MoveMyGroupToCategory4999(10);
  ASSERT_EQ(StoredGroups().size(), 1u);
  EXPECT_EQ(StoredGroups()[0].groupImage, "default_image_grouphead_1");
  EXPECT_EQ(StoredGroups()[0].categoryId, 4999);
  std::vector<MyGroupInfo> mine;
  cache_->GetMyGroups(mine);
  EXPECT_TRUE(mine.empty());
  // The answer 1 stands for a former group, that is one stored under category 5 or 4999, not for
  // category 1.
  EXPECT_EQ(cache_->IsGroupInCategory1(10), 1);
  EXPECT_EQ(cache_->GetMyGroupInfo(10, &held), 1);  // from group.db now
  EXPECT_EQ(held.categoryId, 4999);
}

TEST_F(MyGroupCacheTest, MoveOfAGroupNotInMemoryChangesNothing) {
  cache_->AddOrUpdateMyGroup(Group(10, "a"));
  Restart();  // group.db holds it in category 0; memory does not
  // The move starts from the record in memory. There is none after the restart, so the stored row
  // keeps category 0 and the group does not become a former one.
  cache_->MoveMyGroupToCategory5(10);
  ASSERT_EQ(StoredGroups().size(), 1u);
  EXPECT_EQ(StoredGroups()[0].categoryId, 0);
  EXPECT_EQ(cache_->IsGroupInCategory1(10), 0);
}

// Every group message asks whether its group is a former one: group.db is read once, and again
// only after this cache wrote groups there (nothing else changes their categories).
TEST_F(MyGroupCacheTest, FormerGroupsAreReadOnceUntilTheCacheWritesGroups) {
  // Each entry is a write after which the cache must forget the former ids it has read. Group 90
  // is new, 91 is in memory for the moves to find, and 92 exists nowhere, so even a delete that
  // matches no group has to cause a new read.
  const struct {
    const char* name;
    std::function<void(ICacheMyGroup&)> write;
  } kWrites[] = {
      {"AddOrUpdateMyGroup", [](ICacheMyGroup& c) { c.AddOrUpdateMyGroup(Group(90, "new")); }},
      {"MoveMyGroupToCategory5", [](ICacheMyGroup& c) { c.MoveMyGroupToCategory5(91); }},
      {"MoveMyGroupToCategory4999", [](ICacheMyGroup& c) { c.MoveMyGroupToCategory4999(91); }},
      {"DeleteMyGroup", [](ICacheMyGroup& c) { c.DeleteMyGroup(92); }},
  };
  for (const auto& w : kWrites) {
    SCOPED_TRACE(w.name);
    // Repeated in each round because a move takes 91 out of memory. It is also a write, so it
    // drops the ids read at the end of the previous round; without that, group 10 would not be
    // seen as former below.
    cache_->AddOrUpdateMyGroup(Group(91, "mine"));
    MyGroupInfo watched = Group(10, "watched");
    watched.categoryId = MYGROUP_CATEGORY_FORMER;
    ASSERT_TRUE(groupDb_->SaveMyGroup(watched));
    EXPECT_EQ(cache_->IsGroupInCategory1(10), 1);
    // group.db changed behind the cache: the answer read before stands until the cache writes.
    watched.categoryId = MYGROUP_CATEGORY_MEMBER;
    ASSERT_TRUE(groupDb_->SaveMyGroup(watched));
    EXPECT_EQ(cache_->IsGroupInCategory1(10), 1);
    w.write(*cache_);
    EXPECT_EQ(cache_->IsGroupInCategory1(10), 0);
  }
}

TEST_F(MyGroupCacheTest, DisplayNames) {
  cache_->AddOrUpdateMyGroup(Group(1, "Name", "Note"));
  cache_->AddOrUpdateMyGroup(Group(2, "Name2"));
  cache_->AddOrUpdateMyGroup(Group(3, "Former"));
  cache_->MoveMyGroupToCategory4999(3);
  GroupRequestInfo application;
  application.groupId = 4;
  application.groupName = "Applied";
  cache_->PutJoinApplication(application);
  GroupRequestInfo acceptance;
  acceptance.groupId = 5;
  acceptance.groupName = "Accepted";
  cache_->PutJoinAcceptance(acceptance);
  MyGroupInfo details = Group(6, "");
  cache_->PutGroupInfo(details);

  struct Case {
    int groupId;
    const char* fallback;
    const char* expected;
  };
  // A group in memory gives its note, or its name when the note is empty. Group 3 has left memory,
  // so the fallback wins and the stored name serves only when the fallback is empty. The names of
  // a pending application or acceptance go before the fallback. Group 6 has cached details with an
  // empty name, and that empty name is returned instead of "fb".
  const Case cases[] = {
      {1, "fb", "Note"},    {2, "fb", "Name2"},    {3, "fb", "fb"}, {3, "", "Former"},
      {4, "fb", "Applied"}, {5, "fb", "Accepted"}, {6, "fb", ""},   {7, "fb", "fb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groupId);
    EXPECT_EQ(cache_->GetMyGroupDisplayName(c.groupId, c.fallback), c.expected);
  }
}

TEST_F(MyGroupCacheTest, GroupQueriesInMemory) {
  cache_->AddOrUpdateMyGroup(Group(30, "c", "", 777));
  cache_->AddOrUpdateMyGroup(Group(20, "b", "", 777));
  MyGroupInfo other = Group(10, "a", "", 777);
  // Group 10 has the number 777 and the smallest id of the three, so the lookup gives 20 only
  // because it passes over category 3.
  other.categoryId = 3;
  cache_->AddOrUpdateMyGroup(other);
  EXPECT_EQ(cache_->FindGroupIdByNumber(777), 20);  // the smaller id of category 0
  EXPECT_EQ(cache_->FindGroupIdByNumber(778), 0);
  // The stale entry shows that GetMyGroupsOfCategory replaces the vector's contents, unlike
  // GetMyGroupsOfCategory0, which adds to them.
  std::vector<MyGroupInfo> groups = {Group(99, "stale")};
  cache_->GetMyGroupsOfCategory(3, groups);
  EXPECT_EQ(GroupIds(groups), std::vector<int>({10}));
  cache_->GetMyGroupsOfCategory0(groups);  // appended
  EXPECT_EQ(GroupIds(groups), std::vector<int>({10, 20, 30}));
  // Also replaces: appending to the three groups already there would give six.
  cache_->GetMyGroups(groups);
  EXPECT_EQ(GroupIds(groups), std::vector<int>({10, 20, 30}));

  cache_->DeleteMyGroup(20);
  cache_->GetMyGroups(groups);
  EXPECT_EQ(GroupIds(groups), std::vector<int>({10, 30}));
  EXPECT_EQ(StoredGroups().size(), 2u);
}

TEST_F(MyGroupCacheTest, ReloadMovesGroupsMissingFromMemoryToCategory5) {
  cache_->AddOrUpdateMyGroup(Group(1, "kept"));
  cache_->AddOrUpdateMyGroup(Group(2, "left"));
  Restart();
  // Group 1 must be back in memory before the reload, as that is what tells it apart from group 2.
  // Both are stored alike, in category 0, after the restart.
  cache_->AddOrUpdateMyGroup(Group(1, "kept"));
  cache_->ReloadMyGroups();
  std::vector<MyGroupInfo> former;
  cache_->GetDbGroupsOfCategory5(former);
  EXPECT_EQ(GroupIds(former), std::vector<int>({2}));
}

TEST_F(MyGroupCacheTest, SearchFindsNameOrNoteIgnoringCaseAndSpaces) {
  cache_->AddOrUpdateMyGroup(Group(1, "xabc"));
  cache_->AddOrUpdateMyGroup(Group(2, "zzz", "ABC club"));
  cache_->AddOrUpdateMyGroup(Group(3, "abcd"));
  cache_->AddOrUpdateMyGroup(Group(4, "nothing"));
  std::vector<MyGroupInfo> found;
  // Without case and spaces the query is "abc". It begins the note of 2 and the name of 3, but
  // starts one character into "xabc", which therefore comes last.
  cache_->SearchMyGroups(found, "AB C");
  // Score 0 by display name ("ABC club" the note of 2, then "abcd"), then score 1.
  EXPECT_EQ(GroupIds(found), std::vector<int>({2, 3, 1}));
  found.clear();
  // A query of spaces alone is empty once normalised and must find nothing, not every group.
  cache_->SearchMyGroups(found, "   ");
  EXPECT_TRUE(found.empty());
  // Leaving memory, by a move or a delete, has to take the search keys along. Group 3 is still in
  // group.db but can no longer be found.
  cache_->MoveMyGroupToCategory5(3);
  cache_->DeleteMyGroup(1);
  cache_->SearchMyGroups(found, "abc");
  EXPECT_EQ(GroupIds(found), std::vector<int>({2}));
}

TEST_F(MyGroupCacheTest, MembersAreWrittenBehindWithTheirLatestValues) {
  GroupMemberInfo member = Member(7, 50);
  member.headerImage = "head-1";
  member.isDeleted = true;
  cache_->AddOrUpdateGroupMember(member);
  GroupMemberInfo update = Member(7, 50, 1, "Renamed");
  // An update of a held member takes over names and header id but neither the image nor the
  // deleted flag; the image is changed through SetMemberHeadImage.
  update.headerImage = "ignored";
  update.headerId = 3;
  cache_->AddOrUpdateGroupMember(update);
  // Two adds leave one pair, because the queue names the member and not the change. Taking it here
  // empties the queue, so the saves below are called by hand.
  EXPECT_EQ(links_->TakeMemberSaves(), (std::vector<std::pair<int, int>>{{7, 50}}));
  GroupMemberInfo held;
  ASSERT_TRUE(cache_->FindGroupMember(7, 50, &held));
  EXPECT_EQ(held.nickName, "Renamed");
  EXPECT_EQ(held.headerId, 3);
  EXPECT_EQ(held.headerImage, "head-1");  // kept
  EXPECT_TRUE(held.isDeleted);            // kept

  GroupMemberInfo stored;
  EXPECT_FALSE(groupDb_->GetGroupMember(7, 50, stored));  // nothing written yet
  // Changed after the ids were taken, yet this is the name that ends up stored, since a save
  // copies the member when it runs.
  cache_->SetMemberNickName(50, "Later");
  cache_->SaveGroupMemberToDB(7, 50);
  cache_->SaveGroupMemberToDB(7, 51);  // not in memory: nothing written
  Restart();
  EXPECT_EQ(cache_->IsGroupMember(7, 50), 0);  // memory starts empty
  // GetGroupMember falls back to group.db, whereas IsGroupMember and FindGroupMember answer from
  // memory alone.
  ASSERT_EQ(cache_->GetGroupMember(7, 50, &stored), 1);
  EXPECT_EQ(stored.nickName, "Later");
  EXPECT_EQ(cache_->GetGroupMember(7, 51, &stored), 0);
}

// An update that changes nothing held, as every group message of a burst whose time the sender
// already has, queues no save; a new time does.
TEST_F(MyGroupCacheTest, UpdateThatChangesNothingQueuesNoSave) {
  GroupMemberInfo member = Member(7, 50);
  member.lastChatTime = "1700000000";
  cache_->AddOrUpdateGroupMember(member);
  // Reading the count empties the queue, so the next check sees only what the repeated add has
  // queued.
  EXPECT_EQ(links_->TakeMemberSaves().size(), 1u);
  cache_->AddOrUpdateGroupMember(member);
  EXPECT_TRUE(links_->TakeMemberSaves().empty());
  member.lastChatTime = "1700000001";
  cache_->AddOrUpdateGroupMember(member);
  EXPECT_EQ(links_->TakeMemberSaves(), (std::vector<std::pair<int, int>>{{7, 50}}));
}

TEST_F(MyGroupCacheTest, RemovedMemberStaysInGroupDb) {
  cache_->AddOrUpdateGroupMember(Member(7, 50));
  // Puts the row into group.db while the member is still in memory; after the removal a save would
  // find nothing to write.
  Drain();
  cache_->RemoveGroupMember(7, 50);
  GroupMemberInfo member;
  EXPECT_FALSE(cache_->FindGroupMember(7, 50, &member));
  EXPECT_EQ(cache_->IsGroupMember(7, 50), 0);
  EXPECT_EQ(cache_->GetGroupMember(7, 50, &member), 1);
  EXPECT_TRUE(links_->TakeMemberSaves().empty());
}

TEST_F(MyGroupCacheTest, HeadImageReachesEveryGroupOfTheUser) {
  cache_->AddOrUpdateGroupMember(Member(7, 50));
  cache_->AddOrUpdateGroupMember(Member(8, 50));
  cache_->AddOrUpdateGroupMember(Member(8, 51));
  // Discards the pairs of the three adds, so that the next look at the queue shows only what the
  // image change caused.
  links_->TakeMemberSaves();
  MemberHeadImage image;
  image.userId = 50;
  image.headerImage = "file-9";
  image.headerId = 99;
  cache_->SetMemberHeadImage(image);
  EXPECT_EQ(links_->TakeMemberSaves(), (std::vector<std::pair<int, int>>{{7, 50}, {8, 50}}));
  // True means that the given picture differs from the stored one. Memory already has the new
  // image, so the comparison must be with group.db. It is exact, letter case included, as the last
  // check shows.
  EXPECT_TRUE(cache_->CheckGroupMember(7, 50, 99, "file-9"));  // not written yet
  Drain();
  // The check of the pairs took them off the queue unwritten, so the image is set again to queue
  // them for the drain that follows.
  cache_->SetMemberHeadImage(image);
  Drain();
  EXPECT_FALSE(cache_->CheckGroupMember(7, 50, 99, "file-9"));
  EXPECT_TRUE(cache_->CheckGroupMember(7, 50, 99, "FILE-9"));
}

TEST_F(MyGroupCacheTest, SortedMembersFollowPresenceWithTheCreatorFirstWithinOne) {
  MyGroupInfo group = Group(7, "g");
  // The creator is known from the group record, not from the member. Being creator moves an
  // offline member from rank 9 to 8, ahead of other offline members but still behind everyone with
  // another presence.
  group.creatorId = 60;
  cache_->AddOrUpdateMyGroup(group);
  cache_->AddOrUpdateGroupMember(Member(7, 60, 0));       // offline creator: 8
  cache_->AddOrUpdateGroupMember(Member(7, 61, 1));       // online: 1
  cache_->AddOrUpdateGroupMember(Member(7, 1000, 4));     // the invisible logged-in user: 7
  cache_->AddOrUpdateGroupMember(Member(7, 62, 3));       // busy: 5
  cache_->AddOrUpdateGroupMember(Member(7, 63, 0));       // offline: 9
  std::vector<GroupMemberInfo> members = {Member(1, 1)};  // cleared first
  ASSERT_EQ(cache_->GetGroupMembersSorted(7, members), 1);
  EXPECT_EQ(UserIds(members), std::vector<int>({61, 62, 1000, 60, 63}));
  cache_->AddOrUpdateGroupMember(Member(7, 64, 7));  // an unknown presence comes first
  ASSERT_EQ(cache_->GetGroupMembersSorted(7, members), 1);
  EXPECT_EQ(members.front().userId, 64);
  EXPECT_EQ(cache_->GetGroupMembersSorted(8, members), 0);
}

TEST_F(MyGroupCacheTest, MemberDisplayNameAndNameOrder) {
  GroupMemberInfo withGroupNick = Member(7, 1, 0, "Zed");
  withGroupNick.groupNickName = "Alpha";
  cache_->AddOrUpdateGroupMember(withGroupNick);
  cache_->AddOrUpdateGroupMember(Member(7, 2, 0, "Yan"));
  cache_->AddOrUpdateGroupMember(Member(7, 3, 0, "Bob"));
  FriendInfo contact;
  contact.userId = 2;
  contact.remark = "Charlie";
  contact.showName = "Charlie";
  friends_.records[2] = contact;
  EXPECT_EQ(cache_->GetMemberDisplayName(7, 1), "Alpha");
  EXPECT_EQ(cache_->GetMemberDisplayName(7, 2), "Charlie");
  EXPECT_EQ(cache_->GetMemberDisplayName(7, 3), "Bob");
  std::vector<GroupMemberInfo> members;
  ASSERT_EQ(cache_->GetGroupMembersByName(7, members), 1);
  // The display names are Alpha, Charlie and Bob, which gives 1, 3, 2. Sorting by the plain nick
  // names Zed, Yan and Bob would give 3, 2, 1.
  EXPECT_EQ(UserIds(members), std::vector<int>({1, 3, 2}));

  // Not a member: the contact's show name, else group.db's copy of the user under group 0.
  EXPECT_EQ(cache_->GetMemberDisplayName(9, 2), "Charlie");
  // Stored under group 0 and then removed from memory, so that the name can come only from
  // group.db.
  cache_->AddOrUpdateGroupMember(Member(0, 4, 0, "Stored"));
  Drain();
  cache_->RemoveGroupMember(0, 4);
  EXPECT_EQ(cache_->GetMemberDisplayName(9, 4), "Stored");
  EXPECT_EQ(cache_->GetMemberDisplayName(9, 5), "");
}

TEST_F(MyGroupCacheTest, ChatTimeOrderIsTextOrder) {
  GroupMemberInfo nine = Member(7, 1);
  nine.lastChatTime = "9";
  GroupMemberInfo ten = Member(7, 2);
  ten.lastChatTime = "10";
  cache_->AddOrUpdateGroupMember(nine);
  cache_->AddOrUpdateGroupMember(ten);
  std::vector<GroupMemberInfo> members;
  ASSERT_EQ(cache_->GetGroupMembersByChatTime(7, members), 1);
  // As text "10" sorts before "9", so user 2 comes first. Times with the same number of digits,
  // such as current Unix seconds, sort alike as text and as numbers.
  EXPECT_EQ(UserIds(members), std::vector<int>({2, 1}));
  // The latest time is read from group.db, so the queued members must be written first.
  Drain();
  int latest = -1;
  cache_->GetMemberLastChatTime(7, &latest);
  EXPECT_EQ(latest, 10);  // group.db compares the stored times as numbers
}

TEST_F(MyGroupCacheTest, CategoriesArePersistedFromTheSecondSet) {
  GroupCategoryInfo category;
  category.categoryId = 3;
  category.name = "first";
  cache_->SetGroupCategory(category);
  // Counts the rows in group.db directly, because GetGroupCategories answers from memory and would
  // not show whether a set was stored.
  EXPECT_EQ(litesql::select<GroupDatabase::GroupCategory>(*groupDb_->GetDatabase()).count(), 0);
  category.name = "second";
  cache_->SetGroupCategory(category);
  EXPECT_EQ(litesql::select<GroupDatabase::GroupCategory>(*groupDb_->GetDatabase()).count(), 1);
  std::vector<GroupCategoryInfo> categories;
  cache_->GetGroupCategories(categories);
  ASSERT_EQ(categories.size(), 1u);
  EXPECT_EQ(categories[0].name, "second");

  GroupPictureInfo picture;
  picture.groupId = 7;
  picture.image = "p.png";
  cache_->SetGroupPicture(picture);
  EXPECT_EQ(cache_->GetGroupPicture(7), "p.png");
  cache_->DeleteGroupPicture(7);
  EXPECT_EQ(cache_->GetGroupPicture(7), "");
}

TEST_F(MyGroupCacheTest, MarksNoticesAndRequests) {
  cache_->SetGroupMarked(5, true);
  cache_->SetGroupMarked(5, true);
  EXPECT_TRUE(cache_->IsGroupMarked(5));
  cache_->SetGroupMarked(5, false);
  EXPECT_FALSE(cache_->IsGroupMarked(5));  // one occurrence was kept, and it is gone

  // Popping from an empty queue leaves the output string untouched, so a caller must preset it to
  // be able to tell that there was no notice.
  std::string notice = "unchanged";
  cache_->PopGroupNotice(kGroupNoticeJoinAccepted, &notice);
  EXPECT_EQ(notice, "unchanged");
  cache_->QueueGroupNotice(kGroupNoticeJoinAccepted, "first");
  cache_->QueueGroupNotice(kGroupNoticeJoinAccepted, "second");
  cache_->PopGroupNotice(kGroupNoticeJoinAccepted, &notice);
  EXPECT_EQ(notice, "first");
  cache_->PopGroupNotice(kGroupNoticeJoinAccepted, &notice);
  EXPECT_EQ(notice, "second");
  cache_->PopGroupNotice(kGroupNoticeJoinAccepted, &notice);
  EXPECT_EQ(notice, "second");

  GroupInviteInfo invitation;
  invitation.groupId = 9;
  invitation.fromId = 3;
  cache_->PutMemberInvitation(invitation);
  GroupInviteInfo read;
  ASSERT_EQ(cache_->GetMemberInvitation(9, &read), 1);
  EXPECT_EQ(read.fromId, 3);
  EXPECT_EQ(cache_->GetMemberInvitation(9, &read), 1);  // stays
  // Group 9 has an invitation but no application: the kinds of request are held apart, and a null
  // output is accepted when there is nothing to copy.
  EXPECT_EQ(cache_->GetJoinApplication(9, nullptr), 0);
  EXPECT_EQ(cache_->GetDefaultGroupHeadImage(0, 0), "default_image_grouphead_1");
  EXPECT_EQ(cache_->GetDefaultGroupHeadImage(0, 1), "");
  EXPECT_EQ(cache_->GetMemberStateImage(0, 0, 2), "mygroup_member_leave.JPG");
  EXPECT_EQ(cache_->GetMemberStateImage(0, 0, 3), "");
}

TEST_F(MyGroupCacheTest, GroupInfoCacheIsEmptiedPastItsBound) {
  // The limit is 100000 and is checked before inserting. Put number 100001 finds exactly 100000
  // entries, which is not more than the limit, so all stay.
  for (int id = 1; id <= 100001; ++id) cache_->PutGroupInfo(Group(id, "g"));
  std::map<int, MyGroupInfo> copy;
  cache_->CopyGroupInfoCache(copy);
  EXPECT_EQ(copy.size(), 100001u);
  // This put finds 100001 entries, empties the cache and then adds its own, leaving one.
  cache_->PutGroupInfo(Group(200000, "last"));
  // `copy` still holds the 100001 entries from before, so a size of 1 also shows that the copy
  // replaces the map instead of merging into it.
  cache_->CopyGroupInfoCache(copy);
  EXPECT_EQ(copy.size(), 1u);
  MyGroupInfo taken;
  // With erase set, the entry is handed over and removed, so the second take finds nothing.
  EXPECT_EQ(cache_->TakeGroupInfo(200000, &taken, true), 1);
  EXPECT_EQ(taken.groupName, "last");
  EXPECT_EQ(cache_->TakeGroupInfo(200000, &taken, false), 0);
}

}  // namespace
}  // namespace velotrix
