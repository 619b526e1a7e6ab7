/*
 * Tests the group cache against a real contact cache and a user database from the fixture. Each
 * test changes groups or contacts through the caches, then checks the returned copies or the rows
 * read back from the database. They cover built-in names, the group limit, member counts, display
 * order, saving and the comparison with the server's list.
 */
#include "cache/group_cache.h"

#include <gtest/gtest.h>

#include "cache/friend_cache.h"
#include "stowbase/testing/contact_cache_test_support.h"

namespace velotrix {
namespace {

using testing::ServerContact;
using UserDatabase::GroupInfo;

std::vector<int> Ids(const std::vector<ContactGroupInfo>& groups) {
  std::vector<int> ids;
  for (const ContactGroupInfo& group : groups) ids.push_back(group.groupId);
  return ids;
}

// Keyed by id, so two rows with the same id would collapse into one entry, and the size counts
// distinct ids rather than rows.
std::map<int, std::string> StoredNames(const UserDatabase::UserDB& db) {
  std::map<int, std::string> names;
  for (const GroupInfo& row : litesql::select<GroupInfo>(db).all()) {
    names[row.groupID.value()] = row.groupName.value();
  }
  return names;
}

// A contact-group cache wired to a real contact cache, as the root wires them.
class GroupCacheTest : public testing::UserDbFixture {
 protected:
  GroupCacheTest() { Build(); }

  // Also called in the middle of a test to start over with new link settings. The links hold plain
  // pointers to the caches, so both must be set again after each rebuild.
  void Build() {
    groups_.reset();
    friends_.reset();
    friends_ = std::make_unique<CFriendCache>(links_);
    groups_ = std::make_unique<CGroupCache>(links_);
    links_->friends = friends_.get();
    links_->contactGroups = groups_.get();
  }

