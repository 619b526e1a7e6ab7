// Hostile input for every decoder: a table of cut, corrupted and random packets, and a fuzz loop
// with a fixed seed over the ffmpeg program's streams. Each packet ends where an inaccessible page
// begins and pictures are written into bytes that end at one too, so that reading or writing past
// either faults at once, also inside the codec libraries that the sanitizer build does not see.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <random>
#include <vector>

#include "framecraft/testing/ffmpeg_media.h"
#include "framecraft/testing/test_video.h"

namespace velotrix::framecraft::testing {
namespace {

constexpr Codec kHostileCodecs[] = {Codec::kH264, Codec::kMjpeg, Codec::kMpeg4, Codec::kWmv,
                                    Codec::kXvid};

using Bytes = std::vector<uint8_t>;

// More than any packet of the streams here (176x144) with what the fuzz loop adds to one.
constexpr size_t kMaxPacketBytes = 256 * 1024;

Bytes Cut(const Bytes& bytes, size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
}

Bytes RandomBytes(std::mt19937& random, size_t length) {
  Bytes bytes(length);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

class HostileInput : public FfmpegTest {
 protected:
  // The codecs' complaints about every bad packet would bury the test's own output.
  static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }
  static void TearDownTestSuite() { av_log_set_level(AV_LOG_INFO); }

  // Decodes `packet` from fenced bytes into a fenced picture. Returns the object's result and
  // checks what holds for every input: a failure writes no length, a success writes none or a
  // whole picture, and nothing is written outside the picture.
  bool DecodeFenced(TestDecoder& decoder, const Bytes& packet, int* picture = nullptr) {
    input_.Assign(packet.data(), packet.size());
    int outLen = -1;
    const bool ok =
        decoder.Decode(input_.data(), static_cast<int>(input_.size()), out_.data(), &outLen);
    if (!ok) {
      EXPECT_EQ(outLen, 0);
    }
    if (ok) {
      EXPECT_TRUE(outLen == 0 || outLen == static_cast<int>(out_.size())) << outLen;
    }
    EXPECT_TRUE(out_.Intact());
    if (picture != nullptr) *picture = outLen;
    return ok;
  }

 private:
  // Mapped once per test: the fences cost system calls that thousands of packets would repeat.
  GuardedBytes input_{kMaxPacketBytes};
  GuardedBytes out_{static_cast<size_t>(kWidth) * kHeight * 3 / 2};
};

// What a decoder must make of a hostile packet.
enum class Expect {
  kFailure,    // a false result
  kNoPicture,  // no picture, whatever the result
  kAny,        // a result that holds the invariants
};

TEST_F(HostileInput, CutCorruptedAndRandomPackets) {
  struct Row {
    const char* name;
    Bytes (*make)(const Packets& stream, std::mt19937& random);
    // The libavcodec decoders report what they cannot decode as errors. xvidcore skips bytes
    // that hold no picture without an error. WMV1 frames have neither start codes nor checks,
    // so almost any bytes decode into some picture.
    Expect avcodec;
    Expect xvid;
    Expect wmv;
  };
  const Row rows[] = {
      {"one byte", [](const Packets& s, std::mt19937&) { return Cut(s[0], 1); }, Expect::kFailure,
       Expect::kNoPicture, Expect::kFailure},
      {"the first 4 bytes", [](const Packets& s, std::mt19937&) { return Cut(s[0], 4); },
       Expect::kFailure, Expect::kNoPicture, Expect::kAny},
      {"the first 24 bytes", [](const Packets& s, std::mt19937&) { return Cut(s[0], 24); },
       Expect::kFailure, Expect::kNoPicture, Expect::kAny},
      {"the first packet cut in half",
       [](const Packets& s, std::mt19937&) { return Cut(s[0], s[0].size() / 2); }, Expect::kAny,
       Expect::kAny, Expect::kAny},
      {"the first packet with its second half inverted",
       [](const Packets& s, std::mt19937&) {
         Bytes bytes = s[0];
         for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = ~bytes[i];
         return bytes;
       },
       Expect::kAny, Expect::kAny, Expect::kAny},
      {"the first packet's headers, then random bytes",
       [](const Packets& s, std::mt19937& random) {
         Bytes bytes = Cut(s[0], 40);
         const Bytes tail = RandomBytes(random, 2000);
         bytes.insert(bytes.end(), tail.begin(), tail.end());
         return bytes;
       },
       Expect::kFailure, Expect::kNoPicture, Expect::kAny},
      {"4096 random bytes",
       [](const Packets&, std::mt19937& random) { return RandomBytes(random, 4096); },
       Expect::kFailure, Expect::kNoPicture, Expect::kAny},
      {"4096 bytes of 0xFF", [](const Packets&, std::mt19937&) { return Bytes(4096, 0xFF); },
       Expect::kFailure, Expect::kNoPicture, Expect::kFailure},
      {"4096 zeros", [](const Packets&, std::mt19937&) { return Bytes(4096, 0); }, Expect::kFailure,
       Expect::kNoPicture, Expect::kFailure},
  };
  for (Codec codec : kHostileCodecs) {
    const Packets& stream = Stream(codec);
    ASSERT_GE(stream.size(), 2u);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(CodecName(codec)) + ": " + row.name);
      std::mt19937 random(20);
      auto decoder = OpenDecoder(codec, kWidth, kHeight);
      ASSERT_NE(decoder, nullptr);
      int outLen = -1;
      const bool ok = DecodeFenced(*decoder, row.make(stream, random), &outLen);
      const Expect expect = codec == Codec::kXvid  ? row.xvid
                            : codec == Codec::kWmv ? row.wmv
                                                   : row.avcodec;
      if (expect == Expect::kFailure) {
        EXPECT_FALSE(ok);
      }
      if (expect == Expect::kNoPicture) {
        EXPECT_EQ(outLen, 0);
      }
    }
  }
}

