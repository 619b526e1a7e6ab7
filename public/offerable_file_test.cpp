/*
 * Builds one path for each outcome of CheckOfferableFile inside a temporary home, plus a device
 * file from the system, and compares the answers. The size limit is probed with sparse files on
 * both sides of 4 GiB.
 */
#include "public/offerable_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_system.h"
#include "platform/testing/scoped_temp_home.h"

namespace velotrix {
namespace {

// A sparse file of `size` bytes: it takes no space.
void MakeSparse(const std::string& path, off_t size) {
  // Created empty; ftruncate then sets the length without writing data, so the reader sees a
  // multi-gigabyte size at no cost.
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(OfferableFile, OnlyReadableRegularFilesBelowFourGibibytes) {
  testing::ScopedTempHome home;
  const std::string dir = home.Path();
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(dir + "/notes"), "x",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  // 4294967295 bytes is the largest size expected to pass, and 4294967296, one more, the first
  // refused. The shift is done in off_t because it would overflow an int.
  MakeSparse(dir + "/largest", (off_t{1} << 32) - 1);
  MakeSparse(dir + "/four-gib", off_t{1} << 32);
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(dir + "/locked"), "x",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  // Mode 0 comes after the write, since it takes the owner's read permission away too. The file
  // still exists and is regular, so only opening it can reveal the problem.
  ASSERT_EQ(::chmod((dir + "/locked").c_str(), 0), 0);
  struct Case {
    std::string path;
    FileOffer expected;
  };
  const Case cases[] = {
      {dir + "/notes", FileOffer::kOfferable},
      {dir + "/largest", FileOffer::kOfferable},
      {dir + "/four-gib", FileOffer::kTooLarge},
      {dir + "/missing", FileOffer::kMissing},
      {dir, FileOffer::kFolder},
      {"/dev/null", FileOffer::kNotAFile},
      // Whoever may read any file (root) reads this one too.
      {dir + "/locked", ::geteuid() == 0 ? FileOffer::kOfferable : FileOffer::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CheckOfferableFile(platform::PathText::FromNative(c.path)), c.expected);
  }
  EXPECT_STREQ(FileOfferText(FileOffer::kTooLarge), "4 GiB or more");
}

}  // namespace
}  // namespace velotrix
