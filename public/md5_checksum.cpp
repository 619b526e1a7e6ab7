/*
 * Computes MD5 digests of buffers and files. Update collects input of any length into 64-byte
 * blocks and passes each full one to Transform, which mixes it into state_; FinalDigest pads the
 * rest, adds the length and writes state_ out as 16 bytes, and Final turns those into hexadecimal
 * text. bitCount_ does double duty: it is the length that goes into the padding, and it tells how
 * many bytes wait in block_. An object serves one message, with its Update calls in message order
 * and one final call at the end.
 */
#include "public/md5_checksum.h"

#include <bit>
#include <cstring>

#include "platform/file_system.h"
#include "public/byte_order.h"

namespace velotrix {
namespace {

using detail::LoadU32LE;
using detail::StoreU32LE;

// The round functions in the forms with fewest operations (same values as RFC 1321's F and G).
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Takes the bit of x where z has a 1 and the bit of y where it has a 0, so G(x, y, z) equals F(z,
// x, y).
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The round function and the shift are template arguments, so each is fixed at compile time for
// every step.
template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t), int kShift>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word,
                 uint32_t constant) {
  // The sums wrap modulo 2^32, which the algorithm relies on; the unsigned type makes that well
  // defined.
  a = b + std::rotl(a + Round(b, c, d) + word + constant, kShift);
}

}  // namespace

CMD5Checksum::CMD5Checksum()
    : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, block_{} {}

