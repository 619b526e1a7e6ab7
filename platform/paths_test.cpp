#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/path_text.h"
#include "platform/runtime_folder.h"
#include "platform/testing/fake_accounts.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/scoped_umask.h"

namespace velotrix::platform {
namespace {

// Paths over a made-up environment, and made-up user and group databases when given.
Paths WithEnv(std::map<std::string, std::string> values,
              const AccountDatabase* accounts = nullptr) {
  return Paths(
      [values](const char* name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
      },
      accounts);
}

// Databases where the test's user "me" has the test's group as a group of their own, which
// ShareTheGroup gives another user too.
velotrix::testing::FakeAccounts OwnGroupAccounts() {
  velotrix::testing::FakeAccounts accounts;
  accounts.users = {{"me", ::geteuid(), ::getegid()}, {"other", 4242, 4242}};
  accounts.groups = {{::getegid(), {"me", {}}}, {4242, {"other", {}}}};
  return accounts;
}
void ShareTheGroup(velotrix::testing::FakeAccounts& accounts) {
  accounts.users.push_back({"mate", 4243, ::getegid()});
}
std::string GroupSharedWithMate() {
  return "its group \"me\" (gid " + std::to_string(::getegid()) +
         ") is also the primary group of \"mate\"";
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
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

// The run-time folder and its subfolders are the user's alone. One an earlier run left that others
// may only read or enter is closed (0700) and used, no program stopping at it; one others may
// write, one holding another user's entry, and a link planted in its place are refused and left
// as they are.
TEST(Paths, RuntimeFolderMustBePrivate) {
  velotrix::testing::ScopedTempHome home;
  Paths paths = WithEnv({{"VELOTRIX_HOME", home.Path()}});
  Result<std::string> runtime = paths.Native(Folder::kRuntime);
  ASSERT_TRUE(runtime.ok()) << runtime.message();
  EXPECT_EQ(ModeOf(*runtime), 0700u);
  // Through the process's own environment, as the programs reach it.
  Result<std::string> locks = RuntimeSubfolder("locks");
  ASSERT_TRUE(locks.ok()) << locks.message();
  ASSERT_EQ(*locks, *runtime + "/locks");

  for (const std::string& folder : {*runtime, *locks}) {
    SCOPED_TRACE(folder);
    for (mode_t open : {0755, 0750, 0705, 02755}) {
      SCOPED_TRACE(open);
      ASSERT_EQ(::chmod(folder.c_str(), open), 0);
      EXPECT_TRUE(paths.Native(Folder::kRuntime).ok());
      EXPECT_TRUE(RuntimeSubfolder("locks").ok());
      EXPECT_EQ(ModeOf(folder), open & 07700);
    }
    for (mode_t writable : {0775, 0757, 0777}) {
      SCOPED_TRACE(writable);
      ASSERT_EQ(::chmod(folder.c_str(), writable), 0);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(writable));
      const std::string says = "\"" + folder + "\" may be written by other users (mode " + mode +
                               "); it must be mode 0700";
      const std::string said = folder == *runtime ? "run-time folder: " + says : says;
      EXPECT_EQ(RuntimeSubfolder("locks").message(), said);
      if (folder == *runtime) {
        EXPECT_EQ(paths.Native(Folder::kRuntime).message(), said);
      }
      EXPECT_EQ(ModeOf(folder), writable);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }

  // Another user's entry in a folder left open to reading: where it came from is not known.
  if (::geteuid() == 0) {
    const std::string theirs = *locks + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(locks->c_str(), 0755), 0);
    EXPECT_EQ(RuntimeSubfolder("locks").message(),
              "\"" + *locks +
                  "\" is open to other users and holds \"theirs\" of another user (uid 4242); it "
                  "must be mode 0700");
    EXPECT_EQ(ModeOf(*locks), 0755u);
    ASSERT_EQ(::rmdir(theirs.c_str()), 0);
    ASSERT_EQ(::chmod(locks->c_str(), 0700), 0);
  }

  ASSERT_EQ(::rmdir(locks->c_str()), 0);
  ASSERT_EQ(::rmdir(runtime->c_str()), 0);
  ASSERT_EQ(::symlink("/tmp", runtime->c_str()), 0);  // a link planted in its place
  EXPECT_EQ(paths.Native(Folder::kRuntime).message(),
            "run-time folder: \"" + *runtime + "\" is a link");
}

// The run-time folder: $XDG_RUNTIME_DIR only where it is the user's own all the way, else a
// folder in the user's own data folder; never a fixed name in a folder other users can write.
class RuntimeFolderRule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(home_.Join("own").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home_.Join("data").c_str(), 0700), 0);
  }
  // Gives `path` (a link itself, not its target, when it is one) to another user; false when
  // this process may not.
  static bool GiveAway(const std::string& path) { return ::lchown(path.c_str(), 4242, 4242) == 0; }
  Paths WithRuntimeDir(const std::string& xdgRuntime) {
    return WithEnv({{"XDG_RUNTIME_DIR", xdgRuntime}, {"XDG_DATA_HOME", home_.Join("data")}},
                   &accounts_);
  }
  std::string Fallback() { return home_.Join("data/velotrix/run"); }

  velotrix::testing::ScopedTempHome home_;
  velotrix::testing::FakeAccounts accounts_ = OwnGroupAccounts();
};

