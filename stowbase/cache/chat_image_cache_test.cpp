#include "cache/chat_image_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/message_cache_test_support.h"

namespace velotrix {
namespace {

// MsgDB.db with the chat picture cache; contacts 1 and 2 form contact group 7, 3 is deleted.
class ChatImageCacheTest : public testing::MsgDBTest {
 protected:
  ChatImageCacheTest() : cache_(&root_, [this] { return db::Borrow(access_.get()); }) {
    root_.friends.groupMembers[7] = {1, 2};
    root_.friends.deletedWithHistory = {3};
  }

  static ChatImageInfo Picture(std::string guid, int32_t from, int32_t to, std::string image) {
    return ChatImageInfo{std::move(guid), to, from, std::move(image)};
  }

  testing::MessageCacheRoot root_;
  ChatImageCache cache_;
};

TEST_F(ChatImageCacheTest, NamesAreListedOnceWhileRowsAppend) {
  cache_.AddChatImages({Picture("m1", 1, 1000, "b.png"), Picture("m2", 1000, 1, "a.png"),
                        Picture("m3", 1, 1000, "b.png"), Picture("m4", 2, 1000, "c.png")});
  std::vector<ChatImageInfo> rows;
  std::vector<std::string> names{"z.png", "a.png"};
  cache_.GetContactChatImages(1, rows, names);
  cache_.GetContactChatImages(1, rows, names);
  EXPECT_EQ(rows.size(), 6u);
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "z.png"}));
}

TEST_F(ChatImageCacheTest, SamePictureOfTheSameMessageIsStoredOnce) {
  cache_.AddChatImage(Picture("m1", 1, 1000, "a.png"));
  cache_.AddChatImage(Picture("m1", 1, 1000, "a.png"));
  cache_.AddChatImage(Picture("m2", 1, 1000, "a.png"));
  std::vector<ChatImageInfo> rows;
  std::vector<std::string> names;
  cache_.GetAllChatImages(rows, names);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(names, std::vector<std::string>{"a.png"});
}

TEST_F(ChatImageCacheTest, GroupAndDeletedContactsAskTheContactCache) {
  cache_.AddChatImages({Picture("m1", 1, 1000, "one.png"), Picture("m2", 2, 1000, "two.png"),
                        Picture("m3", 3, 1000, "three.png"), Picture("m4", 4, 1000, "four.png")});
  std::vector<ChatImageInfo> rows;
  std::vector<std::string> names;
  cache_.GetContactGroupChatImages(7, rows, names);
  EXPECT_EQ(names, (std::vector<std::string>{"one.png", "two.png"}));
  names.clear();
  cache_.GetDeletedContactsChatImages(rows, names);
  EXPECT_EQ(names, std::vector<std::string>{"three.png"});

  cache_.DeleteContactChatImages(1000);  // sent by or to the own account: every row
  names.clear();
  cache_.GetAllChatImages(rows, names);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace velotrix
