// The plug-in registrar: once per start of the system, for editions 0 to 3 only, the volatile
// plug-in key with its "Path" and the registration tool started for both controls; and the
// program itself, from a folder with its edition file, registering the controls end to end.
#include "plugin_registrar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/shell.h"
#include "platform/testing/wait_until.h"
#include "testing/registration_sandbox.h"

namespace velotrix::webpeg {
namespace {

using testing::RegistrationSandbox;

constexpr Hive kUser = Hive::kCurrentUser;

class PluginRegistrarTest : public ::testing::Test {
 protected:
  PluginRegistrarOptions Options(int32_t edition) {
    PluginRegistrarOptions options;
    options.productType = edition;
    options.exeDir = testing::SystemPath(folder_) + u"\\";
    options.startProgram = [this](const std::vector<std::string>& argv) {
      started_.push_back(argv);
      return startResult_;
    };
    return options;
  }
  bool Marked() { return sandbox_.KeyExists(kUser, kPluginKey); }
  std::vector<std::vector<std::string>> BothRegistrations() {
    return {{folder_ + "/regtool", folder_ + "/webpeg.so"},
            {folder_ + "/regtool", folder_ + "/webpeg64.so"}};
  }
  // What a restart of the system does to the volatile keys: the volatile hive of another boot.
  void Restart() {
    platform::RegistryStore previousBoot(
        {sandbox_.Join("user/registry"), sandbox_.Join("run/registry"), "a boot before this one"});
    ASSERT_TRUE(previousBoot.CreateKey(kUser, u"Volatile", platform::KeyLifetime::kVolatile).ok());
    ASSERT_FALSE(Marked());
  }

  RegistrationSandbox sandbox_;
  const std::string folder_ = sandbox_.Join("Velotrix app");
  std::vector<std::vector<std::string>> started_;
  Status startResult_ = Status::Ok();
};

TEST_F(PluginRegistrarTest, EditionsOtherThanZeroToThreeDoNothing) {
  for (int32_t edition : {-1, 4, 5, 7, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(edition);
    EXPECT_TRUE(RegisterBrowserPlugins(Options(edition)));
    EXPECT_FALSE(Marked());
    EXPECT_TRUE(started_.empty());
  }
}

TEST_F(PluginRegistrarTest, FirstRunOfABootRecordsThePluginAndRegistersBothControls) {
  for (int32_t edition : {0, 1, 2, 3}) {
    SCOPED_TRACE(edition);
    started_.clear();
    EXPECT_TRUE(RegisterBrowserPlugins(Options(edition)));
    const std::u16string path = testing::SystemPath(folder_ + "/npvelotrix.so");
    EXPECT_EQ(sandbox_.Value(kUser, kPluginKey, u"Path"), platform::RegistryValue::String(path));
    EXPECT_EQ(sandbox_.ByteCount(kUser, kPluginKey, u"Path"), (path.size() + 1) * 2);
    EXPECT_EQ(started_, BothRegistrations());
    Restart();
  }
}

TEST_F(PluginRegistrarTest, SecondRunOfABootDoesNothingAndANewBootRegistersAgain) {
  ASSERT_TRUE(RegisterBrowserPlugins(Options(0)));
  started_.clear();
  EXPECT_TRUE(RegisterBrowserPlugins(Options(0)));
  EXPECT_TRUE(started_.empty());

  Restart();
  EXPECT_TRUE(RegisterBrowserPlugins(Options(0)));
  EXPECT_TRUE(Marked());
  EXPECT_EQ(started_, BothRegistrations());
}

TEST_F(PluginRegistrarTest, RegistrationsStartWhenTheKeyCannotBeCreatedOrAStartFails) {
  // The volatile hive's folder is a file: no volatile key can be made.
  ASSERT_TRUE(std::filesystem::create_directories(sandbox_.Join("run")));
  ASSERT_EQ(::chmod(sandbox_.Join("run").c_str(), 0700), 0);
  ASSERT_TRUE(
      platform::WriteWholeFile(platform::PathText::FromNative(sandbox_.Join("run/registry")), "",
                               platform::NewEntries::kOwnerWritesOnly)
          .ok());
  startResult_ = Status::Error("cannot start");
  EXPECT_TRUE(RegisterBrowserPlugins(Options(0)));
  EXPECT_EQ(started_, BothRegistrations());
  std::filesystem::remove(sandbox_.Join("run/registry"));
  EXPECT_FALSE(Marked());  // so the next run tries again
}

TEST_F(PluginRegistrarTest, ProgramFolderThatCannotBeHadStartsNothingFromPath) {
  PluginRegistrarOptions options = Options(0);
  options.exeDir = u"";
  EXPECT_TRUE(RegisterBrowserPlugins(options));
  EXPECT_TRUE(started_.empty());
}

// The program from an installation folder with its edition file; regtool and the controls beside
// it do the registrations in processes of their own.
class PluginRegistrarProgram : public ::testing::Test {
 protected:
  std::string Install(std::string_view name, const char* edition) {
    const std::string folder = sandbox_.MakeInstallFolder(
        name,
        {VELOTRIX_PLUGINREGISTRAR, VELOTRIX_REGTOOL, VELOTRIX_WEBPEG_FILE, VELOTRIX_WEBPEG64_FILE});
    if (edition != nullptr) {
      EXPECT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(folder + "/pro.dat"),
                                           edition, platform::NewEntries::kOwnerWritesOnly)
                      .ok());
    }
    return folder;
  }
  bool Marked() { return sandbox_.KeyExists(kUser, kPluginKey); }