TEST_F(RuntimeFolderRule, XdgRuntimeDirIsUsedOnlyWhenItIsTheUsersOwn) {
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::mkdir(home_.Join("open").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home_.Join("shared").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(home_.Join("shared").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(home_.Join("foreign").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(home_.Join("own").c_str(), home_.Join("own-link").c_str()), 0);
  ASSERT_EQ(::symlink("../own", home_.Join("data/relative-link").c_str()), 0);
  ASSERT_EQ(::symlink(home_.Join("own").c_str(), home_.Join("foreign-link").c_str()), 0);
  ASSERT_EQ(::symlink(home_.Join("foreign-link").c_str(), home_.Join("link-to-link").c_str()), 0);
  ASSERT_EQ(::symlink(home_.Join("loop").c_str(), home_.Join("loop").c_str()), 0);
  const bool gaveAway = root && GiveAway(home_.Join("shared")) && GiveAway(home_.Join("foreign")) &&
                        GiveAway(home_.Join("foreign-link"));
  const struct {
    const char* name;
    std::string xdgRuntime;
    std::string expected;  // the run-time folder
    bool needsOtherUser;   // the case gives a file to another user
  } kCases[] = {
      {"own folder", home_.Join("own"), home_.Join("own/velotrix"), false},
      {"own link", home_.Join("own-link/"), home_.Join("own/velotrix"), false},
      {"relative link", home_.Join("data/relative-link"), home_.Join("own/velotrix"), false},
      {"dot-dot", home_.Join("data/../own"), home_.Join("own/velotrix"), false},
      {"open to others", home_.Join("open"), Fallback(), false},
      {"missing", home_.Join("missing"), Fallback(), false},
      {"relative", "own", Fallback(), false},
      {"link loop", home_.Join("loop"), Fallback(), false},
      {"shared 1777 folder of another user", home_.Join("shared"), Fallback(), true},
      {"0700 folder of another user", home_.Join("foreign"), Fallback(), true},
      {"link of another user to an own folder", home_.Join("foreign-link"), Fallback(), true},
      {"own link through a link of another user", home_.Join("link-to-link"), Fallback(), true},
  };
  bool skipped = false;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needsOtherUser && !gaveAway) {
      skipped = true;
      continue;
    }
    Paths paths = WithRuntimeDir(c.xdgRuntime);
    Result<std::string> runtime = paths.Native(Folder::kRuntime);
    ASSERT_TRUE(runtime.ok()) << runtime.message();
    EXPECT_EQ(*runtime, c.expected);
    EXPECT_EQ(paths.UsableRuntimeDir().ok(), c.expected != Fallback());
    struct stat info {};
    ASSERT_EQ(::lstat(runtime->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // Nothing was made in the folders refused.
  EXPECT_NE(::access(home_.Join("open/velotrix").c_str(), F_OK), 0);
  EXPECT_NE(::access(home_.Join("shared/velotrix").c_str(), F_OK), 0);
  EXPECT_NE(::access(home_.Join("foreign/velotrix").c_str(), F_OK), 0);
  if (skipped) GTEST_SKIP() << "the cases of another user's files need root";
}

// Another user who made the run-time folder (or the data folder holding it) first gets a refusal
// with the reason, never the user's files.
TEST_F(RuntimeFolderRule, FolderTakenByAnotherUserIsRefusedWithItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  Paths paths = WithEnv({{"XDG_DATA_HOME", home_.Join("data")}});
  ASSERT_EQ(::mkdir(home_.Join("data/velotrix").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Fallback().c_str(), 0700), 0);
  ASSERT_TRUE(GiveAway(Fallback()));
  Result<std::string> refused = paths.Native(Folder::kRuntime);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("belongs to another user"), std::string::npos)
      << refused.message();
  ASSERT_EQ(::rmdir(Fallback().c_str()), 0);
  ASSERT_TRUE(GiveAway(home_.Join("data/velotrix")));
  refused = paths.Native(Folder::kRuntime);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("per-user data folder"), std::string::npos) << refused.message();
  EXPECT_FALSE(paths.PrivateDataFolder(u"N").ok());
}

// Whoever may write a folder above the run-time folder could put a folder of theirs in place of the
// next one: no folder on the way may be written by anyone but the user or root (its group only
// when that group is the user's alone), unless it is root's and sticky like /tmp. An own 0700
// $XDG_RUNTIME_DIR below such a folder is passed over; a data folder below one is refused with
// the reason and the chmod that mends it; a data-folder "run" that is a link is refused as a link
// and not followed.
TEST_F(RuntimeFolderRule, FoldersAboveItMayBeWrittenByTheUserAlone) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* folder;
    mode_t mode;
    bool giveAway;  // to another user, which needs root
  } kParents[] = {{"open", 0777, false},
                  {"group", 0770, false},
                  {"sticky", 01777, false},
                  {"foreign", 0755, true}};
  for (const auto& p : kParents) {
    ASSERT_EQ(::mkdir(home_.Join(p.folder).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home_.Join(std::string(p.folder) + "/xdg").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(home_.Join(p.folder).c_str(), p.mode), 0);
    if (p.giveAway && root) {
      ASSERT_TRUE(GiveAway(home_.Join(p.folder)));
    }
  }
  const struct {
    const char* name;
    std::string xdgRuntime;
    bool groupShared;  // another user has the test's group as primary group
    std::string expected;
    bool needsRoot;  // a folder of another user, or root's own sticky folder
  } kCases[] = {
      {"below a folder everyone may write", home_.Join("open/xdg"), false, Fallback(), false},
      {"below a folder a shared group may write", home_.Join("group/xdg"), true, Fallback(), false},
      {"below a folder the user's own group may write", home_.Join("group/xdg"), false,
       home_.Join("group/xdg/velotrix"), false},
      {"below a folder of another user", home_.Join("foreign/xdg"), false, Fallback(), true},
      {"below root's sticky folder", home_.Join("sticky/xdg"), false,
       home_.Join("sticky/xdg/velotrix"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    accounts_ = OwnGroupAccounts();
    if (c.groupShared) ShareTheGroup(accounts_);
    Paths paths = WithRuntimeDir(c.xdgRuntime);
    Result<std::string> usable = paths.UsableRuntimeDir();
    EXPECT_EQ(usable.ok(), c.expected != Fallback()) << usable.message();
    EXPECT_EQ(paths.Native(Folder::kRuntime).value_or("?"), c.expected);
  }
  EXPECT_NE(::access(home_.Join("open/xdg/velotrix").c_str(), F_OK), 0);

  // The data folder itself below such a folder: no run-time folder at all, and the reason, told
  // before the data folder is made.
  accounts_ = OwnGroupAccounts();
  ShareTheGroup(accounts_);
  const struct {
    const char* parent;
    std::string reason;
    const char* bits;
  } kRefusals[] = {
      {"open", GroupSharedWithMate() + ", and every user may write it", "go"},
      {"group", GroupSharedWithMate(), "g"},
  };
  for (const auto& r : kRefusals) {
    SCOPED_TRACE(r.parent);
    const std::string parent = home_.Join(r.parent);
    Result<std::string> refused =
        WithEnv({{"XDG_DATA_HOME", parent + "/xdg"}}, &accounts_).Native(Folder::kRuntime);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "run-time folder: per-user data folder: \"" + parent +
                                     "\", on the way to \"" + parent +
                                     "/xdg/velotrix\", may be written by other users: " + r.reason +
                                     "; mend with: chmod " + r.bits + "-w \"" + parent + "\"");
    EXPECT_FALSE(std::filesystem::exists(parent + "/xdg/velotrix/run"));
  }
  EXPECT_FALSE(std::filesystem::exists(home_.Join("open/xdg/velotrix")));

  // "run" planted as a link to a folder of the user's own, in place of the one the cases made.
  ASSERT_EQ(::rmdir(Fallback().c_str()), 0);
  ASSERT_EQ(::symlink(home_.Join("own").c_str(), Fallback().c_str()), 0);
  Result<std::string> refused =
      WithEnv({{"XDG_DATA_HOME", home_.Join("data")}}).Native(Folder::kRuntime);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "run-time folder: \"" + Fallback() + "\" is a link");
  EXPECT_EQ(::rmdir(home_.Join("own").c_str()), 0);  // empty: nothing was made through the link
  if (!root) GTEST_SKIP() << "the cases of another user's and root's folders need root";
}

