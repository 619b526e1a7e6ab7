// velotrix-host's own folders under the usual umasks, end to end on loopback: the default folders
// without XDG_RUNTIME_DIR, a --home whose parents are missing, and a --home below a folder its
// group may write. The host makes what it needs writable by the user alone, logs in and stores a
// message, or refuses a folder another user may write with the reason and the chmod that mends
// it. Real time is waited for, with generous limits.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_road.h"
#include "platform/testing/scoped_umask.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/testing/factory.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::folders {
namespace {

enum class Place {
  kDefaultFolders,          // no VELOTRIX_HOME, XDG_DATA_HOME or XDG_RUNTIME_DIR; a fresh HOME
  kHomeWithMissingParents,  // --home <case>/a/b/data, none of them there yet
  kBelowOwnGroupFolder,     // --home <case>/group/data, <case>/group 0775 of the user's own group
  kBelowSharedGroupFolder,  // the same with a group that is not the user's own
};

constexpr std::pair<Place, const char*> kPlaces[] = {
    {Place::kDefaultFolders, "default folders without XDG_RUNTIME_DIR"},
    {Place::kHomeWithMissingParents, "--home with missing parents"},
    {Place::kBelowOwnGroupFolder, "below a 0775 folder of the user's own group"},
    {Place::kBelowSharedGroupFolder, "below a 0775 folder of a shared group"},
};

// The real databases give the group `gid` to this user alone: it lists nobody else, and no other
// user has it as primary group.
bool GroupIsTheUsersAlone(gid_t gid) {
  const passwd* me = ::getpwuid(::geteuid());
  const group* found = ::getgrgid(gid);
  if (me == nullptr || found == nullptr) return false;
  const std::string myName = me->pw_name;
  for (char** member = found->gr_mem; *member != nullptr; ++member) {
    if (myName != *member) return false;
  }
  bool alone = true;
  ::setpwent();
  while (const passwd* user = ::getpwent()) {
    if (user->pw_uid != ::geteuid() && user->pw_gid == gid) alone = false;
  }
  ::endpwent();
  return alone;
}

// A listed group that is not the user's primary group and that this process may give its folders:
// another user's primary group for root, else one of the user's other groups.
std::optional<gid_t> GroupNotTheUsersOwn() {
  const passwd* me = ::getpwuid(::geteuid());
  if (me == nullptr) return std::nullopt;
  const gid_t own = me->pw_gid;
  std::vector<gid_t> candidates;
  if (::geteuid() == 0) {
    ::setpwent();
    while (const passwd* user = ::getpwent()) {
      if (user->pw_uid != 0 && user->pw_gid != own) candidates.push_back(user->pw_gid);
    }
    ::endpwent();
  } else {
    std::vector<gid_t> groups(NGROUPS_MAX);
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i) {
      if (groups[i] != own) candidates.push_back(groups[i]);
    }
  }
  for (gid_t gid : candidates) {
    if (::getgrgid(gid) != nullptr) return gid;
  }
  return std::nullopt;
}

class HostFoldersRoad : public HostRoad {
 protected:
  // Makes the folder `path` with exactly `mode` (and `gid` when given).
  static void MakeFolder(const std::string& path, mode_t mode, std::optional<gid_t> gid = {}) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    if (gid) {
      ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), *gid), 0) << path;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

  // velotrix-host started under `mask` with `home` as --home (none when empty), the rest of the
  // environment as `options` says and its standard error in `log`.
  std::unique_ptr<ChildProcess> StartHostIn(mode_t mask, const std::string& home,
                                            testing::ChildOptions options, const std::string& log) {
    std::vector<std::string> argv = {kBin + "velotrix-host", "--server", ServerAddress()};
    if (!home.empty()) argv.insert(argv.end(), {"--home", home});
    options.environment.emplace("VELOTRIX_NETWORK_ALIVE", "1");
    options.pipeInput = true;
    options.pipeOutput = true;
    options.outputFile = log;
    // The child takes the umask with it; nothing else of the test makes files meanwhile.
    testing::ScopedUmask umask(mask);
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(argv, options);
    EXPECT_TRUE(process.ok()) << process.message();
    return process.ok() ? std::move(*process) : nullptr;
  }
};

