// Model test of the contact cache: one seeded random sequence of edits against the real cache over
// a real user.db and against two std::maps (what memory holds, what user.db holds), draining the
// queued saves as the writer thread would, comparing, and restarting the cache at checkpoints.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "cache/friend_cache.h"
#include "stowbase/testing/contact_cache_test_support.h"

namespace velotrix {
namespace {

using testing::ServerContact;

// The fields these edits touch, all of which user.db stores.
using Projection = std::tuple<int, bool, std::string, std::string, std::string, std::string, int,
                              std::string, int, std::string>;

// Only fields that survive a reload may be listed here: onlineStatus, for one, starts at 0 in a
// loaded record, so it would differ after each restart.
Projection Project(const FriendInfo& r) {
  return {r.groupId,  r.isDeleted,    r.remark, r.showName, r.nickName,
          r.userName, r.lastChatTime, r.theme,  r.sysImage, r.image};
}

std::map<int, Projection> ProjectAll(const std::map<int, FriendInfo>& records) {
  std::map<int, Projection> projected;
  for (const auto& [id, record] : records) projected[id] = Project(record);
  return projected;
}

// An edit changes memory_ at once and puts the id in dirty_; Drain copies those records to
// stored_, and Restart rebuilds memory_ from stored_ alone. Drain must therefore come before
// Restart, or undrained edits are lost.
class ContactModel {
 public:
  void AddOrUpdateFriend(const FriendInfo& info) {
    auto it = memory_.find(info.userId);
    if (it == memory_.end()) {
      FriendInfo created = info;
      // A new record takes its deleted state from the group, not from the item: group 4999 starts
      // deleted, other groups do not. Only a later item for the same user brings its own
      // isDeleted.
      created.isDeleted = info.groupId == 4999;
      auto row = stored_.find(info.userId);
      // A deleted user leaves memory_ at a restart but keeps its row. If that row holds time 120,
      // the next server item creates the record with 120, not 0.
      created.lastChatTime = row != stored_.end() ? row->second.lastChatTime : 0;
      memory_[info.userId] = created;
    } else {
      // lastChatTime and image are left out on purpose: a server item must not undo a newer chat
      // or a head image that was set locally.
      FriendInfo& r = it->second;
      r.groupId = info.groupId;
      r.isDeleted = info.isDeleted;
      r.nickName = info.nickName;
      r.userName = info.userName;
      r.showName = info.showName;
      r.remark = info.remark;
      r.theme = info.theme;
      // 99 in an item means keep the present value: 12 stays 12 after an item with 99, while an
      // item with 7 makes it 7.
      if (info.sysImage != 99) r.sysImage = info.sysImage;
    }
    dirty_.insert(info.userId);
  }
  void SetRemark(int id, const std::string& remark) {
    if (FriendInfo* r = Find(id)) {
      r->remark = remark;
      r->showName = !remark.empty() ? remark : !r->nickName.empty() ? r->nickName : r->userName;
      dirty_.insert(id);
    }
  }
  void SetLastChatTime(int id, int time) {
    if (FriendInfo* r = Find(id)) {
      r->lastChatTime = time;
      dirty_.insert(id);
    }
  }
  void MoveToContactGroup(int id, int groupId) {
    if (FriendInfo* r = Find(id)) {
      if (groupId == 4999) {
        // Unlike SetRemark, this takes the nick name even when it is empty, with no fallback to
        // the user name.
        r->showName = r->nickName;
        r->remark.clear();
      }
      r->groupId = groupId;
      // A move undeletes the user even when the target is 4999, whereas DeleteFriend ends in the
      // same group with isDeleted set.
      r->isDeleted = false;
      dirty_.insert(id);
    }
  }
  void DeleteFriend(int id) {
    if (FriendInfo* r = Find(id)) {
      r->remark.clear();
      r->showName = r->nickName;
      r->groupId = 4999;
      r->isDeleted = true;
    }
    // An unknown id is marked too, without effect: Drain finds no record for it and writes
    // nothing.
    dirty_.insert(id);
  }
  void UndeleteContact(int id) {
    if (FriendInfo* r = Find(id)) {
      r->isDeleted = false;
      dirty_.insert(id);
    }
  }
  void SetTheme(int id, const std::string& theme) {
    if (FriendInfo* r = Find(id)) {
      r->theme = theme;
      dirty_.insert(id);
    }
  }
  void SetHeadImage(int id, int sysImage, const std::string& image) {
    if (FriendInfo* r = Find(id)) {
      r->sysImage = sysImage;
      r->image = image;
      dirty_.insert(id);
    }
  }
  // The writer thread wrote every queued save with the record memory holds now.
  void Drain() {
    for (int id : dirty_) {
      if (FriendInfo* r = Find(id)) stored_[id] = *r;
    }
    dirty_.clear();
  }
  // A new cache loads the rows that are not deleted (none of these edits makes a row recent).
  void Restart() {
    memory_.clear();
    for (const auto& [id, row] : stored_) {
      // Deleted rows stay in stored_, where AddOrUpdateFriend still finds their last chat time.
      if (!row.isDeleted) memory_[id] = row;
    }
  }
  const std::map<int, FriendInfo>& Memory() const { return memory_; }

