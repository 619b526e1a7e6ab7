// The contact, contact-group and my-group caches wired together as the root wires them and used
// from four threads at once: the user interface (reads, searches, sorted lists), the server
// library's receive thread (contact and member items), the Switch (presence, recent contacts)
// and the writer threads (saves). Under ThreadSanitizer this finds unguarded state; anywhere it
// finds a lock-order cycle between the caches as a hang.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "cache/friend_cache.h"
#include "cache/group_cache.h"
#include "cache/my_group_cache.h"
#include "public/text_join.h"
#include "stowbase/testing/contact_cache_test_support.h"
#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

using testing::ServerContact;

class ContactCachesConcurrencyTest : public testing::UserDbFixture {
 protected:
  void SetUp() override {
    groupLinks_->userDataDir = testing::FolderOf(groupDir_);
    groupDb_ = std::make_unique<CGroupDBAccess>(groupLinks_);
    ASSERT_TRUE(groupDb_->Open());
    groupDb_->GetDatabase()->verbose = false;
    links_->groupDb = groupDb_.get();
    friends_ = std::make_unique<CFriendCache>(links_);
    groups_ = std::make_unique<CGroupCache>(links_);
    myGroups_ = std::make_unique<CMyGroupCache>(links_);
    links_->friends = friends_.get();
    links_->contactGroups = groups_.get();
    links_->myGroups = myGroups_.get();
    links_->recentMax = 8;
  }
  void TearDown() override {
    myGroups_.reset();
    groups_.reset();
    friends_.reset();
    if (groupDb_ != nullptr) groupDb_->Close();
  }

  litesql::testing::TempDir groupDir_;
  std::shared_ptr<testing::FakeHistoryLinks> groupLinks_ =
      std::make_shared<testing::FakeHistoryLinks>();
  std::unique_ptr<CGroupDBAccess> groupDb_;
  std::unique_ptr<CFriendCache> friends_;
  std::unique_ptr<CGroupCache> groups_;
  std::unique_ptr<CMyGroupCache> myGroups_;
};

TEST_F(ContactCachesConcurrencyTest, FourThreadsAtOnce) {
  constexpr int kUsers = 16;
  constexpr int kSteps = 300;
  std::atomic<bool> networkDone{false};
  friends_->SetSaveEnabled(true);
  groups_->SetGroup(7, "Work");

  std::thread network([&] {  // the server library's receive thread
    std::mt19937 random(1);
    for (int step = 0; step < kSteps; ++step) {
      const int id = 1 + static_cast<int>(random() % kUsers);
      friends_->AddOrUpdateFriend(
          ServerContact(id, "name" + std::to_string(step % 5), random() % 2 == 0 ? 7 : 0), true);
      GroupMemberInfo member;
      member.groupId = 70 + static_cast<int>(random() % 3);
      member.userId = id;
      member.nickName = JoinText("m", step);
      myGroups_->AddOrUpdateGroupMember(member);
      if (step % 10 == 0) {
        MyGroupInfo group;
        group.groupId = member.groupId;
        group.groupName = "group " + std::to_string(step);
        myGroups_->AddOrUpdateMyGroup(group);
      }
    }
    networkDone = true;
  });
  std::thread switchThread([&] {  // the Switch
    std::mt19937 random(2);
    for (int step = 0; step < kSteps; ++step) {
      const int id = 1 + static_cast<int>(random() % kUsers);
      friends_->SetOnlineStatus(id, static_cast<int>(random() % 5));
      friends_->AddRecentContact(id);
      friends_->SetLastChatTime(id, step);
      myGroups_->SetMemberStatus(id, 1, 0);
      if (step % 25 == 0) friends_->DeleteFriend(id);
    }
  });
  std::thread ui([&] {  // the user interface
    std::vector<FriendInfo> contacts;
    std::vector<ContactGroupInfo> groupList;
    std::vector<GroupMemberInfo> members;
    std::vector<MyGroupInfo> found;
    for (int step = 0; step < kSteps; ++step) {
      contacts.clear();
      friends_->SearchFriendsNotInMyGroup("name", 70, contacts);
      friends_->GetContactGroupMembersSorted(7, contacts);
      groupList.clear();
      groups_->GetGroupsForDisplay(groupList);
      myGroups_->GetGroupMembersSorted(70 + step % 3, members);
      myGroups_->SearchMyGroups(found, "group");
      friends_->GetRecentContacts();
    }
  });
  std::thread writer([&] {  // the user-info and group-member writer threads
    while (!networkDone) {
      for (int id : links_->TakeFriendSaves()) friends_->SaveFriendToDB(id);
      for (const auto& [groupId, userId] : links_->TakeMemberSaves()) {
        myGroups_->SaveGroupMemberToDB(groupId, userId);
      }
      std::this_thread::yield();
    }
  });
  network.join();
  switchThread.join();
  ui.join();
  writer.join();

  // What was queued last reaches the files too.
  for (int id : links_->TakeFriendSaves()) friends_->SaveFriendToDB(id);
  for (const auto& [groupId, userId] : links_->TakeMemberSaves()) {
    myGroups_->SaveGroupMemberToDB(groupId, userId);
  }
  std::map<int32_t, FriendInfo> stored;
  ASSERT_TRUE(userDb_->LoadFriendMap(stored));
  for (const auto& [id, record] : friends_->GetFriendMap()) {
    if (record.isDeleted) continue;
    ASSERT_EQ(stored.count(id), 1u) << id;
    EXPECT_EQ(stored[id].lastChatTime, record.lastChatTime) << id;
  }
}

}  // namespace
}  // namespace velotrix