  RegistrationSandbox sandbox_;
};

TEST_F(PluginRegistrarProgram, OtherEditionsDoNothing) {
  const struct {
    const char* name;
    const char* edition;
  } kCases[] = {{"seven", "7"}, {"english", "5\r\n"}, {"inner", "4"}, {"none", nullptr}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Install(c.name, c.edition);
    EXPECT_EQ(platform::SpawnAndWait({folder + "/pluginregistrar", "ignored"}).value_or(-1), 0);
    // The key comes before the registrations are started: without it nothing was started.
    EXPECT_FALSE(Marked());
  }
}

TEST_F(PluginRegistrarProgram, FirstRunRegistersBothControlsFromItsFolder) {
  // Through a command line of a shell the folder's name would be cut apart and run.
  const std::string folder = Install("Velotrix app; $(touch x) 'y'", "0");
  ASSERT_EQ(platform::SpawnAndWait({folder + "/pluginregistrar"}).value_or(-1), 0);
  EXPECT_EQ(sandbox_.Value(kUser, kPluginKey, u"Path").text,
            testing::SystemPath(folder + "/npvelotrix.so"));

  // Each control's registration ends with its class's type library key.
  auto registered = [&](std::u16string_view controlClass) {
    return sandbox_
               .Value(Hive::kClassesRoot,
                      std::u16string(u"CLSID\\") + controlClass.data() + u"\\TypeLib", u"")
               .text != u"<missing>";
  };
  EXPECT_TRUE(velotrix::testing::WaitUntil([&] {
    return registered(u"{B4A3493F-8EC9-4892-B512-D3915930BBDA}") &&
           registered(u"{64DE9385-D81A-4B04-9094-4634DF3D6A0F}");
  }));
  EXPECT_EQ(sandbox_.Value(Hive::kClassesRoot, u"Velotrix", u"URL Protocol").text,
            testing::SystemPath(folder + "/hookline"));
  EXPECT_EQ(sandbox_
                .Value(Hive::kClassesRoot,
                       u"CLSID\\{64DE9385-D81A-4B04-9094-4634DF3D6A0F}\\InprocServer32", u"")
                .text,
            testing::SystemPath(folder + "/webpeg64.so"));
}

}  // namespace
}  // namespace velotrix::webpeg
