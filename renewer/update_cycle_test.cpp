// Whole runs of the updater in this process against the loopback HTTPS file server, which
// publishes signed version lists and installers as the update service must: an incremental
// update of bin, skin, res and AppData files with the installed messenger restarted and the
// installed updater running the next update, the full installer verified and run, a quiet
// download that tells the messenger and a later install that waits for it, hostile, unsigned,
// tampered and older answers, staged files checked again before they are installed, a staging
// folder planted as a link, a file that cannot be replaced (the assistant finishes it), the
// assistant's wait limit, a second updater, cancelling a download or the retry box, the tray.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "assist.h"
#include "platform/file_system.h"
#include "platform/file_version.h"
#include "platform/folder.h"
#include "platform/lock_file.h"
#include "platform/mutex.h"
#include "platform/path_text.h"
#include "platform/registry_store.h"
#include "platform/shell.h"
#include "platform/testing/child_process.h"
#include "platform/testing/compound_file_writer.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/wait_until.h"
#include "platform/window.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "renewer/renewer_link.h"
#include "renewer/testing/update_service.h"
#include "renewer_app.h"
#include "skinweave/skinweave.h"
#include "tray.h"
#include "update_signature.h"
#include "webfetch/testing/https_server.h"

namespace velotrix::renewer {
namespace {

using webfetch::testing::TestFileServer;
using webfetch::testing::TestPki;

// The messenger's double serving its window and lock, in a process of its own, once it is ready;
// null when it could not start. It ends at the end of its input (Finish).
std::unique_ptr<testing::ChildProcess> StartMessengerDouble() {
  Result<std::unique_ptr<testing::ChildProcess>> messenger = testing::ChildProcess::Start(
      {VELOTRIX_RENEW_DOUBLE, "--serve"}, {.pipeInput = true, .pipeOutput = true});
  if (!messenger.ok()) {
    ADD_FAILURE() << messenger.message();
    return nullptr;
  }
  EXPECT_EQ((*messenger)->ReadLine(), "ready");
  return std::move(*messenger);
}

struct RunOutcome {
  int exitCode = -1;
  std::vector<std::u16string> boxes;  // the texts of the message boxes shown, in order
};

class UpdateCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TestPki::Get().publicKeyBase64.empty()) << "openssl could not make the keys";
    skinweave::SetSkinFolder(VELOTRIX_SKINS);
    clock_.SetAutoAdvance(true);
    for (const char* folder :
         {"install/bin", "install/skin", "install/res", "served/files", "served/full", "machine"}) {
      ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(home_.Join(folder)),
                                              platform::NewEntries::kOwnerWritesOnly)
                      .ok());
    }
    ::setenv("UIHOST_RENEW_LOG", home_.Join("messenger.log").c_str(), 1);
    // The installed messenger is the double, runnable as an installation leaves it; the updater
    // restarts that file.
    Write("install/bin/velotrix-host", ReadNative(VELOTRIX_RENEW_DOUBLE));
    ::chmod(home_.Join("install/bin/velotrix-host").c_str(), 0755);
    options_.programFolder = Wide(home_.Join("install/bin")) + u"\\";
    options_.commonAppData = Wide(home_.Join("machine"));
    options_.messengerProgram = home_.Join("install/bin/velotrix-host");
    options_.assistProgram = home_.Join("install/bin/renewerassist");
    options_.caFile = TestPki::Get().caFile;
    options_.publicKey = TestPki::Get().publicKeyBase64;
    options_.traySurface = &surface_;
    options_.spawn = [this](const std::vector<std::string>& argv) {
      {
        std::lock_guard<std::mutex> guard(spawnLock_);
        spawned_.push_back(argv);
      }
      // The assistant is run by the test itself; the messenger and installers for real.
      if (argv.front() == options_.assistProgram) return Status::Ok();
      return platform::SpawnDetached(argv).status();
    };
  }
  void TearDown() override {
    skinweave::SetSkinFolder("");
    ::unsetenv("UIHOST_RENEW_LOG");
  }

  static std::u16string Wide(const std::string& native) {
    return platform::WideFromNativePath(native).value();
  }
  void Write(const std::string& relative, const std::string& bytes) {
    const std::string path = home_.Join(relative);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string ReadNative(const std::string& path) {
    return platform::ReadWholeFile(platform::PathText::FromNative(path)).value_or("<missing>");
  }
  std::string Read(const std::string& relative) { return ReadNative(home_.Join(relative)); }
  mode_t ModeOf(const std::string& relative) {
    struct stat info {};
    return ::stat(home_.Join(relative).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  bool Exists(const std::string& relative) {
    return platform::PathExists(platform::PathText::FromNative(home_.Join(relative)));
  }
  // A file of the update: served under files/<version>/<section>/<name>.
  void ServeFile(const std::string& section, const std::string& name, const std::string& bytes,
                 const std::string& version = kTarget) {
    ASSERT_TRUE(served::ServeUpdateFile(home_.Join("served"), version, section, name, bytes));
  }
  static std::string Entry(const std::string& name, const std::string& version,
                           const std::string& bytes) {
    return served::ListEntry(name, version, bytes);
  }
  static std::string Sha256(const std::string& bytes) { return served::Sha256Hex(bytes); }
  // What the update service publishes for `version`: the list, and beside it its signature.
  void ServeList(const std::string& xml, const std::string& version = kTarget) {
    ASSERT_TRUE(served::ServeSignedList(home_.Join("served"), xml, version));
  }
  // The full installer of `version` for the edition of this run (0), and its signature.
  void ServeInstaller(const std::string& bytes, const std::string& version = kTarget,
                      int32_t edition = 0) {
    Write("served/full/zelcn", bytes);
    ASSERT_TRUE(
        TestPki::Get().SignBytes(InstallerStatement(Utf8ToUnicode(version), edition, Sha256(bytes)),
                                 home_.Join("served/full/zelcn.sig")));
  }
  void WriteSettings(const std::string& base, const std::u16string& proxy = u"") {
    UpdaterSettings settings;
    settings.proxyType = proxy.empty() ? 0 : 1;
    settings.proxyHostAndPort = proxy;
    settings.versionListUrl = Utf8ToUnicode(base + "/list.xml");
    settings.currentVersion = Utf8ToUnicode(currentVersion_);
    settings.versionDownloadUrl = Utf8ToUnicode(base + "/files/");
    settings.downloadUrl = Utf8ToUnicode(base + "/full/");
    ASSERT_TRUE(WriteUpdaterSettings(settings).ok());
  }

  // Runs the updater on a thread of its own, answering every message box with button_.
  RunOutcome Run(const std::string& commandLine) {
    auto run = std::async(std::launch::async, [this, commandLine] {
      return RunRenewer(Utf8ToUnicode(commandLine), options_);
    });
    RunOutcome outcome;
    for (;;) {
      platform::Hwnd box;
      const bool settled = testing::WaitUntil([&] {
        box = skinweave::FindAttachedWindow(u"messagebox_window");
        // A box being destroyed stays listed for a moment after it is gone: not another box.
        if (box && !platform::IsWindow(box)) box = platform::Hwnd{};
        return box || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
      if (!settled) {
        ADD_FAILURE() << "the updater hangs";
        break;
      }
      if (!box) break;
      // Its text is set before it is first painted.
      EXPECT_TRUE(testing::WaitUntil(
          [&] { return platform::RedrawCount(box) > 0 || !platform::IsWindow(box); }));
      std::optional<skinweave::PluginState> text =
          skinweave::ReadPlugin(box, u"messagebox_control_richtext_text");
      outcome.boxes.push_back(text.has_value() ? text->markup : u"");
      if (onBox_) onBox_(outcome.boxes.back());
      skinweave::PostClick(box, button_);
      EXPECT_TRUE(testing::WaitUntil([&] { return !platform::IsWindow(box); }));
    }
    outcome.exitCode = run.get();
    return outcome;
  }
  static bool Mentions(const std::vector<std::u16string>& boxes, std::u16string_view text) {
    for (const std::u16string& box : boxes) {
      if (box.find(text) != std::u16string::npos) return true;
    }
    return false;
  }
  // The flags key's value, or nullopt.
  std::optional<platform::RegistryValue> Flag(std::u16string_view name) {
    Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
    Result<platform::RegistryValue> value =
        store->GetValue(platform::Hive::kCurrentUser, AppendProductSuffix(kUpdateFlagsKey), name);
    if (!value.ok()) return std::nullopt;
    return *value;
  }
  std::vector<std::vector<std::string>> Spawned() {
    std::lock_guard<std::mutex> guard(spawnLock_);
    return spawned_;
  }
  bool MessengerStarted(int times = 1) {
    return testing::WaitUntil([&] {
      const std::string log = Read("messenger.log");
      int starts = 0;
      for (size_t at = log.find("started"); at != std::string::npos;
           at = log.find("started", at + 1))
        ++starts;
      return log.find("started") == 0 && starts >= times;
    });
  }
  std::string StagingNative() { return home_.Join("user/QZ2012Renewdate_chinese/tem"); }
  // Every file below `relative`, with its content, as one text.
  std::string Snapshot(const std::string& relative) {
    std::string text;
    Result<std::vector<platform::FolderEntry>> entries =
        platform::ListFolder(platform::PathText::FromNative(home_.Join(relative)));
    if (!entries.ok()) return text;
    for (const platform::FolderEntry& entry : *entries) {
      const std::string name = relative + "/" + UnicodeToUtf8(entry.name);
      text += entry.isFolder ? Snapshot(name) : name + "=" + Read(name) + "\n";
    }
    return text;
  }

  // The messenger of the update: the double again, carrying the new version.
  static std::string NewMessenger() {
    return ReadNative(VELOTRIX_RENEW_DOUBLE) +
           platform::FileVersionBlock({(2u << 16) | 0, (25u << 16) | 0});
  }

  // The standard update: two current files (not fetched), five that differ.
  void ServeStandardUpdate(TestFileServer& server) {
    Write("install/bin/current.so",
          "elf" + platform::FileVersionBlock({(2u << 16) | 0, (25u << 16) | 0}));
    Write("install/bin/old.so", "elf" + platform::FileVersionBlock({(1u << 16) | 0, 0}));
    Write("install/skin/current.skin", velotrix::testing::MakeCompoundFile({u"3.0"}));
    Write("install/skin/new.skin", velotrix::testing::MakeCompoundFile({u"2.0"}));
    ServeList("<?xml version=\"1.0\" encoding=\"gb2312\"?><update><bin>" +
              Entry("current.so", kTarget, Read("install/bin/current.so")) +
              Entry("old.so", kTarget, "new so") + Entry("velotrix-host", kTarget, NewMessenger()) +
              "</bin><skin>" + Entry("current.skin", "3.0", "x") +
              Entry("new.skin", "3.0", "new skin") + "</skin><res>" + Entry("r.dat", "1", "res 2") +
              "</res><AppData>" + Entry("sys_pexo.db", "1", "x") +
              Entry("sys_zelcn.db", "1", "sys db") +
              "</AppData><other><file name=\"../../ignored\" version=\"1\" size=\"1\"/></other>"
              "</update>");
    ServeFile("bin", "old.so", "new so");
    ServeFile("bin", "velotrix-host", NewMessenger());
    ServeFile("skin", "new.skin", "new skin");
    ServeFile("res", "r.dat", "res 2");
    ServeFile("AppData", "sys_zelcn.db", "sys db");
    WriteSettings(server.Base());
  }

  static inline const std::string kTarget = "2.0.25.0";
  std::string currentVersion_ = "1.0.0.0";  // the installed version the settings name
  testing::ScopedTempHome home_;
  testing::ScopedManualClock clock_;
  // This test reads the updater's windows and answers its boxes: it is their user interface.
  platform::UserInterfaceAttachment userInterface_;
  TraySurface surface_;
  RenewerOptions options_;
  std::function<void(const std::u16string&)> onBox_;
  const char16_t* button_ = u"messagebox_control_button_okbtn";  // the first button
  std::mutex spawnLock_;
  std::vector<std::vector<std::string>> spawned_;  // guarded by spawnLock_
};

TEST_F(UpdateCycleTest, IncrementalUpdateInstallsChangedFilesAndRestartsTheMessenger) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeStandardUpdate(server);
  const RunOutcome outcome = Run(kTarget + " 0 0");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(outcome.boxes.empty());

  EXPECT_EQ(Read("install/bin/old.so"), "new so");
  EXPECT_EQ(Read("install/bin/velotrix-host"), NewMessenger());
  EXPECT_EQ(Read("install/skin/new.skin"), "new skin");
  EXPECT_EQ(Read("install/res/r.dat"), "res 2");
  EXPECT_EQ(Read("machine/Norvaldia/QZ2012/sys.db"), "sys db");
  EXPECT_EQ(Read("install/bin/current.so").substr(0, 3), "elf");  // current: kept
  EXPECT_FALSE(Exists("ignored"));
  // Only what differs was fetched, in the order of its keys.
  const std::vector<std::string> expected = {
      "GET /list.xml/?versionNum=1.0.0.0",          "GET /list.xml.sig/?versionNum=1.0.0.0",
      "GET /files/2.0.25.0//AppData/sys_zelcn.db/", "GET /files/2.0.25.0//bin/old.so/",
      "GET /files/2.0.25.0//bin/velotrix-host/",    "GET /files/2.0.25.0//res/r.dat/",
      "GET /files/2.0.25.0//skin/new.skin/"};
  EXPECT_EQ(server.Requests(expected.size()), expected);

  EXPECT_EQ(Flag(u"bInstall")->number, 1u);
  EXPECT_FALSE(Flag(u"bUpdate").has_value());
  EXPECT_EQ(Flag(u"Version")->text, Utf8ToUnicode(kTarget));
  EXPECT_FALSE(Exists("user/QZ2012Renewdate_chinese/tem"));
  EXPECT_FALSE(Exists("run/QZ2012Renewdate_chinese/Renewdate.ini"));
  EXPECT_TRUE(MessengerStarted());
  EXPECT_FALSE(surface_.Icon().has_value());  // the tray icon goes with the window
  EXPECT_GT(surface_.NotifyCount(), 0);
}

// Downloads are 0666 less the umask: what the update replaces keeps its mode, so the restarted
// messenger runs, and so does the replaced updater at the next update.
TEST_F(UpdateCycleTest, UpdatedProgramsStayRunnableAndTheInstalledUpdaterRunsTheNextUpdate) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  Write("install/bin/renewer", "old updater");
  ::chmod(home_.Join("install/bin/renewer").c_str(), 0755);
  Write("install/res/kept.dat", "kept");
  ::chmod(home_.Join("install/res/kept.dat").c_str(), 0600);
  const std::string updater = ReadNative(VELOTRIX_RENEWER);
  const std::string tool = "#!/bin/sh\necho tool > '" + home_.Join("tool.ran") + "'\n";
  ServeList("<u><bin>" + Entry("velotrix-host", kTarget, NewMessenger()) +
            Entry("renewer", kTarget, updater) + Entry("tool", kTarget, tool) + "</bin><res>" +
            Entry("kept.dat", kTarget, "new kept") + Entry("new.dat", kTarget, "new") +
            "</res></u>");
  ServeFile("bin", "velotrix-host", NewMessenger());
  ServeFile("bin", "renewer", updater);
  ServeFile("bin", "tool", tool);
  ServeFile("res", "kept.dat", "new kept");
  ServeFile("res", "new.dat", "new");
  WriteSettings(server.Base());
  const RunOutcome first = Run(kTarget + " 0 0");
  EXPECT_TRUE(first.boxes.empty());
  EXPECT_EQ(Read("install/bin/renewer"), updater);
  const struct {
    const char* file;
    mode_t mode;
  } kModes[] = {{"install/bin/velotrix-host", 0755},
                {"install/bin/renewer", 0755},
                {"install/bin/tool", 0755},  // new in "bin": a program
                {"install/res/kept.dat", 0600},
                {"install/res/new.dat", 0644}};
  for (const auto& m : kModes) EXPECT_EQ(ModeOf(m.file), m.mode) << m.file;
  EXPECT_TRUE(MessengerStarted());  // the installed file, restarted
  EXPECT_EQ(platform::SpawnAndWait({home_.Join("install/bin/tool")}).value_or(-1), 0);

  // The next update, staged here and installed by the updater the first one installed, as a
  // program of its own: its skins beside it, its libraries from the build, the test's key.
  const std::string next = "2.0.26.0";
  ServeList("<u><bin>" + Entry("tool", next, "#!/bin/sh\n") + "</bin></u>", next);
  ServeFile("bin", "tool", "#!/bin/sh\n", next);
  WriteSettings(server.Base());
  ASSERT_TRUE(Run(next + " 1 0").boxes.empty());
  ASSERT_EQ(::symlink(VELOTRIX_SKINS, home_.Join("install/bin/skins").c_str()), 0);
  const std::string conf = home_.Join("velotrix.conf");
  Write("velotrix.conf", ReadNative(VELOTRIX_SOURCE_DIR "/velotrix.conf") +
                             "\nupdate_public_key = " + TestPki::Get().publicKeyBase64 + "\n");
  const Result<int> installed = platform::SpawnAndWait(
      {"env", "VELOTRIX_CONF=" + conf, "LD_LIBRARY_PATH=" VELOTRIX_BUILD_DIR "/bin", "timeout",
       "120", home_.Join("install/bin/renewer"), next, "0", "0"});
  ASSERT_TRUE(installed.ok()) << installed.message();
  EXPECT_EQ(*installed, 0);
  EXPECT_EQ(Read("install/bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(ModeOf("install/bin/tool"), 0755u);
  EXPECT_EQ(Flag(u"Version")->text, Utf8ToUnicode(next));
  EXPECT_EQ(Flag(u"bInstall")->number, 1u);
  EXPECT_TRUE(MessengerStarted(2));
}

TEST_F(UpdateCycleTest, FullInstallerRunsOnlyOnceItsSignatureVerifies) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeInstaller("#!/bin/sh\necho installed \"$@\" > '" + home_.Join("marker") + "'\n");
  WriteSettings(server.Base());
  const RunOutcome outcome = Run(kTarget + " 0 1");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(outcome.boxes.empty());
  EXPECT_TRUE(testing::WaitUntil([&] { return Read("marker") == "installed\n"; }))
      << Read("marker");
  const std::vector<std::string> requests = server.Requests(2);
  EXPECT_EQ(requests.at(0), "GET /full/zelcn/");
  EXPECT_EQ(requests.at(1), "GET /full/zelcn.sig");
  EXPECT_FALSE(Flag(u"bUpdate").has_value());  // cleared before the installer runs
}

TEST_F(UpdateCycleTest, QuietDownloadTellsTheMessengerAndALaterInstallWaitsForItToExit) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeStandardUpdate(server);
  std::unique_ptr<testing::ChildProcess> messenger = StartMessengerDouble();
  ASSERT_NE(messenger, nullptr);
  const RunOutcome download = Run(kTarget + " 1 0");
  EXPECT_EQ(download.exitCode, 0);
  EXPECT_TRUE(download.boxes.empty());
  EXPECT_EQ(messenger->ReadLine(), "update-ready");
  EXPECT_EQ(Flag(u"bUpdate")->number, 1u);
  EXPECT_EQ(Read("install/bin/old.so").substr(0, 3), "elf");  // nothing installed yet
  EXPECT_EQ(Read("user/QZ2012Renewdate_chinese/tem/bin/old.so"), "new so");

  // Installing what is staged: the messenger still runs, so the retry box comes; it exits first.
  // Its lock is gone once it has ended.
  onBox_ = [&](const std::u16string&) { messenger->Finish(); };
  const RunOutcome install = Run(kTarget + " 3 0");
  EXPECT_EQ(install.exitCode, 0);
  ASSERT_EQ(install.boxes.size(), 1u);
  EXPECT_NE(install.boxes[0].find(u"请先退出正在运行的程序"), std::u16string::npos);
  EXPECT_EQ(Read("install/bin/old.so"), "new so");
  EXPECT_EQ(Flag(u"bInstall")->number, 1u);
  EXPECT_EQ(server.Requests().size(), 7u);  // the install fetched nothing
  EXPECT_TRUE(MessengerStarted());
}

TEST_F(UpdateCycleTest, HostileOrBrokenAnswersAreRefusedAndNothingIsInstalled) {
  TestFileServer server(home_.Join("served"));
  TestFileServer rogue(home_.Join("served"), TestFileServer::Mode::kRogue);
  ASSERT_TRUE(server.IsRunning() && rogue.IsRunning());
  const std::string outside = home_.Join("outside.so");
  const std::string good = "<u><bin>" + Entry("a.so", "9", "aaaa") + "</bin></u>";
  auto entry = [](const std::string& name, const std::string& size) {
    return "<u><res><file name=\"" + name + "\" version=\"9\" size=\"" + size + "\" sha256=\"" +
           Sha256("rrrr") + "\"/></res></u>";
  };
  const struct {
    const char* name;
    std::string list;
    std::string base;
    std::function<void()> arrange;
    std::u16string proxy;
  } kCases[] = {
      {"parent folder name", entry("../../../outside.so", "4"), server.Base(), {}},
      {"absolute name", entry(outside, "4"), server.Base(), {}},
      {"backslash name", entry("..\\..\\outside.so", "4"), server.Base(), {}},
      {"size too small", entry("r.dat", "3"), server.Base(), {}},
      {"size too large", entry("r.dat", "400"), server.Base(), {}},
      {"negative size", entry("r.dat", "-4"), server.Base(), {}},
      {"size 0", entry("r.dat", "0"), server.Base(), {}},
      {"size not a number", entry("r.dat", "four"), server.Base(), {}},
      {"size with a unit", entry("r.dat", "4k"), server.Base(), {}},
      {"missing size", "<u><res><file name=\"r.dat\" version=\"9\"/></res></u>", server.Base(), {}},
      {"missing name", "<u><bin><file version=\"9\" size=\"4\"/></bin></u>", server.Base(), {}},
      {"malformed XML", "<u><bin><file name=\"a.so\"", server.Base(), {}},
      {"file 404", good, server.Base(),
       [&] { Write("served/files/2.0.25.0/bin/a.so.status", "404"); }},
      {"connection cut", good, server.Base(),
       [&] { Write("served/files/2.0.25.0/bin/a.so.cut-at", "2"); }},
      {"version list 404", "", server.Base(), [&] { Write("served/list.xml.status", "404"); }},
      {"neither http nor https", good, "ftp" + server.Base().substr(5), {}},
      {"untrusted certificate", good, rogue.Base(), {}},
      // Nothing listens on port 1: the transfer fails only because the proxy is used.
      {"proxy of the settings unreachable", good, server.Base(), {}, u"127.0.0.1:1"},
  };
  Write("install/res/r.dat", "installed res");
  const std::string installedBefore = Snapshot("install") + Snapshot("machine");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ServeList(c.list);
    ServeFile("bin", "a.so", "aaaa");
    ServeFile("res", "r.dat", "rrrr");
    for (const char* fault : {"served/files/2.0.25.0/bin/a.so.status",
                              "served/files/2.0.25.0/bin/a.so.cut-at", "served/list.xml.status"}) {
      (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join(fault)));
    }
    if (c.arrange) c.arrange();
    WriteSettings(c.base, c.proxy);
    (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join("messenger.log")));
    const RunOutcome outcome = Run(kTarget + " 0 0");
    EXPECT_EQ(outcome.exitCode, kExitUpdateFailed);
    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_NE(outcome.boxes[0].find(u"更新失败"), std::u16string::npos);
    EXPECT_TRUE(MessengerStarted());
    EXPECT_EQ(Snapshot("install") + Snapshot("machine"), installedBefore);
    EXPECT_FALSE(Exists("outside.so"));
    EXPECT_FALSE(Exists("run/outside.so"));
    EXPECT_FALSE(Exists("user/outside.so"));
    EXPECT_FALSE(Flag(u"bUpdate").has_value());
    // Nothing half-downloaded stays staged for a later install.
    EXPECT_EQ(Snapshot("user/QZ2012Renewdate_chinese/tem"), "");
  }
}

