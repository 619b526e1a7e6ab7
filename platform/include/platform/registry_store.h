// RegistryStore: the registry in place of Win32's. Keys with typed values (string, expandable
// string, 32-bit number) in three hives; each hive is one text file under the registry folder,
// rewritten whole through a temporary file and a rename. Volatile keys live in a second file per
// hive under the run-time folder, tagged with the boot id: after a restart they are gone. Key and
// value names compare without case (ASCII letters), as Windows compares them. Every operation
// reads the files afresh under a file lock, so several processes share one registry. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "platform/status.h"

namespace velotrix::platform {

enum class Hive { kCurrentUser, kLocalMachine, kClassesRoot };

// "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT".
VELOTRIX_EXPORT const char* HiveName(Hive hive);

enum class RegistryType {
  kString,        // REG_SZ
  kExpandString,  // REG_EXPAND_SZ (stored and returned unexpanded)
  kNumber,        // REG_DWORD
};

struct RegistryValue {
  RegistryType type = RegistryType::kString;
  std::u16string text;  // kString and kExpandString
  uint32_t number = 0;  // kNumber

  static RegistryValue String(std::u16string text) {
    return {RegistryType::kString, std::move(text), 0};
  }
  static RegistryValue ExpandString(std::u16string text) {
    return {RegistryType::kExpandString, std::move(text), 0};
  }
  static RegistryValue Number(uint32_t number) { return {RegistryType::kNumber, {}, number}; }
  bool operator==(const RegistryValue&) const = default;
};

enum class KeyLifetime {
  kPersistent,
  kVolatile,  // REG_OPTION_VOLATILE: gone after a restart of the system; its subkeys are volatile
};

// Limits of Windows' registry, enforced on every call and on files read back.
inline constexpr size_t kMaxKeyNameChars = 255;  // one path component
inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxValueNameChars = 16383;
inline constexpr size_t kMaxValueTextChars = 512 * 1024;
// The default of Options::maxHiveFileBytes.
inline constexpr size_t kMaxHiveFileBytes = 16 * 1024 * 1024;

// Key paths are relative to the hive, components separated by "\" (u"Software\\Velotrix"),
// trailing "\" ignored; the empty path is the hive's root. A leading "\", an empty component or a
// component longer than kMaxKeyNameChars is an error. The empty value name is the key's default
// value.
//
// A batch (BeginBatch ... CommitBatch) makes many changes one: they are kept in memory, and the
// commit writes each hive file they changed with one temporary file and one rename, so that
// readers, and a process killed part of the way, see all of them or none. While a batch is open
// the object belongs to one thread.
class VELOTRIX_EXPORT RegistryStore {
 public:
  struct Options {
    std::string hiveFolder;      // native folder of the persistent hive files (and lock files)
    std::string volatileFolder;  // native folder of the volatile hive files
    std::string bootId;          // volatile files of another boot id read as empty
    // The largest hive file read or written. A larger file reads as damaged, so a change that
    // would make one is refused.
    size_t maxHiveFileBytes = kMaxHiveFileBytes;
  };

  // The user's registry: hives in Paths' registry folder, volatile hives in the folder "registry"
  // of the run-time folder, the kernel's boot id. Folders are created here.
  static Result<RegistryStore> OpenDefault();

  explicit RegistryStore(Options options);
  ~RegistryStore();
  // A copy reads and writes the same files, outside any batch of the original.
  RegistryStore(const RegistryStore& other);
  RegistryStore& operator=(const RegistryStore& other);
  RegistryStore(RegistryStore&& other) noexcept;
  RegistryStore& operator=(RegistryStore&& other) noexcept;

  // Starts a batch: the calls that follow read each hive's files once, under the hive's file
  // lock as any call does, and keep their changes in memory, where the batch's later calls read
  // them. Nothing is written until CommitBatch. A batch open already goes on.
  void BeginBatch();
  // Writes the batch's changes and ends it: each hive file it changed is loaded again under the
  // hive's lock, the keys the batch created, changed or deleted are put into it as the batch left
  // them (keys others changed meanwhile keep their change), and it is written through one
  // temporary file and one rename. A file that ends as it was is not written. Ok without a batch.
  // Errors: a file that cannot be read or written, or would pass the hive limit (then that hive
  // and the hives after it are not written; those written before stay).
  Status CommitBatch();
  // Ends the batch without writing anything.
  void DiscardBatch();

  // Creates the key and every missing parent; success when it exists already (whatever its
  // lifetime). A persistent key cannot be created below a volatile one.
  Status CreateKey(Hive hive, std::u16string_view path,
                   KeyLifetime lifetime = KeyLifetime::kPersistent);
  Result<bool> KeyExists(Hive hive, std::u16string_view path);
  // Sets a value of an existing key, replacing one of the same name (whatever its type).
  Status SetValue(Hive hive, std::u16string_view path, std::u16string_view name,
                  const RegistryValue& value);
  // The value; an error when the key or the value is missing.
  Result<RegistryValue> GetValue(Hive hive, std::u16string_view path, std::u16string_view name);
  Status DeleteValue(Hive hive, std::u16string_view path, std::u16string_view name);
  // Deletes a key that has no subkeys; an error when it has some or is missing, or for the root.
  Status DeleteKey(Hive hive, std::u16string_view path);
  // Deletes a key with all its subkeys; an error when it is missing, or for the root.
  Status DeleteTree(Hive hive, std::u16string_view path);
  // Names of the direct subkeys as they were created, ordered without case.
  Result<std::vector<std::u16string>> SubKeyNames(Hive hive, std::u16string_view path);

 private:
  struct Images;
  // Runs `action` on the hive's two files, loaded under the hive's file lock; writes back the
  // files that `action` changed when it succeeds. In a batch, on the batch's images instead.
  Status Transact(Hive hive, const std::function<Status(Images&)>& action);
  // Transact outside a batch; stale temporary files of the hive's writers go first.
  Status LockedTransact(Hive hive, const std::function<Status(Images&)>& action);

  struct Batch;
  // The batch's images of `hive`, loaded (under the hive's lock) when first asked for.
  Result<Images*> BatchImages(Hive hive);

  Options options_;
  std::unique_ptr<Batch> batch_;  // null outside a batch
};

}  // namespace velotrix::platform
