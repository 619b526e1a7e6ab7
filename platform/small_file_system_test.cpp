// The small file system of the full-disk tests: it fills up, the threads its body starts share it,
// and nothing of it reaches the rest of the process.
#include "platform/testing/small_file_system.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"

namespace velotrix {
namespace {

TEST(SmallFileSystem, FillsUpForTheBodysThreadsOnly) {
  testing::ScopedTempHome home;
  const std::string folder = home.Join("small");
  constexpr uint64_t kBytes = 256 * 1024;
  const Status ran = testing::RunOnSmallFileSystem(folder, kBytes, [&] {
    Result<uint64_t> filled = testing::FillUp(folder + "/a");
    ASSERT_TRUE(filled.ok()) << filled.message();
    EXPECT_GT(*filled, 0u);
    EXPECT_LE(*filled, kBytes);
    // A thread the body starts sees the same full file system.
    std::thread([&] {
      Result<uint64_t> more = testing::FillUp(folder + "/b");
      ASSERT_TRUE(more.ok()) << more.message();
      EXPECT_EQ(*more, 0u);
    }).join();
    // Room comes back with the file.
    ASSERT_TRUE(platform::RemoveFile(platform::PathText::FromNative(folder + "/a")).ok());
    Result<uint64_t> again = testing::FillUp(folder + "/c");
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_GT(*again, 0u);
  });
  if (!ran.ok()) GTEST_SKIP() << "no small file system here: " << ran.message();
  // The rest of the process never saw it: the folder is empty here.
  for (const char* name : {"/a", "/b", "/c"}) {
    EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(folder + name))) << name;
  }
}

}  // namespace
}  // namespace velotrix
