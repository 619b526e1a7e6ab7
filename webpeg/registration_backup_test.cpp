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
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(entry), "old entry",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  const std::optional<std::string> hive = Bytes("user/registry/HKEY_CLASSES_ROOT.reg");
  ASSERT_TRUE(hive.has_value());

  StoreRegistryKeys keys(sandbox_.Store());
  Result<RegistrationBackup> backup =
      RegistrationBackup::Save(keys, kWebpegIdentity, RegistrationScope::kMachine);
  ASSERT_TRUE(backup.ok()) << backup.message();
  // Its text, as a journal keeps it, puts back the same.
  Result<RegistrationBackup> journaled = RegistrationBackup::Parse(backup->Serialize(), keys);
  ASSERT_TRUE(journaled.ok()) << journaled.message();
  EXPECT_EQ(journaled->Serialize(), backup->Serialize());
  for (RegistrationBackup* saved : {&*backup, &*journaled}) {
    ASSERT_EQ(Register(kWebpegIdentity, RegistrationScope::kMachine), S_OK);
    ASSERT_NE(Bytes("user/registry/HKEY_CLASSES_ROOT.reg"), hive);
    ASSERT_NE(Bytes("applications/velotrix-url-velotrix.desktop"), "old entry");

    const Status restored = saved->Restore();
    ASSERT_TRUE(restored.ok()) << restored.message();
    EXPECT_EQ(Bytes("user/registry/HKEY_CLASSES_ROOT.reg"), hive);
    EXPECT_EQ(Bytes("applications/velotrix-url-velotrix.desktop"), "old entry");
    EXPECT_EQ(Bytes("config/mimeapps.list"), std::nullopt);
  }
}

TEST_F(RegistrationBackupTest, KeysAboveThatWereMissingGoUnlessAnotherProgramsKeyCameIn) {
  StoreRegistryKeys keys(sandbox_.Store());
  Result<RegistrationBackup> backup =
      RegistrationBackup::Save(keys, kWebpeg64Identity, RegistrationScope::kUser);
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

// A journal's text that is no backup is refused with what is wrong, whatever its bytes: cut at
// any point, a length past the end, records out of their order or of unknown kinds.
TEST_F(RegistrationBackupTest, TextThatIsNoBackupIsRefusedWithTheReason) {
  StoreRegistryKeys keys(sandbox_.Store());
  const std::string header = "velotrix-registration-backup 1\n";
  const std::string good = header +
                           "tree 1:2 8:Velotrix\nkey 8:Velotrix\nvalue 0: 6:number 2:42\n"
                           "above 1:0 8:Software\nfile 7:/a/file\nfile 7:/a/list 1:x\n";
  ASSERT_TRUE(RegistrationBackup::Parse(good, keys).ok());
  for (size_t cut = 0; cut < good.size(); ++cut) {
    if (cut >= header.size() && good[cut - 1] == '\n') continue;  // whole records
    SCOPED_TRACE(cut);
    EXPECT_FALSE(RegistrationBackup::Parse(good.substr(0, cut), keys).ok());
  }
  const struct {
    std::string text;
    const char* reason;
  } kCases[] = {
      {"tree 1:2 8:Velotrix\n", "the header line is missing"},
      {header + "key 1:k\n", "a key comes before any tree"},
      {header + "tree 1:2 1:t\nvalue 1:v 6:string 1:x\n", "a value comes before any key"},
      {header + "tree 1:2 1:t\nkey 1:k\nvalue 1:v 4:blob 1:x\n", "unknown value type"},
      {header + "tree 1:2 1:t\nkey 1:k\nvalue 1:v 6:number 10:4294967296\n", "a number is not one"},
      {header + "tree 1:3 1:t\n", "no such hive"},
      {header + "tree 1:2 99:t\n", "a field goes past the end"},
      {header + "tree 1:2 12345678901:t\n", "a field's length is too long"},
      {header + "tree 1:2 x:t\n", "a field's length is not a number and a colon"},
      {header + "tree 1:2\n", "a field is missing"},
      {header + "tree 1:2 1:t 1:u\n", "a record goes on after its last field"},
      {header + "tree 1:2 2:\xff\xfe\n", "a text is not UTF-8"},
      {header + "branch 1:2\n", "unknown record"},
      {header + "file", "a record is cut off"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RegistrationBackup::Parse(c.text, keys).message(),
              std::string("registration backup: ") + c.reason);
  }
}

}  // namespace
}  // namespace velotrix::webpeg
