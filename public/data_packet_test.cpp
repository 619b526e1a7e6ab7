/*
 * Checks the packet writer and reader byte by byte, alone and as a pair. The writer tests compare
 * the finished bytes with literal expectations and force allocation failures through a subclass
 * that overrides the growth hook. The reader tests feed hand-made and random bytes, then look at
 * three things after a read: the value, the position and the failed flag. Many inputs are heap
 * copies of exact size, so that an address-sanitizer build catches a read past the end.
 */
#include "public/data_packet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace velotrix {
namespace {

using Bytes = std::vector<unsigned char>;

// A packet that has failed holds no buffer, and it compares as empty here.
Bytes Written(const CDataOutPacket& packet) {
  const auto* start = reinterpret_cast<const unsigned char*>(packet.GetBuffer());
  return start == nullptr ? Bytes() : Bytes(start, start + packet.GetLength());
}

// A packet whose growth number `failingGrowth` (from 0) fails; the others succeed.
class FailingPacket : public CDataOutPacket {
 public:
  FailingPacket(size_t capacity, int failingGrowth)
      : CDataOutPacket(true, capacity), failingGrowth_(failingGrowth) {}

 protected:
  void* Reallocate(void* block, size_t size) override {
    // Counts attempts, including the refused one. The block allocated by the constructor does not
    // pass through here and is not counted.
    if (growths_++ == failingGrowth_) return nullptr;
    return CDataOutPacket::Reallocate(block, size);
  }

 private:
  const int failingGrowth_;
  int growths_ = 0;
};

TEST(DataOutPacket, NumbersAndStringsAreBigEndianWithLengthPrefix) {
  const struct {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*write)(CDataOutPacket&);
    Bytes expected;
  } cases[] = {
      {"u16 1, u32 2",
       [](CDataOutPacket& p) {
         p.WriteU16(1);
         p.WriteU32(2);
       },
       {0, 1, 0, 0, 0, 2}},
      {"u32 0x01020304", [](CDataOutPacket& p) { p << uint32_t{0x01020304}; }, {1, 2, 3, 4}},
      {"u8 and bools",
       [](CDataOutPacket& p) { p << (unsigned char)0xFE << true << false; },
       {0xFE, 1, 0}},
      {"string abc",
       [](CDataOutPacket& p) { p.WriteString("abc"); },
       {0, 0, 0, 4, 'a', 'b', 'c', 0}},
      {"empty string", [](CDataOutPacket& p) { p << ""; }, {0, 0, 0, 1, 0}},
      {"null string",
       [](CDataOutPacket& p) { p.WriteString(static_cast<const char*>(nullptr)); },
       {0, 0, 0, 1, 0}},
      {"string cut at its first zero",
       [](CDataOutPacket& p) { p << std::string("ab\0cd", 5); },
       {0, 0, 0, 3, 'a', 'b', 0}},
      {"raw bytes carry zeros", [](CDataOutPacket& p) { p.Append("a\0b", 3); }, {'a', 0, 'b'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sixteen bytes hold the longest row, which has eight, so growth plays no part in this test.
    CDataOutPacket packet(true, 16);
    c.write(packet);
    EXPECT_EQ(c.expected, Written(packet));
    EXPECT_FALSE(packet.Failed());
  }
}

TEST(DataOutPacket, GrowsToTwiceTheNeededLengthOnlyWhenFull) {
  const struct {
    size_t capacity;
    // From 5, the u32 needs 6 bytes and gets 12. From 0, the first write grows to 4 and the second
    // to 12. An exact fit of 6 does not grow.
    size_t expectedCapacity;  // after 2 bytes and then a u32
  } cases[] = {{8, 8}, {6, 6}, {5, 12}, {0, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    CDataOutPacket packet(true, c.capacity);
    packet.WriteU16(0x0102);
    packet.WriteU32(0x03040506);
    EXPECT_EQ(c.expectedCapacity, packet.GetCapacity());
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6}), Written(packet));
  }
}

TEST(DataOutPacket, FailedGrowthIsVisibleAndDropsLaterWritesUntilRewind) {
  // The u32 fills the four bytes exactly, so the string triggers the first growth, which is the
  // one that fails.
  FailingPacket packet(4, 0);
  packet.WriteU32(7);
  packet.WriteString("does not fit");
  EXPECT_TRUE(packet.Failed());
  EXPECT_EQ(0u, packet.GetLength());
  EXPECT_EQ(nullptr, packet.GetBuffer());
  packet.WriteU8(1);  // would otherwise leave a packet with its middle missing
  EXPECT_EQ(0u, packet.GetLength());
  EXPECT_TRUE(packet.Failed());

  // Growth 0 takes the block from 2 to 8 bytes for the u32; the ten bytes then need 14, and growth
  // 1 is refused.
  FailingPacket recovering(2, 1);
  recovering.WriteU32(1);  // the one growth that succeeds
  recovering.Append("0123456789", 10);
  ASSERT_TRUE(recovering.Failed());
  recovering.Rewind();
  recovering.WriteU16(0x0A0B);  // a fresh block
  EXPECT_FALSE(recovering.Failed());
  EXPECT_EQ((Bytes{0x0A, 0x0B}), Written(recovering));
}

