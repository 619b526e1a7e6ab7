// The built control files as a loader meets them: the entry points they export, a registration
// from the folder a file was copied to, the control created through the file, and regtool
// registering and unregistering a control or saying clearly why it cannot.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/testing/child_process.h"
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

// Runs regtool with `arguments`; its exit code, and what it printed (only errors) in *errors.
int RunRegtool(const RegistrationSandbox& sandbox, std::vector<std::string> arguments,
               std::string* errors) {
  const std::string errorFile = sandbox.Join("regtool.err");
  std::vector<std::string> argv{VELOTRIX_REGTOOL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto regtool = velotrix::testing::ChildProcess::Start(argv, {.outputFile = errorFile});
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
  ASSERT_TRUE(
      platform::WriteWholeFile(platform::PathText::FromNative(notALibrary), "not a library").ok());
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string says;
  } kCases[] = {
      {{}, 1, "usage: regtool [-u] CONTROL_FILE"},
      {{"-x", VELOTRIX_WEBPEG_FILE}, 1, "usage"},
      {{VELOTRIX_WEBPEG_FILE, VELOTRIX_WEBPEG64_FILE}, 1, "usage"},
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
// registration wrote before (the control's classes, the scheme's keys) is taken back.
TEST(RegtoolProgram, FailsWhenTheUrlSchemeCannotBeRegisteredAndTakesBackWhatItWrote) {
  RegistrationSandbox sandbox;
  const std::string folder = sandbox.MakeInstallFolder("a\nb", {VELOTRIX_WEBPEG_FILE});
  std::string errors;
  EXPECT_EQ(RunRegtool(sandbox, {folder + "/webpeg.so"}, &errors), 5);
  EXPECT_NE(errors.find("its URL scheme could not be registered"), std::string::npos) << errors;
  EXPECT_NE(errors.find("a\\x0Ab/webpeg.so"), std::string::npos) << errors;
  EXPECT_NE(errors.find("; what it wrote was taken back\n"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  const std::vector<std::u16string> kept = {u"AppID", u"CLSID"};  // never removed
  EXPECT_EQ(sandbox.Store().SubKeyNames(kClassesHive, u"").value_or({}), kept);
  EXPECT_FALSE(sandbox.KeyExists(kClassesHive, u"Velotrix"));
  EXPECT_FALSE(sandbox.KeyExists(
      kClassesHive, u"CLSID\\" + GuidText(kWebpegIdentity.controlClassId) + u"\\InprocServer32"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.Join("applications/velotrix-url-velotrix.desktop")));
}

}  // namespace
}  // namespace velotrix::webpeg
