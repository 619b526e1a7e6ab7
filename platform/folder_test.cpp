// Folder listings, replacing copies, clearing trees without following links, compound-file
// streams and version blocks.
#include "platform/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "platform/compound_file.h"
#include "platform/file_system.h"
#include "platform/file_version.h"
#include "platform/testing/compound_file_writer.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/scoped_write_fault.h"

namespace velotrix::platform {
namespace {

class FolderTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& relative, const std::string& bytes) {
    const std::string path = home_.Join(relative);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static PathText Native(const std::string& path) { return PathText::FromNative(path); }
  // The message naming a link in the test's home that a call refused: "\"<path>\" is a link".
  // (Never a literal joined to a temporary: GCC 12 takes that for an overflow at -O3.)
  std::string IsALink(const std::string& relative) const {
    const std::string path = home_.Join(relative);
    return "\"" + path + "\" is a link";
  }

  velotrix::testing::ScopedTempHome home_;
};

TEST_F(FolderTest, ListFolderGivesFilesAndFoldersByNameWithoutDots) {
  ASSERT_TRUE(CreateDirectories(Native(home_.Join("list/sub")), NewEntries::kOwnerWritesOnly).ok());
  Write("list/b.txt", "b");
  Write("list/a\xE4\xBD\xA0.txt", "a");
  Write("list/back\\slash", "x");  // names no path of the system
  Result<std::vector<FolderEntry>> entries = ListFolder(Native(home_.Join("list")));
  ASSERT_TRUE(entries.ok()) << entries.message();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, u"a\u4F60.txt");
  EXPECT_EQ((*entries)[1].name, u"b.txt");
  EXPECT_EQ((*entries)[2].name, u"sub");
  EXPECT_FALSE((*entries)[0].isFolder);
  EXPECT_TRUE((*entries)[2].isFolder);
  EXPECT_FALSE(ListFolder(Native(home_.Join("missing"))).ok());
}

