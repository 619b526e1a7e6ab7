/*
 * Drives the frame decoder and encoder with hand-built byte streams and checks the units that come
 * out. A stream opens with one control message, made of a four-byte code, a four-byte length and a
 * body, and continues with messages behind a four-byte length. Decode pushes such a stream through
 * a decoder in chunks and gathers what it yields, so most decoder tests compare a list of units
 * with the expected one. The last test covers the functions that check a whole control message and
 * frame a single message.
 */
#include "frame_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sockyard/testing/test_support.h"

namespace sockyard::detail {
namespace {

using sockyard::testing::ControlMessage;
using sockyard::testing::Framed;
using sockyard::testing::U32BE;

// The caps are small so that short bodies reach them, and they differ so that applying the wrong
// one shows: a control body of 17 bytes would pass under 100, and a message of 100 would fail
// under 16.
constexpr uint32_t kControlCap = 16;
constexpr uint32_t kMessageCap = 100;

// The bytes are copied out of the decoder, so a unit stays valid while more input is appended. A
// bad unit carries code 0 and no bytes.
struct Unit {
  FrameDecoder::Status status;
  uint32_t code;
  std::string bytes;
};

// Feeds `stream` in pieces of `chunk` bytes and collects every unit up to the first bad one.
std::vector<Unit> Decode(const std::string& stream, size_t chunk, FrameDecoder* decoder) {
  std::vector<Unit> units;
  for (size_t offset = 0; offset < stream.size(); offset += chunk) {
    decoder->Append(stream.data() + offset, std::min(chunk, stream.size() - offset));
    // Drains the decoder before the next Append, since one chunk may complete several units; with
    // the whole stream as one chunk, this loop yields them all.
    for (;;) {
      const FrameDecoder::Status status = decoder->Next();
      if (status == FrameDecoder::Status::kNeedMore) break;
      if (status == FrameDecoder::Status::kBad) {
        units.push_back({status, 0, {}});
        return units;
      }
      units.push_back({status, decoder->code(), std::string(decoder->data(), decoder->length())});
    }
  }
  return units;
}

TEST(FrameDecoder, SplitsControlAndMessagesWhateverTheChunking) {
  const std::string stream = ControlMessage(7, "body") + Framed("") + Framed("a") +
                             Framed(std::string(kMessageCap, 'x')) + Framed("tail");
  // Chunks of 1 and 3 bytes split the four-byte fields, 8 is exactly the opening's code and
  // length, and the last size delivers everything at once.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{8}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameDecoder decoder(kControlCap, kMessageCap);
    const std::vector<Unit> units = Decode(stream, chunk, &decoder);
    // Must stop the test on a mismatch, because units[0] to units[4] are indexed below.
    ASSERT_EQ(5u, units.size());
    EXPECT_EQ(FrameDecoder::Status::kControl, units[0].status);
    EXPECT_EQ(7u, units[0].code);
    EXPECT_EQ("body", units[0].bytes);
    const std::vector<std::string> expected = {"", "a", std::string(kMessageCap, 'x'), "tail"};
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(FrameDecoder::Status::kMessage, units[i + 1].status);
      EXPECT_EQ(expected[i], units[i + 1].bytes);
    }
    EXPECT_EQ(0u, decoder.BufferedBytes());
  }
}

TEST(FrameDecoder, OpeningOfEightZeroBytesIsAnEmptyControlMessage) {
  FrameDecoder decoder(kControlCap, kMessageCap);
  const std::vector<Unit> units = Decode(std::string(8, '\0') + Framed("x"), 8, &decoder);
  ASSERT_EQ(2u, units.size());
  EXPECT_EQ(FrameDecoder::Status::kControl, units[0].status);
  EXPECT_EQ(0u, units[0].code);
  EXPECT_EQ("", units[0].bytes);
  EXPECT_EQ("x", units[1].bytes);
}