// Under any umask, the folders the programs make for themselves, and the parents made for them,
// are written by the user alone, so that the checks of the run-time folder pass at once.
TEST(PrepareOwnFolders, MadeFoldersAreWrittenByTheUserAloneWhateverTheUmask) {
  for (mode_t mask : {002, 022, 077}) {
    SCOPED_TRACE(mask);
    velotrix::testing::ScopedTempHome home;
    const std::string data = home.Join("h/.local/share/velotrix");
    const std::string velotrixHome = home.Join("a/b/vh");
    {
      velotrix::testing::ScopedUmask umask(mask);
      ASSERT_TRUE(WithEnv({{"HOME", home.Join("h")}}).PrepareOwnFolders().ok());
      ASSERT_TRUE(WithEnv({{"VELOTRIX_HOME", velotrixHome}}).PrepareOwnFolders().ok());
    }
    EXPECT_EQ(ModeOf(data), 0700u);
    EXPECT_EQ(ModeOf(velotrixHome + "/user"), 0700u);
    for (const std::string& made :
         {home.Join("h"), home.Join("h/.local"), home.Join("h/.local/share"), home.Join("a"),
          home.Join("a/b"), velotrixHome, velotrixHome + "/tmp"}) {
      EXPECT_EQ(ModeOf(made), 0755u & ~mask) << made;
    }
    // With the user's group shared, nothing on the way is written by it.
    velotrix::testing::FakeAccounts shared = OwnGroupAccounts();
    ShareTheGroup(shared);
    EXPECT_TRUE(WithEnv({{"HOME", home.Join("h")}}, &shared).Native(Folder::kRuntime).ok());
    EXPECT_TRUE(WithEnv({{"VELOTRIX_HOME", velotrixHome}}, &shared).Native(Folder::kRuntime).ok());
  }
}

