#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"

namespace velotrix::platform {
namespace {

// Paths over a made-up environment.
Paths WithEnv(std::map<std::string, std::string> values) {
  return Paths([values](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  });
}

TEST(Paths, VelotrixHomeMovesEveryFolder) {
  velotrix::testing::ScopedTempHome home;
  Paths paths = WithEnv({{"VELOTRIX_HOME", home.Path() + "/"},
                         {"VELOTRIX_MACHINE_DIR", "/elsewhere"},
                         {"XDG_DATA_HOME", "/xdg"},
                         {"TMPDIR", "/other-tmp"},
                         {"HOME", "/home/u"}});
  const std::pair<Folder, std::string> cases[] = {{Folder::kUserData, "/user"},
                                                  {Folder::kMachineData, "/machine"},
                                                  {Folder::kDocuments, "/documents"},
                                                  {Folder::kPictures, "/pictures"},
                                                  {Folder::kTemp, "/tmp"},
                                                  {Folder::kRuntime, "/run"},
                                                  {Folder::kRegistry, "/user/registry"},
                                                  {Folder::kApplications, "/applications"}};
  for (const auto& [folder, suffix] : cases) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(paths.Native(folder).value_or("?"), home.Path() + suffix);
  }
}

// A relative VELOTRIX_HOME is refused for every folder it moves, instead of leaving the data in
// the real home, where separate runs would share it.
TEST(Paths, RelativeVelotrixHomeIsRefused) {
  Paths paths = WithEnv({{"VELOTRIX_HOME", "data/alice"}, {"HOME", "/home/u"}});
  for (Folder folder :
       {Folder::kUserData, Folder::kMachineData, Folder::kDocuments, Folder::kPictures,
        Folder::kTemp, Folder::kRuntime, Folder::kRegistry, Folder::kApplications}) {
    SCOPED_TRACE(static_cast<int>(folder));
    Result<std::string> native = paths.Native(folder);
    ASSERT_FALSE(native.ok());
    EXPECT_EQ(native.message(), "VELOTRIX_HOME must be an absolute path, not \"data/alice\"");
  }
  EXPECT_FALSE(paths.PrivateUserFolder(u"x").ok());
  EXPECT_TRUE(paths.Native(Folder::kExecutable).ok());
}

TEST(Paths, RelativePathsAreMadeAbsoluteAgainstTheWorkingFolder) {
  std::vector<char> buffer(4096);
  ASSERT_NE(::getcwd(buffer.data(), buffer.size()), nullptr);
  const std::string cwd(buffer.data());
  const std::pair<std::string, std::string> cases[] = {
      {"data/alice/", cwd + "/data/alice"},
      {"./data", cwd + "/data"},
      {".", cwd},
      {"/abs/path/", "/abs/path"},
      {"/", "/"},
  };
  for (const auto& [path, absolute] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(AbsoluteFromWorkingFolder(path).value_or("?"), absolute);
  }
  EXPECT_FALSE(AbsoluteFromWorkingFolder("").ok());
}

TEST(Paths, XdgDefaults) {
  velotrix::testing::ScopedTempHome home;
  Paths paths = WithEnv({{"HOME", "/home/u"},
                         {"XDG_DATA_HOME", "relative/is/ignored"},
                         {"XDG_RUNTIME_DIR", home.Path()},
                         {"TMPDIR", home.Path()}});
  EXPECT_EQ(paths.Native(Folder::kUserData).value_or("?"), "/home/u/.local/share/velotrix");
  EXPECT_EQ(paths.Native(Folder::kDocuments).value_or("?"), "/home/u/Documents");
  EXPECT_EQ(paths.Native(Folder::kPictures).value_or("?"), "/home/u/Pictures");
  EXPECT_EQ(paths.Native(Folder::kRuntime).value_or("?"), home.Path() + "/velotrix");
  EXPECT_EQ(paths.Native(Folder::kTemp).value_or("?"), home.Path());
  EXPECT_EQ(paths.Native(Folder::kApplications).value_or("?"), "/home/u/.local/share/applications");

  Paths withData = WithEnv({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data/"}});
  EXPECT_EQ(withData.Native(Folder::kUserData).value_or("?"), "/data/velotrix");
  EXPECT_EQ(withData.Native(Folder::kApplications).value_or("?"), "/data/applications");
}

TEST(Paths, MachineFolderRules) {
  Paths named = WithEnv({{"HOME", "/home/u"}, {"VELOTRIX_MACHINE_DIR", "/srv/velotrix"}});
  EXPECT_EQ(named.Native(Folder::kMachineData).value_or("?"), "/srv/velotrix");
  if (::access("/var/lib/velotrix", W_OK) == 0) GTEST_SKIP() << "a machine-wide folder exists";
  Paths single = WithEnv({{"HOME", "/home/u"}});
  EXPECT_EQ(single.Native(Folder::kMachineData).value_or("?"),
            "/home/u/.local/share/velotrix/machine");
}

TEST(Paths, SystemFormsOfAFolder) {
  velotrix::testing::ScopedTempHome home;
  Paths paths = WithEnv({{"VELOTRIX_HOME", home.Path()}});
  std::string expected = home.Path() + "/user";
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(paths.Text(Folder::kUserData).value_or("?"), expected);
  std::u16string wide = paths.Wide(Folder::kUserData).value_or(u"?");
  EXPECT_EQ(std::string(wide.begin(), wide.end()), expected);
}

TEST(Paths, FolderNameThatGbkLacksIsRefusedInGbkOnly) {
  velotrix::testing::ScopedTempHome home;
  Paths paths = WithEnv({{"VELOTRIX_HOME", home.Join("\xF0\x9F\x98\x80")}});
  EXPECT_FALSE(paths.Text(Folder::kUserData).ok());
  EXPECT_TRUE(paths.Wide(Folder::kUserData).ok());
  Paths backslash = WithEnv({{"VELOTRIX_HOME", home.Join("a\\b")}});
  EXPECT_FALSE(backslash.Wide(Folder::kUserData).ok());
}

TEST(Paths, RuntimeFolderMustBePrivate) {
  velotrix::testing::ScopedTempHome home;
  Paths paths = WithEnv({{"VELOTRIX_HOME", home.Path()}});
  Result<std::string> runtime = paths.Native(Folder::kRuntime);
  ASSERT_TRUE(runtime.ok()) << runtime.message();
  struct stat info {};
  ASSERT_EQ(::lstat(runtime->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_EQ(::chmod(runtime->c_str(), 0755), 0);
  EXPECT_FALSE(paths.Native(Folder::kRuntime).ok());
  ASSERT_EQ(::rmdir(runtime->c_str()), 0);
  ASSERT_EQ(::symlink("/tmp", runtime->c_str()), 0);  // a link planted in its place
  Result<std::string> linked = paths.Native(Folder::kRuntime);
  EXPECT_FALSE(linked.ok());
}

// The folder one program of the user leaves files in for another: private, and never a fixed name
// in a folder other users can write.
TEST(Paths, PrivateUserFolderIsPrivateAndOnlyEverTheUsersOwn) {
  velotrix::testing::ScopedTempHome home;
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string expected;
  } kCases[] = {
      {"test home", {{"VELOTRIX_HOME", home.Join("h")}}, home.Join("h/run/N")},
      {"run-time folder",
       {{"XDG_RUNTIME_DIR", home.Join("xdg")}, {"XDG_DATA_HOME", home.Join("data")}},
       home.Join("xdg/velotrix/N")},
      // Not /tmp/velotrix-<uid>, which another user can create first.
      {"no run-time folder", {{"XDG_DATA_HOME", home.Join("data")}}, home.Join("data/velotrix/N")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::u16string> folder = WithEnv(c.env).PrivateUserFolder(u"N");
    ASSERT_TRUE(folder.ok()) << folder.message();
    EXPECT_EQ(NativePathFromWide(*folder).value_or("?"), c.expected);
    struct stat info {};
    ASSERT_EQ(::lstat(c.expected.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }

  Paths paths = WithEnv({{"XDG_DATA_HOME", home.Join("data")}});
  for (const char16_t* name : {u"", u"a/b", u"..", u"a\\b"}) {
    EXPECT_FALSE(paths.PrivateUserFolder(name).ok());
  }
  // Taken first by someone else, or opened to others: refused and left as it is.
  const std::string open = home.Join("data/velotrix/Open");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  Result<std::u16string> refused = paths.PrivateUserFolder(u"Open");
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("0700"), std::string::npos) << refused.message();
  const std::string foreign = home.Join("data/velotrix/Foreign");
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  if (::chown(foreign.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "cannot give a folder away";
  refused = paths.PrivateUserFolder(u"Foreign");
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("another user"), std::string::npos) << refused.message();
}

TEST(Paths, ExecutableFolder) {
  Result<std::string> exeDir = ExecutableDirNative();
  ASSERT_TRUE(exeDir.ok()) << exeDir.message();
  struct stat info {};
  EXPECT_EQ(::stat((*exeDir + "/platform_test").c_str(), &info), 0) << *exeDir;
  EXPECT_EQ(Paths::FromEnvironment().Native(Folder::kExecutable).value_or("?"), *exeDir);
}

}  // namespace
}  // namespace velotrix::platform
