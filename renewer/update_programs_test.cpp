// The real updater and its assistant as programs of their own, installed as a deployment puts
// them and run in a user's environment without VELOTRIX_HOME, against the loopback HTTPS and HTTP
// stand-ins. The run-time folder is this user's own even where another user planted the shared
// name, owns $XDG_RUNTIME_DIR or a link on its way: each run updates normally or fails with exit
// status 1 and its reason on the standard error, never exits 0 with nothing done. Downloads are
// staged in the per-user data folder, where a later install and the assistant find them; a stale
// update flag of another boot is ignored; an old signed list replayed over HTTP, an older target
// and an address of another scheme are refused; the "bin" rule and the downgrade refusal compare
// the version the build stamped into its programs. With nobody to answer its windows, a failed run
// ends in every mode with exit status 1 and its reason, a second updater brings the first forward
// and ends. Real time is waited for (the updater's own pauses), with generous limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "platform/file_system.h"
#include "platform/file_version.h"
#include "platform/folder.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "platform/system_info.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/scoped_umask.h"
#include "platform/testing/wait_until.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "renewer/renewdate.h"
#include "renewer/renewer_link.h"
#include "renewer/testing/update_service.h"
#include "version_list.h"
#include "webfetch/testing/https_server.h"

namespace velotrix::renewer {
namespace {

using webfetch::testing::TestFileServer;
using webfetch::testing::TestPki;

constexpr char kInstalled[] = "2.0.24.0";  // the version the settings name as installed
constexpr char kTarget[] = "2.0.25.0";
constexpr std::chrono::milliseconds kRunLimit{120000};

// A uid no account of the test machine uses.
constexpr uid_t kOtherUser = 4242;

std::string ReadNative(const std::string& path) {
  return platform::ReadWholeFile(platform::PathText::FromNative(path)).value_or("<missing>");
}

bool ExistsNative(const std::string& path) {
  return platform::PathExists(platform::PathText::FromNative(path));
}

// The version of the build as the updater compares it, "major.minor.build.revision".
std::string VersionText(const platform::FileVersion& version) {
  return std::to_string(version.mostSignificant >> 16) + "." +
         std::to_string(version.mostSignificant & 0xFFFF) + "." +
         std::to_string(version.leastSignificant >> 16) + "." +
         std::to_string(version.leastSignificant & 0xFFFF);
}

// How the user's session places the run-time folder: $XDG_RUNTIME_DIR, unset when nullopt; and
// the data folder: $HOME when given (then without XDG_DATA_HOME, so that it lies in the home).
struct Session {
  const char* name;
  std::optional<std::string> xdgRuntimeDir;
  std::optional<std::string> home;
};

class UpdaterProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TestPki::Get().publicKeyBase64.empty()) << "openssl could not make the keys";
    for (const char* folder :
         {"install/bin", "install/skin", "install/res", "served", "data", "machine", "home"}) {
      ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(home_.Join(folder)),
                                              platform::NewEntries::kOwnerWritesOnly)
                      .ok());
    }
    // The programs the build made, where an installation puts them, with the skins beside them;
    // their libraries come from the build.
    Install("renewer", VELOTRIX_RENEWER);
    Install("renewerassist", VELOTRIX_RENEWERASSIST);
    ASSERT_EQ(::symlink(VELOTRIX_SKINS, home_.Join("install/bin/skins").c_str()), 0);
    const char* confFromCTest = std::getenv("VELOTRIX_CONF");
    served::WriteBytes(home_.Join("velotrix.conf"),
                       ReadNative(confFromCTest != nullptr ? confFromCTest
                                                           : VELOTRIX_SOURCE_DIR "/velotrix.conf") +
                           "\nupdate_public_key = " + TestPki::Get().publicKeyBase64 +
                           "\nupdate_ca_file = " + TestPki::Get().caFile +
                           "\nmessenger_program = " VELOTRIX_RENEW_DOUBLE "\n");
  }

  void Install(const std::string& name, const std::string& built) {
    const std::string path = home_.Join("install/bin/" + name);
    served::WriteBytes(path, ReadNative(built));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }

  // What the programs get beside the test's environment, less the variables RunInstalled takes
  // out.
  std::map<std::string, std::string> Environment() const {
    return {{"VELOTRIX_CONF", home_.Join("velotrix.conf")},
            {"HOME", home_.Join("home")},
            {"XDG_DATA_HOME", home_.Join("data")},
            {"VELOTRIX_MACHINE_DIR", home_.Join("machine")},
            {"LD_LIBRARY_PATH", VELOTRIX_BUILD_DIR "/bin"},
            {"UIHOST_RENEW_LOG", home_.Join("messenger.log")}};
  }
  // The folders of `session` as the programs find them.
  platform::Paths PathsOf(const Session& session) const {
    std::map<std::string, std::string> env = Environment();
    if (session.xdgRuntimeDir) env["XDG_RUNTIME_DIR"] = *session.xdgRuntimeDir;
    if (session.home) {
      env["HOME"] = *session.home;
      env.erase("XDG_DATA_HOME");
    }
    return platform::Paths([env](const char* name) -> std::optional<std::string> {
      const auto found = env.find(name);
      if (found == env.end()) return std::nullopt;
      return found->second;
    });
  }
  std::string StagingNative(const Session& session) const {
    Result<std::u16string> folder =
        PathsOf(session).PrivateDataFolder(AppendProductSuffix(kRenewdateFolderName));
    return folder.ok() ? platform::NativePathFromWide(*folder).value_or("?") + "/tem" : "?";
  }

  // Starts `program` (a native path) with `arguments` in `session`, `options` added; null when it
  // cannot be started.
  std::unique_ptr<testing::ChildProcess> StartInSession(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        const Session& session,
                                                        testing::ChildOptions options) {
    // VELOTRIX_HOME of the test process would move every folder: the programs run without it.
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "VELOTRIX_HOME", "-u",
                                     "XDG_RUNTIME_DIR"};
    if (session.xdgRuntimeDir) argv.push_back("XDG_RUNTIME_DIR=" + *session.xdgRuntimeDir);
    if (session.home) {
      argv.insert(argv.end(), {"-u", "XDG_DATA_HOME", "HOME=" + *session.home});
    }
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    options.environment.merge(Environment());
    Result<std::unique_ptr<testing::ChildProcess>> child =
        testing::ChildProcess::Start(argv, options);
    if (!child.ok()) {
      ADD_FAILURE() << child.message();
      return nullptr;
    }
    return std::move(*child);
  }
  // Runs the installed `program` with `arguments` in `session`: its exit status, its standard
  // error in errors_.
  int RunInstalled(const std::string& program, const std::vector<std::string>& arguments,
                   const Session& session) {
    std::unique_ptr<testing::ChildProcess> child =
        StartInSession(home_.Join("install/bin/" + program), arguments, session,
                       {.outputFile = home_.Join("errors.txt")});
    if (child == nullptr) return -1;
    const int status = child->Finish(kRunLimit);
    errors_ = ReadNative(home_.Join("errors.txt"));
    return status;
  }
  int RunUpdater(const std::string& target, int mode, const Session& session) {
    return RunInstalled("renewer", {target, std::to_string(mode), "0"}, session);
  }

  // The messenger's settings for the updater, written where the programs of `session` look.
  void WriteSettings(const std::string& base, const Session& session) {
    Result<std::u16string> folder =
        PathsOf(session).PrivateUserFolder(AppendProductSuffix(kRenewdateFolderName));
    ASSERT_TRUE(folder.ok()) << folder.message();
    ASSERT_TRUE(
        WriteRenewdateFile(*folder, {{kKeyVersionListUrl, Utf8ToUnicode(base + "/list.xml")},
                                     {kKeyCurrentVersion, Utf8ToUnicode(kInstalled)},
                                     {kKeyVersionDownloadUrl, Utf8ToUnicode(base + "/files/")},
                                     {kKeyDownloadUrl, Utf8ToUnicode(base + "/full/")}})
            .ok());
  }
  // The update flag `name` of `session`, or nullopt.
  std::optional<uint32_t> Flag(const Session& session, std::u16string_view name) {
    Result<platform::RegistryStore> store = FlagStore(session, platform::BootId().value_or(""));
    if (!store.ok()) return std::nullopt;
    Result<platform::RegistryValue> value =
        store->GetValue(platform::Hive::kCurrentUser, AppendProductSuffix(kUpdateFlagsKey), name);
    if (!value.ok()) return std::nullopt;
    return value->number;
  }
  Result<platform::RegistryStore> FlagStore(const Session& session, const std::string& bootId) {
    const platform::Paths paths = PathsOf(session);
    Result<std::string> hives = paths.Native(platform::Folder::kRegistry);
    Result<std::string> runtime = paths.Native(platform::Folder::kRuntime);
    if (!hives.ok()) return hives.status();
    if (!runtime.ok()) return runtime.status();
    return platform::RegistryStore({*hives, *runtime + "/registry", bootId});
  }
  bool MessengerStarted() {
    return testing::WaitUntil(
        [&] { return ReadNative(home_.Join("messenger.log")).starts_with("started"); });
  }

  // The standard update: a new library, a data file, and a data file of the machine folder
  // (installed as machine/Norvaldia/QZ2012/sys.db).
  void ServeStandardUpdate() {
    ASSERT_TRUE(served::ServeSignedList(
        home_.Join("served"),
        "<update><bin>" + served::ListEntry("lib.so", kTarget, "new lib") + "</bin><res>" +
            served::ListEntry("r.dat", "9", "res 9") + "</res><AppData>" +
            served::ListEntry("sys_zelcn.db", "1", "sys db") + "</AppData></update>",
        kTarget));
    ASSERT_TRUE(served::ServeUpdateFile(home_.Join("served"), kTarget, "bin", "lib.so", "new lib"));
    ASSERT_TRUE(served::ServeUpdateFile(home_.Join("served"), kTarget, "res", "r.dat", "res 9"));
    ASSERT_TRUE(served::ServeUpdateFile(home_.Join("served"), kTarget, "AppData", "sys_zelcn.db",
                                        "sys db"));
  }

  testing::ScopedTempHome home_;
  std::string errors_;  // the standard error of the last program run
};