TEST_F(FolderTest, CopyReplacesTheTargetWholeKeepsTheSourceAndTakesTheReplacedFilesMode) {
  // A download is 0666 less the umask; what it replaces decides, else the mode asked for.
  const struct {
    const char* name;
    int targetMode;  // -1: no target
    uint32_t newFileMode;
    mode_t expected;
  } kCases[] = {
      {"program replaced", 0755, 0644, 0755},
      {"data replaced", 0640, 0755, 0640},
      {"set-ID bits dropped", 04755, 0644, 0755},
      {"new program", -1, 0755, 0755},
      {"new data", -1, 0644, 0644},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string from = Write("from", "new content");
    ::chmod(from.c_str(), 0600);
    const std::string to = home_.Join("to");
    ::unlink(to.c_str());
    if (c.targetMode >= 0) {
      Write("to", "old");
      ::chmod(to.c_str(), static_cast<mode_t>(c.targetMode));
    }
    ASSERT_TRUE(CopyFileReplacing(Native(from), Native(to), c.newFileMode).ok());
    EXPECT_EQ(*ReadWholeFile(Native(to)), "new content");
    EXPECT_EQ(*ReadWholeFile(Native(from)), "new content");
    struct stat info {};
    ::stat(to.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
}

TEST_F(FolderTest, CopyFailuresLeaveTheTargetAndNoTemporaryFile) {
  const std::string from = Write("from", "x");
  ASSERT_TRUE(CreateDirectories(Native(home_.Join("dir")), NewEntries::kOwnerWritesOnly).ok());
  EXPECT_FALSE(CopyFileReplacing(Native(from), Native(home_.Join("dir")), 0644).ok());
  EXPECT_FALSE(
      CopyFileReplacing(Native(home_.Join("missing")), Native(home_.Join("t")), 0644).ok());
  EXPECT_FALSE(CopyFileReplacing(Native(home_.Join("dir")), Native(home_.Join("t")), 0644).ok());
  EXPECT_FALSE(CopyFileReplacing(Native(from), Native(home_.Join("no/such/folder/t")), 0644).ok());
  // A link is never copied through, whatever it points at.
  ASSERT_EQ(::symlink(from.c_str(), home_.Join("link").c_str()), 0);
  Status link = CopyFileReplacing(Native(home_.Join("link")), Native(home_.Join("t")), 0644);
  const std::string linkPath = home_.Join("link");
  EXPECT_EQ(link.message(), "cannot copy \"" + linkPath + "\": it is a link, never followed here");
  {
    // A disk that fills up in the middle of the copy.
    velotrix::testing::ScopedWriteFault full([](const std::string&, size_t) { return ENOSPC; });
    EXPECT_FALSE(CopyFileReplacing(Native(from), Native(home_.Join("t")), 0644).ok());
  }
  EXPECT_EQ(ListFolder(Native(home_.Path()))->size(), 3u);  // "from", "dir" and "link" only
}

TEST_F(FolderTest, MarkExecutableAddsTheOwnersBit) {
  const std::string path = Write("run", "#!/bin/sh\n");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(MarkExecutable(Native(path)).ok());
  struct stat info {};
  ::stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Clearing a folder tree never follows a link: links inside go as links, their targets untouched;
// the folder planted as a link is refused and nothing is touched; kept files stay with their
// folders.
TEST_F(FolderTest, ClearFolderTreeNeverFollowsALink) {
  ASSERT_TRUE(
      CreateDirectories(Native(home_.Join("outside/inner")), NewEntries::kOwnerWritesOnly).ok());
  Write("outside/precious", "precious");
  Write("outside/inner/precious", "precious");
  ASSERT_TRUE(
      CreateDirectories(Native(home_.Join("tem/bin/deep")), NewEntries::kOwnerWritesOnly).ok());
  ASSERT_TRUE(CreateDirectories(Native(home_.Join("tem/res")), NewEntries::kOwnerWritesOnly).ok());
  Write("tem/bin/a.so", "a");
  Write("tem/bin/kept.so", "kept");
  Write("tem/bin/deep/b", "b");
  Write("tem/res/kept.so", "another folder's file of that name");
  ASSERT_EQ(::symlink(home_.Join("outside").c_str(), home_.Join("tem/skin").c_str()), 0);
  ASSERT_EQ(::symlink(home_.Join("outside/precious").c_str(), home_.Join("tem/bin/c").c_str()), 0);

  // Planted in its place: refused, nothing anywhere touched.
  ASSERT_EQ(::symlink(home_.Join("tem").c_str(), home_.Join("linked").c_str()), 0);
  Status refused = ClearFolderTree(Native(home_.Join("linked")), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), IsALink("linked"));
  EXPECT_EQ(ReadWholeFile(Native(home_.Join("tem/bin/a.so"))).value_or("?"), "a");

  ASSERT_TRUE(ClearFolderTree(Native(home_.Join("tem")), [](std::u16string_view name) {
                return name == u"kept.so";
              }).ok());
  Result<std::vector<FolderEntry>> left = ListFolder(Native(home_.Join("tem")));
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 2u);  // bin and res, each holding its kept file only
  for (const char* folder : {"tem/bin", "tem/res"}) {
    Result<std::vector<FolderEntry>> files = ListFolder(Native(home_.Join(folder)));
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files->size(), 1u) << folder;
    EXPECT_EQ(files->front().name, u"kept.so");
  }
  EXPECT_EQ(ReadWholeFile(Native(home_.Join("outside/precious"))).value_or("?"), "precious");
  EXPECT_EQ(ReadWholeFile(Native(home_.Join("outside/inner/precious"))).value_or("?"), "precious");

  ASSERT_TRUE(ClearFolderTree(Native(home_.Join("tem")), {}).ok());
  EXPECT_FALSE(PathExists(Native(home_.Join("tem"))));
  EXPECT_TRUE(ClearFolderTree(Native(home_.Join("tem")), {}).ok());  // missing: nothing to do
  EXPECT_FALSE(ClearFolderTree(Native(home_.Join("outside/precious")), {}).ok());
}