// What the service did not sign for this update is refused with its reason, as is a downgrade
// and a settings folder that is not the user's alone: nothing is installed, nothing stays staged.
TEST_F(UpdateCycleTest, WhatTheServiceDidNotSignForThisUpdateIsRefusedWithItsReason) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  platform::Mutex logLock;
  std::string log;
  options_.log = [&](const std::string& line) {
    platform::MutexLock guard(&logLock);
    log += line + "\n";
  };
  Write("install/bin/a.so", "elf" + platform::FileVersionBlock({3u << 16, 0}));  // 3.0.0.0
  const std::string good = "<u><bin>" + Entry("b.so", kTarget, "bbbb") + "</bin></u>";
  auto sized = [](const std::string& size) {
    return "<u><bin><file name=\"b.so\" version=\"9\" size=\"" + size + "\" sha256=\"" +
           Sha256("bbbb") + "\"/></bin></u>";
  };
  const std::string folder = home_.Join("run/QZ2012Renewdate_chinese");
  const std::string stagingParent = home_.Join("user/QZ2012Renewdate_chinese");
  ASSERT_TRUE(RenewerStagingFolder().ok());
  const struct {
    const char* name;
    std::function<bool()> arrange;  // after the settings are written; false: case not possible
    std::string target;
    const char* reason;
  } kCases[] = {
      {"tampered file",
       [&] {
         ServeFile("bin", "b.so", "BBBB");
         return true;
       },
       kTarget, "SHA-256 of \\bin\\b.so does not match the version list"},
      {"tampered list",
       [&] {
         Write("served/list.xml", "<u><bin>" + Entry("b.so", kTarget, "BBBB") + "</bin></u>");
         ServeFile("bin", "b.so", "BBBB");
         return true;
       },
       kTarget, "version list refused: the signature does not verify"},
      {"missing signature",
       [&] {
         return platform::RemoveFile(
                    platform::PathText::FromNative(home_.Join("served/list.xml.sig")))
             .ok();
       },
       kTarget, "/list.xml.sig/?versionNum=1.0.0.0 failed"},
      {"an older version's list replayed",
       [&] {
         ServeList(good, "2.0.24.0");
         return true;
       },
       kTarget, "version list refused: the signature does not verify"},
      {"plain list without SHA-256",
       [&] {
         ServeList("<u><bin><file name=\"b.so\" version=\"9\" size=\"4\"/></bin></u>");
         return true;
       },
       kTarget, "no sha256"},
      {"older target version", [] { return true; }, "0.9.0.0",
       "target version 0.9.0.0 is not newer than the installed 1.0.0.0"},
      {"same version again", [] { return true; }, "1.0.0.0", "is not newer than the installed"},
      {"program older than the installed one",
       [&] {
         ServeList("<u><bin>" + Entry("a.so", "2.0.0.0", "aaaa") + "</bin></u>");
         ServeFile("bin", "a.so", "aaaa");
         return true;
       },
       kTarget, "bin entry \"a.so\": 2.0.0.0 is older than the installed 3.0.0.0"},
      {"size 0",
       [&] {
         ServeList(sized("0"));
         return true;
       },
       kTarget, "size is not a positive number"},
      {"size not a number",
       [&] {
         ServeList(sized("4 bytes"));
         return true;
       },
       kTarget, "size is not a positive number"},
      {"settings folder open to others", [&] { return ::chmod(folder.c_str(), 0777) == 0; },
       kTarget, "must be mode 0700"},
      {"settings folder of another user", [&] { return ::chown(folder.c_str(), 4242, 4242) == 0; },
       kTarget, "belongs to another user"},
      {"staging folder's parent of another user",
       [&] { return ::chown(stagingParent.c_str(), 4242, 4242) == 0; }, kTarget,
       "belongs to another user"},
  };
  const std::string installedBefore = Snapshot("install") + Snapshot("machine");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ServeList(good, c.target);
    ServeFile("bin", "b.so", "bbbb");
    WriteSettings(server.Base());
    if (!c.arrange()) {
      ADD_FAILURE_AT(__FILE__, __LINE__) << "cannot arrange; not root?";
      continue;
    }
    (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join("messenger.log")));
    {
      platform::MutexLock guard(&logLock);
      log.clear();
    }
    const RunOutcome outcome = Run(c.target + " 0 0");
    EXPECT_EQ(outcome.exitCode, kExitUpdateFailed);
    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_NE(outcome.boxes[0].find(u"更新失败"), std::u16string::npos);
    {
      platform::MutexLock guard(&logLock);
      EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
    EXPECT_TRUE(MessengerStarted());
    EXPECT_EQ(Snapshot("install") + Snapshot("machine"), installedBefore);
    EXPECT_FALSE(Flag(u"bUpdate").has_value());
    ::chmod(folder.c_str(), 0700);
    (void)::chown(folder.c_str(), ::geteuid(), ::getegid());
    (void)::chown(stagingParent.c_str(), ::geteuid(), ::getegid());
    EXPECT_EQ(Snapshot("user/QZ2012Renewdate_chinese/tem"), "");
  }
}

