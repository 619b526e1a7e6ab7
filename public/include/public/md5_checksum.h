// MD5 message digests as RFC 1321 defines them, and helpers that return the digest as its 16
// bytes or as 32 lower-case hexadecimal characters. A CMD5Checksum is used by one thread at a
// time; the free functions are safe from any thread, and a file's digest can be stopped from
// another one (a stop_token).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velotrix {

// The 16 bytes of an MD5 digest, in digest order.
using MD5Digest = std::array<uint8_t, 16>;

class CMD5Checksum {
 public:
  CMD5Checksum();
  virtual ~CMD5Checksum() = default;

  // Adds `length` bytes to the digest.
  void Update(const void* data, size_t length);
  // Appends the RFC 1321 trailer and returns the 16 digest bytes. The object is spent afterwards.
  MD5Digest FinalDigest();
  // FinalDigest as 32 lower-case hexadecimal characters ("%02x" each, digest order).
  std::u16string Final();
  // The RFC 1321 compression of one 64-byte block into the state.
  void Transform(const unsigned char block[64]);

 private:
  uint32_t state_[4];
  uint64_t bitCount_ = 0;  // bits digested so far, modulo 2^64
  unsigned char block_[64];
};

// The digest of `length` bytes: GetBufferMD5("abc", 3) -> u"900150983cd24fb0d6963f7d28e17f72".
std::u16string GetBufferMD5(const void* data, size_t length);
// The same digest as its bytes: GetBufferMD5Digest("abc", 3) -> {0x90, 0x01, 0x50, ..., 0x72}.
MD5Digest GetBufferMD5Digest(const void* data, size_t length);

// The digest of the file at `path` (the system's path form, "\" separators), read in pieces of
// 1024 bytes; "[FILE.NOT.EXISTS]" when nothing exists there; the digest of zero bytes when the
// path exists but cannot be read as a file (a folder, a file without read permission).
std::u16string GetFileMD5(std::u16string_view path);
// As GetFileMD5, for a thread that its owner may stop: nullopt once `stop` is requested, which is
// looked at before each piece (a stop requested before the call reads nothing).
std::optional<std::u16string> GetFileMD5(std::u16string_view path, std::stop_token stop);

}  // namespace velotrix
