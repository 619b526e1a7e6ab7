// sys.db: the system emoticons, head images and hot keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/sys_db_access.h"
#include "stowbase/testing/sys_db_test_support.h"

namespace velotrix::testing {
namespace {

using SysDBCatalogueTest = SysDBTest;

// Checks the three Load methods for the shared catalogues: the values of the defaults, the refill
// of an emptied table, and what happens when rows or map entries compete for one key. Each test
// opens a database of product type 0, in some cases disturbs it with raw SQL, and looks at the
// maps the loads fill. Emoticons and head images keep what came first, hot keys what came last.
TEST_F(SysDBCatalogueTest, EmoticonDefaults) {
  Open(0);
  std::map<int32_t, EmotionInfo> emotions;
  ASSERT_TRUE(Access().LoadSysEmotions(emotions));
  ASSERT_EQ(emotions.size(), 40u);
  EXPECT_EQ(emotions.begin()->first, 1);
  EXPECT_EQ(emotions.rbegin()->first, 40);
  for (const auto& [number, emotion] : emotions) {
    EXPECT_TRUE(emotion.emotionUse);
    EXPECT_EQ(emotion.emotionType, 0);
    EXPECT_EQ(emotion.emotionId, number);
  }
  // The first and last entries pin the numbering at both ends; 17 and 26 would catch a shift in
  // between.
  const struct {
    int32_t number;
    const char* shortcut;
    const char* md5;
  } samples[] = {{1, "/:tp", "5f9da5b3cd795a5f60ebc6bd3a5fbeb6"},
                 {17, "/:shuai", "ac8be1ff7c500e418a074c905f9d1976"},
                 {26, "/:wbk", "36306a55d4a739761a5b2541b894f05e"},
                 {40, "/:kf", "b1038b0713a0091fc71db5af408dee69"}};
  for (const auto& s : samples) {
    SCOPED_TRACE(s.number);
    const EmotionInfo& emotion = emotions[s.number];
    EXPECT_EQ(emotion.emotionShortcut, s.shortcut);
    EXPECT_EQ(emotion.emotionMd5, s.md5);
    EXPECT_EQ(emotion.emotionName, "default_image_emotion_" + std::to_string(s.number));
    EXPECT_EQ(emotion.emotionMeaning,
              "Stowbase_consts_h_sysemotionname" + std::to_string(s.number));
  }
}

TEST_F(SysDBCatalogueTest, HeadImageDefaults) {
  Open(0);
  std::map<int32_t, HeadImageInfo> images;
  ASSERT_TRUE(Access().LoadSysHeadImages(images));
  ASSERT_EQ(images.size(), 14u);
  EXPECT_EQ(images[0].headId, 0);
  EXPECT_EQ(images[0].headName, "default_image_userhead_1");
  EXPECT_EQ(images[0].headMd5, "");
  EXPECT_EQ(images[13].headName, "default_image_userhead_14");
}

TEST_F(SysDBCatalogueTest, HotKeyDefaultsAndRefillOfAnEmptyTable) {
  Open(0);
  // Empties the table without going through the access object. The load below has to put the seven
  // defaults into the map and also back into the table, which Count checks.
  Execute("DELETE FROM HotKey_");
  std::map<int32_t, HotKeyRecord> keys;
  ASSERT_TRUE(Access().LoadSysHotKeys(keys));
  EXPECT_EQ(Count("HotKey_"), 7);
  const struct {
    bool alt;
    bool ctrl;
    int32_t virtualKey;
  } expected[] = {{true, true, 90},   {true, true, 83},  {true, true, 68}, {true, false, 83},
                  {false, false, 19}, {false, true, 19}, {true, false, 67}};
  ASSERT_EQ(keys.size(), 7u);
  // The loop variable is both the map key and the index into expected, so that array must stay in
  // order of hot key type.
  for (int32_t type = 0; type < 7; ++type) {
    SCOPED_TRACE(type);
    const HotKeyRecord& key = keys[type];
    EXPECT_EQ(key.hotkeyType, type);
    EXPECT_TRUE(key.isHotKey);
    EXPECT_FALSE(key.win);
    EXPECT_FALSE(key.shift);
    EXPECT_EQ(key.alt, expected[type].alt);
    EXPECT_EQ(key.ctrl, expected[type].ctrl);
    EXPECT_EQ(key.virtualKey, expected[type].virtualKey);
  }
}

TEST_F(SysDBCatalogueTest, DuplicatesFirstEmoticonWinsLastHotKeyWins) {
  Open(0);
  Execute(
      "INSERT INTO EmotionShow_ (type_,emotionID_,emotionName_) VALUES ('EmotionShow',5,'dup')");
  Execute("INSERT INTO Headimage_ (type_,headid_,headName_) VALUES ('Headimage',2,'dup')");
  // Leaves out the modifier columns, so alt reads as false where the default for type 2 has it
  // true. The last check thus shows that the whole record was replaced, not just the key.
  Execute("INSERT INTO HotKey_ (type_,hotkeytype_,norkeyset_) VALUES ('HotKey',2,75)");
  std::map<int32_t, EmotionInfo> emotions;
  std::map<int32_t, HeadImageInfo> images;
  std::map<int32_t, HotKeyRecord> keys;
  ASSERT_TRUE(Access().LoadSysEmotions(emotions));
  ASSERT_TRUE(Access().LoadSysHeadImages(images));
  ASSERT_TRUE(Access().LoadSysHotKeys(keys));
  EXPECT_EQ(emotions[5].emotionName, "default_image_emotion_5");
  EXPECT_EQ(images[2].headName, "default_image_userhead_3");
  EXPECT_EQ(keys[2].virtualKey, 75);
  EXPECT_FALSE(keys[2].alt);
}

TEST_F(SysDBCatalogueTest, EntriesAlreadyInTheMapStay) {
  Open(0);
  std::map<int32_t, EmotionInfo> emotions;
  emotions[41].emotionName = "custom";
  // Number 3 collides with a default, while 41 does not. The load adds the other 39 emoticons,
  // which gives 39 + 2 = 41 entries.
  emotions[3].emotionName = "mine";
  ASSERT_TRUE(Access().LoadSysEmotions(emotions));
  EXPECT_EQ(emotions.size(), 41u);
  EXPECT_EQ(emotions[41].emotionName, "custom");
  EXPECT_EQ(emotions[3].emotionName, "mine");
}

}  // namespace
}  // namespace velotrix::testing