TEST(FrameDecoder, SaysHowManyBytesItStillNeeds) {
  FrameDecoder decoder(kControlCap, kMessageCap);
  decoder.Append("\0\0\0", 3);
  EXPECT_EQ(FrameDecoder::Status::kNeedMore, decoder.Next());
  EXPECT_EQ(5u, decoder.NeededBytes());
  // The explicit size keeps the NULs. After the three bytes above, these five complete the opening
  // with code 0 and length 5; "ab" is two of the five body bytes, so three are missing. "ab"
  // stands apart because \x05 would absorb it as further hex digits.
  const std::string rest = std::string("\0\0\0\0\x05", 5) + "ab";
  decoder.Append(rest.data(), rest.size());
  EXPECT_EQ(FrameDecoder::Status::kNeedMore, decoder.Next());
  EXPECT_EQ(3u, decoder.NeededBytes());
}

// Lengths of 17 and 101 are the first ones past each cap. All ones and the lone top bit would slip
// past a check that wrapped around or compared signed numbers.
TEST(FrameDecoder, LengthAboveCapIsBadAndSticky) {
  const struct {
    const char* name;
    std::string stream;
  } cases[] = {
      {"control body one above the cap", U32BE(1) + U32BE(kControlCap + 1)},
      {"control body length all ones", U32BE(1) + U32BE(0xFFFFFFFF)},
      {"message one above the cap", ControlMessage(1, "") + U32BE(kMessageCap + 1)},
      {"message length all ones", ControlMessage(1, "") + U32BE(0xFFFFFFFF) + "abc"},
      {"message length top bit", ControlMessage(1, "") + U32BE(0x80000000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDecoder decoder(kControlCap, kMessageCap);
    const std::vector<Unit> units = Decode(c.stream, c.stream.size(), &decoder);
    ASSERT_FALSE(units.empty());
    // The message cases yield a good control unit first, so the bad unit is looked for at the
    // back.
    EXPECT_EQ(FrameDecoder::Status::kBad, units.back().status);
    EXPECT_FALSE(decoder.error().empty());
    // Nothing after a bad length is decoded, whatever follows.
    const std::string more = Framed("x");
    decoder.Append(more.data(), more.size());
    EXPECT_EQ(FrameDecoder::Status::kBad, decoder.Next());
  }
}

TEST(FrameDecoder, LengthsAtTheCapAreAccepted) {
  FrameDecoder decoder(kControlCap, kMessageCap);
  const std::string stream =
      ControlMessage(2, std::string(kControlCap, 'c')) + Framed(std::string(kMessageCap, 'm'));
  const std::vector<Unit> units = Decode(stream, 5, &decoder);
  ASSERT_EQ(2u, units.size());
  EXPECT_EQ(kControlCap, units[0].bytes.size());
  EXPECT_EQ(kMessageCap, units[1].bytes.size());
}

// An empty result from CheckControlMessage means acceptance. The refused cases are a body of 17
// bytes, a declared length of 5 with one byte present, a declared length of 0 with one byte too
// many, and 7 bytes, too few for code and length.
TEST(FrameCodec, ChecksControlMessagesAndFramesMessages) {
  const struct {
    std::string bytes;
    bool ok;
  } cases[] = {
      {ControlMessage(3, ""), true},
      {ControlMessage(3, std::string(kControlCap, 'b')), true},
      {ControlMessage(3, std::string(kControlCap + 1, 'b')), false},
      {U32BE(3) + U32BE(5) + "x", false},
      {U32BE(3) + U32BE(0) + "x", false},
      {std::string(7, '\0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(c.ok, CheckControlMessage(c.bytes.data(), c.bytes.size(), kControlCap).empty());
  }
  EXPECT_EQ(std::string("\0\0\0\x02"
                        "ab",
                        6),
            EncodeMessage("ab", 2));
  EXPECT_EQ(std::string(4, '\0'), EncodeMessage(nullptr, 0));
}

}  // namespace
}  // namespace sockyard::detail
