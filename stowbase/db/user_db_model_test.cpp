// Contacts against a model: seeded random saves of contacts (new and known ids, negative ids,
// deletions, recent flags) on user.db and on a std::map, with restarts at checkpoints; after each
// checkpoint every loader must agree with the model.
#include <gtest/gtest.h>

#include <random>

#include "db/user_db_access.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

using UserDatabase::UserInfo;

// The fields a save stores and a load gives back.
struct Stored {
  std::string nickName;
  std::string remark;
  int32_t groupId = 0;
  int32_t lastChatTime = 0;
  bool isDeleted = false;
  bool isRecent = false;
  bool activeFlag = false;
  friend bool operator==(const Stored&, const Stored&) = default;
};

class UserDBModel : public testing::UserDBTest {
 protected:
  void SetUp() override {
    UserDBTest::SetUp();
    if (!HasFatalFailure()) SkipSync();
  }
  // Hundreds of single-statement commits: durability against power loss plays no part here.
  void SkipSync() { Db().execute("PRAGMA synchronous = OFF"); }
  void CheckAgainst(const std::map<int32_t, Stored>& model) {
    std::map<int32_t, FriendInfo> friends;
    ASSERT_TRUE(access_->LoadFriendMap(friends));
    std::map<int32_t, Stored> expectedLive;
    for (const auto& [id, stored] : model) {
      if (!stored.isDeleted || stored.isRecent) expectedLive[id] = stored;
    }
    ASSERT_EQ(friends.size(), expectedLive.size());
    for (const auto& [id, stored] : expectedLive) {
      SCOPED_TRACE(id);
      ASSERT_EQ(friends.count(id), 1u);
      const FriendInfo& info = friends[id];
      EXPECT_EQ(info.nickName, stored.nickName);
      EXPECT_EQ(info.remark, stored.remark);
      EXPECT_EQ(info.groupId, stored.groupId);
      EXPECT_EQ(info.lastChatTime, stored.lastChatTime);
      EXPECT_EQ(info.isDeleted, stored.isDeleted);
      EXPECT_EQ(info.activeFlag, stored.activeFlag);
      EXPECT_EQ(info.seen, stored.groupId == 4999);
    }
    // One row per contact, however often it was saved.
    EXPECT_EQ(testing::RowCount<UserInfo>(Db()), static_cast<int>(model.size()));
    for (const auto& [id, stored] : model) {
      FriendInfo probe;
      probe.userId = id;
      EXPECT_EQ(access_->GetFriendLastChatTime(probe), stored.lastChatTime) << id;
      EXPECT_EQ(access_->IsFriendDeleted(id), stored.isDeleted) << id;
      EXPECT_EQ(access_->IsFriendInactive(id), !stored.activeFlag) << id;
    }
  }
};

TEST_F(UserDBModel, RandomSavesMatchTheModelAcrossRestarts) {
  const uint32_t seed = 20240611;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  const std::vector<int32_t> ids = {1, 2, 3, 17, 4999, 123456, -1, -2, INT32_MIN, INT32_MAX};
  const std::vector<int32_t> groups = {0, 5, 7, 4999, -1};
  auto pick = [&random](const auto& list) { return list[random() % list.size()]; };

  std::map<int32_t, Stored> model;
  ASSERT_TRUE(access_->LoadUserInfoRows());
  for (int step = 1; step <= 400; ++step) {
    FriendInfo info;
    info.userId = pick(ids);
    Stored stored;
    stored.nickName = "nick" + std::to_string(random() % 50);
    stored.remark = random() % 3 == 0 ? "remark" + std::to_string(step) : "";
    stored.groupId = pick(groups);
    stored.lastChatTime = static_cast<int32_t>(random() % 100000);
    stored.isDeleted = random() % 4 == 0;
    stored.isRecent = random() % 5 == 0;
    stored.activeFlag = random() % 3 != 0;
    info.nickName = stored.nickName;
    info.remark = stored.remark;
    info.groupId = stored.groupId;
    info.lastChatTime = stored.lastChatTime;
    info.isDeleted = stored.isDeleted;
    info.isRecent = stored.isRecent;
    info.activeFlag = stored.activeFlag;
    info.onlineStatus = static_cast<int32_t>(random() % 4);
    ASSERT_TRUE(access_->SaveFriendInfo(info)) << "step " << step;
    model[info.userId] = stored;

    if (step % 50 == 0) {
      SCOPED_TRACE(::testing::Message() << "checkpoint at step " << step);
      CheckAgainst(model);
      // A restart every other checkpoint: the next saves run on a row cache loaded from the file,
      // or (every fourth) on none loaded at all.
      if (step % 100 == 0) {
        Reopen();
        SkipSync();
        if (step % 200 != 0) {
          ASSERT_TRUE(access_->LoadUserInfoRows());
        }
        CheckAgainst(model);
      }
    }
  }
}

}  // namespace
}  // namespace velotrix
