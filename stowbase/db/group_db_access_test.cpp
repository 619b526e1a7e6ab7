// group.db: the user's groups (sync, save, read by id and category), categories, pictures, and
// the members kept in memory.
#include "db/group_db_access.h"

#include <gtest/gtest.h>

#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

using GroupDatabase::GroupDetail;
using GroupDatabase::GroupUserList;
using testing::CountRows;

// Sets every field, most to values that differ from one another, so a column stored or loaded in
// the wrong place shows up. The number follows the id: -1 gives 99999.
MyGroupInfo Group(int32_t id, int32_t category, const std::string& name) {
  MyGroupInfo group;
  group.groupId = id;
  group.groupNum = id + 100000;
  group.groupName = name;
  group.creatorId = 7;
  group.creatorName = "owner";
  group.groupTime = 1700000000;
  group.groupNote = "note of " + name;
  group.allowModifyGroupNickName = true;
  group.groupMessageSet = 2;
  group.categoryId = category;
  group.typeId = 3;
  group.brief = "brief";
  group.theme = "theme";
  group.keyWords = "k1 k2";
  group.auth = 1;
  group.groupImage = "g.png";
  return group;
}

// The nickname flag is true here although saving a member does not store it; the tests below rely
// on that difference.
GroupMemberInfo Member(int32_t groupId, int32_t userId, int32_t headId, std::string head) {
  GroupMemberInfo member;
  member.groupId = groupId;
  member.userId = userId;
  member.userName = "user" + std::to_string(userId);
  member.nickName = "nick";
  member.groupNickName = "in-group";
  member.allowModifyGroupNickName = true;
  member.userNum = 555;
  member.status = 1;
  member.loginType = 2;
  member.memberType = "admin";
  member.lastChatTime = "1700000000";
  member.headerId = headId;
  member.headerImage = std::move(head);
  member.isDeleted = false;
  return member;
}

// Keeps the order of the list, so comparisons through it check order as well as content.
std::vector<int32_t> Ids(const std::vector<MyGroupInfo>& groups) {
  std::vector<int32_t> ids;
  for (const MyGroupInfo& group : groups) ids.push_back(group.groupId);
  return ids;
}

using GroupDB = testing::GroupDBTest;

TEST_F(GroupDB, SavedGroupReadsBackEverySixteenFields) {
  // The negative id exercises the unsigned widening, and the name holds bytes outside ASCII that
  // must come back unchanged.
  const MyGroupInfo in = Group(-1, 0, "\xE5\x9B\xA2\xE9\x98\x9F");
  ASSERT_TRUE(access_->SaveMyGroup(in));
  // -1 is stored as its unsigned 32 bits and found again by -1.
  EXPECT_EQ(CountRows<GroupDetail>(Db(), GroupDetail::GroupID == int64_t{4294967295}), 1);
  MyGroupInfo out;
  ASSERT_EQ(access_->GetMyGroup(-1, out), 1);
  EXPECT_EQ(out.groupId, -1);
  EXPECT_EQ(out.groupNum, in.groupNum);
  EXPECT_EQ(out.groupName, in.groupName);
  EXPECT_EQ(out.creatorId, 7);
  EXPECT_EQ(out.creatorName, "owner");
  EXPECT_EQ(out.groupTime, 1700000000);
  EXPECT_EQ(out.groupNote, in.groupNote);
  EXPECT_TRUE(out.allowModifyGroupNickName);
  EXPECT_EQ(out.groupMessageSet, 2);
  EXPECT_EQ(out.categoryId, 0);
  EXPECT_EQ(out.typeId, 3);
  EXPECT_EQ(out.brief, "brief");
  EXPECT_EQ(out.theme, "theme");
  EXPECT_EQ(out.keyWords, "k1 k2");
  EXPECT_EQ(out.auth, 1);
  EXPECT_EQ(out.groupImage, "g.png");
}

