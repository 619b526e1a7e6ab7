#include <gtest/gtest.h>

#include "cache/self_head_image_impl.h"
#include "platform/file_system.h"
#include "stowbase/testing/contact_cache_test_support.h"

namespace velotrix {
namespace {

HeadImageInfo Image(int headId, std::string md5, std::string name) {
  HeadImageInfo image;
  image.headId = headId;
  image.headMd5 = std::move(md5);
  image.headName = std::move(name);
  return image;
}

class SelfHeadImageTest : public testing::UserDbFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(folder_.native()),
                                            platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    links_->headImageFolder = testing::FolderText(folder_);
  }
  void PutFile(const std::string& name) {
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(folder_.File(name)), "png",
                                         platform::NewEntries::kOwnerWritesOnly)
                    .ok());
  }
  std::map<int32_t, HeadImageInfo> StoredImages() {
    std::map<int32_t, HeadImageInfo> images;
    EXPECT_TRUE(userDb_->LoadSelfHeadImages(images));
    return images;
  }

  litesql::testing::TempDir folder_;  // the account's head-image folder
};

TEST_F(SelfHeadImageTest, NewImageGetsTheLargestStoredIdPlusOne) {
  ASSERT_TRUE(userDb_->InsertSelfHeadImage(Image(1, "m1", "a.png")));
  ASSERT_TRUE(userDb_->InsertSelfHeadImage(Image(7, "m7", "b.png")));
  CSelfHeadImage cache(links_);
  cache.AddHeadImage(Image(42, "m8", "c.png"));  // the id passed in is ignored
  EXPECT_EQ(StoredImages().count(8), 1u);
  EXPECT_EQ(StoredImages().at(8).headMd5, "m8");

  CSelfHeadImage empty(links_);
  empty.DeleteHeadImage(1);
  empty.DeleteHeadImage(7);
  empty.DeleteHeadImage(8);
  empty.AddHeadImage(Image(0, "m", "d.png"));
  EXPECT_EQ(StoredImages().count(1), 1u);
}

TEST_F(SelfHeadImageTest, ImagesWhoseFileVanishedAreDroppedForGood) {
  PutFile("kept.png");
  ASSERT_TRUE(userDb_->InsertSelfHeadImage(Image(1, "kept", "kept.png")));
  ASSERT_TRUE(userDb_->InsertSelfHeadImage(Image(2, "gone", "gone.png")));
  CSelfHeadImage cache(links_);
  EXPECT_FALSE(cache.HasHeadImageMd5("gone"));
  EXPECT_TRUE(cache.HasHeadImageMd5("kept"));
  const std::map<int, HeadImageInfo> images = cache.GetHeadImages();
  EXPECT_EQ(images.size(), 1u);
  EXPECT_EQ(StoredImages().size(), 1u);
  EXPECT_EQ(StoredImages().count(1), 1u);
}

TEST_F(SelfHeadImageTest, UnknownFolderDeletesNothing) {
  links_->headImageFolder.clear();
  ASSERT_TRUE(userDb_->InsertSelfHeadImage(Image(1, "m", "a.png")));
  CSelfHeadImage cache(links_);
  EXPECT_EQ(cache.GetHeadImages().size(), 1u);
  EXPECT_EQ(StoredImages().size(), 1u);
}

}  // namespace
}  // namespace velotrix
