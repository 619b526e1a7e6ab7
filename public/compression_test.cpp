/*
 * Checks the compressor and decompressor against each other and against fixed limits. Most tests
 * build input with the small helpers, compress it through ZipCompress and expand it into a buffer
 * of chosen size, so that exact fits, overruns and broken streams can be told apart. The last two
 * drive CZip directly to cover a full buffer, reuse of one object and a stream that is left open.
 */
#include "public/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace velotrix {
namespace {

using Bytes = std::vector<uint8_t>;

// An empty result means failure, as a successful compression has at least two bytes.
Bytes Compress(const Bytes& input) {
  std::unique_ptr<uint8_t[]> block;
  const int length = ZipCompress(input.data(), input.size(), block);
  if (length <= 0) return {};
  return Bytes(block.get(), block.get() + length);
}

// The same seed gives the same bytes on each run, so a failure can be repeated.
Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

Bytes RepeatedText(const std::string& text, int times) {
  Bytes bytes;
  for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TEST(Compression, RoundTripsRunsTextAndIncompressibleData) {
  const struct {
    const char* name;
    Bytes input;
    // A loose upper limit. The single byte needs 3 + 8 + 7 = 18 bits, thus three bytes, and like
    // the random data it outgrows a buffer of the input's size, which exercises the second pass of
    // ZipCompress.
    size_t largestCompressed;
  } cases[] = {
      {"run of one byte", Bytes(100000, 'x'), 1000},
      {"repeated text", RepeatedText("<cmd=LOGIN><src=IM>", 50), 100},
      {"one byte", Bytes{42}, 16},
      {"random data grows", RandomBytes(70000, 7), 70100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes compressed = Compress(c.input);
    ASSERT_FALSE(compressed.empty());
    EXPECT_LE(compressed.size(), c.largestCompressed);
    // Exactly the expanded size, so the decompressor must accept a stream that ends just as the
    // output is full.
    Bytes expanded(c.input.size());
    Result<size_t> written =
        ZipDecompress(compressed.data(), compressed.size(), expanded.data(), expanded.size());
    ASSERT_TRUE(written.ok()) << written.message();
    EXPECT_EQ(c.input.size(), *written);
    EXPECT_EQ(c.input, expanded);
  }
}

TEST(Compression, EmptyInputIsTheTwoByteRawStream) {
  const Bytes compressed = Compress({});
  // The final-block bit and the fixed-code type give the low bits 011, and the end-of-block code
  // is seven zero bits: ten bits, padded to two bytes.
  EXPECT_EQ((Bytes{0x03, 0x00}), compressed);  // raw: no zlib header, no trailer
  uint8_t out[1] = {0x55};
  Result<size_t> written = ZipDecompress(compressed.data(), compressed.size(), out, 1);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(0u, *written);
  // The marker value survives only if nothing was written.
  EXPECT_EQ(0x55, out[0]);
}

TEST(Compression, ZeroCapacityWritesNothing) {
  const Bytes compressed = Compress(Bytes(10, 'z'));
  uint8_t out[1] = {0x55};
  Result<size_t> written = ZipDecompress(compressed.data(), compressed.size(), out, 0);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(0u, *written);
  EXPECT_EQ(0x55, out[0]);
  // A null output takes the same early return as capacity 0, before the source is looked at.
  EXPECT_TRUE(ZipDecompress(compressed.data(), compressed.size(), nullptr, 10).ok());
}

TEST(Compression, DamagedOrShortInputIsAnErrorAndStaysInsideTheOutput) {
  const Bytes input = RandomBytes(5000, 3);
  const Bytes good = Compress(Bytes(input.begin(), input.begin() + 100));
  Bytes flipped = Compress(Bytes(40000, 'q'));
  flipped[0] ^= 0x06;  // block type 3 is reserved
  // In the garbage row the low three bits 111 already name the reserved type. In the zlib-header
  // row 0x78 reads as a stored block, whose length 0x039C is not matched by its complement 0x0000.
  // With capacity 99 the hundredth byte lands in the probe.
  const struct {
    const char* name;
    Bytes source;
    size_t capacity;
  } cases[] = {
      {"garbage", Bytes(64, 0xFF), 4096},
      {"reserved block type", flipped, 40000},
      {"cut in half", Bytes(good.begin(), good.begin() + good.size() / 2), 100},
      {"empty source", {}, 100},
      {"expands beyond capacity", good, 99},
      {"compressed data with a zlib header", Bytes{0x78, 0x9c, 0x03, 0x00, 0, 0, 0, 1}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly `capacity` heap bytes: a write past them is an ASan error.
    Bytes out(c.capacity);
    Result<size_t> written =
        ZipDecompress(c.source.data(), c.source.size(), out.data(), out.size());
    EXPECT_FALSE(written.ok());
    EXPECT_NE("", written.message());
  }
}

TEST(Compression, ZipReportsAFullOutputBufferAndAnIncompleteStream) {
  CZip small;
  ASSERT_TRUE(small.BeginDeflate(1));
  ASSERT_TRUE(small.Deflate("abc", 3));  // taken into the window; no output needed yet
  EXPECT_EQ(Z_BUF_ERROR, small.FinishDeflate());
  // The finished stream would need 34 bits, or five bytes; the one byte of room is filled before
  // finishing gives up.
  EXPECT_EQ(1u, small.GetProduced());

  const Bytes input = RandomBytes(200000, 11);
  CZip zip;
  ASSERT_TRUE(zip.BeginDeflate(64));
  EXPECT_FALSE(zip.Deflate(input.data(), input.size()));
  EXPECT_EQ(Z_BUF_ERROR, zip.FinishDeflate());
  EXPECT_LE(zip.GetProduced(), 64u);
  EXPECT_EQ(Z_STREAM_ERROR, zip.FinishDeflate());  // no stream any more

  ASSERT_TRUE(zip.BeginDeflate(input.size() + 1000));  // the same object begins again
  ASSERT_TRUE(zip.Deflate(input.data(), 1000));
  // Splitting the input must change neither the CRC nor the expanded data.
  ASSERT_TRUE(zip.Deflate(input.data() + 1000, input.size() - 1000));
  EXPECT_TRUE(zip.Deflate(nullptr, 0));
  EXPECT_EQ(crc32(0, input.data(), static_cast<uInt>(input.size())), zip.GetInputCrc());
  EXPECT_EQ(Z_OK, zip.FinishDeflate());
  Bytes expanded(input.size());
  Result<size_t> written =
      ZipDecompress(zip.GetOutput(), zip.GetProduced(), expanded.data(), expanded.size());
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_EQ(input, expanded);
}

TEST(Compression, AbandonedStreamIsFreedByTheDestructor) {
  const Bytes input = RandomBytes(1000, 5);
  // The destructor has to end the open stream, which returns zlib's blocks through CZip::Free.
  CZip zip;
  ASSERT_TRUE(zip.BeginDeflate(4096));
  ASSERT_TRUE(zip.Deflate(input.data(), input.size()));
  // No FinishDeflate: the leak checker of the ASan build sees anything left behind.
}

}  // namespace
}  // namespace velotrix