// The table of the umasks 002 and 022 and the places of the data folder: each logs in and stores a
// message, with every folder the host made writable by the user alone, or is refused at start
// with the reason and the chmod that mends it.
TEST_F(HostFoldersRoad, StartsUnderEitherUmaskOrRefusesAFolderOthersMayWrite) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::optional<gid_t> sharedGroup = GroupNotTheUsersOwn();
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const gid_t ownGroup = me->pw_gid;
  const bool ownGroupAlone = GroupIsTheUsersAlone(ownGroup);
  std::vector<std::string> skipped;
  int run = 0;
  for (mode_t mask : {002, 022}) {
    for (const auto& [place, placeName] : kPlaces) {
      const std::string name =
          std::string(placeName) + (mask == 002 ? ", umask 002" : ", umask 022");
      SCOPED_TRACE(name);
      if ((place == Place::kBelowOwnGroupFolder && !ownGroupAlone) ||
          (place == Place::kBelowSharedGroupFolder && !sharedGroup)) {
        skipped.push_back(name);
        continue;
      }
      const std::string root = home_.Join("case" + std::to_string(++run));
      ASSERT_NO_FATAL_FAILURE(MakeFolder(root, 0755));
      testing::ChildOptions options;
      std::string home;
      std::vector<std::string> made;  // folders the host makes, none of them group-writable
      switch (place) {
        case Place::kDefaultFolders:
          ASSERT_NO_FATAL_FAILURE(MakeFolder(root + "/home", 0755));
          ASSERT_NO_FATAL_FAILURE(MakeFolder(root + "/tmp", 0700));
          options.environment = {{"HOME", root + "/home"}, {"TMPDIR", root + "/tmp"}};
          // The machine's data stays in the test's folder where the machine-wide one exists.
          if (::access("/var/lib/velotrix", F_OK) == 0) {
            options.environment.emplace("VELOTRIX_MACHINE_DIR", root + "/machine");
          }
          options.unset = {"VELOTRIX_HOME",     "XDG_DATA_HOME",    "XDG_RUNTIME_DIR",
                           "XDG_DOCUMENTS_DIR", "XDG_PICTURES_DIR", "VELOTRIX_MACHINE_DIR"};
          made = {root + "/home/.local", root + "/home/.local/share",
                  root + "/home/.local/share/velotrix"};
          break;
        case Place::kHomeWithMissingParents:
          home = root + "/a/b/data";
          made = {root + "/a", root + "/a/b", home, home + "/user", home + "/tmp"};
          break;
        case Place::kBelowOwnGroupFolder:
          ASSERT_NO_FATAL_FAILURE(MakeFolder(root + "/group", 0775, ownGroup));
          home = root + "/group/data";
          made = {home, home + "/user", home + "/tmp"};
          break;
        case Place::kBelowSharedGroupFolder:
          ASSERT_NO_FATAL_FAILURE(MakeFolder(root + "/group", 0775, sharedGroup));
          home = root + "/group/data";
          break;
      }
      std::unique_ptr<ChildProcess> process = StartHostIn(mask, home, options, root + "/host.log");
      ASSERT_NE(process, nullptr);

      if (place == Place::kBelowSharedGroupFolder) {
        const std::string group = root + "/group";
        EXPECT_EQ(process->Finish(kWait), 1);
        // The first folder of the user's files it checks.
        EXPECT_EQ(ReadAll(root + "/host.log"),
                  "velotrix-host: the documents folder: \"" + group + "\", on the way to \"" +
                      home + "/documents\", may be written by other users: its group \"" +
                      ::getgrgid(*sharedGroup)->gr_name + "\" (gid " +
                      std::to_string(*sharedGroup) +
                      ") is not the user's own group; mend with: chmod g-w \"" + group + "\"\n");
        // Refused before anything was made there.
        EXPECT_FALSE(std::filesystem::exists(home));
        continue;
      }
      std::unique_ptr<Host> host = std::make_unique<Host>(std::move(process), name);
      ASSERT_NO_FATAL_FAILURE(LogIn(*host, "alice", "pw1"));
      const std::string text = "stored" + std::to_string(run);
      host->Command("send 1002 " + text);
      // Read once: a read includes what was sent before its command.
      const std::vector<std::string> page = host->Run("history 1002");
      EXPECT_TRUE(std::any_of(page.begin(), page.end(), [&](const std::string& line) {
        return line.find("1001 message \"" + text + "\"") != std::string::npos;
      })) << host->Seen();
      host->Quit();
      for (const std::string& folder : made) {
        EXPECT_EQ(ModeOf(folder) & 022, 0u) << folder << " " << std::oct << ModeOf(folder);
      }
    }
  }
  if (!skipped.empty()) {
    std::string cases;
    for (const std::string& name : skipped) cases += "\n  " + name;
    GTEST_SKIP() << "cases without a suitable group here:" << cases;
  }
}

