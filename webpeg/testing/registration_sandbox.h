// RegistrationSandbox: one test's registry and desktop folders. A fresh VELOTRIX_HOME; the XDG
// data home is that folder too (so the applications folder of Paths is the desktop's own) and the
// XDG config home its folder "config", so no registration reaches the machine's associations;
// the desktop-session variables are unset, so xdg-mime works in its generic way. The environment
// comes back at the end. Construct it before the test starts threads or programs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry_store.h"
#include "platform/testing/scoped_temp_home.h"
#include "reg_helpers.h"

namespace velotrix::webpeg::testing {

class RegistrationSandbox {
 public:
  RegistrationSandbox();
  ~RegistrationSandbox();
  RegistrationSandbox(const RegistrationSandbox&) = delete;
  RegistrationSandbox& operator=(const RegistrationSandbox&) = delete;

  const std::string& Home() const { return home_.Path(); }
  std::string Join(std::string_view relative) const { return home_.Join(relative); }

  // The user's registry of this sandbox.
  platform::RegistryStore Store() const;
  bool KeyExists(platform::Hive hive, std::u16string_view path) const;
  // The value, or a string value u"<missing>" when it cannot be read.
  platform::RegistryValue Value(platform::Hive hive, std::u16string_view path,
                                std::u16string_view name) const;
  // The bytes a reader of the registry gets for the text value: its UTF-16 text with the
  // terminating zero. 0 when it cannot be read.
  uint32_t ByteCount(platform::Hive hive, std::u16string_view path, std::u16string_view name) const;

  // A new folder `name` of the sandbox holding copies of `files` (native paths; the last name
  // of each stays) and the platform library they load. Its native path, without a trailing "/".
  std::string MakeInstallFolder(std::string_view name, const std::vector<std::string>& files) const;

 private:
  void Set(const char* name, const std::optional<std::string>& value);

  velotrix::testing::ScopedTempHome home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The user's registry with faults: a key of `refusedDeletes` cannot be deleted, and no value can
// be set in a key of `refusedWrites` (paths compared without case, a trailing "\" ignored). The
// deletions asked for are counted by key.
class FaultyRegistry final : public RegistryKeys {
 public:
  FaultyRegistry();

  Result<bool> KeyExists(Hive hive, std::u16string_view path) override;
  Status CreateKey(Hive hive, std::u16string_view path) override;
  Status SetValue(Hive hive, std::u16string_view path, std::u16string_view name,
                  const platform::RegistryValue& value) override;
  Result<platform::RegistryValue> GetValue(Hive hive, std::u16string_view path,
                                           std::u16string_view name) override;
  Result<std::vector<std::u16string>> SubKeyNames(Hive hive, std::u16string_view path) override;
  Status DeleteKey(Hive hive, std::u16string_view path) override;

  // Lower case, without a trailing "\".
  static std::u16string Normal(std::u16string_view path);

  std::vector<std::u16string> refusedDeletes;
  std::vector<std::u16string> refusedWrites;
  std::map<std::u16string, int> deleteAttempts;  // by Normal(path)

 private:
  bool Listed(const std::vector<std::u16string>& list, std::u16string_view path) const;
  StoreRegistryKeys store_;
};

// `nativePath` in the system's path form: "/a/b" -> u"\\a\\b".
std::u16string SystemPath(std::string_view nativePath);

// What webpeg_argv_record wrote to `file`: its arguments; nullopt while the file is not there.
std::optional<std::vector<std::string>> ReadArgvRecord(const std::string& file);

}  // namespace velotrix::webpeg::testing