TEST_F(GroupDB, SaveTwiceKeepsOneRowWithTheSecondValues) {
  ASSERT_TRUE(access_->SaveMyGroup(Group(1, 0, "first")));
  // The second save finds the row of the first by its id and rewrites it, which is why the count
  // below stays 1.
  ASSERT_TRUE(access_->SaveMyGroup(Group(1, 4999, "second")));
  EXPECT_EQ(CountRows<GroupDetail>(Db()), 1);
  MyGroupInfo out;
  ASSERT_EQ(access_->GetMyGroup(1, out), 1);
  EXPECT_EQ(out.groupName, "second");
  EXPECT_EQ(out.categoryId, 4999);
}

TEST_F(GroupDB, GroupStoredTwiceIsNotFound) {
  // Neither entry matches a row stored before the sync, and rows inserted during it are not
  // searched, so both are inserted.
  ASSERT_TRUE(access_->SyncMyGroups({Group(1, 0, "a"), Group(1, 0, "b")}));
  EXPECT_EQ(CountRows<GroupDetail>(Db()), 2);
  MyGroupInfo out;
  // A preset name shows that neither failure writes to `out`: id 1 has two rows and id 2 has none.
  out.groupName = "kept";
  EXPECT_EQ(access_->GetMyGroup(1, out), 0);
  EXPECT_EQ(access_->GetMyGroup(2, out), 0);
  EXPECT_EQ(out.groupName, "kept");
}