// A service that publishes only the plain list is taken where the deployment allows it for
// development, never by default and never over plain HTTP, where nothing vouches for it; a
// SHA-256 the list names is checked all the same.
TEST_F(UpdateCycleTest, UnsignedListIsTakenOnlyWhereTheDeploymentAllowsIt) {
  TestFileServer server(home_.Join("served"));
  TestFileServer plainHttp(home_.Join("served"), TestFileServer::Mode::kPlain);
  ASSERT_TRUE(server.IsRunning() && plainHttp.IsRunning());
  const std::string plain = "<u><res><file name=\"r.dat\" version=\"9\" size=\"4\"/></res></u>";
  Write("served/list.xml", plain);
  ServeFile("res", "r.dat", "rrrr");
  const struct {
    const char* name;
    std::optional<bool> allowed;  // nullopt: the development settings, which leave it off
    std::string list;
    std::string base;
    bool installed;
  } kCases[] = {
      {"default", std::nullopt, plain, server.Base(), false},
      {"allowed", true, plain, server.Base(), true},
      {"allowed, wrong SHA-256", true, "<u><res>" + Entry("r.dat", "9", "RRRR") + "</res></u>",
       server.Base(), false},
      {"allowed, over plain HTTP", true, plain, plainHttp.Base(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join("install/res/r.dat")));
    Write("served/list.xml", c.list);
    options_.allowUnsignedList = c.allowed;
    WriteSettings(c.base);
    const RunOutcome outcome = Run(kTarget + " 0 0");
    EXPECT_EQ(outcome.boxes.size(), c.installed ? 0u : 1u);
    EXPECT_EQ(Read("install/res/r.dat"), c.installed ? "rrrr" : "<missing>");
  }
}