// A link in a part above the folder is refused as one in its last part is: clearing
// R/parent/dir where R/parent -> R/out leaves R/out/dir as it is.
TEST_F(FolderTest, ClearFolderTreeRefusesALinkAboveTheFolder) {
  ASSERT_TRUE(
      CreateDirectories(Native(home_.Join("out/dir/sub")), NewEntries::kOwnerWritesOnly).ok());
  Write("out/dir/precious", "precious");
  ASSERT_EQ(::symlink(home_.Join("out").c_str(), home_.Join("parent").c_str()), 0);
  ASSERT_EQ(::symlink("out", home_.Join("relative").c_str()), 0);
  for (const char* linked : {"parent", "relative"}) {
    SCOPED_TRACE(linked);
    Status refused = ClearFolderTree(Native(home_.Join(std::string(linked) + "/dir")), {});
    EXPECT_EQ(refused.message(), IsALink(linked));
    EXPECT_EQ(ReadWholeFile(Native(home_.Join("out/dir/precious"))).value_or("?"), "precious");
    EXPECT_TRUE(IsDirectory(Native(home_.Join("out/dir/sub"))));
  }
  // Below a missing part there is nothing to clear; below a file, no folder.
  EXPECT_TRUE(ClearFolderTree(Native(home_.Join("missing/dir")), {}).ok());
  EXPECT_FALSE(ClearFolderTree(Native(home_.Join("out/dir/precious/dir")), {}).ok());
  EXPECT_FALSE(ClearFolderTree(Native(home_.Join("out/../out/dir")), {}).ok());
  ASSERT_TRUE(ClearFolderTree(Native(home_.Join("out/dir")), {}).ok());
  EXPECT_FALSE(PathExists(Native(home_.Join("out/dir"))));
}

// A tree an earlier run left open loses what the rule it is tightened to never gives, its files
// too when asked: nothing else. A link is never followed (at the top it is refused), a file
// reached through a link, a folder above the tree and another user's file keep their modes.
TEST_F(FolderTest, TightenFolderTreeTakesWhatTheRuleNeverGivesAndNothingElse) {
  const struct {
    const char* name;
    NewEntries entries;
    Tighten what;
    mode_t folder, setGid, file, executable;  // what the tree's folders and files become
  } kCases[] = {
      {"folders written by the owner only", NewEntries::kOwnerWritesOnly, Tighten::kFolders, 0755,
       02755, 0666, 0777},
      {"and their files", NewEntries::kOwnerWritesOnly, Tighten::kFoldersAndFiles, 0755, 02755,
       0644, 0755},
      {"private folders", NewEntries::kPrivate, Tighten::kFolders, 0700, 02700, 0666, 0777},
      {"private folders and files", NewEntries::kPrivate, Tighten::kFoldersAndFiles, 0700, 02700,
       0600, 0700},
  };
  int run = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string name = "case";  // joined in place, as IsALink says
    name += std::to_string(++run);
    const std::string root = home_.Join(name);
    const std::string outside = root + "-outside";
    for (const std::string& folder :
         {root, root + "/tree", root + "/tree/sub", root + "/tree/shared", outside}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    }
    const std::string file = Write(name + "/tree/sub/MsgDB.db", "x");
    const std::string program = Write(name + "/tree/run.sh", "x");
    const std::string reached = Write(name + "-outside/reached", "x");
    const std::string foreign = Write(name + "/tree/foreign", "x");
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/tree/link").c_str()), 0);
    ASSERT_EQ(::symlink(reached.c_str(), (root + "/tree/sub/file-link").c_str()), 0);
    const std::map<std::string, mode_t> loose = {
        {root, 0777},    {root + "/tree", 0777}, {root + "/tree/sub", 0775},
        {outside, 0777}, {file, 0666},           {program, 0777},
        {reached, 0666}, {foreign, 0666},        {root + "/tree/shared", 02777}};
    for (const auto& [path, mode] : loose) ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    const bool gaveAway = ::chown(foreign.c_str(), 4242, 4242) == 0;

    ASSERT_TRUE(TightenFolderTree(Native(root + "/tree"), c.entries, c.what).ok());
    const std::map<std::string, mode_t> kExpected = {{root, 0777},
                                                     {root + "/tree", c.folder},
                                                     {root + "/tree/sub", c.folder},
                                                     {root + "/tree/shared", c.setGid},
                                                     {outside, 0777},
                                                     {file, c.file},
                                                     {program, c.executable},
                                                     {reached, 0666},
                                                     {foreign, gaveAway ? 0666 : c.file}};
    for (const auto& [path, mode] : kExpected) {
      struct stat info {};
      ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
      EXPECT_EQ(info.st_mode & 07777, mode) << path;
    }
  }

  // At the top a link is refused, with nothing changed; a missing folder has nothing to tighten.
  ASSERT_EQ(::symlink(home_.Join("case1-outside").c_str(), home_.Join("link").c_str()), 0);
  Status refused = TightenFolderTree(Native(home_.Join("link")), NewEntries::kPrivate,
                                     Tighten::kFoldersAndFiles);
  EXPECT_EQ(refused.message(), IsALink("link"));
  struct stat info {};
  ASSERT_EQ(::stat(home_.Join("case1-outside").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0777u);
  EXPECT_TRUE(TightenFolderTree(Native(home_.Join("missing")), NewEntries::kPrivate,
                                Tighten::kFoldersAndFiles)
                  .ok());
}

