/*
 * Runs the operations on groups, head images, emoticons and last-time rows against a real
 * database, then checks the result through the loaders and by reading the tables directly with
 * litesql. The direct reads matter because several loaders merge rows into maps, where a duplicate
 * row wouldn't show. Reopen() between saving and loading proves that values come from the file and
 * not from memory. The emoticon tests add a temporary folder, since loading emoticons also depends
 * on which files exist.
 */
#include <gtest/gtest.h>

#include "db/user_db_access.h"
#include "platform/file_system.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

using testing::RowCount;
using testing::UserDBTest;
using UserDatabase::EmotionShow;
using UserDatabase::GBLastTime;
using UserDatabase::GroupInfo;
using UserDatabase::Headimage;

ContactGroupInfo Group(int32_t id, std::string name) {
  ContactGroupInfo group;
  group.groupId = id;
  group.name = std::move(name);
  return group;
}

// emplace keeps the first row of an id, so duplicate rows are invisible in this map; a test about
// duplicates has to look at the rows themselves.
std::map<int32_t, std::string> StoredGroups(const litesql::Database& db) {
  std::map<int32_t, std::string> groups;
  for (const GroupInfo& row : litesql::select<GroupInfo>(db).all()) {
    groups.emplace(row.groupID.value(), row.groupName.value());
  }
  return groups;
}

// ---- contact groups ----

TEST_F(UserDBTest, GroupSyncRenamesAddsAndDeletes) {
  ASSERT_TRUE(access_->SetContactGroupName("old seven", 7));
  ASSERT_TRUE(access_->SetContactGroupName("gone", 9));
  // One call covers all three cases: 7 is stored and gets renamed, 0 is new, and 9 is absent from
  // the map and must go.
  ASSERT_TRUE(access_->SyncContactGroups({{0, Group(0, "Friends")}, {7, Group(7, "Seven")}}));
  EXPECT_EQ(StoredGroups(Db()), (std::map<int32_t, std::string>{{0, "Friends"}, {7, "Seven"}}));

  Reopen();
  EXPECT_EQ(StoredGroups(Db()), (std::map<int32_t, std::string>{{0, "Friends"}, {7, "Seven"}}));
  ASSERT_TRUE(access_->SyncContactGroups({}));
  EXPECT_EQ(RowCount<GroupInfo>(Db()), 0);
  // Syncing nothing into a table that is already empty must still succeed.
  ASSERT_TRUE(access_->SyncContactGroups({}));
}

TEST_F(UserDBTest, GroupOperationsRenameOnlyTheFirstDuplicate) {
  for (const char* name : {"a", "b"}) {
    // The duplicates are written straight to the table, because SetContactGroupName would rename
    // the first row instead of adding a second.
    GroupInfo row(Db());
    row.groupID = 3;
    row.groupName = std::string(name);
    row.update();
  }
  ASSERT_TRUE(access_->SyncContactGroups({{3, Group(3, "new")}}));
  ASSERT_TRUE(access_->SetContactGroupName("newer", 3));
  std::vector<std::string> names;
  for (const GroupInfo& row : litesql::select<GroupInfo>(Db()).all())
    names.push_back(row.groupName);
  // Both calls hit the same row: "a" becomes "new" and then "newer", while "b" is never touched.
  // The delete that follows removes both.
  EXPECT_EQ(names, (std::vector<std::string>{"newer", "b"}));
  ASSERT_TRUE(access_->DeleteContactGroup(3));
  EXPECT_EQ(RowCount<GroupInfo>(Db()), 0);
}

// ---- own head images ----