// Nothing is shown, but the exit status tells the messenger that started the updater.
TEST_F(UpdateCycleTest, QuietDownloadThatFailsShowsNothingAndStartsNothing) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  WriteSettings(server.Base());  // no version list is served: 404
  const RunOutcome outcome = Run(kTarget + " 1 0");
  EXPECT_EQ(outcome.exitCode, kExitUpdateFailed);
  EXPECT_TRUE(outcome.boxes.empty());
  EXPECT_TRUE(Spawned().empty());
  EXPECT_EQ(server.Requests(1).size(), 1u);
  EXPECT_FALSE(Flag(u"bUpdate").has_value());
}

TEST_F(UpdateCycleTest, StagedFilesInAFolderOthersCanWriteAreNotInstalled) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeStandardUpdate(server);
  ASSERT_EQ(Run(kTarget + " 1 0").boxes.size(), 0u);  // staged, flags set
  ASSERT_EQ(Read("user/QZ2012Renewdate_chinese/tem/bin/old.so"), "new so");
  ::chmod(home_.Join("user/QZ2012Renewdate_chinese").c_str(), 0777);
  const RunOutcome install = Run(kTarget + " 3 0");
  ASSERT_EQ(install.boxes.size(), 1u);
  EXPECT_NE(install.boxes[0].find(u"更新失败"), std::u16string::npos);
  EXPECT_EQ(Read("install/bin/old.so").substr(0, 3), "elf");
  EXPECT_FALSE(Flag(u"bInstall").has_value());

  // The assistant refuses the same folder.
  AssistOptions assist;
  assist.programFolder = options_.programFolder;
  assist.messengerProgram = VELOTRIX_RENEW_DOUBLE;
  EXPECT_EQ(RunRenewerAssist(Wide(StagingNative() + "/bin"), assist), 1);
  EXPECT_EQ(Read("install/bin/old.so").substr(0, 3), "elf");
}