 private:
  FriendInfo* Find(int id) {
    auto it = memory_.find(id);
    return it == memory_.end() ? nullptr : &it->second;
  }

  std::map<int, FriendInfo> memory_;
  std::map<int, FriendInfo> stored_;
  std::set<int> dirty_;
};

class FriendCacheModelTest : public testing::UserDbFixture {
 protected:
  void Build() {
    // The old cache goes first because its destructor may still write last chat times; a plain
    // assignment would build and load the new cache before that.
    cache_.reset();
    cache_ = std::make_unique<CFriendCache>(links_);
    // A new cache starts with saving off, and SetTheme then queues no save, while the model marks
    // every theme change.
    cache_->SetSaveEnabled(true);
  }
  void Drain() {
    for (int id : links_->TakeFriendSaves()) cache_->SaveFriendToDB(id);
  }

  std::unique_ptr<CFriendCache> cache_;
};

TEST_F(FriendCacheModelTest, RandomEditsMatchTheModelAcrossRestarts) {
  const unsigned seed = 20240611;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const int groups[] = {0, 7, 5, 4999};
  const std::string names[] = {"", "ann", "Bo b", "陈 静", "dee"};

  ContactModel model;
  Build();
  int checkpoints = 0;
  for (int step = 1; step <= 1500; ++step) {
    // Twelve ids over 1500 steps give each about 125 edits, so edits of one contact pile up
    // between checkpoints; early steps also hit unknown ids.
    const int id = 1 + pick(12);
    switch (pick(8)) {
      case 0: {
        FriendInfo info = ServerContact(id, names[pick(5)], groups[pick(4)]);
        info.userName = names[pick(5)];
        cache_->AddOrUpdateFriend(info, false);
        model.AddOrUpdateFriend(info);
        break;
      }
      case 1: {
        const std::string remark = names[pick(5)];
        cache_->SetRemark(id, remark);
        model.SetRemark(id, remark);
        break;
      }
      case 2:
        // The step number serves as the time, so each value is new and a stale one shows up in the
        // comparison.
        cache_->SetLastChatTime(id, step);
        model.SetLastChatTime(id, step);
        break;
      case 3: {
        const int groupId = groups[pick(4)];
        cache_->MoveToContactGroup(id, groupId);
        model.MoveToContactGroup(id, groupId);
        break;
      }
      case 4:
        cache_->DeleteFriend(id);
        model.DeleteFriend(id);
        break;
      case 5:
        cache_->UndeleteContact(id);
        model.UndeleteContact(id);
        break;
      case 6: {
        const std::string theme = "theme " + std::to_string(step);
        cache_->SetTheme(id, theme);
        model.SetTheme(id, theme);
        break;
      }
      case 7: {
        // About half of the draws give 99, the value a later server item leaves alone; the others
        // give 0 to 39.
        const int sysImage = pick(2) == 0 ? 99 : pick(40);
        const std::string image = "img" + std::to_string(step) + ".png";
        cache_->SetHeadImage(id, sysImage, image, "md5", "file");
        model.SetHeadImage(id, sysImage, image);
        break;
      }
    }
    // 1500 steps give 30 checkpoints, and every third one restarts the cache: ten restarts, at
    // steps 150, 300 and so on up to 1500.
    if (step % 50 != 0) continue;
    ++checkpoints;
    SCOPED_TRACE(::testing::Message() << "checkpoint at step " << step);
    Drain();
    model.Drain();
    ASSERT_EQ(ProjectAll(cache_->GetFriendMap()), ProjectAll(model.Memory()));
    if (checkpoints % 3 == 0) {
      // Releasing before the reopen matters: a last chat time may still wait for its timer and be
      // missing from the drained queue, and the destructor writes it to the user.db that is still
      // open.
      cache_.reset();
      ReopenUserDb();
      Build();
      model.Restart();
      // This second comparison tests what was stored and loaded; the one before the restart has
      // already settled that memory agreed.
      ASSERT_EQ(ProjectAll(cache_->GetFriendMap()), ProjectAll(model.Memory()));
    }
  }
}

}  // namespace
}  // namespace velotrix