TEST_F(UserDBTest, HeadImagesLoadByIdFirstRowWins) {
  // Starting at -1 shows that the 0 for an empty table was really written.
  int32_t maxId = -1;
  ASSERT_TRUE(access_->GetMaxSelfHeadImageId(maxId));
  EXPECT_EQ(maxId, 0);
  ASSERT_TRUE(access_->InsertSelfHeadImage({5, "m5", "five.png"}));
  ASSERT_TRUE(access_->InsertSelfHeadImage({2, "m2", "two.png"}));
  ASSERT_TRUE(access_->InsertSelfHeadImage({5, "m5b", "five-b.png"}));
  Reopen();
  ASSERT_TRUE(access_->GetMaxSelfHeadImageId(maxId));
  EXPECT_EQ(maxId, 5);
  // Id 2 is in the map beforehand with another name than its row has, so it shows that loading
  // keeps the caller's entry. Id 5 has two rows, of which the first inserted is expected.
  std::map<int32_t, HeadImageInfo> images{{2, {2, "mine", "kept.png"}}};
  ASSERT_TRUE(access_->LoadSelfHeadImages(images));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[2].headName, "kept.png");
  EXPECT_EQ(images[5].headName, "five.png");
  ASSERT_TRUE(access_->DeleteSelfHeadImage(5));
  // Both rows of id 5 are gone and the row of id 2 is left.
  EXPECT_EQ(RowCount<Headimage>(Db()), 1);
}

// ---- custom emoticons ----

EmotionInfo Emotion(int32_t type, int32_t id, std::string md5, std::string name) {
  EmotionInfo emotion;
  emotion.emotionType = type;
  emotion.emotionId = id;
  emotion.emotionMd5 = std::move(md5);
  emotion.emotionName = std::move(name);
  emotion.emotionMeaning = "meaning";
  emotion.emotionShortcut = "/s";
  return emotion;
}

// Points the links object at a temporary folder, so a test decides which emoticon files exist by
// creating and removing them there. The file content plays no part, as loading checks only that
// the path exists.
class UserDBEmotionTest : public UserDBTest {
 protected:
  UserDBEmotionTest() { links_->emotionFolder = testing::FolderText(emotionDir_); }
  void PutFile(const std::string& name) {
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(emotionDir_.File(name)),
                                         "gif", platform::NewEntries::kOwnerWritesOnly)
                    .ok());
  }
  void RemoveFile(const std::string& name) {
    ASSERT_TRUE(platform::RemoveFile(platform::PathText::FromNative(emotionDir_.File(name))).ok());
  }
  litesql::testing::TempDir emotionDir_;
};

TEST_F(UserDBEmotionTest, LastIdsPerType) {
  // Id 1003 is saved before 1001, so taking the last saved row instead of the highest id would
  // fail. Each MD5 differs, since equal ones would all land in a single row.
  for (const auto& [type, id] : {std::pair{1, 1003}, {1, 1001}, {2, 1000}}) {
    ASSERT_TRUE(access_->SaveCustomEmotion(Emotion(type, id, std::to_string(id), "x")));
  }
  // Type 9 has no rows, so its entry must come through unchanged.
  std::map<int32_t, int32_t> lastIds{{9, 1234}};
  ASSERT_TRUE(access_->LoadLastEmotionIds(lastIds));
  EXPECT_EQ(lastIds, (std::map<int32_t, int32_t>{{1, 1003}, {2, 1000}, {9, 1234}}));
}

TEST_F(UserDBEmotionTest, SavedEmotionSurvivesRestartAndMovesByMd5) {
  PutFile("a.gif");
  ASSERT_TRUE(access_->SaveCustomEmotion(Emotion(1, 1000, "md5a", "a.gif")));
  ASSERT_TRUE(access_->SaveCustomEmotion(Emotion(2, 1005, "md5a", "a.gif")));
  EXPECT_EQ(RowCount<EmotionShow>(Db()), 1);
  Reopen();
  std::map<int32_t, std::map<int32_t, EmotionInfo>> emotions;
  access_->LoadCustomEmotions(emotions);
  // Checked before the lookup below, because operator[] would add a missing type or id itself. A
  // blank entry made that way would then fail the MD5 comparison.
  ASSERT_EQ(emotions.size(), 1u);
  const EmotionInfo& loaded = emotions[2][1005];
  EXPECT_EQ(loaded.emotionMd5, "md5a");
  EXPECT_EQ(loaded.emotionMeaning, "meaning");
  EXPECT_EQ(loaded.emotionShortcut, "/s");
  EXPECT_FALSE(loaded.emotionUse);
  ASSERT_TRUE(access_->DeleteCustomEmotion(2, 1005));
  EXPECT_EQ(RowCount<EmotionShow>(Db()), 0);
}