// Another user took the shared name the run-time folder once had, owns $XDG_RUNTIME_DIR, or owns
// a link on its way: the programs use a folder of the user's own instead and update normally, a
// download first (staged in the data folder) and its install by a later run.
TEST_F(UpdaterProgramsTest, UpdatesNormallyWhereverAnotherUserTookTheRunTimeFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving folders to another user needs root";
  // /tmp/velotrix-<uid>, the shared name of the run-time folder before, taken by someone else.
  const std::string planted = "/tmp/velotrix-" + std::to_string(::geteuid());
  const bool plantedHere = ::mkdir(planted.c_str(), 0700) == 0;
  struct RemovedAtTheEnd {
    std::string folder;  // empty: nothing to remove
    ~RemovedAtTheEnd() {
      if (!folder.empty()) ::rmdir(folder.c_str());
    }
  } plantedGuard{plantedHere ? planted : std::string()};
  if (plantedHere) {
    ASSERT_EQ(::chown(planted.c_str(), kOtherUser, kOtherUser), 0);
  }
  const std::string shared = home_.Join("xdg-shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chown(shared.c_str(), kOtherUser, kOtherUser), 0);
  const std::string target = home_.Join("xdg-target");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), home_.Join("xdg-link").c_str()), 0);
  ASSERT_EQ(::lchown(home_.Join("xdg-link").c_str(), kOtherUser, kOtherUser), 0);
  const std::string own = home_.Join("xdg-own");
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);

  TestFileServer https(home_.Join("served"));
  TestFileServer http(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(https.IsRunning() && http.IsRunning());
  ServeStandardUpdate();
  const Session kSessions[] = {
      {"no XDG_RUNTIME_DIR, the shared name planted", std::nullopt},
      {"XDG_RUNTIME_DIR of another user, mode 1777", shared},
      {"XDG_RUNTIME_DIR through a link of another user", home_.Join("xdg-link")},
      {"XDG_RUNTIME_DIR of the user", own},
  };
  const std::string data = home_.Join("data/velotrix");
  for (const TestFileServer* server : {&https, &http}) {
    for (const Session& session : kSessions) {
      SCOPED_TRACE(server->Base() + ", " + session.name);
      for (const char* installed : {"install/bin/lib.so", "install/res/r.dat", "messenger.log"}) {
        (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join(installed)));
      }
      WriteSettings(server->Base(), session);
      ASSERT_EQ(RunUpdater(kTarget, 1, session), 0) << errors_;
      // Staged in the per-user data folder, never in the run-time folder.
      EXPECT_EQ(StagingNative(session), data + "/QZ2012Renewdate_chinese/tem");
      EXPECT_EQ(ReadNative(StagingNative(session) + "/bin/lib.so"), "new lib");
      EXPECT_EQ(Flag(session, u"bUpdate"), 1u);
      EXPECT_FALSE(ExistsNative(home_.Join("install/bin/lib.so")));

      ASSERT_EQ(RunUpdater(kTarget, 3, session), 0) << errors_;
      EXPECT_EQ(ReadNative(home_.Join("install/bin/lib.so")), "new lib");
      EXPECT_EQ(ReadNative(home_.Join("install/res/r.dat")), "res 9");
      EXPECT_EQ(Flag(session, u"bInstall"), 1u);
      EXPECT_FALSE(ExistsNative(StagingNative(session)));
      EXPECT_TRUE(MessengerStarted());
    }
  }
  // Nothing went into a folder of another user.
  std::vector<std::string> foreign = {shared, target};
  if (plantedHere) foreign.push_back(planted);
  for (const std::string& folder : foreign) {
    Result<std::vector<platform::FolderEntry>> entries =
        platform::ListFolder(platform::PathText::FromNative(folder));
    ASSERT_TRUE(entries.ok()) << entries.message();
    EXPECT_TRUE(entries->empty()) << folder;
  }
  EXPECT_TRUE(ExistsNative(own + "/velotrix"));
}

