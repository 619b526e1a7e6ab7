#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/testing/scoped_cross_device_moves.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/scoped_umask.h"
#include "platform/testing/scoped_write_fault.h"

namespace velotrix::platform {
namespace {

// One of the ways to open a file: File::Open's modes, or File::Create's (making files as the
// programs' own).
using OpenWay = std::variant<File::Mode, File::Creation>;
Result<File> OpenAs(const PathText& path, OpenWay way, File::Links links) {
  if (const File::Mode* mode = std::get_if<File::Mode>(&way)) return File::Open(path, *mode, links);
  return File::Create(path, std::get<File::Creation>(way), NewEntries::kOwnerWritesOnly, links);
}

class FileSystemTest : public ::testing::Test {
 protected:
  // A GBK path text of a file in the temporary home.
  std::string Text(std::string_view name) {
    std::string native = home_.Join(name);
    for (char& c : native) c = c == '/' ? '\\' : c;
    return native;
  }
  velotrix::testing::ScopedTempHome home_;
};

TEST_F(FileSystemTest, WriteReadSizeAndRemoveThroughPathTexts) {
  std::string gbkName = Text("\xC4\xE3.txt");  // a GBK name
  ASSERT_TRUE(WriteWholeFile(gbkName, "hello", NewEntries::kOwnerWritesOnly).ok());
  // The same file under its UTF-8 native name and under its UTF-16 text.
  EXPECT_TRUE(IsRegularFile(PathText::FromNative(home_.Join("\xE4\xBD\xA0.txt"))));
  Result<std::u16string> wide = WideFromNativePath(home_.Join("\xE4\xBD\xA0.txt"));
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(ReadWholeFile(*wide).value_or(""), "hello");
  EXPECT_EQ(FileSize(gbkName).value_or(0), 5u);
  EXPECT_FALSE(ReadWholeFile(gbkName, 4).ok());  // over the caller's cap
  ASSERT_TRUE(RemoveFile(gbkName).ok());
  EXPECT_FALSE(PathExists(gbkName));
  EXPECT_FALSE(RemoveFile(gbkName).ok());
  EXPECT_FALSE(ReadWholeFile(gbkName).ok());
}

TEST_F(FileSystemTest, InjectedWriteFaultFailsOnlyTheWritesItChoosesUntilItsScopeEnds) {
  const std::string full = home_.Join("full.bin");
  {
    // A disk that takes 6 bytes of this one file.
    size_t budget = 6;
    velotrix::testing::ScopedWriteFault fault([&](const std::string& path, size_t count) {
      if (path != full) return 0;
      if (count > budget) return ENOSPC;
      budget -= count;
      return 0;
    });
    Result<File> file = File::Create(PathText::FromNative(full), File::Creation::kWriteCreateAlways,
                                     NewEntries::kOwnerWritesOnly);
    ASSERT_TRUE(file.ok()) << file.message();
    EXPECT_TRUE(file->Write("abcd", 4).ok());
    Status failed = file->Write("efgh", 4);
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.message().find(std::strerror(ENOSPC)), std::string::npos) << failed.message();
    EXPECT_TRUE(file->Write("ef", 2).ok());
    EXPECT_TRUE(WriteWholeFile(PathText::FromNative(home_.Join("other.bin")), "free",
                               NewEntries::kOwnerWritesOnly)
                    .ok());
  }
  EXPECT_EQ(*ReadWholeFile(PathText::FromNative(full)), "abcdef");
  Result<File> file = File::Create(PathText::FromNative(full), File::Creation::kWriteCreateAlways,
                                   NewEntries::kOwnerWritesOnly);
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->Write("0123456789", 10).ok());
}