// With ~/.local/share a link of another user (to a folder anybody may write), the host, the
// updater installing what is staged (mode 3) and regtool refuse to start, naming the link, with
// and without XDG_RUNTIME_DIR, and nothing is made where the link leads.
TEST_F(HostFoldersRoad, NothingIsMadeThroughALinkOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string root = home_.Join("linked");
  ASSERT_NO_FATAL_FAILURE(MakeFolder(root, 0755));
  ASSERT_NO_FATAL_FAILURE(MakeFolder(root + "/home", 0755));
  ASSERT_NO_FATAL_FAILURE(MakeFolder(root + "/home/.local", 0755));
  ASSERT_NO_FATAL_FAILURE(MakeFolder(root + "/theirs", 0777));
  ASSERT_NO_FATAL_FAILURE(MakeFolder(root + "/run", 0700));
  ASSERT_NO_FATAL_FAILURE(MakeFolder(root + "/tmp", 0700));
  const std::string link = root + "/home/.local/share";
  ASSERT_EQ(::symlink((root + "/theirs").c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chown((root + "/theirs").c_str(), 4242, 4242), 0);
  const std::string says = "the link \"" + link + "\" belongs to another user (uid 4242)";
  for (const bool runtimeDir : {false, true}) {
    SCOPED_TRACE(runtimeDir ? "with XDG_RUNTIME_DIR" : "without XDG_RUNTIME_DIR");
    testing::ChildOptions options;
    options.environment = {{"HOME", root + "/home"}, {"TMPDIR", root + "/tmp"}};
    if (runtimeDir) options.environment.emplace("XDG_RUNTIME_DIR", root + "/run");
    options.unset = {"VELOTRIX_HOME",     "XDG_DATA_HOME",    "XDG_RUNTIME_DIR",
                     "XDG_DOCUMENTS_DIR", "XDG_PICTURES_DIR", "XDG_CONFIG_HOME"};
    if (::access("/var/lib/velotrix", F_OK) == 0) {
      options.environment.emplace("VELOTRIX_MACHINE_DIR", root + "/machine");
    }
    std::unique_ptr<ChildProcess> host = StartHostIn(022, "", options, root + "/host.log");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->Finish(kWait), 1);
    EXPECT_NE(ReadAll(root + "/host.log").find(says), std::string::npos)
        << ReadAll(root + "/host.log");
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{kBin + "renewer", "2.0.25.0", "3", "0"},
          {kBin + "regtool", kBin + "webpeg.so"}}) {
      SCOPED_TRACE(argv[0]);
      testing::ChildOptions programOptions = options;
      programOptions.outputFile = root + "/program.log";
      Result<std::unique_ptr<ChildProcess>> program = ChildProcess::Start(argv, programOptions);
      ASSERT_TRUE(program.ok()) << program.message();
      EXPECT_NE((*program)->Finish(kWait), 0);
      EXPECT_NE(ReadAll(root + "/program.log").find(says), std::string::npos)
          << ReadAll(root + "/program.log");
    }
    EXPECT_TRUE(std::filesystem::is_empty(root + "/theirs"));
  }
}

// How many of `files` another user of the machine (uid and gid 4242) can open for reading, and
// of `folders` can list: the kernel's own answer, asked in a child process that takes that
// user's ids. -1 when the child cannot become that user (the test is not root).
int OpenedByAnotherUser(const std::vector<std::string>& files,
                        const std::vector<std::string>& folders) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // System calls only from here: the test's threads stay behind.
    if (::setgroups(0, nullptr) != 0 || ::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(255);
    int opened = 0;
    for (const std::string& file : files) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ++opened, ::close(fd);
    }
    for (const std::string& folder : folders) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) ++opened, ::close(fd);
    }
    ::_exit(std::min(opened, 200));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// The regular files below `folder`, and the folders among them (`folder` included).