TEST_F(UpdateCycleTest, BrokenFullInstallersAreNeverRun) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  const std::string script = "#!/bin/sh\necho ran > '" + home_.Join("marker") + "'\n";
  const struct {
    const char* name;
    std::function<void()> arrange;
  } kCases[] = {
      {"no signature file", [&] { Write("served/full/zelcn", script); }},
      {"signature of another file",
       [&] {
         ServeInstaller("#!/bin/sh\ntrue\n");
         Write("served/full/zelcn", script);
       }},
      // An older signed installer offered as this version, or one of another edition.
      {"signed for another version", [&] { ServeInstaller(script, "2.0.24.0"); }},
      {"signed for another edition", [&] { ServeInstaller(script, kTarget, 5); }},
      {"signed by another key",
       [&] {
         ServeInstaller(script);
         options_.publicKey = TestPki::Get().otherPublicKeyBase64;
       }},
      {"no key configured",
       [&] {
         ServeInstaller(script);
         options_.publicKey = "";  // the development settings name no key either
       }},
      // The installer itself would verify: the version it is for is not newer.
      {"not newer than the installed version",
       [&] {
         ServeInstaller(script);
         currentVersion_ = kTarget;
       }},
      {"installer 404", [&] { Write("served/full/zelcn.status", "404"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* stale :
         {"served/full/zelcn", "served/full/zelcn.sig", "served/full/zelcn.status"}) {
      (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join(stale)));
    }
    options_.publicKey = TestPki::Get().publicKeyBase64;
    currentVersion_ = "1.0.0.0";
    c.arrange();
    WriteSettings(server.Base());
    (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join("messenger.log")));
    const RunOutcome outcome = Run(kTarget + " 0 1");
    EXPECT_EQ(outcome.exitCode, kExitUpdateFailed);
    EXPECT_TRUE(outcome.boxes.empty());  // a failed full download shows no box
    EXPECT_TRUE(MessengerStarted());
    EXPECT_FALSE(Exists("marker"));
    EXPECT_FALSE(Flag(u"bUpdate").has_value());
  }
}