// The accounts' folders an earlier run left open to every user: "users" and each account folder of
// the user's, with everything in it, are closed (folders 0700, files 0600); another user's account
// folder, what a link leads to and the message folder above keep their modes. In a "users" of
// another user's, shared, the user's own account folders close all the same and "users" stays.
TEST_F(FolderTest, CloseAccountFoldersClosesEveryAccountOfTheUsersAndNothingElse) {
  const std::string users = home_.Join("msg/users");
  for (const char* folder : {"msg", "msg/users", "msg/users/1001", "msg/users/1001/image",
                             "msg/users/1002", "msg/users/1003", "outside"}) {
    ASSERT_EQ(::mkdir(home_.Join(folder).c_str(), 0700), 0) << folder;
  }
  ASSERT_EQ(::symlink(home_.Join("outside").c_str(), (users + "/link").c_str()), 0);
  const std::map<std::string, mode_t> loose = {
      {home_.Join("msg"), 0755},     {users, 0755},
      {users + "/1001", 0755},       {Write("msg/users/1001/MsgDB.db", "x"), 0644},
      {users + "/1001/image", 0777}, {Write("msg/users/1001/image/a.png", "x"), 0666},
      {users + "/1002", 0755},       {Write("msg/users/1002/group.db", "x"), 0644},
      {users + "/1003", 0755},       {Write("msg/users/1003/MsgDB.db", "x"), 0644},
      {home_.Join("outside"), 0777}};
  auto loosen = [&] {
    for (const auto& [path, mode] : loose) ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  };
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
  };
  ASSERT_NO_FATAL_FAILURE(loosen());
  // Another user's account folder, in a message folder shared with them.
  const bool gaveAway = ::chown((users + "/1003").c_str(), 4242, 4242) == 0 &&
                        ::chown((users + "/1003/MsgDB.db").c_str(), 4242, 4242) == 0;

  ASSERT_TRUE(CloseAccountFolders(Native(users)).ok());
  std::map<std::string, mode_t> expected = {{home_.Join("msg"), 0755},
                                            {users, 0700},
                                            {users + "/1001", 0700},
                                            {users + "/1001/MsgDB.db", 0600},
                                            {users + "/1001/image", 0700},
                                            {users + "/1001/image/a.png", 0600},
                                            {users + "/1002", 0700},
                                            {users + "/1002/group.db", 0600},
                                            {users + "/1003", gaveAway ? 0755 : 0700},
                                            {users + "/1003/MsgDB.db", gaveAway ? 0644 : 0600},
                                            {home_.Join("outside"), 0777}};
  for (const auto& [path, mode] : expected) EXPECT_EQ(modeOf(path), mode) << path;

  if (gaveAway) {
    ASSERT_NO_FATAL_FAILURE(loosen());
    ASSERT_EQ(::chown(users.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(users.c_str(), 01777), 0);
    ASSERT_TRUE(CloseAccountFolders(Native(users)).ok());
    expected[users] = 01777;
    for (const auto& [path, mode] : expected) EXPECT_EQ(modeOf(path), mode) << path;
  }

  // At the top a link is refused, with nothing changed; a missing folder has nothing to close.
  ASSERT_EQ(::symlink(users.c_str(), home_.Join("users-link").c_str()), 0);
  EXPECT_EQ(CloseAccountFolders(Native(home_.Join("users-link"))).message(), IsALink("users-link"));
  EXPECT_TRUE(CloseAccountFolders(Native(home_.Join("msg/missing"))).ok());
  if (!gaveAway) GTEST_SKIP() << "the cases of another user's folders need root";
}