TEST_F(HostileInput, FuzzedStreamsNeitherCrashNorOverrun) {
  // Fixed, so that a failure repeats; printed with every failure.
  constexpr unsigned kSeed = 20;
  constexpr int kRounds = 300;
  for (Codec codec : kHostileCodecs) {
    SCOPED_TRACE(std::string(CodecName(codec)) + ", seed " + std::to_string(kSeed));
    const Packets& stream = Stream(codec);
    ASSERT_FALSE(stream.empty());
    std::mt19937 random(kSeed);
    auto decoder = OpenDecoder(codec, kWidth, kHeight);
    ASSERT_NE(decoder, nullptr);
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // Now and then a clean key frame, so that later rounds corrupt a decoder with a picture
      // to refer to as well as one without.
      Bytes packet = round % 25 == 0 ? stream[0] : stream[random() % stream.size()];
      switch (random() % 4) {
        case 0:  // a few bytes changed
          for (int flips = 1 + random() % 8; flips > 0; --flips) {
            packet[random() % packet.size()] = static_cast<uint8_t>(random());
          }
          break;
        case 1:  // cut short
          packet.resize(random() % packet.size());
          break;
        case 2: {  // random bytes in the middle
          const Bytes noise = RandomBytes(random, 1 + random() % 64);
          packet.insert(packet.begin() + random() % packet.size(), noise.begin(), noise.end());
          break;
        }
        default:  // random from some point on
          for (size_t i = random() % packet.size(); i < packet.size(); ++i) {
            packet[i] = static_cast<uint8_t>(random());
          }
          break;
      }
      if (!DecodeFenced(*decoder, packet)) ++failures;
    }
    // The libavcodec decoders' error path ran: corrupted input is reported, not only survived.
    // (xvidcore skips what it cannot use; WMV1 decodes any bytes into some picture.)
    if (codec != Codec::kXvid && codec != Codec::kWmv) {
      EXPECT_GT(failures, 0);
    }
  }
}

}  // namespace
}  // namespace velotrix::framecraft::testing
