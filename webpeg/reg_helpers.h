// The registry helpers of the control's registration and the URL-scheme registration, over
// RegistryKeys: the few registry operations they need, with the user's RegistryStore behind it
// and a test double in tests. One RegistryKeys object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_store.h"
#include "platform/status.h"

namespace velotrix::webpeg {

using platform::Hive;

class RegistryKeys {
 public:
  virtual ~RegistryKeys() = default;
  virtual Result<bool> KeyExists(Hive hive, std::u16string_view path) = 0;
  // Creates the key and its missing parents; success when it exists.
  virtual Status CreateKey(Hive hive, std::u16string_view path) = 0;
  virtual Status SetValue(Hive hive, std::u16string_view path, std::u16string_view name,
                          const platform::RegistryValue& value) = 0;
  // The value; an error when the key or the value is missing.
  virtual Result<platform::RegistryValue> GetValue(Hive hive, std::u16string_view path,
                                                   std::u16string_view name) = 0;
  virtual Result<std::vector<std::u16string>> SubKeyNames(Hive hive, std::u16string_view path) = 0;
  // Deletes a key that has no subkeys.
  virtual Status DeleteKey(Hive hive, std::u16string_view path) = 0;
};

// The RegistryStore behind RegistryKeys, its changes kept for one write between BeginBatch and
// CommitBatch (RegistryStore's batch).
class StoreRegistryKeys final : public RegistryKeys {
 public:
  explicit StoreRegistryKeys(platform::RegistryStore store) : store_(std::move(store)) {}
  Result<bool> KeyExists(Hive hive, std::u16string_view path) override;
  Status CreateKey(Hive hive, std::u16string_view path) override;
  Status SetValue(Hive hive, std::u16string_view path, std::u16string_view name,
                  const platform::RegistryValue& value) override;
  Result<platform::RegistryValue> GetValue(Hive hive, std::u16string_view path,
                                           std::u16string_view name) override;
  Result<std::vector<std::u16string>> SubKeyNames(Hive hive, std::u16string_view path) override;
  Status DeleteKey(Hive hive, std::u16string_view path) override;

  void BeginBatch() { store_.BeginBatch(); }
  Status CommitBatch() { return store_.CommitBatch(); }

 private:
  platform::RegistryStore store_;
};

// The user's registry (RegistryStore::OpenDefault), or why it cannot be opened.
Result<std::unique_ptr<StoreRegistryKeys>> OpenUserRegistry();

// Creates or opens `subkey` of `root` (persistent) and sets the value `valueName` (empty: the
// default value) from `byteCount` bytes at `data`: UTF-16 text for the two string types (one
// terminating zero at the end is not part of the text; an odd count is refused), four bytes for a
// number. False when a step fails.
bool SetRegValue(RegistryKeys& registry, Hive root, std::u16string_view subkey,
                 std::u16string_view valueName, platform::RegistryType type, const void* data,
                 uint32_t byteCount);

// Deletes the direct subkey `name` of `parentPath` (empty: the root), which must have no subkeys.
bool DeleteRegSubKey(RegistryKeys& registry, Hive root, std::u16string_view parentPath,
                     std::u16string_view name);

// Creates every level of the "\"-separated `path`, shortest first. False at the first level that
// cannot be created (an empty level, "a\\b", included).
bool CreateRegPath(RegistryKeys& registry, Hive root, std::u16string_view path);

// `path` without its trailing "\" cut at its last "\":
//   u"a\\b\\c\\" -> {u"a\\b", u"c"};  u"c" -> {u"", u"c"}
struct RegPathParts {
  std::u16string parent;
  std::u16string last;
};
RegPathParts SplitRegPath(std::u16string_view path);

// Deletes the key `path` with everything below it. A subkey that cannot be deleted is tried once
// and passed over; the others still go. False when the key itself or any key below it was not
// deleted (a missing key included).
bool DeleteRegTree(RegistryKeys& registry, Hive root, std::u16string_view path);

// RegisterUrlScheme's results.
inline constexpr int kUrlSchemeFailed = 0;
inline constexpr int kUrlSchemeRegistered = 1;
inline constexpr int kUrlSchemeAlreadyPresent = 2;

// Registers `scheme` under HKEY_CLASSES_ROOT with `handlerPath` (a path text) as its program, and
// the desktop entry that makes it the user's handler of the scheme (desktop_entry.h). Changes
// nothing when the scheme's key exists (kUrlSchemeAlreadyPresent); kUrlSchemeFailed for an empty
// scheme or handler, or at the first write that fails (what was written stays), which is told in
// one line on the standard error (platform::WriteErrorLine), naming what the default-handler list
// holds when the desktop's tool did not make the entry the default:
//   "regtool: the URL scheme Velotrix was not registered: xdg-mime default ... did not make
//   velotrix-url-velotrix.desktop the default: \"/h/.config/mimeapps.list\" names other.desktop
//   the default"
int RegisterUrlScheme(RegistryKeys& registry, std::u16string_view scheme,
                      std::u16string_view handlerPath, int32_t iconIndex);

// Deletes the scheme's key tree and its desktop entry; nothing for an empty scheme.
void UnregisterUrlScheme(RegistryKeys& registry, std::u16string_view scheme);

}  // namespace velotrix::webpeg
