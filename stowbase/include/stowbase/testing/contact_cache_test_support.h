// Test vocabulary of the contact-side caches: fake links that hold a real user.db (and group.db
// once a test opens one) in a fresh folder, record the write-queue entries, and carry the values
// the system caches would give; a fixture that builds the caches on it, drains the queued saves as
// the writer threads would and restarts user.db. Links are safe from any thread; fixtures run on
// the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cache/cache_links.h"
#include "db/shared_access.h"
#include "db/user_db_access.h"
#include "litesql/testing/test_support.h"
#include "stowbase/cache_friend.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix::testing {

class FakeCacheLinks : public CacheLinks {
 public:
  std::shared_ptr<CUserDBAccess> UserDb() override { return db::Borrow(userDb); }
  std::shared_ptr<CGroupDBAccess> GroupDb() override { return db::Borrow(groupDb); }

  void QueueFriendSave(int userId) override {
    if (onFriendSave) onFriendSave(userId);
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(friendSaves_.begin(), friendSaves_.end(), userId) == friendSaves_.end()) {
      friendSaves_.push_back(userId);
    }
  }
  void QueueGroupMemberSave(int groupId, int userId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::pair<int, int> entry(groupId, userId);
    if (std::find(memberSaves_.begin(), memberSaves_.end(), entry) == memberSaves_.end()) {
      memberSaves_.push_back(entry);
    }
  }
  // Takes the queued entries out, oldest first.
  std::vector<int> TakeFriendSaves() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(friendSaves_, {});
  }
  std::vector<std::pair<int, int>> TakeMemberSaves() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(memberSaves_, {});
  }

  uint32_t Language() override { return language; }
  int InstallType() override { return installType; }
  int FriendMax() override { return friendMax; }
  int BlackMax() override { return blackMax; }
  int RecentMax() override { return recentMax; }
  int UserGroupMax() override { return userGroupMax; }
  int TransferMax() override { return transferMax; }
  std::string PersonInfoUrlTemplate() override { return personInfoUrl; }
  int OwnUserId() override { return ownUserId; }
  int LoginPlatformType() override { return loginPlatformType; }
  std::map<int, FriendInfo> AssociatedAccounts() override { return associatedAccounts; }
  std::string HeadImageFolder() override { return headImageFolder; }
  bool HasChatHistoryWith(int userId) override {
    if (onChatHistoryAsked) onChatHistoryAsked(userId);
    return chatPartners.count(userId) != 0;
  }
  ICacheFriend* Friends() override { return friends; }
  ICacheGroup* ContactGroups() override {
    ++contactGroupAsks;
    return contactGroups;
  }
  ICacheMyGroup* MyGroups() override { return myGroups; }

  // Set by the test before the caches run; read by them afterwards.
  CUserDBAccess* userDb = nullptr;
  CGroupDBAccess* groupDb = nullptr;
  uint32_t language = 2052;
  int installType = 0;
  int friendMax = 1000;
  int blackMax = 100;
  int recentMax = 20;
  int userGroupMax = 20;
  int transferMax = 5;
  std::string personInfoUrl;
  int ownUserId = 1;
  int loginPlatformType = 0;
  std::map<int, FriendInfo> associatedAccounts;
  std::string headImageFolder;
  std::set<int> chatPartners;
  std::function<void(int)> onChatHistoryAsked;
  // Called with each friend save before it is recorded, on the caller's thread (it may hold it).
  std::function<void(int)> onFriendSave;
  ICacheFriend* friends = nullptr;
  ICacheGroup* contactGroups = nullptr;
  ICacheMyGroup* myGroups = nullptr;
  std::atomic<int> contactGroupAsks{0};

 private:
  std::mutex mutex_;
  std::vector<int> friendSaves_;
  std::vector<std::pair<int, int>> memberSaves_;
};

// A contact as the server lists it: in group 7, not deleted, activated.
inline FriendInfo ServerContact(int userId, std::string nickName, int groupId = 7) {
  FriendInfo info;
  info.userId = userId;
  info.nickName = std::move(nickName);
  info.userName = "user" + std::to_string(userId);
  info.showName = info.nickName;
  info.groupId = groupId;
  info.isDeleted = false;
  info.activeFlag = true;
  return info;
}

// A user.db in a fresh folder with fake links around it.
class UserDbFixture : public ::testing::Test {
 protected:
  UserDbFixture()
      : dbLinks_(std::make_shared<FakeUserDBLinks>()), links_(std::make_shared<FakeCacheLinks>()) {
    dbLinks_->folder = FolderText(dir_);
    OpenUserDb();
  }
  ~UserDbFixture() override {
    if (userDb_ != nullptr) CUserDBAccess::ReleaseInstance(userDb_.get());
  }

  void OpenUserDb() {
    userDb_ = std::make_unique<CUserDBAccess>(dbLinks_);
    ASSERT_TRUE(userDb_->Open());
    userDb_->GetDatabase()->verbose = false;
    links_->userDb = userDb_.get();
  }
  // A restart of user.db: VACUUM, close, open again.
  void ReopenUserDb() {
    links_->userDb = nullptr;
    CUserDBAccess::ReleaseInstance(userDb_.get());
    userDb_.reset();
    OpenUserDb();
  }

  litesql::testing::TempDir dir_;
  std::shared_ptr<FakeUserDBLinks> dbLinks_;
  std::shared_ptr<FakeCacheLinks> links_;
  std::unique_ptr<CUserDBAccess> userDb_;
};

}  // namespace velotrix::testing