TEST(DataOutPacket, WriteBeyondThirtyTwoBitLengthFailsWithoutReading) {
  CDataOutPacket packet(true, 8);
  // With one byte written, the room left is kMaxLength - 1, just too little for the append below.
  packet.WriteU8(1);
  // The length is checked before any byte is read, so a small source is safe here.
  char source[1] = {0};
  packet.Append(source, CDataOutPacket::kMaxLength);
  EXPECT_TRUE(packet.Failed());
  EXPECT_EQ(0u, packet.GetLength());
}

TEST(DataOutPacket, RewindKeepsTheBlockAndOverwrites) {
  CDataOutPacket packet(true, 8);
  packet.WriteU32(0xFFFFFFFF);
  packet.Rewind();
  // The old 0xFF bytes after these two remain in the block, but the length no longer covers them.
  packet.WriteU16(0x0102);
  EXPECT_EQ((Bytes{1, 2}), Written(packet));
  EXPECT_EQ(8u, packet.GetCapacity());
}

TEST(DataOutPacket, BlockTakenFromANonOwningPacketIsTheCallers) {
  char* taken = nullptr;
  {
    CDataOutPacket packet(false, 2);
    packet.WriteString("hello");
    // Fetched after the write, which needs 10 bytes and so has replaced the two-byte block.
    taken = packet.GetBuffer();
  }
  // Skips the four length bytes; the written zero ends the text.
  EXPECT_EQ(std::string("hello"), std::string(taken + 4));
  std::free(taken);  // a double free would show in the address-sanitizer build
}

TEST(DataPacket, EveryFieldKindRoundTrips) {
  // Starting with one byte makes the packet grow several times while fields are being added, so a
  // lost byte on moving the block would show.
  CDataOutPacket out(true, 1);
  out << (unsigned char)0x80 << true << (unsigned short)0xBEEF << uint32_t{0xDEADBEEF};
  // Goes out as 0xFFFFFFFB and must come back as -5 through the signed read.
  out.WriteU32(static_cast<uint32_t>(-5));
  out << "first" << std::string("") << "third"
      << "fourth";
  out.Append("raw", 3);
  ASSERT_FALSE(out.Failed());

  CDataInPacket in(out.GetBuffer(), out.GetLength());
  uint8_t u8 = 0;
  char flag = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  std::string first, second;
  const char* third = nullptr;
  // Holds "fourth" and its zero with nothing to spare.
  char fourth[7];
  in >> u8 >> flag >> u16 >> u32 >> i32 >> first >> second >> third >> fourth;
  EXPECT_EQ(0x80, u8);
  EXPECT_EQ(1, flag);
  EXPECT_EQ(0xBEEF, u16);
  EXPECT_EQ(0xDEADBEEFu, u32);
  EXPECT_EQ(-5, i32);
  EXPECT_EQ("first", first);
  EXPECT_EQ("", second);
  EXPECT_STREQ("third", third);
  EXPECT_STREQ("fourth", fourth);
  size_t count = 0;
  // The raw bytes have no length field, so they can only be fetched as the rest of the packet.
  const char* rest = in.GetRemaining(count);
  ASSERT_EQ(3u, count);
  EXPECT_EQ("raw", std::string(rest, count));
  EXPECT_FALSE(in.Failed());
}

TEST(DataInPacket, StringStopsAtItsFirstZeroButSkipsAllLBytes) {
  const unsigned char data[] = {0, 0, 0, 4, 'a', 0, 'b', 0, 0x11};
  CDataInPacket in(data, sizeof data);
  std::string text;
  EXPECT_TRUE(in.ReadString(text));
  EXPECT_EQ("a", text);
  // Four length bytes plus the four bytes they announce; the 0x11 is left for the next read.
  EXPECT_EQ(8u, in.GetPosition());
}

