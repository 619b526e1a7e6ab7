// The built control files as a loader meets them: the entry points they export, a registration
// from the folder a file was copied to, the control created through the file, and regtool
// registering and unregistering a control or saying clearly why it cannot.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/shell.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_umask.h"
#include "testing/registration_sandbox.h"
#include "webpeg/webpeg.h"

namespace velotrix::webpeg {
namespace {

using testing::RegistrationSandbox;

constexpr Hive kClassesHive = Hive::kClassesRoot;

// A control file loaded as the browser's loader loads it.
class LoadedControl {
 public:
  explicit LoadedControl(const std::string& file)
      : handle_(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedControl() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  bool ok() const { return handle_ != nullptr; }
  template <typename Function>
  Function Find(const char* name) const {
    return reinterpret_cast<Function>(::dlsym(handle_, name));
  }

 private:
  void* handle_;
};

TEST(ControlFiles, ExportTheEntryPointsOnly) {
  for (const char* file :
       {VELOTRIX_WEBPEG_FILE, VELOTRIX_WEBPEGINTL_FILE, VELOTRIX_WEBPEG64_FILE}) {
    SCOPED_TRACE(file);
    LoadedControl control(file);
    ASSERT_TRUE(control.ok()) << ::dlerror();
    for (const char* name : {kDllCanUnloadNow, kDllGetClassObject, kDllRegisterServer,
                             kDllUnregisterServer, kDllInstall}) {
      EXPECT_NE(control.Find<void*>(name), nullptr) << name;
    }
    for (const char* hidden :
         {"_ZN8velotrix6webpeg8GuidTextERKNS0_4GuidE", "_ZN8velotrix6webpeg12CanUnloadNowEv",
          "_ZN8velotrix6webpeg16OpenUserRegistryEv"}) {
      EXPECT_EQ(control.Find<void*>(hidden), nullptr) << hidden;
    }
  }
}

class ControlFileTest : public ::testing::Test {
 protected:
  // A folder with a copy of the control `built`; the copy's native path.
  std::string Install(const std::string& built) {
    folder_ = sandbox_.MakeInstallFolder("Velotrix app", {built});
    return folder_ + "/" + std::filesystem::path(built).filename().string();
  }
  std::u16string InFolder(std::string_view name) {
    return testing::SystemPath(folder_ + "/" + std::string(name));
  }

