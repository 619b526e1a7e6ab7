// What the programs make for a user, under every usual umask (000, 002, 022, 077), on every path
// a user has: the default folders with and without XDG_RUNTIME_DIR, and a --home. In each,
// velotrix-server keeps its --files folder, two velotrix-host processes log in, chat both ways,
// send an offline file, a group's file (which the client saves in the account's folder) and a file
// peer to peer, regtool registers the browser control, the updater installs what is staged (mode
// 3) and an installer calls the control's DllInstall; then nothing in the users' trees (home or
// --home, the run-time and temporary folders, the per-user machine folder and the applications
// and configuration folders within them) nor in the server's folder is writable by group or
// others, the desktop entry being 0644, and nothing of an account's folder, nor the per-user data
// folder, may be read by them: MsgDB.db is 0600. The download targets the user named lie outside
// and keep the umask. Real programs, real time with generous limits.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_road.h"
#include "platform/shell.h"
#include "platform/testing/scoped_umask.h"

// A namespace of its own: the road test files are compiled as one unit.
namespace velotrix::road::modes {
namespace {

enum class Place {
  kDefaultFolders,  // no VELOTRIX_HOME or XDG_DATA_HOME; a fresh HOME and XDG_RUNTIME_DIR
  kNoRuntimeDir,    // the same without XDG_RUNTIME_DIR: the run-time folder lies in the data folder
  kHome,            // --home
};

// The variables a user's session may hold that would move its folders elsewhere, or make the
// desktop tools reach the machine's own associations.
const std::vector<std::string> kSessionVariables = {
    "VELOTRIX_HOME",          "XDG_DATA_HOME",   "XDG_RUNTIME_DIR",      "XDG_DOCUMENTS_DIR",
    "XDG_PICTURES_DIR",       "XDG_CONFIG_HOME", "VELOTRIX_MACHINE_DIR", "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP",    "DESKTOP_SESSION", "KDE_FULL_SESSION",     "GNOME_DESKTOP_SESSION_ID",
    "MATE_DESKTOP_SESSION_ID"};

// One user's programs in a row: their environment, the --home they take (empty: none), and the
// trees of theirs to walk.
struct Session {
  testing::ChildOptions options;
  std::string home;
  std::vector<std::string> trees;
  std::string applications;  // where the desktop entries go
  std::string data;          // the per-user data folder
  std::string config;        // the configuration folder the desktop's tools write
};

// Calls a control's DllInstall as an installer does.
const std::string kDllInstall = std::string(VELOTRIX_BUILD_DIR) + "/tests/webpeg_dll_install";

// The accounts' folders (".../users/<id>") in `tree`.
std::vector<std::string> AccountFolders(const std::string& tree) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(tree, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory() && !it->is_symlink() && it->path().parent_path().filename() == "users") {
      found.push_back(it->path().string());
    }
  }
  return found;
}

class HostModesRoad : public HostRoad, public ::testing::WithParamInterface<mode_t> {
 protected:
  // The folders of a user below `root` for `place`, made as a user's are: the home 0755, the
  // run-time and temporary folders 0700.
  static Session SessionOf(Place place, const std::string& root) {
    std::filesystem::create_directories(root);
    Session session;
    session.options.unset = kSessionVariables;
    session.options.environment = {{"VELOTRIX_NETWORK_ALIVE", "1"}};
    // A home of its own in every place: the desktop tools write below it.
    const std::string home = root + "/home";
    ::mkdir(home.c_str(), 0755);
    session.options.environment.emplace("HOME", home);
    session.config = home + "/.config";
    if (place == Place::kHome) {
      session.home = root + "/vh";
      session.options.environment.emplace("VELOTRIX_HOME", session.home);
      session.trees = {session.home, home};
      session.applications = session.home + "/applications";
      session.data = session.home + "/user";
      return session;
    }
    const std::string tmp = root + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    session.options.environment.emplace("TMPDIR", tmp);
    session.trees = {home, tmp};
    if (place == Place::kDefaultFolders) {
      const std::string runtime = root + "/xdg-run";
      ::mkdir(runtime.c_str(), 0700);
      session.options.environment.emplace("XDG_RUNTIME_DIR", runtime);
      session.trees.push_back(runtime);
    }
    session.applications = home + "/.local/share/applications";
    session.data = home + "/.local/share/velotrix";
    return session;
  }

  // `argv` of `session` to its end, its output in `log`: its exit status.
  static int RunOf(const Session& session, const std::vector<std::string>& argv,
                   const std::string& log) {
    testing::ChildOptions options = session.options;
    options.outputFile = log;
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(argv, options);
    EXPECT_TRUE(process.ok()) << process.message();
    return process.ok() ? (*process)->Finish(kWait) : -1;
  }