// Hostile input: each refused read yields 0 or empty text, keeps the documented position and
// marks the packet failed; nothing reads or writes out of bounds (checked by the ASan build).
TEST(DataInPacket, HostileStringsAreRefused) {
  const struct {
    const char* name;
    Bytes data;
    // 0 where the length field itself cannot be read, 4 where it was read and then refused.
    size_t expectedPosition;
  } cases[] = {
      {"no bytes", {}, 0},
      {"length field cut short", {0, 0, 4}, 0},
      {"length 0", {0, 0, 0, 0, 'a', 0}, 4},
      {"length beyond the data", {0, 0, 0, 5, 'a', 'b', 0}, 4},
      {"length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, 4},
      {"length with the sign bit", {0x80, 0, 0, 2, 'a', 0}, 4},
      {"last byte not zero", {0, 0, 0, 3, 'a', 'b', 'c', 0}, 4},
      {"text cut before its zero", {0, 0, 0, 3, 'a', 'b'}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the data, so a read past its end is an ASan error.
    std::vector<unsigned char> heap(c.data);
    const unsigned char* data = heap.empty() ? nullptr : heap.data();
    {
      CDataInPacket in(data, heap.size());
      // Old content shows that a refused read clears its target and does not leave the previous
      // value behind.
      std::string text = "stale";
      EXPECT_FALSE(in.ReadString(text));
      EXPECT_EQ("", text);
      EXPECT_EQ(c.expectedPosition, in.GetPosition());
      EXPECT_TRUE(in.Failed());
    }
    {
      CDataInPacket in(data, heap.size());
      const char* pointer = "stale";
      in >> pointer;
      EXPECT_EQ(nullptr, pointer);
      EXPECT_EQ(c.expectedPosition, in.GetPosition());
    }
    {
      CDataInPacket in(data, heap.size());
      // Filled with letters so that the zero at the front can only come from the refused read.
      char buffer[4] = {'x', 'x', 'x', 'x'};
      EXPECT_FALSE(in.ReadString(buffer, sizeof buffer));
      EXPECT_EQ('\0', buffer[0]);
      EXPECT_EQ(c.expectedPosition, in.GetPosition());
    }
  }
}

TEST(DataInPacket, CallerBufferTooSmallIsRefusedWithoutWritingPastIt) {
  const unsigned char data[] = {0, 0, 0, 6, 'h', 'e', 'l', 'l', 'o', 0};
  // The guard sits directly behind the buffer, so a copy of all six bytes would overwrite it.
  struct Guarded {
    char buffer[5];
    char guard = 'G';
  } out;
  CDataInPacket in(data, sizeof data);
  in >> out.buffer;
  EXPECT_STREQ("", out.buffer);
  EXPECT_EQ('G', out.guard);
  EXPECT_EQ(4u, in.GetPosition());
  EXPECT_TRUE(in.Failed());

  char exact[6];
  // A refused string leaves the position behind its length field; going back those four bytes lets
  // the same string be read into a larger buffer.
  in.StepBack(4);
  EXPECT_TRUE(in.ReadString(exact, sizeof exact));
  EXPECT_STREQ("hello", exact);
}

TEST(DataInPacket, ShortNumberReadsYieldZeroAndKeepThePosition) {
  const unsigned char data[] = {1, 2, 3};
  CDataInPacket in(data, sizeof data);
  // Nonzero start values make it visible that a refused read stores 0.
  uint32_t u32 = 99;
  int32_t i32 = 99;
  in >> u32 >> i32;
  EXPECT_EQ(0u, u32);
  EXPECT_EQ(0, i32);
  EXPECT_EQ(0u, in.GetPosition());
  uint16_t u16 = 0;
  uint8_t u8 = 0;
  in >> u16 >> u8;
  EXPECT_EQ(0x0102, u16);
  EXPECT_EQ(3, u8);
  in >> u8;
  EXPECT_EQ(0, u8);
  EXPECT_TRUE(in.Failed());
}

TEST(DataInPacket, RemainingAndStepBackStayInsideTheBuffer) {
  const unsigned char data[] = {0, 0, 0, 7, 9};
  CDataInPacket in(data, sizeof data);
  uint32_t value = 0;
  uint8_t byte = 0;
  in >> value >> byte;
  // Starts at a wrong count to show that GetRemaining sets it even when it returns null.
  size_t count = 99;
  EXPECT_EQ(nullptr, in.GetRemaining(count));
  EXPECT_EQ(0u, count);
  // All five bytes have been read, so a request for 100 is cut down to 5 and the next one moves
  // nothing.
  EXPECT_EQ(5u, in.StepBack(100));
  EXPECT_EQ(0u, in.GetPosition());
  EXPECT_EQ(0u, in.StepBack(1));
  EXPECT_EQ(reinterpret_cast<const char*>(data), in.GetRemaining(count));
  EXPECT_EQ(5u, count);
}

TEST(DataInPacket, RandomBytesNeverReadOutOfBounds) {
  // Fixed and printed on failure, so a failing round can be reproduced.
  const unsigned seed = 1103;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int round = 0; round < 2000; ++round) {
    std::vector<unsigned char> heap(rng() % 24);
    // About a quarter of the bytes are forced to zero. Evenly random length fields would nearly
    // always be far too large, and the accepting paths would hardly run.
    for (auto& b : heap) b = static_cast<unsigned char>(rng() % 4 == 0 ? 0 : rng());
    CDataInPacket in(heap.data(), heap.size());
    // Reads go on after a refusal, so later ones start from whatever position the earlier ones
    // left.
    for (int read = 0; read < 8; ++read) {
      std::string text;
      const char* pointer = nullptr;
      char buffer[8];
      uint32_t number = 0;
      switch (rng() % 4) {
        case 0:
          in >> text;
          break;
        case 1:
          in >> pointer;
          break;
        case 2:
          in >> buffer;
          break;
        case 3:
          in >> number;
          break;
      }
      if (pointer != nullptr) {
        // Strictly less, because the length field and the final zero also take up space in the
        // data. Measuring the text also walks it up to its zero, which would expose a missing one.
        ASSERT_LT(std::string(pointer).size(), heap.size());
      }
      ASSERT_LE(in.GetPosition(), heap.size());
      ASSERT_LE(text.size(), heap.size());
    }
  }
}

}  // namespace
}  // namespace velotrix
