// Lock files: one holder at a time, the probe, and the marker that a killed holder never leaves.
#include "platform/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/scoped_temp_home.h"

namespace velotrix::platform {
namespace {

constexpr char16_t kName[] = u"F345614F-2916-4e46-8C38-734292E90602_chinese";

class LockFileTest : public ::testing::Test {
 protected:
  testing::ScopedTempHome home_;
};

TEST_F(LockFileTest, OneHolderAtATimeAndTheProbeSeesIt) {
  EXPECT_FALSE(LockFile::IsHeldAnywhere(kName));
  Result<LockFile> first = LockFile::TryAcquire(kName);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_TRUE(first->IsHeld());
  Result<LockFile> second = LockFile::TryAcquire(kName);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->IsHeld());  // "already exists"
  EXPECT_TRUE(LockFile::IsHeldAnywhere(kName));
  first->Release();
  EXPECT_FALSE(LockFile::IsHeldAnywhere(kName));
  EXPECT_TRUE(LockFile::TryAcquire(kName)->IsHeld());
}

TEST_F(LockFileTest, NamesThatLeaveTheFolderAreRefused) {
  for (const char16_t* name : {u"", u"..", u"a/b", u"a\\b"}) {
    EXPECT_FALSE(LockFile::TryAcquire(name).ok()) << static_cast<int>(name[0]);
  }
}

// The kernel drops the lock of a process that is killed: nothing is left to clean up.
TEST_F(LockFileTest, KilledHolderLeavesNoMarker) {
  const std::string path = home_.Join("run/locks/Velotrix_chinese");
  ASSERT_TRUE(LockFile::TryAcquire(u"Velotrix_chinese").ok());  // makes the folder and file
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(LockFile::IsHeldAnywhere(u"Velotrix_chinese"));
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(LockFile::IsHeldAnywhere(u"Velotrix_chinese"));
}

// Lock files are opened from their open folder: a data folder of any length up to the longest path
// the system takes holds them, and a lock file planted as a link is refused, not followed.
TEST_F(LockFileTest, LongDataFolderHoldsLocksAndALinkIsRefused) {
  ASSERT_EQ(::setenv("VELOTRIX_HOME", home_.MakeLongFolder(3900).c_str(), 1), 0);
  Result<LockFile> held = LockFile::TryAcquire(kName);
  ASSERT_TRUE(held.ok()) << held.message();
  EXPECT_TRUE(held->IsHeld());
  EXPECT_TRUE(LockFile::IsHeldAnywhere(kName));
  ASSERT_EQ(::setenv("VELOTRIX_HOME", home_.Path().c_str(), 1), 0);

  const std::string target = home_.Join("target");
  ASSERT_TRUE(LockFile::TryAcquire(u"other").ok());  // makes the folder
  ASSERT_EQ(::symlink(target.c_str(), home_.Join("run/locks/linked").c_str()), 0);
  EXPECT_FALSE(LockFile::TryAcquire(u"linked").ok());
  EXPECT_NE(::access(target.c_str(), F_OK), 0);
}

// A folder's lock: one holder at a time, its files replaceable meanwhile; a missing folder or a
// link to one is an error, not a lock.
TEST_F(LockFileTest, FolderLockHasOneHolderAndFollowsNoLink) {
  const std::string folder = home_.Join("account");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const PathText path = PathText::FromNative(folder);
  Result<LockFile> first = LockFile::TryAcquireFolder(path);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_TRUE(first->IsHeld());
  Result<LockFile> second = LockFile::TryAcquireFolder(path);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->IsHeld());
  first->Release();
  EXPECT_TRUE(LockFile::TryAcquireFolder(path)->IsHeld());

  EXPECT_FALSE(LockFile::TryAcquireFolder(PathText::FromNative(home_.Join("missing"))).ok());
  ASSERT_EQ(::symlink(folder.c_str(), home_.Join("linked").c_str()), 0);
  EXPECT_FALSE(LockFile::TryAcquireFolder(PathText::FromNative(home_.Join("linked"))).ok());
}

}  // namespace
}  // namespace velotrix::platform