TEST_F(UpdateCycleTest, FileThatCannotBeReplacedStaysStagedAndTheAssistantFinishes) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeStandardUpdate(server);
  options_.copyFile = [](const std::u16string& from, const std::u16string& to, uint32_t mode) {
    if (to.ends_with(u"\\bin\\old.so")) return Status::Error("in use");
    return platform::CopyFileReplacing(from, to, mode);
  };
  const RunOutcome outcome = Run(kTarget + " 0 0");
  // Not installed whole: a failure, told by the log, without a box (the assistant finishes it).
  EXPECT_EQ(outcome.exitCode, kExitUpdateFailed);
  EXPECT_TRUE(outcome.boxes.empty());
  EXPECT_EQ(Read("install/bin/old.so").substr(0, 3), "elf");
  EXPECT_EQ(Read("install/skin/new.skin"), "new skin");
  EXPECT_EQ(Snapshot("user/QZ2012Renewdate_chinese/tem"),
            "user/QZ2012Renewdate_chinese/tem/bin/old.so=new so\n");
  EXPECT_EQ(Flag(u"bUpdate")->number, 1u);  // not marked installed
  EXPECT_FALSE(Flag(u"bInstall").has_value());
  const std::vector<std::vector<std::string>> spawned = Spawned();
  ASSERT_EQ(spawned.size(), 1u);  // the assistant, not the messenger
  EXPECT_EQ(spawned[0],
            (std::vector<std::string>{options_.assistProgram, StagingNative() + "/bin"}));

  // The assistant, once the updater has ended, with the file free again.
  Write("install/bin/uninstall", "uninstaller");
  AssistOptions assist;
  assist.programFolder = options_.programFolder;
  assist.messengerProgram = VELOTRIX_RENEW_DOUBLE;
  EXPECT_EQ(RunRenewerAssist(Wide(StagingNative() + "/bin"), assist), 0);
  EXPECT_EQ(Read("install/bin/old.so"), "new so");
  EXPECT_EQ(Read("install/uninstall"), "uninstaller");
  EXPECT_FALSE(Exists("install/bin/uninstall"));
  EXPECT_EQ(Flag(u"bInstall")->number, 1u);
  EXPECT_FALSE(Flag(u"bUpdate").has_value());
  EXPECT_TRUE(MessengerStarted());
}