// What an earlier run made under a loose umask in the programs' own trees is tightened, the files
// of the per-user data folder with its folders (an earlier gips.ini), and the per-user data folder
// itself, which holds the saved logins, closed to others as a new one is made; a folder above them
// (VELOTRIX_HOME itself), a folder reached through a link and another user's folder keep their
// modes. A per-user data folder that is a link is not tightened but checked.
TEST(PrepareOwnFolders, TightensTheProgramsOwnTreesOnly) {
  velotrix::testing::ScopedTempHome home;
  const std::string vh = home.Join("vh");
  for (const char* folder : {"vh", "vh/user", "vh/user/ed", "vh/user/ed/users", "vh/tmp", "outside",
                             "vh/user/foreign"}) {
    ASSERT_EQ(::mkdir(home.Join(folder).c_str(), 0700), 0);
  }
  for (const auto& [folder, mode] : std::map<std::string, mode_t>{{"vh", 0775},
                                                                  {"vh/user", 0775},
                                                                  {"vh/user/ed", 02775},
                                                                  {"vh/user/ed/users", 0777},
                                                                  {"vh/tmp", 0775},
                                                                  {"outside", 0777},
                                                                  {"vh/user/foreign", 0777}}) {
    ASSERT_EQ(::chmod(home.Join(folder).c_str(), mode), 0);
  }
  ASSERT_EQ(::symlink(home.Join("outside").c_str(), home.Join("vh/user/ed/link").c_str()), 0);
  { std::ofstream(home.Join("vh/user/ed/file")) << "x"; }
  ASSERT_EQ(::chmod(home.Join("vh/user/ed/file").c_str(), 0666), 0);
  const bool gaveAway = ::chown(home.Join("vh/user/foreign").c_str(), 4242, 4242) == 0;

  velotrix::testing::FakeAccounts accounts = OwnGroupAccounts();
  const Paths paths = WithEnv({{"VELOTRIX_HOME", vh}}, &accounts);
  ASSERT_TRUE(paths.PrepareOwnFolders().ok());
  const std::map<std::string, mode_t> kExpected = {{"vh", 0775},
                                                   {"vh/user", 0700},
                                                   {"vh/user/ed", 02755},
                                                   {"vh/user/ed/users", 0755},
                                                   {"vh/tmp", 0755},
                                                   {"outside", 0777},
                                                   {"vh/user/ed/file", 0644},
                                                   {"vh/user/foreign", gaveAway ? 0777 : 0755}};
  for (const auto& [path, mode] : kExpected) EXPECT_EQ(ModeOf(home.Join(path)), mode) << path;

  // VELOTRIX_HOME stays as the user made it: passed while its group is the user's alone, else
  // refused with the chmod that mends it.
  EXPECT_TRUE(paths.Native(Folder::kRuntime).ok());
  ShareTheGroup(accounts);
  Result<std::string> refused = paths.Native(Folder::kRuntime);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("mend with: chmod g-w \"" + vh + "\""), std::string::npos)
      << refused.message();

  // The per-user data folder as a link to a folder its shared group may write: left as it is,
  // and refused.
  ASSERT_EQ(::mkdir(home.Join("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(home.Join("elsewhere").c_str(), 0770), 0);
  const std::string xdgData = home.Join("xdg");
  ASSERT_EQ(::mkdir(xdgData.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(home.Join("elsewhere").c_str(), (xdgData + "/velotrix").c_str()), 0);
  Status linked = WithEnv({{"XDG_DATA_HOME", xdgData}}, &accounts).PrepareOwnFolders();
  // Named where the link leads, which the chmod mends.
  EXPECT_EQ(linked.message(), "the per-user data folder: \"" + home.Join("elsewhere") +
                                  "\" may be written by other users: " + GroupSharedWithMate() +
                                  "; mend with: chmod g-w \"" + home.Join("elsewhere") + "\"");
  EXPECT_EQ(ModeOf(home.Join("elsewhere")), 0770u);
  if (!gaveAway) GTEST_SKIP() << "the case of another user's folder needs root";
}

// Nothing is made before the checks that refuse it: with the per-user data folder below a link of
// another user (to a folder anybody may write), or VELOTRIX_HOME below a folder its shared group
// may write, every folder that would be made there is refused, and nothing is made in them.
TEST(PrepareOwnFolders, NothingIsMadeBeforeTheChecksThatRefuseIt) {
  velotrix::testing::ScopedTempHome home;
  velotrix::testing::FakeAccounts accounts = OwnGroupAccounts();
  ShareTheGroup(accounts);
  ASSERT_EQ(::mkdir(home.Join("shared").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(home.Join("shared").c_str(), 0775), 0);
  ASSERT_EQ(::mkdir(home.Join("h").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.Join("h/.local").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.Join("theirs").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(home.Join("theirs").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(home.Join("theirs").c_str(), home.Join("h/.local/share").c_str()), 0);
  const bool gaveAway = ::lchown(home.Join("h/.local/share").c_str(), 4242, 4242) == 0 &&
                        ::chown(home.Join("theirs").c_str(), 4242, 4242) == 0;
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string untouched;  // stays empty
    std::string says;       // in each refusal
  } kCases[] = {
      {"a --home below a folder of a shared group",
       {{"VELOTRIX_HOME", home.Join("shared/vh")}},
       home.Join("shared"),
       "mend with: chmod g-w \"" + home.Join("shared") + "\""},
      {"~/.local/share a link of another user",
       {{"HOME", home.Join("h")}, {"XDG_DOCUMENTS_DIR", home.Join("h/Documents")}},
       home.Join("theirs"),
       "the link \"" + home.Join("h/.local/share") + "\" belongs to another user (uid 4242)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.untouched == home.Join("theirs") && !gaveAway) continue;
    const Paths paths = WithEnv(c.env, &accounts);
    const Status prepared = paths.PrepareOwnFolders();
    EXPECT_NE(prepared.message().find(c.says), std::string::npos) << prepared.message();
    for (Folder folder : {Folder::kRuntime, Folder::kRegistry, Folder::kTemp}) {
      Result<std::string> made = paths.Native(folder);
      // $TMPDIR, outside VELOTRIX_HOME, is the user's own.
      if (folder == Folder::kTemp && !c.env.contains("VELOTRIX_HOME")) continue;
      EXPECT_NE(made.message().find(c.says), std::string::npos) << made.message();
    }
    Result<std::u16string> staging = paths.PrivateDataFolder(u"QZ2012Renewdate_chinese");
    EXPECT_NE(staging.message().find(c.says), std::string::npos) << staging.message();
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(c.untouched)) {
      made.push_back(entry.path().string());
    }
    EXPECT_EQ(made, std::vector<std::string>{});
  }
  if (!gaveAway) GTEST_SKIP() << "the case of another user's link needs root";
}

// Every folder the user's files go in is checked before any is made: with the per-user data folder
// refused (below a folder its shared group may write), the documents folder that would hold the
// accounts' folders is not made either, nor anything else.
TEST(PrepareOwnFolders, NothingIsMadeBeforeTheDataFolderIsRefused) {
  velotrix::testing::ScopedTempHome home;
  velotrix::testing::FakeAccounts accounts = OwnGroupAccounts();
  ShareTheGroup(accounts);
  ASSERT_EQ(::mkdir(home.Join("h").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.Join("shared").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(home.Join("shared").c_str(), 0775), 0);
  const Status refused =
      WithEnv({{"HOME", home.Join("h")}, {"XDG_DATA_HOME", home.Join("shared/data")}}, &accounts)
          .PrepareOwnFolders();
  EXPECT_TRUE(refused.message().starts_with("the per-user data folder: \"" + home.Join("shared") +
                                            "\", on the way to"))
      << refused.message();
  EXPECT_TRUE(std::filesystem::is_empty(home.Join("h")));
  EXPECT_TRUE(std::filesystem::is_empty(home.Join("shared")));
}

// Naming a folder makes nothing, not even the folders Native makes.
TEST(Paths, NativeUnmadeNamesFoldersWithoutMakingThem) {
  velotrix::testing::ScopedTempHome home;
  const std::string vh = home.Join("vh");
  const Paths inHome = WithEnv({{"VELOTRIX_HOME", vh}});
  const Paths session = WithEnv({{"HOME", home.Join("h")}, {"TMPDIR", home.Join("t")}});
  for (Folder folder : {Folder::kUserData, Folder::kMachineData, Folder::kDocuments, Folder::kTemp,
                        Folder::kRuntime, Folder::kRegistry, Folder::kApplications}) {
    EXPECT_TRUE(inHome.NativeUnmade(folder).ok());
    EXPECT_TRUE(session.NativeUnmade(folder).ok());
  }
  EXPECT_EQ(inHome.NativeUnmade(Folder::kTemp).value_or(""), vh + "/tmp");
  EXPECT_EQ(inHome.NativeUnmade(Folder::kRuntime).value_or(""), vh + "/run");
  EXPECT_EQ(session.NativeUnmade(Folder::kRuntime).value_or(""),
            home.Join("h/.local/share/velotrix/run"));
  EXPECT_EQ(session.NativeUnmade(Folder::kRegistry).value_or(""),
            home.Join("h/.local/share/velotrix/registry"));
  EXPECT_EQ(session.NativeUnmade(Folder::kTemp).value_or(""), home.Join("t"));
  EXPECT_TRUE(std::filesystem::is_empty(home.Path()));
}

// The documents folder that holds the accounts' folders, and a machine's data folder of the user's
// own, are checked as the run-time folder is: one that others may write, or that lies below a
// folder others may write, is refused with the chmod that mends it, and nothing in it or of the
// user's changes; the same passes where the group is the user's alone. Under VELOTRIX_HOME both
// are the programs' own and tightened first; a machine's folder that every user shares is not
// the user's to check.
TEST(PrepareOwnFolders, DocumentsOrMachineFolderOthersMayWriteIsRefusedUntouched) {
  velotrix::testing::ScopedTempHome home;
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::pair<std::string, mode_t>> made;  // below the home, in order
    std::string refused;                               // the folder the chmod mends; empty: passes
    std::string checked;                               // the folder named as checked
    const char* folderName;                            // as the error names it
  } kCases[] = {
      {"documents of the group",
       {{"XDG_DOCUMENTS_DIR", "/c1/Documents"}, {"XDG_DATA_HOME", "/c1/data"}},
       {{"/c1", 0755}, {"/c1/Documents", 0775}},
       "/c1/Documents",
       "/c1/Documents",
       "the documents folder"},
      {"documents below a folder of the group",
       {{"XDG_DOCUMENTS_DIR", "/c2/shared/Documents"}, {"XDG_DATA_HOME", "/c2/data"}},
       {{"/c2", 0755}, {"/c2/shared", 0775}, {"/c2/shared/Documents", 0755}},
       "/c2/shared",
       "/c2/shared/Documents",
       "the documents folder"},
      {"missing documents below a folder of the group",
       {{"XDG_DOCUMENTS_DIR", "/c3/shared/Documents"}, {"XDG_DATA_HOME", "/c3/data"}},
       {{"/c3", 0755}, {"/c3/shared", 0775}},
       "/c3/shared",
       "/c3/shared/Documents",
       "the documents folder"},
      {"data and machine folders below a folder of the group",
       {{"XDG_DOCUMENTS_DIR", "/c4/Documents"}, {"XDG_DATA_HOME", "/c4/shared/data"}},
       {{"/c4", 0755}, {"/c4/shared", 0775}},
       "/c4/shared",
       "/c4/shared/data/velotrix",
       "the per-user data folder"},
      {"VELOTRIX_HOME's documents and machine folders left open by a run",
       {{"VELOTRIX_HOME", "/c5/vh"}},
       {{"/c5", 0755}, {"/c5/vh", 0755}, {"/c5/vh/documents", 0777}, {"/c5/vh/machine", 0775}},
       "",
       "",
       ""},
      {"a machine's folder every user shares",
       {{"XDG_DOCUMENTS_DIR", "/c6/Documents"},
        {"XDG_DATA_HOME", "/c6/data"},
        {"VELOTRIX_MACHINE_DIR", "/c6/machine"}},
       {{"/c6", 0755}, {"/c6/machine", 0777}},
       "",
       "",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& [folder, mode] : c.made) {
      ASSERT_EQ(::mkdir(home.Join(folder.substr(1)).c_str(), 0700), 0) << folder;
      ASSERT_EQ(::chmod(home.Join(folder.substr(1)).c_str(), mode), 0) << folder;
    }
    const std::string kept = home.Join(c.made.back().first.substr(1) + "/kept");
    { std::ofstream(kept) << "the user's"; }
    ASSERT_EQ(::chmod(kept.c_str(), 0664), 0);
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : c.env) env[name] = home.Path() + value;
    velotrix::testing::FakeAccounts accounts = OwnGroupAccounts();
    // The user's group alone may write: every case passes.
    ASSERT_TRUE(WithEnv(env, &accounts).PrepareOwnFolders().ok());
    for (const auto& [folder, mode] : c.made) {
      // Only VELOTRIX_HOME's trees are tightened.
      const bool ours = folder.starts_with("/c5/vh/");
      EXPECT_EQ(ModeOf(home.Join(folder.substr(1))), ours ? mode & 0755 : mode) << folder;
    }
    if (!c.refused.empty()) {
      for (const auto& [folder, mode] : c.made) {
        ASSERT_EQ(::chmod(home.Join(folder.substr(1)).c_str(), mode), 0) << folder;
      }
    }
    ShareTheGroup(accounts);
    Status status = WithEnv(env, &accounts).PrepareOwnFolders();
    if (c.refused.empty()) {
      EXPECT_TRUE(status.ok()) << status.message();
      continue;
    }
    const std::string refused = home.Path() + c.refused;
    const std::string checked = home.Path() + c.checked;
    const std::string where = refused == checked
                                  ? "\"" + refused + "\""
                                  : "\"" + refused + "\", on the way to \"" + checked + "\",";
    EXPECT_EQ(status.message(), std::string(c.folderName) + ": " + where +
                                    " may be written by other users: " + GroupSharedWithMate() +
                                    "; mend with: chmod g-w \"" + refused + "\"");
    for (const auto& [folder, mode] : c.made) {
      EXPECT_EQ(ModeOf(home.Join(folder.substr(1))), mode) << folder;
    }
    EXPECT_EQ(ModeOf(kept), 0664u);
    EXPECT_EQ(ModeOf(home.Join(c.refused.substr(1) + "/Documents/Norvaldia")), 07777u);
  }
}

// Whose the machine's data folder is: shared where the machine names one, the user's own in
// VELOTRIX_HOME or in the per-user data folder.
TEST(Paths, MachineDataIsSharedOnlyWhereTheMachineNamesIt) {
  EXPECT_TRUE(WithEnv({{"VELOTRIX_MACHINE_DIR", "/srv/vm"}, {"HOME", "/h"}}).MachineDataShared());
  EXPECT_FALSE(
      WithEnv({{"VELOTRIX_HOME", "/vh"}, {"VELOTRIX_MACHINE_DIR", "/srv/vm"}}).MachineDataShared());
  if (::access("/var/lib/velotrix", W_OK | X_OK) != 0) {
    EXPECT_FALSE(WithEnv({{"HOME", "/h"}}).MachineDataShared());
  }
}

// The folders one program of the user leaves files in for another: private, and never a fixed
// name in a folder other users can write.
TEST(Paths, PrivateFoldersArePrivateAndOnlyEverTheUsersOwn) {
  velotrix::testing::ScopedTempHome home;
  ASSERT_EQ(::mkdir(home.Join("xdg").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string runtimeFolder;  // PrivateUserFolder
    std::string dataFolder;     // PrivateDataFolder
  } kCases[] = {
      {"test home",
       {{"VELOTRIX_HOME", home.Join("h")}},
       home.Join("h/run/N"),
       home.Join("h/user/N")},
      {"run-time folder",
       {{"XDG_RUNTIME_DIR", home.Join("xdg")}, {"XDG_DATA_HOME", home.Join("data")}},
       home.Join("xdg/velotrix/N"),
       home.Join("data/velotrix/N")},
      // Not /tmp/velotrix-<uid>, which another user can create first.
      {"no run-time folder",
       {{"XDG_DATA_HOME", home.Join("data")}},
       home.Join("data/velotrix/run/N"),
       home.Join("data/velotrix/N")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Paths paths = WithEnv(c.env);
    for (const auto& [folder, expected] :
         {std::pair{paths.PrivateUserFolder(u"N"), c.runtimeFolder},
          std::pair{paths.PrivateDataFolder(u"N"), c.dataFolder}}) {
      ASSERT_TRUE(folder.ok()) << folder.message();
      EXPECT_EQ(NativePathFromWide(*folder).value_or("?"), expected);
      struct stat info {};
      ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
  }

  Paths paths = WithEnv({{"XDG_DATA_HOME", home.Join("data")}});
  for (const char16_t* name : {u"", u"a/b", u"..", u"a\\b"}) {
    EXPECT_FALSE(paths.PrivateUserFolder(name).ok());
    EXPECT_FALSE(paths.PrivateDataFolder(name).ok());
  }
  // Taken first by someone else, or opened to others: refused and left as it is.
  const std::string open = home.Join("data/velotrix/Open");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  Result<std::u16string> refused = paths.PrivateDataFolder(u"Open");
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("0700"), std::string::npos) << refused.message();
  const std::string foreign = home.Join("data/velotrix/run/Foreign");
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  if (::chown(foreign.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "cannot give a folder away";
  refused = paths.PrivateUserFolder(u"Foreign");
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("another user"), std::string::npos) << refused.message();
}

// A home reached through links (as where /home is one) gives the private data folder below the
// folder the links lead to, so that nothing below it is reached through a link; a link of another
// user on the way is refused.
TEST(Paths, PrivateDataFolderFollowsTheUsersOwnLinksOnItsWay) {
  velotrix::testing::ScopedTempHome home;
  ASSERT_EQ(::mkdir(home.Join("real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(home.Join("real/u").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(home.Join("real").c_str(), home.Join("homes").c_str()), 0);
  ASSERT_EQ(::symlink("homes", home.Join("relative").c_str()), 0);
  for (const char* linked : {"homes/u", "relative/u"}) {
    SCOPED_TRACE(linked);
    Result<std::u16string> folder = WithEnv({{"HOME", home.Join(linked)}}).PrivateDataFolder(u"N");
    ASSERT_TRUE(folder.ok()) << folder.message();
    EXPECT_EQ(NativePathFromWide(*folder).value_or("?"),
              home.Join("real/u/.local/share/velotrix/N"));
  }
  if (::lchown(home.Join("homes").c_str(), 4242, 4242) != 0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  Result<std::u16string> refused =
      WithEnv({{"HOME", home.Join("homes/u")}}).PrivateDataFolder(u"N");
  EXPECT_EQ(refused.message(), "per-user data folder: the link \"" + home.Join("homes") +
                                   "\" belongs to another user (uid 4242)");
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
