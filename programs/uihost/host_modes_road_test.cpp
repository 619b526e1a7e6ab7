// What the programs make for a user, under the loosest umasks, on every path a user has: the
// default folders with and without XDG_RUNTIME_DIR, and a --home. In each, velotrix-server keeps
// its --files folder, two velotrix-host processes log in, chat both ways, send an offline file
// and a file peer to peer, and regtool registers the browser control; then nothing in the users'
// trees (home or --home, the run-time and temporary folders, the per-user machine folder and the
// applications folder within them) nor in the server's folder is writable by group or others,
// the desktop entry being 0644. The download targets the user named lie outside and keep the
// umask. Real programs, real time with generous limits.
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
};

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

class HostModesRoad : public HostRoad {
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
    if (place == Place::kHome) {
      session.home = root + "/vh";
      session.options.environment.emplace("VELOTRIX_HOME", session.home);
      session.trees = {session.home, home};
      session.applications = session.home + "/applications";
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
    return session;
  }

  // velotrix-host of `session`, its standard error in `log`.
  std::unique_ptr<Host> StartHostOf(const Session& session, const std::string& name,
                                    const std::string& log) {
    std::vector<std::string> argv = {kBin + "velotrix-host", "--server", "127.0.0.1:" + port_};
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

TEST_F(HostModesRoad, NothingAProgramMakesForAUserIsWritableByOthersUnderAnyUmask) {
  const std::pair<Place, const char*> kPlaces[] = {
      {Place::kDefaultFolders, "default folders"},
      {Place::kNoRuntimeDir, "default folders without XDG_RUNTIME_DIR"},
      {Place::kHome, "--home"},
  };
  // Where the machine has its shared data folder, the rows use one of their own in its place,
  // and walk it too; elsewhere the machine's data lie in each user's data folder.
  const bool machineShared = ::access("/var/lib/velotrix", F_OK) == 0;
  int run = 0;
  for (mode_t mask : {000, 002}) {
    for (const auto& [place, placeName] : kPlaces) {
      const std::string rowName = std::string(placeName) + ", umask 00" + std::to_string(mask);
      SCOPED_TRACE(rowName);
      const std::string root = home_.Join("row" + std::to_string(++run));
      const std::string serverFiles = root + "/server-files";
      const std::string outbox = root + "/outbox";
      const std::string inbox = root + "/inbox";  // the targets the user names
      std::filesystem::create_directories(outbox);
      std::filesystem::create_directories(inbox);
      std::filesystem::create_directories(serverFiles);
      std::ofstream(outbox + "/note.txt") << "an offline note " << run;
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
      EXPECT_TRUE(HistoryShows(*bobHost, "1001", "to bob " + std::to_string(run)))
          << bobHost->Seen();
      EXPECT_TRUE(HistoryShows(*aliceHost, "1002", "to alice " + std::to_string(run)))
          << aliceHost->Seen();

      aliceHost->Command("sendfile 1002 " + outbox + "/peer.bin");
      const std::string channel = ChannelIn(aliceHost->WaitFor("  offered channel="));
      ASSERT_FALSE(channel.empty());
      EXPECT_EQ(ChannelIn(bobHost->WaitFor("UICODE_FILE_REQUEST")), channel);
      bobHost->Command("accept 1001 " + channel + " " + inbox + "/peer.bin");
      EXPECT_TRUE(bobHost->WaitFor("UICODE_FILE_RECEIVED channel=" + channel).has_value());
      const std::vector<std::string> codes = bobHost->Codes();
      EXPECT_EQ(std::count(codes.begin(), codes.end(), "UICODE_WRITE_FAILED"), 0)
          << bobHost->Seen();
      EXPECT_EQ(aliceHost->Quit(), 1);  // Run's markers are wrong lines
      EXPECT_EQ(bobHost->Quit(), 1);

      // regtool registers the control for Alice: the desktop reads her entry, nobody else
      // writes it.
      testing::ChildOptions regtoolOptions = alice.options;
      regtoolOptions.outputFile = root + "/regtool.log";
      Result<std::unique_ptr<ChildProcess>> regtool =
          ChildProcess::Start({kBin + "regtool", kBin + "webpeg.so"}, regtoolOptions);
      ASSERT_TRUE(regtool.ok()) << regtool.message();
      EXPECT_EQ((*regtool)->Finish(kWait), 0) << ReadAll(root + "/regtool.log");
      EXPECT_EQ(ModeOf(alice.applications + "/velotrix-url-velotrix.desktop"), 0644u);

      std::vector<std::string> trees = alice.trees;
      trees.insert(trees.end(), bob.trees.begin(), bob.trees.end());
      trees.push_back(serverFiles);
      for (const std::string& tree : trees) {
        EXPECT_EQ(testing::WritableByOthers(tree), std::vector<std::string>{}) << tree;
      }
      // What the user named keeps the umask.
      EXPECT_EQ(ModeOf(inbox + "/peer.bin"), 0666u & ~mask);
    }
  }
}

}  // namespace
}  // namespace velotrix::road::modes