void TreeOf(const std::string& folder, std::vector<std::string>* files,
            std::vector<std::string>* folders) {
  folders->push_back(folder);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) folders->push_back(entry.path().string());
    if (entry.is_regular_file()) files->push_back(entry.path().string());
  }
}

// A data tree an earlier version left open to every user (folders 0755, files 0644) with three
// accounts in it: once velotrix-host has started, and again after one account's login, every
// account's folder is 0700 and every file in it 0600, the folder that lists them ("users") is
// 0700, and another user of the machine reads no file of any account and lists none of their
// folders (asked of the kernel as that user when the test runs as root). The run-time folder the
// earlier run left 0755 is closed and used, not refused.
TEST_F(HostFoldersRoad, EveryAccountTreeAnEarlierVersionLeftOpenIsClosed) {
  ASSERT_NO_FATAL_FAILURE(
      StartServer({}, false, "user id=1003 name=carol password=pw3 nickname=\"Carol Chen\"\n"));
  {
    std::unique_ptr<Host> host = StartHost("shared");
    ASSERT_NE(host, nullptr);
    for (const auto& [account, password] : std::vector<std::pair<std::string, std::string>>{
             {"alice", "pw1"}, {"bob", "pw2"}, {"carol", "pw3"}}) {
      ASSERT_NO_FATAL_FAILURE(LogInWithFolders(*host, account, password));
      host->Command("logout");
      ASSERT_TRUE(host->WaitFor("UICODE_LOGOUT_DONE").has_value());
    }
    EXPECT_EQ(host->Quit(), 0);
  }
  const std::string data = home_.Join("shared");
  const std::string users = data + "/documents/Norvaldia/QZ2012/users";
  const std::vector<std::string> accounts = {users + "/1001", users + "/1002", users + "/1003"};
  for (const std::string& account : accounts) {
    ASSERT_TRUE(std::filesystem::exists(account + "/MsgDB.db")) << account;
  }

  // As an earlier version left it: everything open to reading, the path to it too.
  ASSERT_EQ(::chmod(home_.Path().c_str(), 0755), 0);
  std::vector<std::string> files;
  std::vector<std::string> folders;
  TreeOf(data, &files, &folders);
  for (const std::string& folder : folders) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
  for (const std::string& file : files) ASSERT_EQ(::chmod(file.c_str(), 0644), 0) << file;
  std::vector<std::string> accountFiles;
  std::vector<std::string> accountFolders;
  TreeOf(users, &accountFiles, &accountFolders);
  const int before = OpenedByAnotherUser(accountFiles, accountFolders);
  if (before >= 0) {
    // The probe sees what is open.
    ASSERT_EQ(before, static_cast<int>(accountFiles.size() + accountFolders.size()));
  }

  // Every account's tree is closed: all its folders 0700, all its files 0600, and "users" 0700.
  auto expectClosed = [&](const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(ModeOf(users), 0700u);
    for (const std::string& account : accounts) {
      std::vector<std::string> treeFiles;
      std::vector<std::string> treeFolders;
      TreeOf(account, &treeFiles, &treeFolders);
      for (const std::string& folder : treeFolders) EXPECT_EQ(ModeOf(folder), 0700u) << folder;
      for (const std::string& file : treeFiles) EXPECT_EQ(ModeOf(file), 0600u) << file;
    }
    if (before >= 0) {
      EXPECT_EQ(OpenedByAnotherUser(accountFiles, accountFolders), 0);
    }
  };
  std::unique_ptr<Host> host = StartHost("shared");
  ASSERT_NE(host, nullptr);
  // Started: its first command's answer comes once the start is done.
  const std::vector<std::string> listed = host->Run("accounts");
  EXPECT_NE(std::find(listed.begin(), listed.end(), "  (3 saved accounts)"), listed.end())
      << host->Seen();
  expectClosed("at the start");
  EXPECT_EQ(ModeOf(data + "/run"), 0700u);
  ASSERT_NO_FATAL_FAILURE(LogInWithFolders(*host, "bob", "pw2"));
  expectClosed("after bob's login");
  EXPECT_EQ(host->Quit(), 1);  // Run's marker
  if (before < 0) GTEST_SKIP() << "another user's view of the files needs root";
}