// Needs 64 readable bytes at `block`, which may lie in block_ or directly in the caller's input.
// Each Step changes only its first argument, and the next call moves the four names round by one
// place, so no values need to be shifted between variables.
void CMD5Checksum::Transform(const unsigned char block[64]) {
  uint32_t x[16];
  // Reading the words as little-endian gives the same digest on every host.
  for (int i = 0; i < 16; ++i) x[i] = LoadU32LE(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  Step<F, 7>(a, b, c, d, x[0], 0xd76aa478);
  Step<F, 12>(d, a, b, c, x[1], 0xe8c7b756);
  Step<F, 17>(c, d, a, b, x[2], 0x242070db);
  Step<F, 22>(b, c, d, a, x[3], 0xc1bdceee);
  Step<F, 7>(a, b, c, d, x[4], 0xf57c0faf);
  Step<F, 12>(d, a, b, c, x[5], 0x4787c62a);
  Step<F, 17>(c, d, a, b, x[6], 0xa8304613);
  Step<F, 22>(b, c, d, a, x[7], 0xfd469501);
  Step<F, 7>(a, b, c, d, x[8], 0x698098d8);
  Step<F, 12>(d, a, b, c, x[9], 0x8b44f7af);
  Step<F, 17>(c, d, a, b, x[10], 0xffff5bb1);
  Step<F, 22>(b, c, d, a, x[11], 0x895cd7be);
  Step<F, 7>(a, b, c, d, x[12], 0x6b901122);
  Step<F, 12>(d, a, b, c, x[13], 0xfd987193);
  Step<F, 17>(c, d, a, b, x[14], 0xa679438e);
  Step<F, 22>(b, c, d, a, x[15], 0x49b40821);

  // The word index now goes up by 5 modulo 16, starting at 1: 1, 6, 11, 0 and so on.
  Step<G, 5>(a, b, c, d, x[1], 0xf61e2562);
  Step<G, 9>(d, a, b, c, x[6], 0xc040b340);
  Step<G, 14>(c, d, a, b, x[11], 0x265e5a51);
  Step<G, 20>(b, c, d, a, x[0], 0xe9b6c7aa);
  Step<G, 5>(a, b, c, d, x[5], 0xd62f105d);
  Step<G, 9>(d, a, b, c, x[10], 0x02441453);
  Step<G, 14>(c, d, a, b, x[15], 0xd8a1e681);
  Step<G, 20>(b, c, d, a, x[4], 0xe7d3fbc8);
  Step<G, 5>(a, b, c, d, x[9], 0x21e1cde6);
  Step<G, 9>(d, a, b, c, x[14], 0xc33707d6);
  Step<G, 14>(c, d, a, b, x[3], 0xf4d50d87);
  Step<G, 20>(b, c, d, a, x[8], 0x455a14ed);
  Step<G, 5>(a, b, c, d, x[13], 0xa9e3e905);
  Step<G, 9>(d, a, b, c, x[2], 0xfcefa3f8);
  Step<G, 14>(c, d, a, b, x[7], 0x676f02d9);
  Step<G, 20>(b, c, d, a, x[12], 0x8d2a4c8a);

  // Here the index goes up by 3 modulo 16 from 5: 5, 8, 11, 14, 1.
  Step<H, 4>(a, b, c, d, x[5], 0xfffa3942);
  Step<H, 11>(d, a, b, c, x[8], 0x8771f681);
  Step<H, 16>(c, d, a, b, x[11], 0x6d9d6122);
  Step<H, 23>(b, c, d, a, x[14], 0xfde5380c);
  Step<H, 4>(a, b, c, d, x[1], 0xa4beea44);
  Step<H, 11>(d, a, b, c, x[4], 0x4bdecfa9);
  Step<H, 16>(c, d, a, b, x[7], 0xf6bb4b60);
  Step<H, 23>(b, c, d, a, x[10], 0xbebfbc70);
  Step<H, 4>(a, b, c, d, x[13], 0x289b7ec6);
  Step<H, 11>(d, a, b, c, x[0], 0xeaa127fa);
  Step<H, 16>(c, d, a, b, x[3], 0xd4ef3085);
  Step<H, 23>(b, c, d, a, x[6], 0x04881d05);
  Step<H, 4>(a, b, c, d, x[9], 0xd9d4d039);
  Step<H, 11>(d, a, b, c, x[12], 0xe6db99e5);
  Step<H, 16>(c, d, a, b, x[15], 0x1fa27cf8);
  Step<H, 23>(b, c, d, a, x[2], 0xc4ac5665);

  // Here it goes up by 7 modulo 16 from 0: 0, 7, 14, 5, 12.
  Step<I, 6>(a, b, c, d, x[0], 0xf4292244);
  Step<I, 10>(d, a, b, c, x[7], 0x432aff97);
  Step<I, 15>(c, d, a, b, x[14], 0xab9423a7);
  Step<I, 21>(b, c, d, a, x[5], 0xfc93a039);
  Step<I, 6>(a, b, c, d, x[12], 0x655b59c3);
  Step<I, 10>(d, a, b, c, x[3], 0x8f0ccc92);
  Step<I, 15>(c, d, a, b, x[10], 0xffeff47d);
  Step<I, 21>(b, c, d, a, x[1], 0x85845dd1);
  Step<I, 6>(a, b, c, d, x[8], 0x6fa87e4f);
  Step<I, 10>(d, a, b, c, x[15], 0xfe2ce6e0);
  Step<I, 15>(c, d, a, b, x[6], 0xa3014314);
  Step<I, 21>(b, c, d, a, x[13], 0x4e0811a1);
  Step<I, 6>(a, b, c, d, x[4], 0xf7537e82);
  Step<I, 10>(d, a, b, c, x[11], 0xbd3af235);
  Step<I, 15>(c, d, a, b, x[2], 0x2ad7d2bb);
  Step<I, 21>(b, c, d, a, x[9], 0xeb86d391);

  // Added to the old state, not stored over it, so the result depends on all blocks before this
  // one and on their order.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void CMD5Checksum::Update(const void* data, size_t length) {
  // Leaves before `data` is used, so a null pointer with length 0 is accepted.
  if (length == 0) return;
  const auto* input = static_cast<const unsigned char*>(data);
  // Must be read before bitCount_ grows: it is the number of bytes left in block_ by earlier
  // calls.
  size_t used = static_cast<size_t>((bitCount_ >> 3) & 63);
  bitCount_ += static_cast<uint64_t>(length) << 3;

  if (used > 0) {
    // Fills the started block first. With 60 bytes waiting and 10 new ones, 4 complete the block
    // and the other 6 end up at the start of block_.
    const size_t take = length < 64 - used ? length : 64 - used;
    std::memcpy(block_ + used, input, take);
    input += take;
    length -= take;
    if (used + take < 64) return;
    Transform(block_);
  }
  // Whole blocks straight from the input; no copy.
  for (; length >= 64; input += 64, length -= 64) Transform(input);
  // block_ holds nothing unprocessed at this point, so the remainder of at most 63 bytes goes to
  // its start.
  if (length > 0) std::memcpy(block_, input, length);
}

MD5Digest CMD5Checksum::FinalDigest() {
  unsigned char bits[8];
  // The length is saved before padding, because the Update calls below count the padding bytes in
  // bitCount_ too.
  StoreU32LE(static_cast<uint32_t>(bitCount_), bits);
  StoreU32LE(static_cast<uint32_t>(bitCount_ >> 32), bits + 4);

  static const unsigned char kPadding[64] = {0x80};
  const size_t used = static_cast<size_t>((bitCount_ >> 3) & 63);
  // Pads to 56 bytes modulo 64, with at least the 0x80 byte: 55 waiting bytes take 1 more, 56 take
  // 64, which is all of kPadding.
  Update(kPadding, used < 56 ? 56 - used : 120 - used);
  // These 8 bytes complete the block, so this call runs the last Transform and state_ is final
  // after it.
  Update(bits, 8);

  MD5Digest digest;
  for (size_t i = 0; i < 4; ++i) StoreU32LE(state_[i], digest.data() + 4 * i);
  return digest;
}

std::u16string CMD5Checksum::Final() {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string text;
  text.reserve(32);
  for (const uint8_t value : FinalDigest()) {
    // High half first, so the byte 0xd4 becomes "d4".
    text.push_back(kHex[value >> 4]);
    text.push_back(kHex[value & 15]);
  }
  return text;
}

std::u16string GetBufferMD5(const void* data, size_t length) {
  CMD5Checksum digest;
  digest.Update(data, length);
  return digest.Final();
}

MD5Digest GetBufferMD5Digest(const void* data, size_t length) {
  CMD5Checksum digest;
  digest.Update(data, length);
  return digest.FinalDigest();
}

std::u16string GetFileMD5(std::u16string_view path) {
  // A token without a source is never stopped.
  return *GetFileMD5(path, std::stop_token());
}

std::optional<std::u16string> GetFileMD5(std::u16string_view path, std::stop_token stop) {
  // Checked before the path, so a stop already asked for gives nullopt even when the file is
  // missing.
  if (stop.stop_requested()) return std::nullopt;
  if (!platform::PathExists(path)) return u"[FILE.NOT.EXISTS]";
  CMD5Checksum digest;
  Result<platform::File> file = platform::File::Open(path, platform::File::Mode::kReadExisting);
  // A path that exists but cannot be opened skips the loop and gives the digest of zero bytes.
  if (file.ok()) {
    unsigned char piece[1024];
    for (;;) {
      // Asked before every piece, so at most one read of 1024 bytes follows a stop request before
      // it is noticed.
      if (stop.stop_requested()) return std::nullopt;
      // A folder or an unreadable file ends here at once: the digest of what was read.
      Result<size_t> read = file->Read(piece, sizeof piece);
      if (!read.ok() || *read == 0) break;
      digest.Update(piece, *read);
    }
  }
  return digest.Final();
}

}  // namespace velotrix