TEST(CompoundFile, FindsRootStreamsByNameWithoutCase) {
  const std::string bytes = velotrix::testing::MakeCompoundFile({u"1.0", u"2.0.25.0", u"Skin"});
  EXPECT_TRUE(*CompoundBytesHaveStream(bytes, u"2.0.25.0"));
  EXPECT_TRUE(*CompoundBytesHaveStream(bytes, u"1.0"));
  EXPECT_TRUE(*CompoundBytesHaveStream(bytes, u"SKIN"));
  EXPECT_FALSE(*CompoundBytesHaveStream(bytes, u"2.0.25"));
  EXPECT_FALSE(*CompoundBytesHaveStream(velotrix::testing::MakeCompoundFile({}), u"1.0"));
}

TEST(CompoundFile, MalformedBytesAreErrorsNeverReadsOutside) {
  const std::string good = velotrix::testing::MakeCompoundFile({u"1.0", u"2.0"});
  auto patched = [&](size_t offset, std::string value) {
    std::string bytes = good;
    bytes.replace(offset, value.size(), value);
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"empty", ""},
      {"plain text", std::string(600, 'a')},
      {"header only", good.substr(0, 512)},
      {"cut in the directory", good.substr(0, 1100)},
      {"sector size 2^31", patched(0x1E, std::string("\x1F\x00", 2))},
      {"FAT count beyond the file", patched(0x2C, std::string("\xFF\xFF\x00\x00", 4))},
      {"FAT sector beyond the file", patched(0x4C, std::string("\x40\x00\x00\x00", 4))},
      {"directory beyond the file", patched(0x30, std::string("\x40\x00\x00\x00", 4))},
      {"directory chain loops", patched(512 + 4, std::string("\x01\x00\x00\x00", 4))},
      {"sibling link loops", patched(1024 + 128 * 2 + 72, std::string("\x01\x00\x00\x00", 4))},
      {"sibling beyond the directory",
       patched(1024 + 128 + 72, std::string("\x09\x00\x00\x00", 4))},
      {"name length 200", patched(1024 + 128 + 64, std::string("\xC8\x00", 2))},
      {"first entry not the root", patched(1024 + 66, std::string("\x02", 1))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A copy of exactly the case's length, so a read past its end is caught by the sanitizer.
    std::unique_ptr<char[]> fenced(new char[c.bytes.size() + 1]);
    std::copy(c.bytes.begin(), c.bytes.end(), fenced.get());
    Result<bool> found =
        CompoundBytesHaveStream(std::string_view(fenced.get(), c.bytes.size()), u"none");
    EXPECT_FALSE(found.ok());
  }
}

TEST(FileVersion, FirstBlockGivesTheVersionAndTooShortBlocksNone) {
  const FileVersion version{(2u << 16) | 0, (25u << 16) | 1};
  const std::string block = FileVersionBlock(version);
  ASSERT_EQ(block.size(), 52u);
  // The signature with another structure version is not a block.
  const std::optional<FileVersion> found =
      FindFileVersion(std::string("\x7F"
                                  "ELF junk\xBD\xBD\x04\xEF\xFE\x00\x00\x02\x00",
                                  18) +
                      block + FileVersionBlock({1, 1}));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->mostSignificant, version.mostSignificant);
  EXPECT_EQ(found->leastSignificant, version.leastSignificant);
  EXPECT_FALSE(FindFileVersion("no block here").has_value());
  EXPECT_FALSE(FindFileVersion(block.substr(0, 51)).has_value());
}

}  // namespace
}  // namespace velotrix::platform