// The inner edition names an account's folder by its user name. A name that GBK, the code page of
// the paths, does not give back as it was ("alice" and the tag character U+E0001, which GBK drops)
// would name alice's folder: its login is refused with the reason before anything is stored, and
// alice's history stays hers. Saved by an earlier version, it is listed with the same reason, and
// forgetting it with its folder deletes none, alice's least of all.
TEST_F(HostFoldersRoad, InnerEditionRefusesAUserNameGbkWouldChange) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string install = home_.Join("inner");
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(kBin + "velotrix-host", install + "/velotrix-host-inner");
  std::ofstream(install + "/pro.dat") << "4";
  auto startInner = [&](const std::string& log) -> std::unique_ptr<Host> {
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(
        {install + "/velotrix-host-inner", "--home", home_.Path(), "--server", ServerAddress()},
        {.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}},
         .pipeInput = true,
         .pipeOutput = true,
         .outputFile = home_.Join(log)});
    EXPECT_TRUE(process.ok()) << process.message();
    return process.ok() ? std::make_unique<Host>(std::move(*process), "inner") : nullptr;
  };
  const std::string tagged = "alice\xF3\xA0\x80\x81";
  const std::string users = home_.Join("documents/Norvaldia/NORVALDQZ/users");
  const std::string why =
      "the name holds U+E0001, a character that GBK, the code page of the paths, cannot write";
  {
    std::unique_ptr<Host> host = startInner("inner1.log");
    ASSERT_NE(host, nullptr);
    ASSERT_NO_FATAL_FAILURE(LogIn(*host, "alice", "pw1"));
    host->Command("send 1002 only for alice");
    host->Command("logout");
    ASSERT_TRUE(host->WaitFor("UICODE_LOGOUT_DONE").has_value());
    // Alice's password, as the one who types the name knows it.
    host->Command("login " + tagged + " pw1");
    const std::optional<std::string> refused = host->WaitFor("error: login: ");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "error: login: the user name " + ("\"" + tagged + "\"") +
                            " cannot name the account's folder: " + why);
    EXPECT_EQ(host->Quit(), 1);
  }
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(users)) {
    folders.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(folders, std::vector<std::string>{"alice"});

  // The name saved by an earlier version, which let it log in.
  {
    const std::unique_ptr<ICacheData> root = testing::NewCacheRoot({.editionFolder = install});
    msg::sw::Login2DB saved;
    saved.set_userid(1003);
    saved.set_usernum("1003");
    saved.set_username(tagged);
    saved.set_logintime(1);
    root->GetLoginUserCache()->SaveAccount(pb::Serialize(saved));
  }
  std::unique_ptr<Host> host = startInner("inner2.log");
  ASSERT_NE(host, nullptr);
  const std::vector<std::string> listed = host->Run("accounts");
  EXPECT_EQ(listed,
            (std::vector<std::string>{
                "  saved \"alice\" user 1001: folder " + users + "/alice",
                "  saved " + ("\"" + tagged + "\"") + " user 1003: no folder of its own: " + why,
                "  (2 saved accounts)"}))
      << host->Seen();
  EXPECT_EQ(host->Run("unsave " + tagged + " folder"),
            std::vector<std::string>{"  unsaved " + ("\"" + tagged + "\"") +
                                     "; no folder went, it has none of its own: " + why});
  EXPECT_TRUE(std::filesystem::exists(users + "/alice/MsgDB.db"));
  ASSERT_NO_FATAL_FAILURE(LogIn(*host, "alice", "pw1"));
  const std::vector<std::string> history = host->Run("history 1002");
  EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](const std::string& line) {
    return line.find("1001 message \"only for alice\"") != std::string::npos;
  })) << host->Seen();
  EXPECT_EQ(host->Run("accounts").back(), "  (1 saved accounts)");
  // The account logged in keeps its folder, whose files are open.
  EXPECT_EQ(ErrorsIn(host->Run("unsave alice folder")),
            std::vector<std::string>{"error: unsave: \"alice\" is logged in here (logout first)"});
  EXPECT_TRUE(std::filesystem::exists(users + "/alice/MsgDB.db"));
  EXPECT_EQ(host->Quit(), 1);  // Run's markers
}

}  // namespace
}  // namespace velotrix::road::folders
