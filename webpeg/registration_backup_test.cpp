// What a registration overwrites, saved and put back: key names spelled as they were, subkeys
// another program put into a tree the registration replaces, values of each type a registration
// sets, the desktop files, and the keys above that the registration made, which go again unless
// another program's key came into them.
#include "registration_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "testing/registration_sandbox.h"
#include "webpeg_module.h"

namespace velotrix::webpeg {
namespace {

using platform::RegistryValue;
using testing::RegistrationSandbox;

constexpr Hive kMachineClasses = Hive::kClassesRoot;

class RegistrationBackupTest : public ::testing::Test {
 protected:
  // The bytes of a file of the sandbox; nullopt when it is missing.
  std::optional<std::string> Bytes(std::string_view name) const {
    Result<std::string> bytes =
        platform::ReadWholeFile(platform::PathText::FromNative(sandbox_.Join(name)));
    return bytes.ok() ? std::optional<std::string>(*bytes) : std::nullopt;
  }
  // A registration of `identity` from the folder "\new", as the control makes it.
  HRESULT Register(const ControlIdentity& identity, RegistrationScope scope) {
    StoreRegistryKeys keys(sandbox_.Store());
    return WebpegModule(identity, keys, u"\\new\\webpeg.so").RegisterServer(scope);
  }

  RegistrationSandbox sandbox_;
};

TEST_F(RegistrationBackupTest, PutsBackTheTreesAsSpelledWithTheKeysOfOthersAndTheFiles) {
  platform::RegistryStore store = sandbox_.Store();
  // An earlier registration spelled in lower case, with a category another program added below
  // the control's class, a number where a text is now written, and an old scheme.
  const std::u16string control = u"clsid\\{b4a3493f-8ec9-4892-b512-d3915930bbda}";
  const std::u16string category = control + u"\\Implemented Categories\\{7DD95801-9882-11CF}";
  ASSERT_TRUE(store.CreateKey(kMachineClasses, category).ok());
  ASSERT_TRUE(
      store.SetValue(kMachineClasses, category, u"", RegistryValue::String(u"theirs")).ok());
  ASSERT_TRUE(store.CreateKey(kMachineClasses, control + u"\\inprocserver32").ok());
  // Value names come back as a registration spells them: the registry lists no value names.
  ASSERT_TRUE(store
                  .SetValue(kMachineClasses, control + u"\\inprocserver32", u"ThreadingModel",
                            RegistryValue::Number(7))
                  .ok());
  ASSERT_TRUE(store.CreateKey(kMachineClasses, u"Velotrix\\shell\\open\\command").ok());
  ASSERT_TRUE(store
                  .SetValue(kMachineClasses, u"Velotrix", u"URL Protocol",
                            RegistryValue::ExpandString(u"\\old\\hookline"))
                  .ok());
  const std::string entry = sandbox_.Join("applications/velotrix-url-velotrix.desktop");
  std::filesystem::create_directories(sandbox_.Join("applications"));
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(entry), "old entry").ok());
  const std::optional<std::string> hive = Bytes("user/registry/HKEY_CLASSES_ROOT.reg");
  ASSERT_TRUE(hive.has_value());

  Result<RegistrationBackup> backup =
      RegistrationBackup::Save(sandbox_.Store(), kWebpegIdentity, RegistrationScope::kMachine);
  ASSERT_TRUE(backup.ok()) << backup.message();
  ASSERT_EQ(Register(kWebpegIdentity, RegistrationScope::kMachine), S_OK);
  ASSERT_NE(Bytes("user/registry/HKEY_CLASSES_ROOT.reg"), hive);
  ASSERT_NE(Bytes("applications/velotrix-url-velotrix.desktop"), "old entry");

  const Status restored = backup->Restore();
  ASSERT_TRUE(restored.ok()) << restored.message();
  EXPECT_EQ(Bytes("user/registry/HKEY_CLASSES_ROOT.reg"), hive);
  EXPECT_EQ(Bytes("applications/velotrix-url-velotrix.desktop"), "old entry");
  EXPECT_EQ(Bytes("config/mimeapps.list"), std::nullopt);
}

TEST_F(RegistrationBackupTest, KeysAboveThatWereMissingGoUnlessAnotherProgramsKeyCameIn) {
  Result<RegistrationBackup> backup =
      RegistrationBackup::Save(sandbox_.Store(), kWebpeg64Identity, RegistrationScope::kUser);
  ASSERT_TRUE(backup.ok()) << backup.message();
  ASSERT_EQ(Register(kWebpeg64Identity, RegistrationScope::kUser), S_OK);
  platform::RegistryStore store = sandbox_.Store();
  ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, u"Software\\Classes\\CLSID\\{theirs}").ok());

  const Status restored = backup->Restore();
  ASSERT_TRUE(restored.ok()) << restored.message();
  const struct {
    std::u16string key;
    std::vector<std::u16string> subKeys;
  } kLeft[] = {
      {u"", {u"Software"}},
      {u"Software", {u"Classes"}},
      {u"Software\\Classes", {u"CLSID"}},
      {u"Software\\Classes\\CLSID", {u"{theirs}"}},
  };
  for (const auto& left : kLeft) {
    EXPECT_EQ(store.SubKeyNames(Hive::kCurrentUser, left.key).value_or({u"?"}), left.subKeys);
  }
}

}  // namespace
}  // namespace velotrix::webpeg