  // velotrix-host of `session`, its standard error in `log`.
  std::unique_ptr<Host> StartHostOf(const Session& session, const std::string& name,
                                    const std::string& log) {
    std::vector<std::string> argv = {kBin + "velotrix-host", "--server", ServerAddress()};
    if (!session.home.empty()) argv.insert(argv.end(), {"--home", session.home});
    testing::ChildOptions options = session.options;
    options.pipeInput = true;
    options.pipeOutput = true;
    options.outputFile = log;
    Result<std::unique_ptr<ChildProcess>> process = ChildProcess::Start(argv, options);
    EXPECT_TRUE(process.ok()) << process.message();
    return process.ok() ? std::make_unique<Host>(std::move(*process), name) : nullptr;
  }

  // Whether `host`'s history with `contact` shows `text`, which `contact` sent: read once, after
  // the host showed it (a read includes what was shown before its command).
  static bool HistoryShows(Host& host, const std::string& contact, const std::string& text) {
    const std::string quoted = "\"" + text + "\"";
    for (;;) {
      const std::optional<std::string> shown =
          host.WaitFor("UICODE_NEW_MESSAGE from=" + contact + " ");
      if (!shown) return false;
      if (shown->find(quoted) != std::string::npos) break;
    }
    for (const std::string& line : host.Run("history " + contact)) {
      if (line.find("message " + quoted) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_P(HostModesRoad, NothingOthersMayWriteAndNothingOfTheAccountsTheyMayRead) {
  const mode_t mask = GetParam();
  const std::pair<Place, const char*> kPlaces[] = {
      {Place::kDefaultFolders, "default folders"},
      {Place::kNoRuntimeDir, "default folders without XDG_RUNTIME_DIR"},
      {Place::kHome, "--home"},
  };
  // Where the machine has its shared data folder, the rows use one of their own in its place,
  // and walk it too; elsewhere the machine's data lie in each user's data folder.
  const bool machineShared = ::access("/var/lib/velotrix", F_OK) == 0;
  int run = 0;
  for (const auto& [place, placeName] : kPlaces) {
    const std::string rowName =
        std::string(placeName) + ", umask 0" + std::to_string(mask / 8) + std::to_string(mask % 8);
    SCOPED_TRACE(rowName);
    const std::string root = home_.Join("row" + std::to_string(++run));
    const std::string serverFiles = root + "/server-files";
    const std::string outbox = root + "/outbox";
    const std::string inbox = root + "/inbox";  // the targets the user names
    std::filesystem::create_directories(outbox);
    std::filesystem::create_directories(inbox);
    std::filesystem::create_directories(serverFiles);
    std::ofstream(outbox + "/note.txt") << "an offline note " << run;
    std::ofstream(outbox + "/plan.txt") << "the group's plan " << run;
    std::ofstream(outbox + "/peer.bin") << std::string(64 * 1024 + 3, 'p');
    Session alice = SessionOf(place, root + "/alice");
    Session bob = SessionOf(place, root + "/bob");
    if (machineShared && place != Place::kHome) {
      for (Session* session : {&alice, &bob}) {
        session->options.environment.emplace("VELOTRIX_MACHINE_DIR", root + "/machine");
      }
      alice.trees.push_back(root + "/machine");
    }

    // Every program of the row inherits the umask.
    testing::ScopedUmask umask(mask);
    ASSERT_NO_FATAL_FAILURE(StartServer({}, false, {}, {"--files", serverFiles}));
    std::unique_ptr<Host> aliceHost = StartHostOf(alice, "alice", root + "/alice.log");
    ASSERT_NE(aliceHost, nullptr);
    ASSERT_NO_FATAL_FAILURE(LogIn(*aliceHost, "alice", "pw1"));
    // An offline file to Bob, who is not logged in yet.
    aliceHost->Command("fsend 1002 " + outbox + "/note.txt");
    ASSERT_TRUE(aliceHost->WaitFor("UICODE_OFFLINE_UPLOAD_DONE").has_value());

    std::unique_ptr<Host> bobHost = StartHostOf(bob, "bob", root + "/bob.log");
    ASSERT_NE(bobHost, nullptr);
    ASSERT_NO_FATAL_FAILURE(LogIn(*bobHost, "bob", "pw2"));
    ASSERT_TRUE(bobHost->WaitFor("UICODE_OFFLINE_FILE_OFFERED").has_value());
    bobHost->Command("faccept 1001 " + inbox + "/");
    EXPECT_TRUE(bobHost->WaitFor("UICODE_OFFLINE_DOWNLOAD_DONE").has_value());

    aliceHost->Command("send 1002 to bob " + std::to_string(run));
    bobHost->Command("send 1001 to alice " + std::to_string(run));
    EXPECT_TRUE(HistoryShows(*bobHost, "1001", "to bob " + std::to_string(run))) << bobHost->Seen();
    EXPECT_TRUE(HistoryShows(*aliceHost, "1002", "to alice " + std::to_string(run)))
        << aliceHost->Seen();

    // A group's file, which Bob's client saves in his account's folder under a name of its own.
    aliceHost->Command("gfsend 5001 " + outbox + "/plan.txt");
    EXPECT_TRUE(aliceHost->WaitFor("UICODE_GROUP_FILE_UPLOAD_DONE").has_value());
    EXPECT_TRUE(bobHost->WaitFor("UICODE_GROUP_FILE_DOWNLOAD_DONE").has_value());

    ASSERT_NO_FATAL_FAILURE(WaitUntilOnline(*aliceHost, "1002"));
    aliceHost->Command("sendfile 1002 " + outbox + "/peer.bin");
    const std::string channel = ChannelIn(aliceHost->WaitFor("  offered channel="));
    ASSERT_FALSE(channel.empty());
    EXPECT_EQ(ChannelIn(bobHost->WaitFor("UICODE_FILE_REQUEST")), channel);
    bobHost->Command("accept 1001 " + channel + " " + inbox + "/peer.bin");
    EXPECT_TRUE(bobHost->WaitFor("UICODE_FILE_RECEIVED channel=" + channel).has_value());
    const std::vector<std::string> codes = bobHost->Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_WRITE_FAILED"), 0) << bobHost->Seen();
    EXPECT_EQ(aliceHost->Quit(), 1);  // Run's markers are wrong lines
    EXPECT_EQ(bobHost->Quit(), 1);

    // regtool registers the control for Alice: the desktop reads her entry, nobody else
    // writes it.
    EXPECT_EQ(RunOf(alice, {kBin + "regtool", kBin + "webpeg.so"}, root + "/regtool.log"), 0)
        << ReadAll(root + "/regtool.log");
    EXPECT_EQ(ModeOf(alice.applications + "/velotrix-url-velotrix.desktop"), 0644u);
    // An installer calls DllInstall for her: no umask of its own, nor for the desktop's tool.
    EXPECT_EQ(RunOf(alice, {kDllInstall, kBin + "webpeg.so", "user"}, root + "/install.log"), 0)
        << ReadAll(root + "/install.log");
    // Her updater installs what is staged: nothing is, and it says so; what it made stays hers.
    const int updater =
        RunOf(alice, {kBin + "renewer", "2.0.25.0", "3", "0"}, root + "/renewer.log");
    EXPECT_TRUE(updater == 0 || updater == 1) << updater << " " << ReadAll(root + "/renewer.log");

    std::vector<std::string> trees = alice.trees;
    trees.insert(trees.end(), bob.trees.begin(), bob.trees.end());
    trees.push_back(serverFiles);
    for (const std::string& tree : trees) {
      EXPECT_EQ(testing::WritableByOthers(tree), std::vector<std::string>{}) << tree;
    }
    // The accounts' data: nobody else may read any of it.
    for (const Session* session : {&alice, &bob}) {
      EXPECT_EQ(ModeOf(session->data), 0700u) << session->data;
      std::vector<std::string> accounts;
      for (const std::string& tree : session->trees) {
        for (const std::string& found : AccountFolders(tree)) accounts.push_back(found);
      }
      ASSERT_EQ(accounts.size(), 1u) << session->data;
      EXPECT_EQ(testing::OpenToOthers(accounts.front()), std::vector<std::string>{});
      EXPECT_EQ(ModeOf(accounts.front() + "/MsgDB.db"), 0600u) << accounts.front();
    }
    const std::string bobsAccount = AccountFolders(bob.trees.front()).front();
    EXPECT_EQ(ModeOf(bobsAccount + "/image/plan.txt"), 0600u) << bobsAccount;
    if (platform::FindProgram("xdg-mime").ok()) {
      EXPECT_EQ(ModeOf(alice.config), 0700u);
      EXPECT_EQ(ModeOf(alice.config + "/mimeapps.list") & 0133, 0u);
    }
    // What the user named keeps the umask.
    EXPECT_EQ(ModeOf(inbox + "/peer.bin"), 0666u & ~mask);
  }
}

INSTANTIATE_TEST_SUITE_P(Umasks, HostModesRoad, ::testing::Values(000, 002, 022, 077),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           return "Umask0" + std::to_string(info.param / 8) +
                                  std::to_string(info.param % 8);
                         });

}  // namespace
}  // namespace velotrix::road::modes
