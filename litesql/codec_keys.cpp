#include "codec_keys.h"

#define SQLITE_HAS_CODEC 1
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "checked_vfs.h"
#include "litesql/derived_key_seams.h"
#include "litesql/except.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace litesql {
namespace {

using velotrix::platform::Mutex;
using velotrix::platform::MutexLock;

// The key derivation of the cipher settings every connection gives (kCipherPragmas).
constexpr int kKdfIterations = 64000;

std::atomic<size_t> derivations{0};
// Set by the seam (SetPassphraseKeying) only; relaxed: a test sets it before the opens it covers.
std::atomic<bool> passphraseKeying{false};

// One pass phrase and salt. Its own lock, so that a slow derivation holds up only the callers
// that wait for the same key.
struct Entry {
  Mutex lock;
  bool derived VELOTRIX_GUARDED_BY(lock) = false;
  DerivedKey key VELOTRIX_GUARDED_BY(lock){};

  ~Entry() { OPENSSL_cleanse(key.data(), key.size()); }
};

class KeyCache {
 public:
  std::shared_ptr<Entry> Find(std::string_view passphrase, const Salt& salt) {
    MutexLock guard(&lock_);
    auto [it, added] = entries_.try_emplace(std::make_pair(std::string(passphrase), salt));
    if (added) it->second = std::make_shared<Entry>();
    return it->second;
  }

  // Entries a caller still holds live on with it.
  void Clear() {
    MutexLock guard(&lock_);
    entries_.clear();
  }

 private:
  Mutex lock_;
  // A handful of files per process: entries stay until the process ends.
  std::map<std::pair<std::string, Salt>, std::shared_ptr<Entry>> entries_
      VELOTRIX_GUARDED_BY(lock_);
};

// Never destroyed: a connection opened while the process ends still finds it.
KeyCache& Cache() {
  static KeyCache* const cache = new KeyCache;
  return *cache;
}

void Derive(std::string_view passphrase, const Salt& salt, DerivedKey& key) {
  if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                             static_cast<int>(salt.size()), kKdfIterations,
                             static_cast<int>(key.size()), key.data()) != 1) {
    throw DatabaseError("the database key could not be derived");
  }
  derivations.fetch_add(1, std::memory_order_relaxed);
}

void AppendHex(const unsigned char* bytes, size_t size, char* out) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

}  // namespace

SecretText::~SecretText() { OPENSSL_cleanse(text_.data(), text_.size()); }

SecretText::SecretText(SecretText&& other) noexcept : text_(other.text_.size(), '\0') {
  // Copied rather than moved: a short text moves by copy and would leave its bytes behind.
  std::copy(other.text_.begin(), other.text_.end(), text_.begin());
  OPENSSL_cleanse(other.text_.data(), other.text_.size());
}

std::optional<Salt> ReadFileSalt(const std::string& nativePath) {
  // Through SQLite's own file layer, not a descriptor of our own: closing any descriptor of a file
  // drops every POSIX lock the process holds on it, so a second connection opened beside a live
  // one would take that connection's locks away (and another process would then take the file for
  // unused: its write-ahead log checkpointed and deleted under us). SQLite keeps its descriptor
  // open while a connection of the process holds a lock on the file.
  sqlite3_vfs* vfs = sqlite3_vfs_find(CheckedVfsName());
  if (vfs == nullptr) return std::nullopt;
  // A name followed by an empty parameter list, as SQLite hands its file layer names.
  std::string name = nativePath;
  name.append(2, '\0');
  std::vector<char> storage(static_cast<size_t>(vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  int outFlags = 0;
  const int opened =
      vfs->xOpen(vfs, name.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags);
  if (opened != SQLITE_OK) {
    if (file->pMethods != nullptr) file->pMethods->xClose(file);
    return std::nullopt;
  }
  Salt salt{};
  const int read = file->pMethods->xRead(file, salt.data(), static_cast<int>(salt.size()), 0);
  file->pMethods->xClose(file);
  if (read != SQLITE_OK) return std::nullopt;  // shorter than a salt: a new file
  return salt;
}

DerivedKey CachedKey(std::string_view passphrase, const Salt& salt) {
  const std::shared_ptr<Entry> entry = Cache().Find(passphrase, salt);
  MutexLock guard(&entry->lock);
  // A failed derivation leaves the entry underived: the next caller tries again.
  if (!entry->derived) {
    Derive(passphrase, salt, entry->key);
    entry->derived = true;
  }
  return entry->key;
}

SecretText RawKeyText(std::string_view passphrase, const Salt& salt) {
  DerivedKey key = CachedKey(passphrase, salt);
  SecretText text(3 + 2 * (kDerivedKeySize + kSaltSize));
  char* out = text.data();
  *out++ = 'x';
  *out++ = '\'';
  AppendHex(key.data(), key.size(), out);
  out += 2 * key.size();
  AppendHex(salt.data(), salt.size(), out);
  out += 2 * salt.size();
  *out = '\'';
  OPENSSL_cleanse(key.data(), key.size());
  return text;
}

size_t KeyDerivationCount() { return derivations.load(std::memory_order_relaxed); }

bool DerivedKeysEnabled() { return !passphraseKeying.load(std::memory_order_relaxed); }

void ForgetDerivedKeys() { Cache().Clear(); }

bool SetPassphraseKeying(bool on) {
  return passphraseKeying.exchange(on, std::memory_order_relaxed);
}

}  // namespace litesql