// HOME reached through a link, as where /home is one: root's (without root, the test user's own
// stands in). A download and install in one run (mode 0), and a download (mode 1) that a later
// run installs (mode 3), go through, staged below the folder the link leads to. Through a link of
// another user the run ends with exit status 1 and the reason, and nothing is installed.
TEST_F(UpdaterProgramsTest, UpdatesAUserWhoseHomeIsReachedThroughALink) {
  TestFileServer http(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(http.IsRunning());
  ServeStandardUpdate();
  ASSERT_EQ(::symlink(home_.Join("home").c_str(), home_.Join("homelink").c_str()), 0);
  const Session session{"HOME through a link", std::nullopt, home_.Join("homelink")};
  const std::string staging = home_.Join("home/.local/share/velotrix/QZ2012Renewdate_chinese/tem");
  EXPECT_EQ(StagingNative(session), staging);
  auto removeInstalled = [&] {
    for (const char* installed : {"install/bin/lib.so", "install/res/r.dat", "messenger.log"}) {
      (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join(installed)));
    }
  };
  for (int mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    removeInstalled();
    WriteSettings(http.Base(), session);
    ASSERT_EQ(RunUpdater(kTarget, mode, session), 0) << errors_;
    if (mode == 1) {
      EXPECT_EQ(ReadNative(staging + "/bin/lib.so"), "new lib");
      ASSERT_EQ(RunUpdater(kTarget, 3, session), 0) << errors_;
    }
    EXPECT_EQ(ReadNative(home_.Join("install/bin/lib.so")), "new lib");
    EXPECT_EQ(ReadNative(home_.Join("install/res/r.dat")), "res 9");
    EXPECT_FALSE(ExistsNative(staging));
    EXPECT_TRUE(MessengerStarted());
  }

  if (::lchown(home_.Join("homelink").c_str(), kOtherUser, kOtherUser) != 0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  removeInstalled();
  EXPECT_EQ(RunUpdater(kTarget, 0, session), kExitUpdateFailed);
  EXPECT_NE(errors_.find("the link \"" + home_.Join("homelink") + "\" belongs to another user"),
            std::string::npos)
      << errors_;
  EXPECT_FALSE(ExistsNative(home_.Join("install/bin/lib.so")));
}

// Under umask 000 (and 002 for mode 0) nothing the updater and the messenger's side of it make is
// writable by group or others: the settings, staging and run-time folders in the per-user data
// folder and their files, and the edition folder in the machine folder where the data files are
// installed. (Downloads keep the umask of the download library; staged, they lie in the private
// staging folder.)
TEST_F(UpdaterProgramsTest, UnderUmaskZeroNothingItMakesIsWritableByOthers) {
  TestFileServer http(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(http.IsRunning());
  ServeStandardUpdate();
  const Session session{"no XDG_RUNTIME_DIR", std::nullopt};
  testing::ScopedUmask looseUmask(0);
  WriteSettings(http.Base(), session);
  ASSERT_EQ(RunUpdater(kTarget, 1, session), 0) << errors_;
  std::vector<std::string> openFolders = testing::WritableByOthers(home_.Join("data"));
  std::erase_if(openFolders, [](const std::string& path) {
    return !std::filesystem::is_directory(std::filesystem::symlink_status(path));
  });
  EXPECT_EQ(openFolders, std::vector<std::string>{});
  ASSERT_EQ(RunUpdater(kTarget, 3, session), 0) << errors_;
  EXPECT_EQ(ReadNative(home_.Join("machine/Norvaldia/QZ2012/sys.db")), "sys db");
  EXPECT_EQ(testing::WritableByOthers(home_.Join("data")), std::vector<std::string>{});
  EXPECT_EQ(testing::WritableByOthers(home_.Join("machine")), std::vector<std::string>{});
  EXPECT_TRUE(MessengerStarted());

  // A download and install in one run (mode 0), under umask 000 and 002, into fresh folders.
  for (mode_t mask : {000, 002}) {
    SCOPED_TRACE("mode 0, umask 00" + std::to_string(mask));
    testing::ScopedUmask umask(mask);
    for (const char* installed : {"install/bin/lib.so", "install/res/r.dat", "messenger.log"}) {
      (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join(installed)));
    }
    std::filesystem::remove_all(home_.Join("data/velotrix"));
    std::filesystem::remove_all(home_.Join("machine/Norvaldia"));
    WriteSettings(http.Base(), session);
    ASSERT_EQ(RunUpdater(kTarget, 0, session), 0) << errors_;
    EXPECT_EQ(ReadNative(home_.Join("install/bin/lib.so")), "new lib");
    EXPECT_EQ(testing::WritableByOthers(home_.Join("data")), std::vector<std::string>{});
    EXPECT_EQ(testing::WritableByOthers(home_.Join("machine")), std::vector<std::string>{});
    EXPECT_TRUE(MessengerStarted());
  }
}

// Where even the user's own folder is taken (the data folder's run-time folder made by another
// user), the programs end with exit status 1 and say why.
TEST_F(UpdaterProgramsTest, RunTimeFolderTakenByAnotherUserIsRefusedVisibly) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const Session session{"no XDG_RUNTIME_DIR", std::nullopt};
  const std::string run = home_.Join("data/velotrix/run");
  ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(run),
                                          platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  ASSERT_EQ(::chmod(run.c_str(), 0700), 0);
  ASSERT_EQ(::chown(run.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(RunUpdater(kTarget, 1, session), kExitUpdateFailed);
  EXPECT_NE(errors_.find("renewer: not run:"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("belongs to another user"), std::string::npos) << errors_;
  EXPECT_EQ(RunUpdater(kTarget, 3, session), kExitUpdateFailed);
  EXPECT_NE(errors_.find("belongs to another user"), std::string::npos) << errors_;
  EXPECT_FALSE(ExistsNative(home_.Join("messenger.log")));
}

// The assistant, given the staging folder + "/bin" as the updater passes it, finds what the
// updater staged in the data folder and finishes the install; any other folder it refuses.
TEST_F(UpdaterProgramsTest, AssistantFinishesWhatTheUpdaterStagedInTheDataFolder) {
  TestFileServer http(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(http.IsRunning());
  ASSERT_TRUE(served::ServeSignedList(
      home_.Join("served"),
      "<u><bin>" + served::ListEntry("lib.so", kTarget, "new lib") + "</bin></u>", kTarget));
  ASSERT_TRUE(served::ServeUpdateFile(home_.Join("served"), kTarget, "bin", "lib.so", "new lib"));
  const Session session{"no XDG_RUNTIME_DIR", std::nullopt};
  WriteSettings(http.Base(), session);
  ASSERT_EQ(RunUpdater(kTarget, 1, session), 0) << errors_;
  const std::string staging = StagingNative(session);
  ASSERT_EQ(ReadNative(staging + "/bin/lib.so"), "new lib");
  // As an install leaves the folder when a program could not be replaced: only that file.
  for (const std::string& list :
       {staging + "/" + kTarget + ".xml", staging + "/" + kTarget + ".xml.sig"}) {
    ASSERT_TRUE(platform::RemoveFile(platform::PathText::FromNative(list)).ok()) << list;
  }

  // Another folder that holds a "bin": refused, nothing moved.
  const std::string elsewhere = home_.Join("elsewhere/tem");
  ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(elsewhere + "/bin"),
                                          platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  served::WriteBytes(elsewhere + "/bin/lib.so", "planted");
  EXPECT_EQ(RunInstalled("renewerassist", {elsewhere + "/bin"}, session), 1);
  EXPECT_NE(errors_.find("not this user's staging folder: " + elsewhere), std::string::npos)
      << errors_;
  EXPECT_FALSE(ExistsNative(home_.Join("install/bin/lib.so")));
  // An argument that names no folder: nothing to do is not done.
  EXPECT_EQ(RunInstalled("renewerassist", {"bin"}, session), 1);
  EXPECT_NE(errors_.find("names no staging folder"), std::string::npos) << errors_;

  (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join("messenger.log")));
  EXPECT_EQ(RunInstalled("renewerassist", {staging + "/bin"}, session), 0) << errors_;
  EXPECT_EQ(ReadNative(home_.Join("install/bin/lib.so")), "new lib");
  EXPECT_FALSE(ExistsNative(staging + "/bin/lib.so"));
  EXPECT_EQ(Flag(session, u"bInstall"), 1u);
  EXPECT_TRUE(MessengerStarted());
}

// The update flag is volatile: one written in another boot (its hive outlives a restart where
// the run-time folder lies in the data folder) never makes an update look downloaded.
TEST_F(UpdaterProgramsTest, UpdateFlagOfAnotherBootIsIgnored) {
  TestFileServer http(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(http.IsRunning());
  ServeStandardUpdate();
  const Session session{"no XDG_RUNTIME_DIR", std::nullopt};
  const struct {
    const char* name;
    std::string bootId;
    bool fetched;
  } kCases[] = {
      {"another boot", "an-earlier-boot", true},
      // The flag of this boot: the update counts as downloaded, nothing is fetched.
      {"this boot", platform::BootId().value_or("?"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<platform::RegistryStore> store = FlagStore(session, c.bootId);
    ASSERT_TRUE(store.ok()) << store.message();
    const std::u16string key = AppendProductSuffix(kUpdateFlagsKey);
    ASSERT_TRUE(
        store->CreateKey(platform::Hive::kCurrentUser, key, platform::KeyLifetime::kVolatile).ok());
    ASSERT_TRUE(store
                    ->SetValue(platform::Hive::kCurrentUser, key, u"bUpdate",
                               platform::RegistryValue::Number(1))
                    .ok());
    ASSERT_TRUE(store
                    ->SetValue(platform::Hive::kCurrentUser, key, u"Version",
                               platform::RegistryValue::String(Utf8ToUnicode(kTarget)))
                    .ok());
    WriteSettings(http.Base(), session);
    std::error_code ignored;
    std::filesystem::remove_all(StagingNative(session), ignored);
    const size_t requestsBefore = http.Requests().size();
    ASSERT_EQ(RunUpdater(kTarget, 1, session), 0) << errors_;
    EXPECT_EQ(http.Requests().size() > requestsBefore, c.fetched);
    EXPECT_EQ(ExistsNative(StagingNative(session) + "/bin/lib.so"), c.fetched);
  }
}

// What the service did not sign for this update, an older target and an address that is neither
// http:// nor https:// end the run with exit status 1 and the reason, over plain HTTP too; nothing
// is staged, installed or flagged.
TEST_F(UpdaterProgramsTest, RefusalsOverHttpEndWithExitStatusOneAndTheirReason) {
  TestFileServer http(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(http.IsRunning());
  const Session session{"no XDG_RUNTIME_DIR", std::nullopt};
  const std::string served = home_.Join("served");
  const std::string list =
      "<u><bin>" + served::ListEntry("lib.so", kTarget, "new lib") + "</bin></u>";
  ASSERT_TRUE(served::ServeUpdateFile(served, kTarget, "bin", "lib.so", "new lib"));
  const struct {
    const char* name;
    std::string listVersion;  // the target the served list is signed for
    std::string target;
    std::string base;
    const char* reason;
  } kCases[] = {
      {"an older version's signed list replayed", "2.0.24.5", kTarget, http.Base(),
       "version list refused: the signature does not verify"},
      {"older target", "2.0.23.0", "2.0.23.0", http.Base(),
       "target version 2.0.23.0 is not newer than the installed 2.0.24.0"},
      {"ftp address", kTarget, kTarget, "ftp" + http.Base().substr(4),
       "not an http:// or https:// address"},
      {"file address", kTarget, kTarget, "file://" + served, "not an http:// or https:// address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(served::ServeSignedList(served, list, c.listVersion));
    WriteSettings(c.base, session);
    EXPECT_EQ(RunUpdater(c.target, 1, session), kExitUpdateFailed);
    EXPECT_NE(errors_.find(c.reason), std::string::npos) << errors_;
    EXPECT_EQ(ReadNative(StagingNative(session) + "/bin/lib.so"), "<missing>");
    EXPECT_FALSE(ExistsNative(home_.Join("install/bin/lib.so")));
    EXPECT_FALSE(Flag(session, u"bUpdate").has_value());
  }
}

// Every program and library the build puts beside the executables carries the build's version,
// where the updater reads it.
TEST_F(UpdaterProgramsTest, EveryProgramTheBuildMadeCarriesItsVersion) {
  Result<std::vector<platform::FolderEntry>> entries =
      platform::ListFolder(platform::PathText::FromNative(VELOTRIX_BUILD_DIR "/bin"));
  ASSERT_TRUE(entries.ok()) << entries.message();
  int programs = 0;
  for (const platform::FolderEntry& entry : *entries) {
    const std::string name = UnicodeToUtf8(entry.name);
    const std::string path = VELOTRIX_BUILD_DIR "/bin/" + name;
    struct stat info {};
    if (entry.isFolder || ::stat(path.c_str(), &info) != 0 || (info.st_mode & 0111) == 0) continue;
    SCOPED_TRACE(name);
    ++programs;
    const std::optional<platform::FileVersion> version =
        platform::ReadFileVersion(platform::PathText::FromNative(path));
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(VersionText(*version), VELOTRIX_VERSION);
  }
  EXPECT_GE(programs, 10);
  EXPECT_EQ(VELOTRIX_VERSION, std::string(kInstalled));  // what sys.db names as installed
}

// The "bin" rule and the downgrade refusal against the programs the build made: an entry of the
// stamped version is current, an older one refuses the whole list, a newer one is fetched.
TEST_F(UpdaterProgramsTest, BinEntriesAreComparedWithTheVersionTheBuildStamped) {
  TestFileServer http(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(http.IsRunning());
  const Session session{"no XDG_RUNTIME_DIR", std::nullopt};
  const std::string installedAssistant = ReadNative(home_.Join("install/bin/renewerassist"));
  const std::string served = home_.Join("served");
  const struct {
    const char* name;
    std::string version;  // of the listed renewerassist
    int exitStatus;
    bool fetched;
    const char* reason;
  } kCases[] = {
      {"the stamped version", VELOTRIX_VERSION, 0, false, ""},
      {"older", "2.0.23.9", kExitUpdateFailed, false,
       "bin entry \"renewerassist\": 2.0.23.9 is older than the installed " VELOTRIX_VERSION},
      {"newer", kTarget, 0, true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(served::ServeSignedList(
        served,
        "<u><bin>" + served::ListEntry("renewerassist", c.version, "new assistant") + "</bin></u>",
        kTarget));
    ASSERT_TRUE(served::ServeUpdateFile(served, kTarget, "bin", "renewerassist", "new assistant"));
    WriteSettings(http.Base(), session);
    const size_t requestsBefore = http.Requests().size();
    EXPECT_EQ(RunUpdater(kTarget, 1, session), c.exitStatus) << errors_;
    EXPECT_NE(errors_.find(c.reason), std::string::npos) << errors_;
    // The list and its signature always; the file only when it differs and is newer.
    EXPECT_EQ(http.Requests().size() - requestsBefore, c.fetched ? 3u : 2u);
    EXPECT_EQ(ReadNative(StagingNative(session) + "/bin/renewerassist"),
              c.fetched ? "new assistant" : "<missing>");
    EXPECT_EQ(ReadNative(home_.Join("install/bin/renewerassist")), installedAssistant);
    Result<platform::RegistryStore> store = FlagStore(session, platform::BootId().value_or(""));
    ASSERT_TRUE(store.ok());
    (void)store->DeleteTree(platform::Hive::kCurrentUser, AppendProductSuffix(kUpdateFlagsKey));
  }
}

// A failed run ends in every mode, with exit status 1 and its reason on the standard error; where
// the mode shows the failure box, nobody is there to answer it, so its text goes to the standard
// error too and the run ends at once (mode 0 then starts the messenger again). Asking first
// (mode 2, its pop-up closing itself unanswered after its ten seconds) and only telling of a new
// version (mode 4) are no failures and fetch nothing. A failed full installer shows no box.
TEST_F(UpdaterProgramsTest, FailedRunEndsWithExitStatusOneAndItsReasonInEveryMode) {
  TestFileServer http(home_.Join("served"), TestFileServer::Mode::kPlain);  // serves nothing
  ASSERT_TRUE(http.IsRunning());
  const Session session{"no XDG_RUNTIME_DIR", std::nullopt};
  const std::string listFailed = "renewer: download of " + http.Base() +
                                 "/list.xml/?versionNum=2.0.24.0 failed: HTTP response code said "
                                 "error: The requested URL returned error: 404\n";
  const std::string failBox = "renewer: 提示: 更新失败，请稍后再试。\n";
  const struct {
    int mode;
    int full;
    int exitStatus;
    std::vector<std::string> said;  // lines of the standard error, in order
    bool messengerStarted;
    bool fetched;
  } kCases[] = {
      {0, 0, kExitUpdateFailed, {listFailed, failBox}, true, true},
      {1, 0, kExitUpdateFailed, {listFailed}, false, true},
      {2, 0, 0, {}, false, false},
      {3, 0, kExitUpdateFailed, {"renewer: staged update: ", failBox}, false, false},
      {4, 0, 0, {"renewer: 提示: 有新版本可用，请下载安装最新版本。\n"}, false, false},
      {5, 0, kExitUpdateFailed, {listFailed, failBox}, false, true},
      {5,
       1,
       kExitUpdateFailed,
       {"renewer: download of " + http.Base() + "/full/zelcn/ failed"},
       false,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " full " + std::to_string(c.full));
    (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join("messenger.log")));
    WriteSettings(http.Base(), session);
    const size_t requestsBefore = http.Requests().size();
    EXPECT_EQ(
        RunInstalled("renewer", {kTarget, std::to_string(c.mode), std::to_string(c.full)}, session),
        c.exitStatus);
    size_t at = 0;
    for (const std::string& line : c.said) {
      at = errors_.find(line, at);
      ASSERT_NE(at, std::string::npos) << "\"" << line << "\" is not in:\n" << errors_;
    }
    if (c.said.empty()) {
      EXPECT_EQ(errors_, "");
    }
    if (c.full != 0) {
      EXPECT_EQ(errors_.find("更新失败"), std::string::npos) << errors_;
    }
    EXPECT_EQ(http.Requests().size() > requestsBefore, c.fetched);
    if (c.messengerStarted) {
      EXPECT_TRUE(MessengerStarted());
    } else {
      EXPECT_FALSE(ExistsNative(home_.Join("messenger.log")));
    }
  }
}

// A second updater of the edition brings the first one forward, says so and ends with exit status
// 0; the first goes on and ends on its own, here when its download breaks off.
TEST_F(UpdaterProgramsTest, SecondUpdaterBringsTheFirstForwardAndTheFirstStillEnds) {
  auto http = std::make_unique<TestFileServer>(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(http->IsRunning());
  served::WriteBytes(home_.Join("served/list.xml"), std::string(1000, 'x'));
  served::WriteBytes(home_.Join("served/list.xml.stall-at"), "10");
  const Session session{"no XDG_RUNTIME_DIR", std::nullopt};
  WriteSettings(http->Base(), session);
  std::unique_ptr<testing::ChildProcess> first =
      StartInSession(home_.Join("install/bin/renewer"), {kTarget, "5", "0"}, session,
                     {.outputFile = home_.Join("first.txt")});
  ASSERT_NE(first, nullptr);
  // Its window is up once it asks for the list.
  ASSERT_TRUE(testing::WaitUntil([&] { return !http->Requests().empty(); }, kRunLimit));

  EXPECT_EQ(RunUpdater(kTarget, 0, session), 0);
  EXPECT_EQ(errors_, "renewer: another updater of this edition runs: brought it forward\n");
  http.reset();  // the stalled download breaks off
  EXPECT_EQ(first->Finish(kRunLimit), kExitUpdateFailed);
  const std::string said = ReadNative(home_.Join("first.txt"));
  EXPECT_NE(said.find("renewer: download of "), std::string::npos) << said;
  EXPECT_NE(said.find("renewer: 提示: 更新失败，请稍后再试。\n"), std::string::npos) << said;
}

// Installing what is staged while the messenger still runs: after its three seconds the retry
// box comes, nobody is there to quit the messenger and retry, so its text goes to the standard
// error and the run ends as a failure, with nothing installed and the update still staged.
TEST_F(UpdaterProgramsTest, InstallWhileTheMessengerRunsWithNobodyToRetryFails) {
  TestFileServer http(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(http.IsRunning());
  ServeStandardUpdate();
  const Session session{"no XDG_RUNTIME_DIR", std::nullopt};
  WriteSettings(http.Base(), session);
  ASSERT_EQ(RunUpdater(kTarget, 1, session), 0) << errors_;
  std::unique_ptr<testing::ChildProcess> messenger = StartInSession(
      VELOTRIX_RENEW_DOUBLE, {"--serve"}, session, {.pipeInput = true, .pipeOutput = true});
  ASSERT_NE(messenger, nullptr);
  ASSERT_EQ(messenger->ReadLine(), "ready");

  EXPECT_EQ(RunUpdater(kTarget, 3, session), kExitUpdateFailed);
  EXPECT_NE(errors_.find("renewer: 提示: 请先退出正在运行的程序，然后点击“重试”。\n"),
            std::string::npos)
      << errors_;
  EXPECT_NE(errors_.find("renewer: not installed: the messenger still runs, and no one is there "
                         "to quit it and retry\n"),
            std::string::npos)
      << errors_;
  EXPECT_FALSE(ExistsNative(home_.Join("install/bin/lib.so")));
  EXPECT_EQ(ReadNative(StagingNative(session) + "/bin/lib.so"), "new lib");
  EXPECT_EQ(Flag(session, u"bUpdate"), 1u);
  messenger->Finish();
}

// The messenger's side hears how the updater it started ended: a failed fetch as exit status 1
// (where the quiet mode shows nothing), a good download as "update ready", then exit status 0.
TEST(UpdaterRunTest, MessengerHearsWhetherTheUpdaterSucceededOrFailed) {
  testing::ScopedTempHome home;
  ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(home.Join("served")),
                                          platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  TestFileServer http(home.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(http.IsRunning());
  const char* confFromCTest = std::getenv("VELOTRIX_CONF");
  const std::string conf = home.Join("velotrix.conf");
  served::WriteBytes(
      conf,
      ReadNative(confFromCTest != nullptr ? confFromCTest : VELOTRIX_SOURCE_DIR "/velotrix.conf") +
          "\nupdate_public_key = " + TestPki::Get().publicKeyBase64 + "\n");
  // The updater inherits the environment: VELOTRIX_HOME, and these settings.
  const std::optional<std::string> previousConf =
      confFromCTest != nullptr ? std::optional<std::string>(confFromCTest) : std::nullopt;
  ::setenv("VELOTRIX_CONF", conf.c_str(), 1);
  Result<std::unique_ptr<renewer::UpdateReadyWindow>> window = renewer::UpdateReadyWindow::Start();
  ASSERT_TRUE(window.ok()) << window.message();
  const struct {
    const char* name;
    bool served;
    int exitStatus;
    int updateReady;
  } kCases[] = {
      {"nothing served", false, kExitUpdateFailed, 0},
      {"an update served", true, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.served) {
      ASSERT_TRUE(served::ServeSignedList(
          home.Join("served"), "<u><res>" + served::ListEntry("r.dat", "9", "res") + "</res></u>",
          kTarget));
      ASSERT_TRUE(served::ServeUpdateFile(home.Join("served"), kTarget, "res", "r.dat", "res"));
    }
    renewer::UpdaterSettings settings;
    settings.versionListUrl = Utf8ToUnicode(http.Base() + "/list.xml");
    settings.currentVersion = Utf8ToUnicode(kInstalled);
    settings.versionDownloadUrl = Utf8ToUnicode(http.Base() + "/files/");
    settings.downloadUrl = Utf8ToUnicode(http.Base() + "/full/");
    ASSERT_TRUE(renewer::WriteUpdaterSettings(settings).ok());
    Result<std::unique_ptr<renewer::UpdaterRun>> run =
        renewer::UpdaterRun::Start(Utf8ToUnicode(kTarget), 1, 0, VELOTRIX_RENEWER);
    ASSERT_TRUE(run.ok()) << run.message();
    std::optional<int> status;
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
          status = (*run)->TakeExitStatus();
          return status.has_value();
        },
        kRunLimit));
    EXPECT_EQ(*status, c.exitStatus);
    EXPECT_FALSE((*run)->TakeExitStatus().has_value());  // told once
    // Posted before the updater ended.
    int ready = 0;
    if (c.updateReady > 0) {
      EXPECT_TRUE(testing::WaitUntil([&] { return (ready += (*window)->TakeUpdateReady()) > 0; }));
    }
    EXPECT_EQ(ready, c.updateReady);
  }
  window->reset();
  if (previousConf) {
    ::setenv("VELOTRIX_CONF", previousConf->c_str(), 1);
  } else {
    ::unsetenv("VELOTRIX_CONF");
  }
}

}  // namespace
}  // namespace velotrix::renewer