  RegistrationSandbox sandbox_;
  std::string folder_;
};

TEST_F(ControlFileTest, RegistersFromTheFolderItWasCopiedTo) {
  LoadedControl control(Install(VELOTRIX_WEBPEGINTL_FILE));
  ASSERT_TRUE(control.ok()) << ::dlerror();
  ASSERT_EQ(control.Find<DllRegisterServerFunction>(kDllRegisterServer)(), S_OK);

  EXPECT_EQ(sandbox_.Value(kClassesHive, u"Velotrix-en", u"URL Protocol").text,
            InFolder("hookline"));
  EXPECT_EQ(sandbox_.Value(kClassesHive, u"Velotrix-en\\shell\\open\\command", u"").text,
            u"\"" + InFolder("hookline") + u"\" \"%1\"");
  EXPECT_EQ(sandbox_
                .Value(kClassesHive,
                       u"CLSID\\{2B9918F2-BD1F-450F-8A67-B964D88D5505}\\InprocServer32", u"")
                .text,
            InFolder("webpegintl.so"));
  const std::string entry =
      platform::ReadWholeFile(platform::PathText::FromNative(
                                  sandbox_.Join("applications/velotrix-url-velotrix-en.desktop")))
          .value_or("");
  EXPECT_NE(entry.find("Exec=\"" + folder_ + "/hookline\" %u\n"), std::string::npos) << entry;

  ASSERT_EQ(control.Find<DllUnregisterServerFunction>(kDllUnregisterServer)(), S_OK);
  EXPECT_FALSE(sandbox_.KeyExists(kClassesHive, u"Velotrix-en"));
  EXPECT_FALSE(sandbox_.KeyExists(kClassesHive, u"WebpegIntl.WebpegCtrl"));
}

TEST_F(ControlFileTest, InstallForTheUserGoesToTheUsersClasses) {
  LoadedControl control(Install(VELOTRIX_WEBPEG_FILE));
  ASSERT_TRUE(control.ok()) << ::dlerror();
  auto install = control.Find<DllInstallFunction>(kDllInstall);
  ASSERT_EQ(install(1, u"User"), S_OK);
  EXPECT_TRUE(
      sandbox_.KeyExists(Hive::kCurrentUser, u"Software\\Classes\\Webpeg.WebpegCtrl\\CurVer"));
  EXPECT_FALSE(sandbox_.KeyExists(kClassesHive, u"Webpeg.WebpegCtrl"));
  EXPECT_EQ(sandbox_.Value(kClassesHive, u"Velotrix", u"URL Protocol").text, InFolder("hookline"));
  ASSERT_EQ(install(0, u"User"), S_OK);
  EXPECT_FALSE(sandbox_.KeyExists(Hive::kCurrentUser, u"Software\\Classes\\Webpeg.WebpegCtrl"));
}

TEST_F(ControlFileTest, PagesCreateTheControlThroughTheFile) {
  LoadedControl control(Install(VELOTRIX_WEBPEG64_FILE));
  ASSERT_TRUE(control.ok()) << ::dlerror();
  auto canUnload = control.Find<DllCanUnloadNowFunction>(kDllCanUnloadNow);
  auto getClassObject = control.Find<DllGetClassObjectFunction>(kDllGetClassObject);
  EXPECT_EQ(canUnload(), S_OK);

  void* object = nullptr;
  EXPECT_EQ(getClassObject(kWebpegIdentity.controlClassId, kIidClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(getClassObject(kWebpeg64Identity.controlClassId, kIidClassFactory, &object), S_OK);
  auto* factory = static_cast<IClassFactory*>(object);
  ASSERT_EQ(factory->CreateInstance(nullptr, kWebpeg64Identity.dualInterfaceId, &object), S_OK);
  factory->Release();
  auto* webpeg = static_cast<IWebpegCtrl*>(object);
  EXPECT_EQ(canUnload(), S_FALSE);
  EXPECT_EQ(webpeg->OnStartPage(nullptr), E_POINTER);
  EXPECT_EQ(webpeg->OnEndPage(), S_OK);
  EXPECT_EQ(webpeg->Release(), 0u);
  EXPECT_EQ(canUnload(), S_OK);
}

// Runs regtool with `arguments` and `environment` added to the test's; its exit code, and what it
// printed (only errors) in *errors.
int RunRegtool(const RegistrationSandbox& sandbox, std::vector<std::string> arguments,
               std::string* errors, std::map<std::string, std::string> environment = {}) {
  const std::string errorFile = sandbox.Join("regtool.err");
  std::vector<std::string> argv{VELOTRIX_REGTOOL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto regtool = velotrix::testing::ChildProcess::Start(
      argv, {.environment = std::move(environment), .outputFile = errorFile});
  if (!regtool.ok()) return -1;
  const int status = (*regtool)->Finish();
  *errors = platform::ReadWholeFile(platform::PathText::FromNative(errorFile)).value_or("");
  return status;
}

TEST(RegtoolProgram, RegistersAndUnregistersAControl) {
  RegistrationSandbox sandbox;
  const std::string folder = sandbox.MakeInstallFolder("app", {VELOTRIX_WEBPEG_FILE});
  std::string errors;
  ASSERT_EQ(RunRegtool(sandbox, {folder + "/webpeg.so"}, &errors), 0) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(sandbox.Value(kClassesHive, u"Velotrix", u"URL Protocol").text,
            testing::SystemPath(folder + "/hookline"));
  EXPECT_TRUE(sandbox.KeyExists(kClassesHive, u"Webpeg.WebpegCtrl.1\\CLSID"));

  ASSERT_EQ(RunRegtool(sandbox, {"-u", folder + "/webpeg.so"}, &errors), 0) << errors;
  EXPECT_FALSE(sandbox.KeyExists(kClassesHive, u"Velotrix"));
  EXPECT_FALSE(sandbox.KeyExists(kClassesHive, u"Webpeg.WebpegCtrl.1"));
}

TEST(RegtoolProgram, SaysWhyItCannotRegister) {
  RegistrationSandbox sandbox;
  // A folder name holding "\" is no path of the system: the control cannot name its file.
  const std::string backslashed = sandbox.MakeInstallFolder("a\\b", {VELOTRIX_WEBPEG_FILE});
  const std::string notALibrary = sandbox.Join("notes.so");
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(notALibrary), "not a library",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string says;
  } kCases[] = {
      {{}, 1, "regtool: no control file (--help shows the usage)\n"},
      {{"-x", VELOTRIX_WEBPEG_FILE},
       1,
       "regtool: unknown argument \"-x\" (--help shows the usage)"},
      {{VELOTRIX_WEBPEG_FILE, VELOTRIX_WEBPEG64_FILE},
       1,
       std::string("regtool: one control file only, not also \"") + VELOTRIX_WEBPEG64_FILE + "\""},
      {{sandbox.Join("missing.so")}, 3, "missing.so: no such file"},
      {{notALibrary}, 3, "cannot load " + notALibrary},
      {{VELOTRIX_PLATFORM_LIBRARY}, 4, "has no entry point DllRegisterServer"},
      {{"-u", VELOTRIX_PLATFORM_LIBRARY}, 4, "has no entry point DllUnregisterServer"},
      {{backslashed + "/webpeg.so"}, 5, "cannot name its own file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.says);
    std::string errors;
    EXPECT_EQ(RunRegtool(sandbox, c.arguments, &errors), c.exitCode);
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
  }
  EXPECT_EQ(sandbox.Store().SubKeyNames(kClassesHive, u"").value_or({}),
            std::vector<std::u16string>{});
}

// A part of the registration that fails fails the run: a folder whose name holds a line break
// cannot be written into the desktop entry that makes hookline the scheme's handler. What the
// registration wrote before (the control's classes, the scheme's keys) is taken back, and the
// keys above them that it made go too: the registry is as empty as before.
TEST(RegtoolProgram, FailsWhenTheUrlSchemeCannotBeRegisteredAndTakesBackWhatItWrote) {
  RegistrationSandbox sandbox;
  const std::string folder = sandbox.MakeInstallFolder("a\nb", {VELOTRIX_WEBPEG_FILE});
  std::string errors;
  EXPECT_EQ(RunRegtool(sandbox, {folder + "/webpeg.so"}, &errors), 5);
  // The reason, then what failed, one line each.
  EXPECT_TRUE(errors.starts_with("regtool: the URL scheme Velotrix was not registered: "))
      << errors;
  EXPECT_NE(errors.find("the path holds a control character\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("its URL scheme could not be registered (the line before says why)"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("a\\x0Ab/webpeg.so"), std::string::npos) << errors;
  EXPECT_NE(errors.find("; what it wrote was taken back\n"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
  EXPECT_EQ(sandbox.Store().SubKeyNames(kClassesHive, u"").value_or({u"?"}),
            std::vector<std::u16string>{});
  EXPECT_FALSE(std::filesystem::exists(sandbox.Join("applications/velotrix-url-velotrix.desktop")));
}

// The files a registration of webpeg.so writes: the registry's hives, the scheme's desktop entry
// and the user's default-handler list, each with its bytes (nullopt: missing).
std::map<std::string, std::optional<std::string>> RegistrationFiles(
    const RegistrationSandbox& sandbox) {
  std::map<std::string, std::optional<std::string>> files;
  for (const char* name :
       {"user/registry/HKEY_CLASSES_ROOT.reg", "user/registry/HKEY_CURRENT_USER.reg",
        "applications/velotrix-url-velotrix.desktop", "config/mimeapps.list"}) {
    Result<std::string> bytes =
        platform::ReadWholeFile(platform::PathText::FromNative(sandbox.Join(name)));
    files[name] = bytes.ok() ? std::optional<std::string>(*bytes) : std::nullopt;
  }
  return files;
}

// A stand-in for xdg-mime in a folder of the sandbox that runs `script` (sh); the folder.
std::string FakeXdgMime(const RegistrationSandbox& sandbox, const std::string& name,
                        const std::string& script) {
  const std::string tools = sandbox.Join(name);
  std::filesystem::create_directories(tools);
  EXPECT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(tools + "/xdg-mime"),
                                       "#!/bin/sh\n" + script,
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  std::filesystem::permissions(tools + "/xdg-mime", std::filesystem::perms::owner_all);
  return tools;
}

// A registration that fails leaves the one before it as it was, byte for byte, whether it fails
// before it changed the desktop files (a folder name that no desktop entry can hold) or after (the
// desktop's tool changed the default-handler list, then failed); it says so.
TEST(RegtoolProgram, FailedRegistrationLeavesTheEarlierOneByteForByte) {
  if (!platform::FindProgram("xdg-mime").ok()) GTEST_SKIP() << "xdg-mime is not installed";
  RegistrationSandbox sandbox;
  const std::string good = sandbox.MakeInstallFolder("good", {VELOTRIX_WEBPEG_FILE});
  std::string errors;
  ASSERT_EQ(RunRegtool(sandbox, {good + "/webpeg.so"}, &errors), 0) << errors;
  const std::map<std::string, std::optional<std::string>> registered = RegistrationFiles(sandbox);
  ASSERT_NE(registered.at("config/mimeapps.list")
                .value_or("")
                .find("x-scheme-handler/velotrix=velotrix-url-velotrix.desktop"),
            std::string::npos);

  // An xdg-mime that writes a line of its own into the list, then fails.
  const std::string failing = FakeXdgMime(
      sandbox, "failing",
      "printf '%s=broken.desktop\\n' \"$3\" >> \"$XDG_CONFIG_HOME/mimeapps.list\"\nexit 1\n");
  const struct {
    const char* folder;
    std::map<std::string, std::string> environment;
  } kFailures[] = {
      {"a\nb", {}},
      {"other", {{"PATH", failing}}},
  };
  for (const auto& failure : kFailures) {
    SCOPED_TRACE(failure.folder);
    const std::string folder = sandbox.MakeInstallFolder(failure.folder, {VELOTRIX_WEBPEG_FILE});
    EXPECT_EQ(RunRegtool(sandbox, {folder + "/webpeg.so"}, &errors, failure.environment), 5);
    EXPECT_NE(errors.find("its URL scheme could not be registered"), std::string::npos) << errors;
    EXPECT_NE(errors.find("; what it wrote was taken back\n"), std::string::npos) << errors;
    for (const auto& [name, bytes] : RegistrationFiles(sandbox)) {
      EXPECT_EQ(bytes, registered.at(name)) << name;
    }
  }
  EXPECT_EQ(sandbox.Value(kClassesHive, u"Velotrix", u"URL Protocol").text,
            testing::SystemPath(good + "/hookline"));
}

// Under umask 000 a registration leaves nothing group or others may write: regtool's keys, its
// desktop entry (0644, for the desktop to read), the default-handler list and the folders made
// for them; a failed one puts the entry back with that mode. DllInstall in a program of any umask
// does the same: the desktop tool it starts runs with group and other write taken from its
// umask.
TEST(RegtoolProgram, UnderUmaskZeroNothingItWritesIsWritableByOthers) {
  RegistrationSandbox sandbox;
  const std::string good = sandbox.MakeInstallFolder("good", {VELOTRIX_WEBPEG_FILE});
  const std::string broken = sandbox.MakeInstallFolder("a\nb", {VELOTRIX_WEBPEG_FILE});
  const std::string entry = sandbox.Join("applications/velotrix-url-velotrix.desktop");
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
  };
  velotrix::testing::ScopedUmask looseUmask(0);
  std::string errors;
  ASSERT_EQ(RunRegtool(sandbox, {good + "/webpeg.so"}, &errors), 0) << errors;
  EXPECT_EQ(RunRegtool(sandbox, {broken + "/webpeg.so"}, &errors), 5);
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(modeOf(entry), 0644u);
  for (const char* folder : {"applications", "config", "user"}) {
    EXPECT_EQ(velotrix::testing::WritableByOthers(sandbox.Join(folder)),
              std::vector<std::string>{});
  }

  // DllInstall, with no umask of its own: a missing configuration folder is made 0700 and the
  // desktop tool writes the list 0644 at most; a folder that is there keeps its mode.
  std::filesystem::remove_all(sandbox.Join("applications"));
  std::filesystem::remove_all(sandbox.Join("config"));
  LoadedControl control(good + "/webpeg.so");
  ASSERT_TRUE(control.ok()) << ::dlerror();
  auto install = control.Find<DllInstallFunction>(kDllInstall);
  ASSERT_EQ(install(1, u"user"), S_OK);
  EXPECT_EQ(modeOf(sandbox.Join("applications")), 0755u);
  EXPECT_EQ(modeOf(entry), 0644u);
  if (platform::FindProgram("xdg-mime").ok()) {
    EXPECT_EQ(modeOf(sandbox.Join("config")), 0700u);
    EXPECT_EQ(modeOf(sandbox.Join("config/mimeapps.list")) & 0022, 0u);
  }
  ASSERT_EQ(::chmod(sandbox.Join("config").c_str(), 0750), 0);
  ASSERT_EQ(install(1, u"user"), S_OK);
  EXPECT_EQ(modeOf(sandbox.Join("config")), 0750u);
  for (const char* folder : {"applications", "config", "user"}) {
    EXPECT_EQ(velotrix::testing::WritableByOthers(sandbox.Join(folder)),
              std::vector<std::string>{});
  }
}

// DllInstall, which an installer calls in a process of its own, fails for a copy in a folder
// whose name holds a line break (HRESULT 0x800703F5) and leaves the registration regtool made
// before it byte for byte: the keys, the desktop entry and the default-handler list, for the
// machine's classes and the user's alike.
TEST(ControlFiles, FailedDllInstallLeavesTheEarlierRegistrationByteForByte) {
  RegistrationSandbox sandbox;
  const std::string good = sandbox.MakeInstallFolder("good", {VELOTRIX_WEBPEG_FILE});
  std::string errors;
  ASSERT_EQ(RunRegtool(sandbox, {good + "/webpeg.so"}, &errors), 0) << errors;
  const std::map<std::string, std::optional<std::string>> registered = RegistrationFiles(sandbox);
  const std::string broken = sandbox.MakeInstallFolder("a\nb", {VELOTRIX_WEBPEG_FILE});
  LoadedControl control(broken + "/webpeg.so");
  ASSERT_TRUE(control.ok()) << ::dlerror();
  auto install = control.Find<DllInstallFunction>(kDllInstall);
  for (const char16_t* commandLine : {u"user", static_cast<const char16_t*>(nullptr)}) {
    SCOPED_TRACE(commandLine != nullptr ? "user" : "machine");
    EXPECT_EQ(static_cast<uint32_t>(install(1, commandLine)), 0x800703F5u);
    for (const auto& [name, bytes] : RegistrationFiles(sandbox)) {
      EXPECT_EQ(bytes, registered.at(name)) << name;
    }
  }
}

// xdg-mime ends with 0 when it could not write the default-handler list ("Permission denied"):
// regtool and DllInstall read the list, and where it does not name the entry they fail, say which
// entry the list names the default without any debug switch, and put back what they wrote, byte
// for byte (the list names another handler of the scheme here, the user's choice, which stays).
TEST(ControlFiles, RegistrationWhoseListDoesNotNameTheEntryFailsAndIsTakenBack) {
  RegistrationSandbox sandbox;
  std::filesystem::create_directories(sandbox.Join("config"));
  ASSERT_TRUE(
      platform::WriteWholeFile(platform::PathText::FromNative(sandbox.Join("config/mimeapps.list")),
                               "[Default Applications]\nx-scheme-handler/velotrix=other.desktop\n",
                               platform::NewEntries::kOwnerWritesOnly)
          .ok());
  // The desktop files as they were, and no scheme registered.
  const std::map<std::string, std::optional<std::string>> before = RegistrationFiles(sandbox);
  auto takenBack = [&] {
    for (const char* name :
         {"applications/velotrix-url-velotrix.desktop", "config/mimeapps.list"}) {
      EXPECT_EQ(RegistrationFiles(sandbox).at(name), before.at(name)) << name;
    }
    EXPECT_FALSE(sandbox.KeyExists(kClassesHive, u"Velotrix"));
  };
  const std::string denied = FakeXdgMime(
      sandbox, "denied", ": writes nothing, as after \"Permission denied\", and ends with 0\n");
  const std::string folder = sandbox.MakeInstallFolder("app", {VELOTRIX_WEBPEG_FILE});
  const std::string says =
      "the URL scheme Velotrix was not registered: xdg-mime default "
      "x-scheme-handler/velotrix did not make velotrix-url-velotrix.desktop "
      "the default: \"" +
      sandbox.Join("config/mimeapps.list") + "\" names other.desktop the default\n";
  std::string errors;
  EXPECT_EQ(RunRegtool(sandbox, {folder + "/webpeg.so"}, &errors, {{"PATH", denied}}), 5);
  EXPECT_NE(errors.find("regtool: " + says), std::string::npos) << errors;
  EXPECT_NE(errors.find("its URL scheme could not be registered"), std::string::npos) << errors;
  EXPECT_NE(errors.find("; what it wrote was taken back\n"), std::string::npos) << errors;
  takenBack();

  // DllInstall, in an installer's process of its own.
  const std::string errorFile = sandbox.Join("install.err");
  auto installer = velotrix::testing::ChildProcess::Start(
      {VELOTRIX_DLL_INSTALL, folder + "/webpeg.so", "user"},
      {.environment = {{"PATH", denied}}, .outputFile = errorFile});
  ASSERT_TRUE(installer.ok()) << installer.message();
  EXPECT_EQ((*installer)->Finish(), 1);
  errors = platform::ReadWholeFile(platform::PathText::FromNative(errorFile)).value_or("");
  EXPECT_EQ(errors,
            "webpeg_dll_install: " + says + "webpeg_dll_install: DllInstall returned 0x800703F5\n");
  takenBack();
}

// Temporary files a registration could leave (the hives', the journal's, the desktop files'),
// and the journal itself: what a run killed part of the way leaves until the next run.
std::vector<std::string> LeftOfARun(const RegistrationSandbox& sandbox) {
  std::vector<std::string> left;
  for (const char* folder : {"user/registry", "applications", "config"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Join(folder), error)) {
      const std::string name = entry.path().filename().string();
      const size_t tmp = name.rfind(".tmp");
      if ((tmp != std::string::npos && tmp + 10 == name.size()) ||
          name.starts_with("regtool.journal")) {
        left.push_back(std::string(folder) + "/" + name);
      }
    }
  }
  return left;
}

// regtool killed at each of its renames, while it registers another copy over a good
// registration or while a registration that fails puts the good one back: its hive is always
// whole, and once the next run has begun (it first puts back a registration cut short) the
// registration is the old or the new one whole, with no temporary file or journal left.
TEST(RegtoolProgram, KilledAtAnyOfItsRenamesLeavesTheOldOrTheNewRegistrationWhole) {
  RegistrationSandbox sandbox;
  const std::string first = sandbox.MakeInstallFolder("first", {VELOTRIX_WEBPEG_FILE});
  const std::string second = sandbox.MakeInstallFolder("second", {VELOTRIX_WEBPEG_FILE});
  const std::string broken = sandbox.MakeInstallFolder("a\nb", {VELOTRIX_WEBPEG_FILE});
  std::string errors;
  auto registerCopy = [&](const std::string& folder, std::map<std::string, std::string> env) {
    return RunRegtool(sandbox, {folder + "/webpeg.so"}, &errors, std::move(env));
  };
  ASSERT_EQ(registerCopy(second, {}), 0) << errors;
  const std::map<std::string, std::optional<std::string>> secondFiles = RegistrationFiles(sandbox);
  ASSERT_EQ(registerCopy(first, {}), 0) << errors;
  const std::map<std::string, std::optional<std::string>> firstFiles = RegistrationFiles(sandbox);
  ASSERT_NE(firstFiles, secondFiles);
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  const struct {
    const char* name;
    std::string folder;
    int exitStatus;  // when it ran to its end
  } kRuns[] = {{"another copy", second, 0}, {"a copy that fails", broken, 5}};
  for (const auto& run : kRuns) {
    for (int renameNumber = 1;; ++renameNumber) {
      SCOPED_TRACE(std::string(run.name) + ", killed at rename " + std::to_string(renameNumber));
      ASSERT_LT(renameNumber, 20) << "it never ran to its end";
      const int status = registerCopy(
          run.folder,
          {{"LD_PRELOAD", VELOTRIX_KILL_AT_RENAME},
           {"VELOTRIX_KILL_AT_RENAME", std::to_string(renameNumber)},
           // The preloaded helper comes before the address sanitizer's run-time in such builds.
           {"ASAN_OPTIONS",
            std::string(asanOptions != nullptr ? asanOptions : "") + ":verify_asan_link_order=0"}});
      const bool killed = status == 128 + SIGKILL;
      if (!killed) {
        EXPECT_EQ(status, run.exitStatus) << errors;
      }
      const std::optional<std::string> hive =
          RegistrationFiles(sandbox).at("user/registry/HKEY_CLASSES_ROOT.reg");
      if (run.exitStatus == 0) {
        EXPECT_TRUE(hive == firstFiles.at("user/registry/HKEY_CLASSES_ROOT.reg") ||
                    hive == secondFiles.at("user/registry/HKEY_CLASSES_ROOT.reg"));
      }

      EXPECT_EQ(RunRegtool(sandbox, {sandbox.Join("missing.so")}, &errors), 3) << errors;
      const std::map<std::string, std::optional<std::string>> files = RegistrationFiles(sandbox);
      EXPECT_TRUE(files == firstFiles || (run.exitStatus == 0 && files == secondFiles));
      EXPECT_EQ(LeftOfARun(sandbox), std::vector<std::string>{});
      ASSERT_EQ(registerCopy(first, {}), 0) << errors;
      ASSERT_EQ(RegistrationFiles(sandbox), firstFiles);
      if (!killed) break;
    }
  }
}

// Unregistering takes the scheme's line out of the default-handler list only while it still
// names the control's entry: a handler chosen since stays, and so does every other line.
TEST(RegtoolProgram, UnregisteringTakesOutTheDefaultHandlerLineOnlyWhileItIsOurs) {
  RegistrationSandbox sandbox;
  const std::string folder = sandbox.MakeInstallFolder("app", {VELOTRIX_WEBPEG_FILE});
  const std::string list = sandbox.Join("config/mimeapps.list");
  const std::string before = "[Default Applications]\ntext/plain=editor.desktop\n";
  const std::string after = "\n[Added Associations]\nx-scheme-handler/velotrix=other.desktop;\n";
  const struct {
    std::string handler;
    std::string left;
  } kCases[] = {
      {"velotrix-url-velotrix.desktop", before + after},
      {"other.desktop", before + "x-scheme-handler/velotrix=other.desktop\n" + after},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.handler);
    std::string errors;
    ASSERT_EQ(RunRegtool(sandbox, {folder + "/webpeg.so"}, &errors), 0) << errors;
    std::filesystem::create_directories(sandbox.Join("config"));
    ASSERT_TRUE(
        platform::WriteWholeFile(platform::PathText::FromNative(list),
                                 before + "x-scheme-handler/velotrix=" + c.handler + "\n" + after,
                                 platform::NewEntries::kOwnerWritesOnly)
            .ok());
    ASSERT_EQ(RunRegtool(sandbox, {"-u", folder + "/webpeg.so"}, &errors), 0) << errors;
    EXPECT_EQ(platform::ReadWholeFile(platform::PathText::FromNative(list)).value_or("?"), c.left);
  }
}

}  // namespace
}  // namespace velotrix::webpeg