TEST_F(GroupDB, SyncMovesMissingGroupsAwayAndRewritesListedOnes) {
  ASSERT_TRUE(access_->SyncMyGroups({Group(1, 0, "one"), Group(2, 0, "two")}));
  // Group 1 is missing from this list, 2 is listed with new values and 3 is new, so one call goes
  // through all three outcomes.
  ASSERT_TRUE(access_->SyncMyGroups({Group(2, 4999, "two again"), Group(3, 0, "three")}));
  std::vector<MyGroupInfo> all;
  // Selector 2 is not one of the named cases and therefore returns every group.
  ASSERT_TRUE(access_->GetMyGroupsOfCategory(2, all));
  ASSERT_EQ(Ids(all), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(all[0].categoryId, 5);
  EXPECT_EQ(all[1].categoryId, 4999);
  EXPECT_EQ(all[1].groupName, "two again");
  // An empty list moves every group to category 5 and inserts nothing.
  ASSERT_TRUE(access_->SyncMyGroups({}));
  std::vector<MyGroupInfo> former;
  ASSERT_TRUE(access_->GetMyGroupsOfCategory(5, former));
  // Group 1 was in category 5 already, 2 came from 4999 and 3 from 0; the move does not depend on
  // the earlier category.
  EXPECT_EQ(Ids(former), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(GroupDB, CategorySelectorsPickGroupsAndClearWhenNoneIsPicked) {
  ASSERT_TRUE(access_->SyncMyGroups(
      {Group(1, 0, "member"), Group(2, 5, "former2"), Group(3, 4999, "former")}));
  const struct {
    int32_t selector;
    std::vector<int32_t> ids;
  } cases[] = {{0, {1}}, {1, {2, 3}}, {5, {2}}, {4999, {3}}, {2, {1, 2, 3}}, {-7, {1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    // The held group tells appending from replacing: selector 1 must give 99, 2, 3.
    std::vector<MyGroupInfo> groups{Group(99, 0, "held")};
    ASSERT_TRUE(access_->GetMyGroupsOfCategory(c.selector, groups));
    std::vector<int32_t> expected{99};
    expected.insert(expected.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(Ids(groups), expected);
  }
  // Group 1 was the only one in category 0, so selector 0 now picks nothing and the held entry is
  // cleared as well.
  ASSERT_TRUE(access_->DeleteMyGroup(1));
  std::vector<MyGroupInfo> groups{Group(99, 0, "held")};
  ASSERT_TRUE(access_->GetMyGroupsOfCategory(0, groups));
  EXPECT_TRUE(groups.empty());
}

TEST_F(GroupDB, CategoriesAndPicturesUpdateOrInsert) {
  ASSERT_TRUE(access_->SyncMyGroups({Group(1, 12, "in category 12")}));
  ASSERT_TRUE(access_->SetGroupCategory({12, "Work"}));
  ASSERT_TRUE(access_->SetGroupCategory({12, "Jobs"}));
  EXPECT_EQ(CountRows<GroupDatabase::GroupCategory>(Db()), 1);
  // The class offers no read for categories or pictures, so the tables are queried directly.
  EXPECT_EQ(Db().query("SELECT groupCategoryName_ FROM GroupCategory_"),
            (litesql::Records{{"Jobs"}}));
  ASSERT_TRUE(access_->DeleteGroupCategory(12));
  EXPECT_EQ(CountRows<GroupDatabase::GroupCategory>(Db()), 0);
  std::vector<MyGroupInfo> groups;
  ASSERT_TRUE(access_->GetMyGroupsOfCategory(2, groups));
  // Deleting a category touches only its own table; the group still carries 12.
  EXPECT_EQ(groups[0].categoryId, 12);

  ASSERT_TRUE(access_->SetGroupPicture({-1, "a.png"}));
  ASSERT_TRUE(access_->SetGroupPicture({-1, "b.png"}));
  // One row after two saves shows that the widened id was matched again, and the stored text shows
  // its unsigned form.
  EXPECT_EQ(Db().query("SELECT groupID_, groupImage_ FROM GroupPIC_"),
            (litesql::Records{{"4294967295", "b.png"}}));
  ASSERT_TRUE(access_->DeleteGroupPicture(-1));
  EXPECT_EQ(CountRows<GroupDatabase::GroupPIC>(Db()), 0);
}

TEST_F(GroupDB, NewMemberIsFoundAtOnceWithoutTheNicknameFlag) {
  GroupMemberInfo out;
  // Look-ups use only the rows in memory, and nothing has been saved yet.
  EXPECT_FALSE(access_->GetGroupMember(1, 2, out));
  ASSERT_TRUE(access_->SaveGroupMember(Member(1, 2, 7, "head.png")));
  ASSERT_TRUE(access_->GetGroupMember(1, 2, out));
  // Member() set the flag to true, but the copy into the row leaves that column out, so it reads
  // back false.
  EXPECT_FALSE(out.allowModifyGroupNickName);
  EXPECT_EQ(out.userName, "user2");
  EXPECT_EQ(out.groupNickName, "in-group");
  EXPECT_EQ(out.userNum, 555);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.loginType, 2);
  EXPECT_EQ(out.memberType, "admin");
  EXPECT_EQ(out.lastChatTime, "1700000000");
  EXPECT_EQ(out.headerId, 7);
  EXPECT_EQ(out.headerImage, "head.png");
  Reopen();  // the member rows come from the file again
  GroupMemberInfo again;
  ASSERT_TRUE(access_->GetGroupMember(1, 2, again));
  EXPECT_FALSE(again.allowModifyGroupNickName);
  EXPECT_EQ(again.headerImage, "head.png");
}

TEST_F(GroupDB, SavedMemberKeepsTheStoredNicknameFlag) {
  ASSERT_TRUE(access_->SaveGroupMember(Member(1, 2, 7, "a.png")));
  // Plain SQL sets the flag, since no save through the class can.
  Db().execute("UPDATE GroupUserList_ SET allowModifyGroupNickName_=1");
  // The row object in memory still holds the old flag; reading the file again brings in the 1
  // before the next save.
  Reopen();
  GroupMemberInfo changed = Member(1, 2, 8, "b.png");
  changed.allowModifyGroupNickName = false;
  ASSERT_TRUE(access_->SaveGroupMember(changed));
  // The save matched the reloaded row and updated it instead of inserting a second one.
  EXPECT_EQ(CountRows<GroupUserList>(Db()), 1);
  GroupMemberInfo out;
  ASSERT_TRUE(access_->GetGroupMember(1, 2, out));
  // The save passed false, yet the stored true remains, while the head image from the same save
  // did change.
  EXPECT_TRUE(out.allowModifyGroupNickName);
  EXPECT_EQ(out.headerImage, "b.png");
}

TEST_F(GroupDB, HeadChangesAreToldFromTheMemberRows) {
  ASSERT_TRUE(access_->SaveGroupMember(Member(-1, -2, 7, "Head.png")));
  EXPECT_FALSE(access_->IsGroupMemberHeadChanged(-1, -2, 7, "Head.png"));
  // Only the case of the first letter differs, which already counts as another image.
  EXPECT_TRUE(access_->IsGroupMemberHeadChanged(-1, -2, 7, "head.png"));
  EXPECT_TRUE(access_->IsGroupMemberHeadChanged(-1, -2, 8, "Head.png"));
  // User 3 has no row in this group, and an unknown member counts as changed.
  EXPECT_TRUE(access_->IsGroupMemberHeadChanged(-1, 3, 7, "Head.png"));
  // The file is not read: a row written around the object is not seen until the next load.
  Db().execute("UPDATE GroupUserList_ SET headerid_=9");
  // The rows in memory still say 7 while the file says 9. After the load below, the same question
  // gets the other answer.
  EXPECT_FALSE(access_->IsGroupMemberHeadChanged(-1, -2, 7, "Head.png"));
  ASSERT_TRUE(access_->LoadGroupUserList());
  EXPECT_TRUE(access_->IsGroupMemberHeadChanged(-1, -2, 7, "Head.png"));
}

// The times are decimal texts: ordered as texts, "9" came before "10".
TEST_F(GroupDB, LastChatTimeComparesTimesAsNumbers) {
  // Starting from -1 shows that 0 is really written for a group without members, not left over.
  int32_t time = -1;
  ASSERT_TRUE(access_->GetGroupLastChatTime(1, time));
  EXPECT_EQ(time, 0);
  GroupMemberInfo nine = Member(1, 2, 0, "");
  nine.lastChatTime = "9";
  GroupMemberInfo ten = Member(1, 3, 0, "");
  ten.lastChatTime = "10";
  // Belongs to group 2 and has the largest time of all, so 99 would come back if the query did not
  // filter by group.
  GroupMemberInfo elsewhere = Member(2, 4, 0, "");
  elsewhere.lastChatTime = "99";
  for (const GroupMemberInfo& member : {nine, ten, elsewhere}) {
    ASSERT_TRUE(access_->SaveGroupMember(member));
  }
  ASSERT_TRUE(access_->GetGroupLastChatTime(1, time));
  // As texts "9" sorts above "10" and would be returned; the cast to a number makes 10 the
  // largest.
  EXPECT_EQ(time, 10);
}

TEST_F(GroupDB, FailedLoadKeepsTheMemberRows) {
  ASSERT_TRUE(access_->SaveGroupMember(Member(1, 2, 7, "a.png")));
  // With the table renamed, the select inside the load throws before anything is assigned, so the
  // member saved above is still found.
  Db().execute("ALTER TABLE GroupUserList_ RENAME TO moved");
  EXPECT_FALSE(access_->LoadGroupUserList());
  GroupMemberInfo out;
  EXPECT_TRUE(access_->GetGroupMember(1, 2, out));
  Db().execute("ALTER TABLE moved RENAME TO GroupUserList_");
}

TEST_F(GroupDB, InstanceOpensInTheAccountFolderAndIsReleased) {
  SetHistoryDBLinks(links_);
  const std::shared_ptr<CGroupDBAccess> access = CGroupDBAccess::GetInstance();
  // The same pointer comes back, so the second call neither creates nor replaces the instance.
  EXPECT_EQ(CGroupDBAccess::GetInstance(), access);
  EXPECT_TRUE(access->IsOpen());
  // `access` still shares the old object, which stays alive but closed; the slot is empty for the
  // next GetInstance.
  CGroupDBAccess::ReleaseInstance(access.get());
  // Must come before the next GetInstance, which asks the links for the folder as it opens.
  links_->userDataDir.clear();
  const std::shared_ptr<CGroupDBAccess> closed = CGroupDBAccess::GetInstance();
  // The failed open still yields an object, so callers learn of it through IsOpen or a failing
  // operation.
  EXPECT_FALSE(closed->IsOpen());
  // The save first tries the open again, finds the folder still unknown and returns false.
  EXPECT_FALSE(closed->SaveMyGroup(Group(1, 0, "x")));
  // Null lets go of whichever instance the slot holds. Together with removing the links, this
  // keeps later tests from meeting an instance made from these ones.
  CGroupDBAccess::ReleaseInstance(nullptr);
  SetHistoryDBLinks(nullptr);
}

}  // namespace
}  // namespace velotrix