// A fault's scope ends only once a call of it under way on another thread has returned: what the
// fault uses may go with its scope.
TEST_F(FileSystemTest, WriteFaultScopeEndsAfterTheCallUnderWay) {
  const std::string path = home_.Join("slow.bin");
  std::atomic<bool> inside{false};
  std::atomic<bool> letGo{false};
  std::atomic<bool> scopeEnded{false};
  auto fault =
      std::make_unique<velotrix::testing::ScopedWriteFault>([&](const std::string&, size_t) {
        inside = true;
        while (!letGo) std::this_thread::yield();
        return 0;
      });
  std::thread writer([&] {
    EXPECT_TRUE(WriteWholeFile(PathText::FromNative(path), "x", NewEntries::kOwnerWritesOnly).ok());
  });
  while (!inside) std::this_thread::yield();
  std::thread ender([&] {
    fault.reset();
    scopeEnded = true;
  });
  // The scope's end waits while the call runs; 50 ms is room for a wrong early end to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(scopeEnded);
  letGo = true;
  ender.join();
  writer.join();
  EXPECT_TRUE(scopeEnded);
}

TEST_F(FileSystemTest, BadPathTextsAreErrorsNotOtherPaths) {
  EXPECT_FALSE(WriteWholeFile(std::string("\\tmp\\\xC4"), "x", NewEntries::kOwnerWritesOnly).ok());
  EXPECT_FALSE(PathExists(std::string("")));
  Status status = CreateDirectories(std::string("\\tmp\\\xFF\xFF"), NewEntries::kOwnerWritesOnly);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("bad path text"), std::string::npos) << status.message();
}

TEST_F(FileSystemTest, CreateDirectoriesMakesParentsAndRefusesAFileInTheWay) {
  std::string deep = Text("a\\b\\c");
  ASSERT_TRUE(CreateDirectories(deep, NewEntries::kOwnerWritesOnly).ok());
  EXPECT_TRUE(IsDirectory(deep));
  EXPECT_TRUE(CreateDirectories(deep, NewEntries::kOwnerWritesOnly).ok());  // exists already
  ASSERT_TRUE(WriteWholeFile(Text("file"), "x", NewEntries::kOwnerWritesOnly).ok());
  EXPECT_FALSE(CreateDirectories(Text("file"), NewEntries::kOwnerWritesOnly).ok());
  EXPECT_FALSE(CreateDirectories(Text("file\\below"), NewEntries::kOwnerWritesOnly).ok());
  EXPECT_FALSE(RemoveFile(deep).ok());  // a folder is not a file
  EXPECT_TRUE(RemoveEmptyDirectory(deep).ok());
}

// Under any umask, each call that makes a folder or a file gives it what its caller asked for:
// the umask's modes for what the user may share, no group or other write for the programs' own,
// private modes, and as its folder shares: in a folder shared with its group (set-group-ID,
// group-writable) that group's write, which the umask would take away, and in a folder closed to
// group and others (an account's) nothing for them. An existing file keeps its mode, but for a
// replaced one, which takes the new mode.
TEST_F(FileSystemTest, EveryCallThatMakesSomethingGivesTheModeAskedForWhateverTheUmask) {
  const struct {
    const char* name;
    NewEntries asked;
    mode_t base;                  // the folder made below
    mode_t parent, folder, file;  // before the umask unless `exact`
    bool exact;
  } kCases[] = {
      {"as the umask", NewEntries::kAsUmask, 0755, 0777, 0777, 0666, false},
      {"owner writes only", NewEntries::kOwnerWritesOnly, 0755, 0755, 0755, 0644, false},
      {"private", NewEntries::kPrivate, 0755, 0755, 0700, 0600, false},
      {"shared as parent, plain folder", NewEntries::kSharedAsParent, 0755, 0755, 0755, 0644,
       false},
      {"shared as parent, shared folder", NewEntries::kSharedAsParent, 02775, 02775, 02775, 0664,
       true},
      {"shared as parent, private folder", NewEntries::kSharedAsParent, 0700, 0700, 0700, 0600,
       true},
  };
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
  };
  int run = 0;
  for (mode_t mask : {000, 002, 022}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", umask 0" + std::to_string(mask));
      std::string base = home_.Join("case" + std::to_string(++run));
      ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(base.c_str(), c.base), 0);
      velotrix::testing::ScopedUmask umask(mask);
      const std::string parent = base + "/parent";
      const std::string folder = parent + "/folder";
      ASSERT_TRUE(CreateDirectories(PathText::FromNative(folder), c.asked).ok());
      const mode_t privateFile = c.asked == NewEntries::kPrivate ? 0600 : 07777;
      auto expected = [&](mode_t mode, bool file) {
        if (file && privateFile != 07777) return privateFile;  // exactly 0600
        return c.exact ? mode : static_cast<mode_t>(mode & ~mask);
      };
      EXPECT_EQ(modeOf(parent), expected(c.parent, false));
      EXPECT_EQ(modeOf(folder), expected(c.folder, false));

      const std::string created = folder + "/created";
      const std::string written = folder + "/written";
      const std::string replaced = folder + "/replaced";
      ASSERT_TRUE(
          File::Create(PathText::FromNative(created), File::Creation::kWriteCreateNew, c.asked)
              .ok());
      ASSERT_TRUE(WriteWholeFile(PathText::FromNative(written), "x", c.asked).ok());
      ASSERT_TRUE(ReplaceFileAtomically(PathText::FromNative(replaced), "x", c.asked).ok());
      for (const std::string& file : {created, written, replaced}) {
        EXPECT_EQ(modeOf(file), expected(c.file, true)) << file;
        ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
      }
      // What exists keeps its mode; a replaced file takes the one asked for.
      for (File::Creation creation :
           {File::Creation::kWriteCreateAlways, File::Creation::kReadWriteOpenAlways}) {
        ::chmod(created.c_str(), 0600);
        ASSERT_TRUE(File::Create(PathText::FromNative(created), creation, c.asked).ok());
        EXPECT_EQ(modeOf(created), 0600u);
      }
      ASSERT_TRUE(ReplaceFileAtomically(PathText::FromNative(replaced), "y", c.asked).ok());
      EXPECT_EQ(modeOf(replaced), expected(c.file, true));
    }
  }
}

