// The page keys of the encrypted files, derived once per process: SQLCipher's own derivation from
// the pass phrase (PBKDF2 at the first statement of every connection) costs tens of milliseconds,
// so a connection to a file whose salt is known is keyed with the derived key as raw key data.
// Keys are kept in memory only, by pass phrase and salt; every function is safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace litesql {

inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kDerivedKeySize = 32;
using Salt = std::array<unsigned char, kSaltSize>;
using DerivedKey = std::array<unsigned char, kDerivedKeySize>;

// A text holding a secret: wiped when destroyed; not copyable, so no stray copy outlives it.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(size_t size) : text_(size, '\0') {}
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&&) = delete;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  char* data() { return text_.data(); }
  const char* data() const { return text_.data(); }
  size_t size() const { return text_.size(); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// The salt of an existing encrypted file: its first kSaltSize bytes. Nullopt when the file cannot
// be read or is shorter (a new file: SQLCipher picks its salt when it first writes it).
std::optional<Salt> ReadFileSalt(const std::string& nativePath);

// The key of the file format the connections give SQLCipher (3.x: PBKDF2-HMAC-SHA1, 64000
// rounds, 32 bytes) for `passphrase` and `salt`, derived at the first call for the pair and kept
// for the life of the process. Callers for the same pair wait for one derivation; other pairs
// derive in parallel. Throws DatabaseError when the derivation fails.
DerivedKey CachedKey(std::string_view passphrase, const Salt& salt);

// The codec key text of a file with `salt`: "x'<64 hex of the key><32 hex of the salt>'", which
// SQLCipher takes as raw key data with that salt: it derives only the HMAC key from it, and a file
// with another salt fails its first statement as under a wrong pass phrase.
SecretText RawKeyText(std::string_view passphrase, const Salt& salt);

// How many derivations CachedKey has run in this process: for tests.
size_t KeyDerivationCount();

// False while the seam keys connections with the pass phrase (SetPassphraseKeying,
// litesql/derived_key_seams.h).
bool DerivedKeysEnabled();

}  // namespace litesql