// The user who cancels the retry box while the messenger runs gives the install up: no failure,
// the update stays staged for a later install.
TEST_F(UpdateCycleTest, CancelledRetryBoxLeavesTheUpdateStagedWithoutAFailure) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeStandardUpdate(server);
  ASSERT_EQ(Run(kTarget + " 1 0").exitCode, 0);
  std::unique_ptr<testing::ChildProcess> messenger = StartMessengerDouble();
  ASSERT_NE(messenger, nullptr);
  button_ = u"messagebox_control_button_cancelbtn";
  const RunOutcome install = Run(kTarget + " 3 0");
  EXPECT_EQ(install.exitCode, 0);
  ASSERT_EQ(install.boxes.size(), 1u);
  EXPECT_NE(install.boxes[0].find(u"请先退出正在运行的程序"), std::u16string::npos);
  EXPECT_EQ(Read("install/bin/old.so").substr(0, 3), "elf");
  EXPECT_EQ(Read("user/QZ2012Renewdate_chinese/tem/bin/old.so"), "new so");
  EXPECT_EQ(Flag(u"bUpdate")->number, 1u);
  messenger->Finish();
}

// What lay staged since a download is installed only as the signed list names it: a file changed
// since, one put in place of a file as a link, a file the list does not name, or a list changed
// since (its signature checked again) refuse the whole install; nothing is installed, the
// failure box comes and the update counts as not downloaded any more.
TEST_F(UpdateCycleTest, StagedFilesAreCheckedAgainstTheListAgainBeforeTheyAreInstalled) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeStandardUpdate(server);
  platform::Mutex logLock;
  std::string log;
  options_.log = [&](const std::string& line) {
    platform::MutexLock guard(&logLock);
    log += line + "\n";
  };
  const std::string staged = "user/QZ2012Renewdate_chinese/tem";
  const struct {
    const char* name;
    std::function<void()> tamper;
    std::string reason;
  } kCases[] = {
      {"a file changed since", [&] { Write(staged + "/bin/old.so", "NEW SO"); },
       home_.Join(staged) + "/bin/old.so\" is not the file the version list names"},
      {"a link in place of a file",
       [&] {
         Write("copy.so", "new so");
         ::unlink(home_.Join(staged + "/bin/old.so").c_str());
         ASSERT_EQ(
             ::symlink(home_.Join("copy.so").c_str(), home_.Join(staged + "/bin/old.so").c_str()),
             0);
       },
       "is a link"},
      {"a file the list does not name", [&] { Write(staged + "/res/extra.dat", "x"); },
       home_.Join(staged) + "/res/extra.dat\" is staged but not in the version list"},
      {"the list changed since",
       [&] { Write(staged + "/" + kTarget + ".xml", Read(staged + "/" + kTarget + ".xml") + " "); },
       "version list: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteSettings(server.Base());
    ASSERT_EQ(Run(kTarget + " 1 0").exitCode, 0);
    ASSERT_EQ(Read(staged + "/bin/old.so"), "new so");
    c.tamper();
    {
      platform::MutexLock guard(&logLock);
      log.clear();
    }
    const RunOutcome install = Run(kTarget + " 3 0");
    EXPECT_EQ(install.exitCode, kExitUpdateFailed);
    ASSERT_EQ(install.boxes.size(), 1u);
    EXPECT_NE(install.boxes[0].find(u"更新失败"), std::u16string::npos);
    {
      platform::MutexLock guard(&logLock);
      EXPECT_NE(log.find("staged update: "), std::string::npos) << log;
      EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
    EXPECT_EQ(Read("install/bin/old.so").substr(0, 3), "elf");
    EXPECT_FALSE(Exists("install/res/r.dat"));
    EXPECT_NE(Read("install/skin/new.skin"), "new skin");
    EXPECT_FALSE(Flag(u"bUpdate").has_value());
    EXPECT_FALSE(Flag(u"bInstall").has_value());
  }
  EXPECT_EQ(Read("copy.so"), "new so");
}

// A staging folder planted as a link to another folder: the download refuses it before clearing
// anything, the install refuses it as well; what it points at stays whole.
TEST_F(UpdateCycleTest, StagingFolderThatIsALinkIsRefusedAndNothingItPointsAtIsTouched) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeStandardUpdate(server);
  platform::Mutex logLock;
  std::string log;
  options_.log = [&](const std::string& line) {
    platform::MutexLock guard(&logLock);
    log += line + "\n";
  };
  ASSERT_TRUE(
      platform::CreateDirectories(platform::PathText::FromNative(home_.Join("precious/bin")),
                                  platform::NewEntries::kOwnerWritesOnly)
          .ok());
  Write("precious/bin/old.so", "precious");
  Write("precious/" + kTarget + ".xml", "precious list");
  ASSERT_TRUE(RenewerStagingFolder().ok());  // makes its parent
  ASSERT_EQ(::symlink(home_.Join("precious").c_str(), StagingNative().c_str()), 0);
  for (const char* commandLine : {" 1 0", " 0 1", " 3 0"}) {
    SCOPED_TRACE(commandLine);
    WriteSettings(server.Base());
    const RunOutcome outcome = Run(kTarget + commandLine);
    EXPECT_EQ(outcome.exitCode, kExitUpdateFailed);
    EXPECT_EQ(Snapshot("precious"),
              "precious/2.0.25.0.xml=precious list\nprecious/bin/old.so=precious\n");
    platform::MutexLock guard(&logLock);
    EXPECT_NE(log.find("\"" + StagingNative() + "\" is a link"), std::string::npos) << log;
    log.clear();
  }
  EXPECT_EQ(Read("install/bin/old.so").substr(0, 3), "elf");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(UpdateCycleTest, AssistantKeepsWhatItCannotCopyAndWaitsForTheUpdaterOnlySoLong) {
  ASSERT_TRUE(RenewerStagingFolder().ok());
  ASSERT_TRUE(PreparePrivateFolder(Wide(StagingNative())).ok());
  ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(StagingNative() + "/bin"),
                                          platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  Write("user/QZ2012Renewdate_chinese/tem/bin/x.so", "x");
  AssistOptions assist;
  assist.programFolder = options_.programFolder;
  assist.messengerProgram = VELOTRIX_RENEW_DOUBLE;
  int copies = 0;
  assist.copyFile = [&](const std::u16string&, const std::u16string&, uint32_t) {
    ++copies;
    return Status::Error("locked");
  };
  {
    Result<platform::LockFile> updater =
        platform::LockFile::TryAcquire(AppendProductSuffix(kRenewerInstanceName));
    ASSERT_TRUE(updater.ok() && updater->IsHeld());
    EXPECT_EQ(RunRenewerAssist(Wide(StagingNative() + "/bin"), assist), 1);
    EXPECT_EQ(copies, 0);
    EXPECT_FALSE(Exists("messenger.log"));
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunRenewerAssist(Wide(StagingNative() + "/bin"), assist), 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(copies, 10);
  EXPECT_EQ(Read("user/QZ2012Renewdate_chinese/tem/bin/x.so"), "x");
  EXPECT_TRUE(MessengerStarted());  // started all the same
  // The folder as the user finds it, not in the system's "\" form.
  EXPECT_NE(said.find("files stay staged in " + StagingNative() + "; the update is unfinished"),
            std::string::npos)
      << said;
}

TEST_F(UpdateCycleTest, SecondUpdaterLeavesTheSettingsToTheFirst) {
  WriteSettings("https://127.0.0.1:1");
  Result<platform::LockFile> first =
      platform::LockFile::TryAcquire(AppendProductSuffix(kRenewerInstanceName));
  ASSERT_TRUE(first.ok() && first->IsHeld());
  EXPECT_EQ(Run(kTarget + " 0 0").exitCode, 0);
  EXPECT_TRUE(Exists("run/QZ2012Renewdate_chinese/Renewdate.ini"));
  EXPECT_TRUE(Spawned().empty());
}

TEST_F(UpdateCycleTest, AskingAndTellingModesEndWithoutDownloading) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeStandardUpdate(server);
  const RunOutcome told = Run(kTarget + " 4 0");
  ASSERT_EQ(told.boxes.size(), 1u);
  EXPECT_NE(told.boxes[0].find(u"有新版本可用"), std::u16string::npos);
  // Mode 2: the pop-up closes itself after its ten seconds (the clock runs on the updater's sleeps
  // only, so the test moves it).
  auto run = std::async(std::launch::async,
                        [&] { return RunRenewer(Utf8ToUnicode(kTarget + " 2 0"), options_); });
  ASSERT_TRUE(testing::WaitUntil([&] {
    if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
    clock_.AdvanceMs(1000);
    return false;
  }));
  EXPECT_EQ(run.get(), 0);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(Spawned().empty());
}

TEST_F(UpdateCycleTest, TrayShowsProgressWhileDownloadingAndClosingCancelsTheDownload) {
  TestFileServer server(home_.Join("served"));
  ASSERT_TRUE(server.IsRunning());
  ServeList("<u><res>" + Entry("r.dat", "9", std::string(100000, 'r')) + "</res></u>");
  ServeFile("res", "r.dat", std::string(100000, 'r'));
  Write("served/files/2.0.25.0/res/r.dat.stall-at", "50000");
  WriteSettings(server.Base());
  auto run = std::async(std::launch::async,
                        [&] { return RunRenewer(Utf8ToUnicode(kTarget + " 5 0"), options_); });
  platform::Hwnd window;
  ASSERT_TRUE(testing::WaitUntil([&] {
    window = skinweave::FindAttachedWindow(u"renewer_window");
    if (!window) return false;
    std::optional<skinweave::PluginState> bar =
        skinweave::ReadPlugin(window, u"renewer_window_progress_installprogress");
    return bar.has_value() && bar->position == 50;
  }));
  EXPECT_TRUE(platform::IsWindowVisible(window));
  // The mouse over the icon: the balloon shows the bar's position.
  ASSERT_TRUE(platform::PostMessage(window, kWmTrayCallback, kTrayIconId, kTrayMouseMove));
  ASSERT_TRUE(testing::WaitUntil([&] {
    std::optional<NotifyIconData> icon = surface_.Icon();
    return icon.has_value() && !icon->infoText.empty();
  }));
  EXPECT_EQ(surface_.Icon()->infoText, u"正在下载更新：50%");
  EXPECT_EQ(surface_.Icon()->infoTitle, u"软件更新");
  EXPECT_EQ(surface_.Icon()->timeout, 30000u);
  // The minimise button hides the window towards the notification area; a click brings it back.
  ASSERT_TRUE(skinweave::PostClick(window, u"sysMin"));
  ASSERT_TRUE(testing::WaitUntil([&] { return !platform::IsWindowVisible(window); }));
  EXPECT_EQ(surface_.Animations().at(0).second, (WindowRect{1080, 760, 120, 40}));
  ASSERT_TRUE(platform::PostMessage(window, kWmTrayCallback, kTrayIconId, kTrayLeftDown));
  ASSERT_TRUE(testing::WaitUntil([&] { return platform::IsWindowVisible(window); }));
  // Cancel: the stalled download is stopped and the updater ends without a report.
  ASSERT_TRUE(skinweave::PostClick(window, u"renewer_window_button_cancel"));
  ASSERT_EQ(run.wait_for(testing::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_FALSE(skinweave::FindAttachedWindow(u"messagebox_window"));
  EXPECT_FALSE(surface_.Icon().has_value());
  EXPECT_FALSE(Exists("install/res/r.dat"));
  EXPECT_TRUE(Spawned().empty());
}

}  // namespace
}  // namespace velotrix::renewer