  std::unique_ptr<CFriendCache> friends_;
  std::unique_ptr<CGroupCache> groups_;
};

TEST_F(GroupCacheTest, BuiltInGroupsAreNamedInTheLanguage) {
  struct Case {
    uint32_t language;
    const char* names[3];  // 0, 4999, 5
  };
  const Case cases[] = {
      {1033, {"My Contacts", "Strangers", "Blocked Contacts"}},
      {2052, {"我的好友", "陌生人", "黑名单"}},
      {1028, {"我的好友", "陌生人", "黑名单"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    links_->language = c.language;
    // The names are chosen in the constructor, so the new language shows only in a rebuilt cache.
    // The 1028 case checks that a language other than 1033 falls back to the Chinese names.
    Build();
    const std::map<int, ContactGroupInfo> groups = groups_->GetGroupMap();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups.at(0).name, c.names[0]);
    EXPECT_EQ(groups.at(4999).name, c.names[1]);
    EXPECT_EQ(groups.at(5).name, c.names[2]);
  }
}

TEST_F(GroupCacheTest, GroupListIsFullCountingOnlyTheAccountsOwnGroups) {
  // The limit is below the number of built-in groups, so the first check would already report a
  // full list if those were counted.
  links_->userGroupMax = 2;
  groups_->SetGroup(7, "Work");
  EXPECT_FALSE(groups_->IsGroupListFull());
  groups_->SetGroup(8, "Family");
  EXPECT_TRUE(groups_->IsGroupListFull());
  groups_->DeleteGroup(8);
  EXPECT_FALSE(groups_->IsGroupListFull());
}

TEST_F(GroupCacheTest, RecountCountsMembersAndOnlineMembers) {
  FriendInfo online = ServerContact(1, "a", 7);
  online.onlineStatus = 1;
  FriendInfo invisible = ServerContact(2, "b", 7);
  invisible.onlineStatus = 4;
  FriendInfo busy = ServerContact(3, "c", 0);
  // Status 3 counts as online, unlike status 4 above, so group 0 ends with one member and one
  // online.
  busy.onlineStatus = 3;
  FriendInfo homeless = ServerContact(4, "d", 9);  // its group is not among the groups
  groups_->SetGroup(7, "Work");
  for (const FriendInfo& contact : {online, invisible, busy, homeless}) {
    friends_->AddOrUpdateFriend(contact, false);
  }
  friends_->AddOrUpdateFriend(ServerContact(5, "e", 7), false);
  friends_->DeleteFriend(5);  // deleted: counted nowhere

  const std::map<int, ContactGroupInfo> groups = groups_->GetGroupMap();
  EXPECT_EQ(groups.at(7).memberCount, 2);
  EXPECT_EQ(groups.at(7).onlineCount, 1);  // invisible is a member, not online
  EXPECT_EQ(groups.at(0).memberCount, 1);
  EXPECT_EQ(groups.at(0).onlineCount, 1);
  EXPECT_EQ(groups.at(4999).memberCount, 0);
  // The contact in group 9 must not bring that group into being.
  EXPECT_EQ(groups.count(9), 0u);

  // The contact cache recounts after a move once the contact list is complete.
  friends_->SetSaveEnabled(true);
  // Contact 2 leaves the invisible status, which raises the online count of group 7 from 1 to 2
  // while its membership stays the same.
  friends_->SetOnlineStatus(2, 2);
  std::vector<ContactGroupInfo> listed;
  groups_->GetFriendGroups(listed);
  // The strangers and blocked groups are left out, so index 1 below is group 7.
  ASSERT_EQ(Ids(listed), std::vector<int>({0, 7}));
  EXPECT_EQ(listed[1].onlineCount, 2);
}

TEST_F(GroupCacheTest, DisplayOrderEndsWithStrangersThenBlocked) {
  groups_->SetGroup(6000, "Late");
  // Added after 6000 but listed before it: the groups between the default and the last two follow
  // their ids, not the order of creation.
  groups_->SetGroup(3, "Early");
  std::vector<ContactGroupInfo> listed;
  groups_->GetGroupsForDisplay(listed);
  EXPECT_EQ(Ids(listed), std::vector<int>({0, 3, 6000, 4999, 5}));

  groups_->DeleteGroup(4999);
  // The method appends to the vector, so without clearing it the second listing would follow the
  // first.
  listed.clear();
  groups_->GetGroupsForDisplay(listed);
  EXPECT_EQ(Ids(listed), std::vector<int>({0, 3, 6000, 4999, 5}));
  EXPECT_EQ(listed[3].name, "陌生人");
  EXPECT_FALSE(groups_->HasGroup(4999));  // listed, not re-created
}

TEST_F(GroupCacheTest, NamesReachUserDbOnlyOnceTheContactListIsComplete) {
  const UserDatabase::UserDB& db = *userDb_->GetDatabase();
  groups_->SetGroup(7, "Work");
  // Neither the built-in groups nor the new name has been written, because saving is still off.
  EXPECT_TRUE(StoredNames(db).empty());
  friends_->SetSaveEnabled(true);
  groups_->SetGroup(7, "Office");
  groups_->SetGroup(8, "Home");
  EXPECT_EQ(StoredNames(db), (std::map<int, std::string>{{7, "Office"}, {8, "Home"}}));
  groups_->DeleteGroup(8);
  groups_->DeleteGroup(99);  // not among the groups: user.db untouched
  EXPECT_EQ(StoredNames(db), (std::map<int, std::string>{{7, "Office"}}));

  // Writes the whole map, so the built-in groups get rows here for the first time; 8 was deleted
  // above and does not return.
  groups_->SaveGroups();
  EXPECT_EQ(StoredNames(db).size(), 4u);  // 0, 5, 4999 and 7
  EXPECT_EQ(StoredNames(db).at(4999), "陌生人");
}

TEST_F(GroupCacheTest, ServerViewIsReconciledWithTheLocalGroups) {
  groups_->SetGroup(7, "Work");
  groups_->SetGroup(8, "Old name");
  // Must come before the server's groups are added, as it replaces the whole server map.
  groups_->ResetServerGroups();
  groups_->SetServerGroup(8, "New name");
  groups_->SetServerGroup(9, "Server only");
  std::map<int, ContactGroupInfo> localOnly = {{1, ContactGroupInfo()}};  // emptied first
  std::map<int, ContactGroupInfo> serverOnly;
  std::map<int, ContactGroupInfo> common;
  groups_->GetLocalOnlyGroups(localOnly);
  groups_->GetServerOnlyGroups(serverOnly);
  groups_->GetCommonGroupsServerView(common);
  // Locally there are 0, 5, 4999, 7 and 8, and on the server 0, 5, 4999, 8 and 9. That leaves 7 as
  // local only and 9 as server only; a size of 1 also shows that the old entry 1 is gone.
  EXPECT_EQ(localOnly.size(), 1u);
  EXPECT_EQ(localOnly.count(7), 1u);
  EXPECT_EQ(serverOnly.size(), 1u);
  EXPECT_EQ(serverOnly.at(9).name, "Server only");
  EXPECT_EQ(common.size(), 4u);  // the built-in three and 8
  // The local name is still "Old name", so this shows that the server's entry is the one returned.
  EXPECT_EQ(common.at(8).name, "New name");
}

}  // namespace
}  // namespace velotrix