// A folder named with a trailing separator is the same folder: made as private as without it.
TEST_F(FileSystemTest, TrailingSeparatorNamesTheSameFolder) {
  for (const std::string& named : {home_.Join("a/b/"), home_.Join("c/d//")}) {
    SCOPED_TRACE(named);
    velotrix::testing::ScopedUmask umask(000);
    ASSERT_TRUE(CreateDirectories(PathText::FromNative(named), NewEntries::kPrivate).ok());
    struct stat info {};
    ASSERT_EQ(::stat(named.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  // In the system's form too.
  const std::string text = TextFromNativePath(home_.Join("e")).value() + "\\f\\";
  ASSERT_TRUE(CreateDirectories(text, NewEntries::kPrivate).ok());
  struct stat info {};
  ASSERT_EQ(::stat(home_.Join("e/f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(FileSystemTest, MoveRenamesAndRespectsReplace) {
  ASSERT_TRUE(WriteWholeFile(Text("from"), "new", NewEntries::kOwnerWritesOnly).ok());
  ASSERT_TRUE(WriteWholeFile(Text("to"), "old", NewEntries::kOwnerWritesOnly).ok());
  EXPECT_FALSE(MoveFile(Text("from"), Text("to"), {}).ok());
  EXPECT_EQ(ReadWholeFile(Text("to")).value_or(""), "old");
  ASSERT_TRUE(MoveFile(Text("from"), Text("to"), {.replaceExisting = true}).ok());
  EXPECT_EQ(ReadWholeFile(Text("to")).value_or(""), "new");
  EXPECT_FALSE(PathExists(Text("from")));
  ASSERT_TRUE(MoveFile(Text("to"), Text("fresh"), {}).ok());
  EXPECT_EQ(ReadWholeFile(Text("fresh")).value_or(""), "new");
}

// The other file system of the test machine, or empty when there is none to use.
std::string OtherFileSystemFolder(const std::string& home) {
  struct stat homeInfo {};
  struct stat shmInfo {};
  if (::stat(home.c_str(), &homeInfo) != 0 || ::stat("/dev/shm", &shmInfo) != 0) return {};
  if (homeInfo.st_dev == shmInfo.st_dev || ::access("/dev/shm", W_OK) != 0) return {};
  return "/dev/shm";
}

TEST_F(FileSystemTest, MoveAcrossFileSystemsCopiesOnlyWhenAllowed) {
  std::string other = OtherFileSystemFolder(home_.Path());
  if (other.empty()) GTEST_SKIP() << "no second file system";
  std::string farFile = other + "/velotrix-move-XXXXXX";
  int fd = mkstemp(farFile.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  PathText far = PathText::FromNative(farFile);
  std::string content(100000, 'z');
  ASSERT_TRUE(WriteWholeFile(far, content, NewEntries::kOwnerWritesOnly).ok());
  ::chmod(farFile.c_str(), 0640);

  Status refused = MoveFile(far, Text("near"), {.replaceExisting = true});
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(PathExists(far));

  ASSERT_TRUE(WriteWholeFile(Text("near"), "old", NewEntries::kOwnerWritesOnly).ok());
  EXPECT_FALSE(MoveFile(far, Text("near"), {.copyAllowed = true}).ok());  // target exists
  EXPECT_TRUE(PathExists(far));

  Status moved = MoveFile(far, Text("near"), {.replaceExisting = true, .copyAllowed = true});
  ASSERT_TRUE(moved.ok()) << moved.message();
  EXPECT_FALSE(PathExists(far));
  EXPECT_EQ(ReadWholeFile(Text("near")).value_or(""), content);
  struct stat info {};
  ASSERT_EQ(::stat(home_.Join("near").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A link goes as a link, never as a copy of what it points at.
  ASSERT_EQ(::symlink(home_.Join("near").c_str(), farFile.c_str()), 0);
  moved = MoveFile(far, Text("linked"), {.copyAllowed = true});
  ASSERT_TRUE(moved.ok()) << moved.message();
  EXPECT_FALSE(PathExists(far));
  EXPECT_TRUE(IsLink(Text("linked")));
}

// The link's text, or "?" when `path` is no link.
std::string LinkText(const std::string& path) {
  std::vector<char> text(4096);
  const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
  return length < 0 ? "?" : std::string(text.data(), static_cast<size_t>(length));
}

// Across file systems a move copies through a temporary file; a link goes as a link, re-created
// with its text, and what it points at is neither read nor copied.
TEST_F(FileSystemTest, MoveAcrossFileSystemsMovesALinkAsALink) {
  velotrix::testing::ScopedCrossDeviceMoves crossDevices;
  ASSERT_TRUE(WriteWholeFile(Text("pointed"), "pointed at", NewEntries::kOwnerWritesOnly).ok());
  const struct {
    const char* name;
    std::string linkText;  // empty: a regular file
    bool targetExists;
  } kCases[] = {
      {"file", "", false},
      {"file over a file", "", true},
      {"relative link", "pointed", false},
      {"absolute link over a file", home_.Join("pointed"), true},
      {"dangling link", "../nowhere/at/all", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string from = home_.Join("from");
    const std::string to = home_.Join("to");
    ::unlink(to.c_str());
    if (c.targetExists) {
      ASSERT_TRUE(WriteWholeFile(Text("to"), "old", NewEntries::kOwnerWritesOnly).ok());
    }
    const std::string& linkText = c.linkText;
    if (linkText.empty()) {
      ASSERT_TRUE(WriteWholeFile(Text("from"), "moved bytes", NewEntries::kOwnerWritesOnly).ok());
      ASSERT_EQ(::chmod(from.c_str(), 0640), 0);
    } else {
      ASSERT_EQ(::symlink(linkText.c_str(), from.c_str()), 0);
    }
    if (c.targetExists) {
      EXPECT_FALSE(MoveFile(Text("from"), Text("to"), {.copyAllowed = true}).ok());
      EXPECT_TRUE(PathExists(Text("from")));
      EXPECT_EQ(ReadWholeFile(Text("to")).value_or("?"), "old");
    }
    Status moved =
        MoveFile(Text("from"), Text("to"), {.replaceExisting = true, .copyAllowed = true});
    ASSERT_TRUE(moved.ok()) << moved.message();
    EXPECT_FALSE(PathExists(Text("from")));
    if (linkText.empty()) {
      EXPECT_EQ(ReadWholeFile(Text("to")).value_or("?"), "moved bytes");
      struct stat info {};
      ASSERT_EQ(::lstat(to.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
    } else {
      EXPECT_EQ(LinkText(to), linkText);
    }
  }
  EXPECT_EQ(ReadWholeFile(Text("pointed")).value_or("?"), "pointed at");

  // A folder is not moved, and a failed copy leaves the source and no temporary file.
  ASSERT_TRUE(CreateDirectories(Text("folder"), NewEntries::kOwnerWritesOnly).ok());
  EXPECT_FALSE(MoveFile(Text("folder"), Text("moved"), {.copyAllowed = true}).ok());
  ASSERT_TRUE(WriteWholeFile(Text("from"), "bytes", NewEntries::kOwnerWritesOnly).ok());
  {
    velotrix::testing::ScopedWriteFault full([](const std::string&, size_t) { return ENOSPC; });
    EXPECT_FALSE(MoveFile(Text("from"), Text("moved"), {.copyAllowed = true}).ok());
  }
  EXPECT_EQ(ReadWholeFile(Text("from")).value_or("?"), "bytes");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home_.Path())) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "from", "pointed", "to"}));
}

TEST_F(FileSystemTest, ReplaceFileAtomicallyLeavesNoTemporaryBehind) {
  ASSERT_TRUE(ReplaceFileAtomically(Text("hive"), "one", NewEntries::kPrivate).ok());
  ASSERT_TRUE(ReplaceFileAtomically(Text("hive"), "two", NewEntries::kPrivate).ok());
  EXPECT_EQ(ReadWholeFile(Text("hive")).value_or(""), "two");
  struct stat info {};
  ASSERT_EQ(::stat(home_.Join("hive").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home_.Path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A folder in the target's place: the error comes back and no temporary stays.
  ASSERT_TRUE(CreateDirectories(Text("dir"), NewEntries::kOwnerWritesOnly).ok());
  EXPECT_FALSE(ReplaceFileAtomically(Text("dir"), "x", NewEntries::kOwnerWritesOnly).ok());
  entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home_.Path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

// A file others read and only the user writes gets its mode exactly under a loose umask and a
// tight one, over a file of a looser mode too.
TEST_F(FileSystemTest, ReplaceFileWithModeGivesThatModeWhateverTheUmask) {
  for (mode_t mask : {000, 002, 077}) {
    SCOPED_TRACE(mask);
    velotrix::testing::ScopedUmask umask(mask);
    const std::string name = "entry" + std::to_string(mask);
    ASSERT_TRUE(ReplaceFileWithMode(Text(name), "one", 0644).ok());
    ASSERT_EQ(::chmod(home_.Join(name).c_str(), 0666), 0);
    ASSERT_TRUE(ReplaceFileWithMode(Text(name), "two", 0644).ok());
    EXPECT_EQ(ReadWholeFile(Text(name)).value_or(""), "two");
    struct stat info {};
    ASSERT_EQ(::stat(home_.Join(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  }
}

TEST_F(FileSystemTest, StaleTemporariesOfAReplaceAreRemovedAndNothingElse) {
  const std::vector<std::string> stale = {"files.idx.tmpAb3xYz", "files.idx.tmp000000"};
  const std::vector<std::string> kept = {"files.idx",           "files.idx.tmp",
                                         "files.idx.tmpAb3",    "files.idx.tmpAb3xYz7",
                                         "files.idx.tmp-b3xy.", "other.idx.tmpAb3xYz"};
  for (const std::string& name : stale)
    ASSERT_TRUE(WriteWholeFile(Text(name), "x", NewEntries::kOwnerWritesOnly).ok());
  for (const std::string& name : kept)
    ASSERT_TRUE(WriteWholeFile(Text(name), "x", NewEntries::kOwnerWritesOnly).ok());
  ASSERT_TRUE(CreateDirectories(Text("files.idx.tmpFOLDER"), NewEntries::kOwnerWritesOnly)
                  .ok());  // not a file: stays
  Result<size_t> removed = RemoveStaleTemporarySiblings(Text("files.idx"));
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_EQ(*removed, stale.size());
  for (const std::string& name : stale) EXPECT_FALSE(PathExists(Text(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(PathExists(Text(name))) << name;
  EXPECT_TRUE(IsDirectory(Text("files.idx.tmpFOLDER")));
  EXPECT_FALSE(RemoveStaleTemporarySiblings(Text("no-such-folder\\files.idx")).ok());
}

// The umask belongs to the whole process: a replace that cleared it even for a moment would let
// a file that another thread creates meanwhile be open to everyone. Runs in memory where it can,
// so that many replaces fit in a short test.
TEST_F(FileSystemTest, ReplaceFileAtomicallyKeepsTheUmaskForOtherThreads) {
  std::string folder = "/dev/shm/velotrix-umask-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) folder = home_.Path();
  const mode_t previous = ::umask(022);
  std::atomic<bool> replacing{true};
  std::atomic<int> openFiles{0};
  std::thread creator([&] {
    const std::string name = folder + "/created";
    for (int i = 0; replacing || i < 100; ++i) {
      {
        (void)File::Create(PathText::FromNative(name), File::Creation::kWriteCreateAlways,
                           NewEntries::kOwnerWritesOnly);
      }
      struct stat info {};
      if (::stat(name.c_str(), &info) == 0 && (info.st_mode & 022) != 0) ++openFiles;
      ::unlink(name.c_str());
    }
  });
  const std::string shared = folder + "/shared";
  Status replaced;
  for (int i = 0; i < 5000 && openFiles == 0 && replaced.ok(); ++i) {
    replaced =
        ReplaceFileAtomically(PathText::FromNative(shared), "x", NewEntries::kOwnerWritesOnly);
  }
  replacing = false;
  creator.join();
  ::umask(previous);
  EXPECT_TRUE(replaced.ok()) << replaced.message();
  EXPECT_EQ(openFiles, 0);
  struct stat info {};
  EXPECT_EQ(::stat(shared.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);  // 0666 less the umask
  if (folder != home_.Path()) std::filesystem::remove_all(folder);
}

TEST_F(FileSystemTest, FileModesFollowWin32Creation) {
  std::string name = Text("f");
  EXPECT_FALSE(File::Open(name, File::Mode::kReadExisting).ok());
  EXPECT_FALSE(File::Open(name, File::Mode::kReadWriteExisting).ok());
  {
    Result<File> created =
        File::Create(name, File::Creation::kWriteCreateNew, NewEntries::kOwnerWritesOnly);
    ASSERT_TRUE(created.ok()) << created.message();
    ASSERT_TRUE(created->Write("0123456789", 10).ok());
    ASSERT_TRUE(created->Close().ok());
    EXPECT_TRUE(created->Close().ok());  // a second close does nothing
  }
  EXPECT_FALSE(
      File::Create(name, File::Creation::kWriteCreateNew, NewEntries::kOwnerWritesOnly).ok());
  {
    Result<File> file = File::Open(name, File::Mode::kReadWriteExisting);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->Seek(4).ok());
    ASSERT_TRUE(file->Write("ab", 2).ok());
    ASSERT_TRUE(file->Seek(3).ok());
    char buffer[8] = {};
    EXPECT_EQ(file->Read(buffer, sizeof buffer).value_or(0), 7u);
    EXPECT_EQ(std::string(buffer, 7), "3ab6789");
    EXPECT_EQ(file->Read(buffer, sizeof buffer).value_or(99), 0u);
    EXPECT_EQ(file->Size().value_or(0), 10u);
  }
  {
    Result<File> file =
        File::Create(name, File::Creation::kWriteCreateAlways, NewEntries::kOwnerWritesOnly);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->Size().value_or(99), 0u);
    char byte = 0;
    EXPECT_FALSE(file->Read(&byte, 1).ok());  // write-only
  }
  EXPECT_FALSE(File::Open(home_.Path(), File::Mode::kReadExisting).ok());  // a folder
  File closed;
  EXPECT_FALSE(closed.Write("x", 1).ok());
}

// A FIFO, a device or a socket never ends or blocks its reader: each is refused at once, in
// every mode, and reading the whole of one is an error rather than a hang or an endless read.
TEST_F(FileSystemTest, OnlyRegularFilesOpen) {
  std::string fifoWithWriter = home_.Join("fifo-held");
  std::string fifoAlone = home_.Join("fifo-alone");
  ASSERT_EQ(::mkfifo(fifoWithWriter.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifoAlone.c_str(), 0600), 0);
  // Holds both ends, so that opening it cannot block even where the open is not guarded.
  int heldEnd = ::open(fifoWithWriter.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(heldEnd, 0);
  struct Case {
    std::string path;
    OpenWay way;
  };
  const Case cases[] = {
      {"/dev/zero", File::Mode::kReadExisting},
      {"/dev/null", File::Mode::kReadWriteExisting},
      {"/dev/null", File::Creation::kWriteCreateAlways},
      {fifoWithWriter, File::Mode::kReadExisting},
      {fifoWithWriter, File::Creation::kWriteCreateAlways},
      {fifoAlone, File::Mode::kReadExisting},  // no writer: a blocking open never returns
      {fifoAlone, File::Creation::kReadWriteOpenAlways},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " way " + std::to_string(c.way.index()) + "." +
                 std::to_string(std::visit([](auto m) { return static_cast<int>(m); }, c.way)));
    Result<File> file = OpenAs(PathText::FromNative(c.path), c.way, File::Links::kFollow);
    ASSERT_FALSE(file.ok());
    EXPECT_NE(file.message().find("not a regular file"), std::string::npos) << file.message();
  }
  Result<std::string> zeros = ReadWholeFile(PathText::FromNative("/dev/zero"));
  ASSERT_FALSE(zeros.ok());
  EXPECT_NE(zeros.message().find("not a regular file"), std::string::npos) << zeros.message();
  EXPECT_FALSE(ReadWholeFile(PathText::FromNative(fifoAlone)).ok());
  ::close(heldEnd);
  // A regular file still opens in every mode after the checks.
  ASSERT_TRUE(
      WriteWholeFile(PathText::FromNative(home_.Join("plain")), "ok", NewEntries::kOwnerWritesOnly)
          .ok());
  EXPECT_EQ(ReadWholeFile(PathText::FromNative(home_.Join("plain"))).value_or(""), "ok");
}

// Refusing links: a link at the path (to a file, or to nothing yet) is refused in every mode,
// its target neither read, written, truncated nor made; a plain file still opens.
TEST_F(FileSystemTest, LinkIsRefusedWhereLinksAreNotFollowed) {
  const std::string target = home_.Join("target");
  ASSERT_TRUE(
      WriteWholeFile(PathText::FromNative(target), "keep", NewEntries::kOwnerWritesOnly).ok());
  ASSERT_EQ(::symlink(target.c_str(), home_.Join("to-file").c_str()), 0);
  ASSERT_EQ(::symlink(home_.Join("nothing").c_str(), home_.Join("to-nothing").c_str()), 0);
  for (const char* link : {"to-file", "to-nothing"}) {
    for (OpenWay way : std::initializer_list<OpenWay>{
             File::Mode::kReadExisting, File::Mode::kReadWriteExisting,
             File::Creation::kWriteCreateNew, File::Creation::kWriteCreateAlways,
             File::Creation::kReadWriteOpenAlways}) {
      SCOPED_TRACE(std::string(link) + " way " + std::to_string(way.index()) + "." +
                   std::to_string(std::visit([](auto m) { return static_cast<int>(m); }, way)));
      Result<File> file = OpenAs(PathText::FromNative(home_.Join(link)), way, File::Links::kRefuse);
      ASSERT_FALSE(file.ok());
      EXPECT_NE(file.message().find("is a link"), std::string::npos) << file.message();
    }
    EXPECT_TRUE(IsLink(PathText::FromNative(home_.Join(link))));
  }
  EXPECT_EQ(ReadWholeFile(PathText::FromNative(target)).value_or("?"), "keep");
  EXPECT_FALSE(PathExists(PathText::FromNative(home_.Join("nothing"))));
  EXPECT_FALSE(IsLink(PathText::FromNative(target)));
  EXPECT_TRUE(
      File::Open(PathText::FromNative(target), File::Mode::kReadExisting, File::Links::kRefuse)
          .ok());
}

TEST_F(FileSystemTest, VolumeFacts) {
  Result<uint32_t> serial = VolumeSerialNumber(Text(""));
  ASSERT_TRUE(serial.ok()) << serial.message();
  EXPECT_EQ(VolumeSerialNumber(PathText::FromNative(home_.Path())).value_or(0), *serial);
  EXPECT_FALSE(VolumeSerialNumber(Text("missing")).ok());
  EXPECT_TRUE(FreeSpaceAvailable(PathText::FromNative(home_.Path())).ok());
}

}  // namespace
}  // namespace velotrix::platform
