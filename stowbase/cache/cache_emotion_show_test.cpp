/*
 * Runs the emoticon cache against a user.db and a temporary emoticon folder. The tests tell memory
 * and database apart by the order of calls: the Has methods look at memory alone, while
 * GetAllEmotions reloads from user.db and so shows what was really stored.
 */
#include "cache/cache_emotion_show.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "stowbase/testing/contact_cache_test_support.h"

namespace velotrix {
namespace {

// The shortcut is built from the name already moved into the record, because the parameter is
// spent by then: "a.gif" gives "/a.gif".
EmotionInfo Emotion(int type, int id, std::string md5, std::string name) {
  EmotionInfo emotion;
  emotion.emotionType = type;
  emotion.emotionId = id;
  emotion.emotionMd5 = std::move(md5);
  emotion.emotionName = std::move(name);
  emotion.emotionShortcut = "/" + emotion.emotionName;
  return emotion;
}

class EmotionShowTest : public testing::UserDbFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(folder_.native()),
                                            platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    dbLinks_->emotionFolder = testing::FolderText(folder_);
  }
  // The tests that expect an emoticon back from GetAllEmotions put its file here first; the id
  // test lists nothing and needs none.
  void PutFile(const std::string& name) {
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(folder_.File(name)), "gif",
                                         platform::NewEntries::kOwnerWritesOnly)
                    .ok());
  }

  litesql::testing::TempDir folder_;  // the account's emoticon folder
};

TEST_F(EmotionShowTest, NextIdCountsOnFromTheHighestStoredId) {
  ASSERT_TRUE(userDb_->SaveCustomEmotion(Emotion(1, 1005, "a", "a.gif")));
  ASSERT_TRUE(userDb_->SaveCustomEmotion(Emotion(1, 1001, "b", "b.gif")));
  // Built after the two saves, because the last ids are read only at construction. The higher id
  // was saved first, so 1006 below shows that the highest id counts and not the latest row.
  CacheEmotionShow cache(links_);
  EXPECT_EQ(cache.NextEmotionId(1), 1006);
  EXPECT_EQ(cache.NextEmotionId(1), 1007);
  EXPECT_EQ(cache.NextEmotionId(2), 1000);
  EXPECT_EQ(cache.NextEmotionId(2), 1001);
}

TEST_F(EmotionShowTest, MemoryHoldsWhatWasAddedUntilTheEmotionsAreListed) {
  PutFile("old.gif");
  ASSERT_TRUE(userDb_->SaveCustomEmotion(Emotion(1, 1000, "old", "old.gif")));
  CacheEmotionShow cache(links_);
  EXPECT_FALSE(cache.HasEmotionMd5("old"));  // not listed yet
  PutFile("new.gif");
  cache.AddEmotion(Emotion(1, 1001, "new", "new.gif"));
  EXPECT_TRUE(cache.HasEmotionMd5("new"));
  EXPECT_TRUE(cache.HasEmotionShortcut("/new.gif"));

  const auto all = cache.GetAllEmotions();
  ASSERT_EQ(all.count(1), 1u);
  // The reload dropped what AddEmotion had put in memory, so the count of 2 also proves that the
  // new emoticon reached user.db.
  EXPECT_EQ(all.at(1).size(), 2u);
  EXPECT_TRUE(cache.HasEmotionMd5("old"));
}

TEST_F(EmotionShowTest, SaveAndDeleteTouchOnlyEmotionsInMemory) {
  PutFile("a.gif");
  CacheEmotionShow cache(links_);
  EmotionInfo emotion = Emotion(1, 1000, "a", "a.gif");
  cache.SaveEmotion(emotion);  // not in memory: nothing written
  // An empty reload shows that the save above wrote no row.
  EXPECT_TRUE(cache.GetAllEmotions().empty());

  cache.AddEmotion(emotion);
  emotion.emotionShortcut = "/smile";
  cache.SaveEmotion(emotion);
  EXPECT_TRUE(cache.HasEmotionShortcut("/smile"));
  // The line before checked the shortcut in memory; this one reloads it and so checks the stored
  // row.
  EXPECT_EQ(cache.GetAllEmotions().at(1).at(1000).emotionShortcut, "/smile");

  // Type 1 is in memory but id 999 is not, so this takes the path where erase removes nothing.
  cache.DeleteEmotion(1, 999);  // not there: nothing
  cache.DeleteEmotion(1, 1000);
  EXPECT_FALSE(cache.HasEmotionMd5("a"));
  // Reloading proves that the row is gone from user.db too, not just the entry in memory.
  EXPECT_TRUE(cache.GetAllEmotions().empty());
}

}  // namespace
}  // namespace velotrix