TEST_F(UserDBEmotionTest, EmotionWhoseFileIsGoneLeavesListingAndTable) {
  PutFile("a.gif");
  PutFile("b.gif");
  ASSERT_TRUE(access_->SaveCustomEmotion(Emotion(1, 1000, "ma", "a.gif")));
  ASSERT_TRUE(access_->SaveCustomEmotion(Emotion(1, 1001, "mb", "b.gif")));
  // a.gif stays in place, and it takes at least one present file for the row of a missing one to
  // be deleted.
  RemoveFile("b.gif");
  std::map<int32_t, std::map<int32_t, EmotionInfo>> emotions;
  access_->LoadCustomEmotions(emotions);
  EXPECT_EQ(emotions[1].size(), 1u);
  EXPECT_EQ(emotions[1].count(1000), 1u);
  EXPECT_EQ(RowCount<EmotionShow>(Db()), 1);
}

// Pruning by missing files deletes nothing when the folder cannot be told or holds none of the
// files (a folder not yet filled, a disk not mounted).
TEST_F(UserDBEmotionTest, UnknownOrEmptyFolderDeletesNothing) {
  ASSERT_TRUE(access_->SaveCustomEmotion(Emotion(1, 1000, "ma", "a.gif")));
  ASSERT_TRUE(access_->SaveCustomEmotion(Emotion(1, 1001, "mb", "b.gif")));
  // The first pass has no folder name, the second a real folder without files. Both use the same
  // two rows, so a deletion in the first would show in both counts.
  for (const std::string& folder : {std::string(), testing::FolderText(emotionDir_)}) {
    SCOPED_TRACE(folder);
    links_->emotionFolder = folder;
    std::map<int32_t, std::map<int32_t, EmotionInfo>> emotions;
    access_->LoadCustomEmotions(emotions);
    EXPECT_TRUE(emotions.empty());
    EXPECT_EQ(RowCount<EmotionShow>(Db()), 2);
  }
}

// ---- last-time rows ----

TEST_F(UserDBTest, LastTimeSurvivesRestart) {
  int32_t time = -1;
  ASSERT_TRUE(access_->EnsureLastTimeRow1(time));
  EXPECT_EQ(time, 0);
  ASSERT_TRUE(access_->SetLastTime(1, 111));
  ASSERT_TRUE(access_->SetLastTime(2, 222));
  ASSERT_TRUE(access_->SetLastTime(5001, 333));
  Reopen();
  ASSERT_TRUE(access_->EnsureLastTimeRow1(time));
  EXPECT_EQ(time, 111);
  ASSERT_TRUE(access_->EnsureLastTimeRow2(time));
  EXPECT_EQ(time, 222);
  ASSERT_TRUE(access_->GetLastTime(5001, time));
  EXPECT_EQ(time, 333);
  // Reading the unknown key 5002 must not create a row, so the count below stays at 3, for keys 1,
  // 2 and 5001.
  ASSERT_TRUE(access_->GetLastTime(5002, time));
  EXPECT_EQ(time, 0);
  EXPECT_EQ(RowCount<GBLastTime>(Db()), 3);
}

// Ensuring one key writes that key's default row only, so the other key never gets a second row.
TEST_F(UserDBTest, EnsuringAMissingKeyWritesOnlyThatKey) {
  // Removes any row for key 1, so that the first ensure call has to write one and the second has
  // to find it.
  Db().delete_("GBLastTime_", GBLastTime::GroupID == 1);
  ASSERT_TRUE(access_->SetLastTime(2, 222));
  int32_t time = -1;
  ASSERT_TRUE(access_->EnsureLastTimeRow1(time));
  EXPECT_EQ(time, 0);
  ASSERT_TRUE(access_->EnsureLastTimeRow1(time));
  EXPECT_EQ(RowCount<GBLastTime>(Db(), GBLastTime::GroupID == 1), 1);
  EXPECT_EQ(RowCount<GBLastTime>(Db(), GBLastTime::GroupID == 2), 1);
  ASSERT_TRUE(access_->EnsureLastTimeRow2(time));
  // Still 222: ensuring an existing key reads its time and doesn't reset it to 0.
  EXPECT_EQ(time, 222);
}

}  // namespace
}  // namespace velotrix
