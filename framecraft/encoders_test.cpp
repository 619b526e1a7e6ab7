// Our encoders through our decoders (MPEG-4 and Xvid both ways, WMV through the stand-in), key
// frames, the caller's capacity, and the Xvid quantiser that follows the library.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "framecraft/testing/test_video.h"
#include "framecraft/video_codecs.h"
#include "xvid_codecs.h"

namespace velotrix::framecraft {
namespace {

using testing::Codec;
using testing::CodecName;
using testing::GuardedBytes;
using testing::Video;

// At this size one picture takes 176 * 144 * 3 / 2 = 38016 bytes; both sides are multiples of 16.
constexpr int kEncodeWidth = 176;
constexpr int kEncodeHeight = 144;
constexpr int kFrames = 12;

// Codes the pictures in order without forcing a key frame. A failed Encode is recorded and the
// loop goes on, and an empty packet is dropped, so a caller sees a lost frame as a packet count
// below the picture count.
std::vector<std::vector<uint8_t>> EncodeAll(testing::TestEncoder& encoder, const Video& video) {
  std::vector<std::vector<uint8_t>> packets;
  for (int frame = 0; frame < video.FrameCount(); ++frame) {
    std::vector<uint8_t> packet;
    bool keyFrame = false;
    EXPECT_TRUE(encoder.Encode(video.Frame(frame), false, packet, &keyFrame)) << "frame " << frame;
    if (!packet.empty()) packets.push_back(std::move(packet));
  }
  return packets;
}

TEST(RoundTrip, OurDecodersReadWhatOurEncodersWrite) {
  struct Case {
    Codec encoder;
    Codec decoder;
  };
  // MPEG-4 part 2 both ways between libavcodec and xvidcore.
  const Case cases[] = {
      {Codec::kMpeg4, Codec::kMpeg4}, {Codec::kMpeg4, Codec::kXvid}, {Codec::kXvid, Codec::kXvid},
      {Codec::kXvid, Codec::kMpeg4},  {Codec::kWmv, Codec::kWmv},
  };
  const Video source = testing::MakeSyntheticVideo(kEncodeWidth, kEncodeHeight, kFrames);
  // Every codec here gives 44 to 47 dB at its settings; a picture one frame late scores 23, U and
  // V swapped or the luma a row off below 25. 35 dB tells them apart with room for other
  // versions of the codec libraries.
  constexpr double kMinimumPsnr = 35;
  // Guards the threshold itself: if neighbouring pictures of the source looked alike, a decoder
  // running one frame late could still reach kMinimumPsnr.
  ASSERT_LT(testing::NeighbourPsnr(source), 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CodecName(c.encoder)) + " to " + CodecName(c.decoder));
    auto encoder = testing::OpenEncoder(c.encoder, kEncodeWidth, kEncodeHeight);
    ASSERT_NE(encoder, nullptr);
    const auto packets = EncodeAll(*encoder, source);
    // One packet per picture: with no frame held back or skipped, packet n belongs to picture n.
    EXPECT_EQ(packets.size(), static_cast<size_t>(kFrames));
    auto decoder = testing::OpenDecoder(c.decoder, kEncodeWidth, kEncodeHeight);
    ASSERT_NE(decoder, nullptr);
    const Video decoded = testing::DecodeAll(*decoder, packets, kEncodeWidth, kEncodeHeight);
    // Checked apart from the PSNR because MinimumPsnr gives 0 for missing pictures, which alone
    // would look like bad quality.
    EXPECT_EQ(decoded.FrameCount(), kFrames);
    EXPECT_GE(testing::MinimumPsnr(source, decoded), kMinimumPsnr);
  }
}

TEST(Encoders, FirstFrameAndForcedFramesAreKeyFrames) {
  const Video source = testing::MakeSyntheticVideo(kEncodeWidth, kEncodeHeight, 5);
  const bool forced[5] = {false, false, false, true, false};
  // Frame 0 is a key frame without being asked for and frame 3 because it is forced. The encoders
  // are opened with a key frame every 30 frames, so five frames never reach a periodic one.
  const bool expected[5] = {true, false, false, true, false};
  for (Codec codec : {Codec::kMpeg4, Codec::kXvid, Codec::kWmv}) {
    SCOPED_TRACE(CodecName(codec));
    auto encoder = testing::OpenEncoder(codec, kEncodeWidth, kEncodeHeight);
    ASSERT_NE(encoder, nullptr);
    for (int frame = 0; frame < 5; ++frame) {
      std::vector<uint8_t> packet;
      // Starts as the opposite of the expected value, so an encoder that leaves the flag unwritten
      // fails the check.
      bool keyFrame = !expected[frame];
      ASSERT_TRUE(encoder->Encode(source.Frame(frame), forced[frame], packet, &keyFrame));
      EXPECT_FALSE(packet.empty());
      EXPECT_EQ(keyFrame, expected[frame]) << "frame " << frame;
    }
  }
}

TEST(Encoders, FrameBeyondTheCapacityIsNotWritten) {
  const Video source = testing::MakeSyntheticVideo(kEncodeWidth, kEncodeHeight, 1);
  // Sixteen bytes that end at an inaccessible page: a write past the capacity faults at once, and
  // a write inside it changes the pattern.
  GuardedBytes out(16);
  {
    IMpeg4Encoder* encoder = CreateMpeg4Encoder();
    ASSERT_TRUE(encoder->Open(kEncodeWidth, kEncodeHeight, 30, 15, 4));
    // Goes in as the capacity of the buffer and comes back as the length of the frame, 0 on a
    // refusal.
    int size = 16;
    bool keyFrame = false;
    EXPECT_FALSE(encoder->Encode(source.Frame(0), 0, out.data(), &size, &keyFrame));
    EXPECT_EQ(size, 0);
    encoder->Release();
  }
  {
    IXvidEncoder* encoder = CreateXvidEncoder();
    ASSERT_TRUE(encoder->Open(kEncodeWidth, kEncodeHeight, 4));
    int size = 16;
    bool keyFrame = false;
    EXPECT_FALSE(encoder->Encode(source.Frame(0), 0, out.data(), &size, &keyFrame));
    EXPECT_EQ(size, 0);
    encoder->Release();
  }
  // Intact looks only at the bytes before data(), so the 16 bytes themselves are compared with the
  // pattern here.
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + 16),
            std::vector<uint8_t>(16, GuardedBytes::kPattern));
  EXPECT_TRUE(out.Intact());
}

TEST(Encoders, UnopenedEncodersRefuseToEncode) {
  const Video source = testing::MakeSyntheticVideo(kEncodeWidth, kEncodeHeight, 1);
  // Room for a whole raw picture, so that the refusals below come from the encoder's state and not
  // from a short buffer.
  std::vector<uint8_t> out(source.FrameBytes());
  int size = static_cast<int>(out.size());
  bool keyFrame = true;
  IMpeg4Encoder* mpeg4 = CreateMpeg4Encoder();
  EXPECT_FALSE(mpeg4->Open(kEncodeWidth, kEncodeHeight, 30, 0, 4)) << "no frame rate";
  EXPECT_FALSE(mpeg4->Encode(source.Frame(0), 0, out.data(), &size, &keyFrame));
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(keyFrame);
  mpeg4->Release();
  IXvidEncoder* xvid = CreateXvidEncoder();
  // The refusal above set size to 0; the capacity is given again, or the next encoder would be
  // offered no room.
  size = static_cast<int>(out.size());
  EXPECT_FALSE(xvid->Open(0, kEncodeHeight, 4));
  EXPECT_FALSE(xvid->Encode(source.Frame(0), 0, out.data(), &size, &keyFrame));
  xvid->Release();
  IWMV9Encoder* wmv = CreateWMV9Encoder();
  EXPECT_FALSE(wmv->Encode(source.Frame(0), 0, out.data(), &size, &keyFrame));
  EXPECT_FALSE(wmv->SetParam(1, 1));
  ASSERT_TRUE(wmv->Open(kEncodeWidth, kEncodeHeight, 15, 30, 400000));
  EXPECT_FALSE(wmv->SetParam(99, 1)) << "an id the library does not know";
  // After a successful Close the encoder must refuse again, just as it did before its first Open.
  EXPECT_TRUE(wmv->Close());
  EXPECT_FALSE(wmv->Encode(source.Frame(0), 0, out.data(), &size, &keyFrame));
  wmv->Release();
}

TEST(Encoders, CloseThenOpenStartsAFreshStream) {
  const Video source = testing::MakeSyntheticVideo(kEncodeWidth, kEncodeHeight, 2);
  std::vector<uint8_t> out(source.FrameBytes());
  IMpeg4Encoder* encoder = CreateMpeg4Encoder();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(encoder->Open(kEncodeWidth, kEncodeHeight, 30, 15, 4));
    for (int frame = 0; frame < 2; ++frame) {
      // Set anew for each frame, since the previous call replaced the capacity with that frame's
      // length.
      int size = static_cast<int>(out.size());
      bool keyFrame = false;
      ASSERT_TRUE(encoder->Encode(source.Frame(frame), 0, out.data(), &size, &keyFrame));
      // No frame is forced, so a key frame at the start of round 1 shows that Close dropped the
      // old stream; had it gone on, that picture would be its third frame and no key frame.
      EXPECT_EQ(keyFrame, frame == 0);
    }
    EXPECT_TRUE(encoder->Close());
  }
  encoder->Release();
}

TEST(Wmv9Encoder, FrameLongerThanAPictureIsRefused) {
  // The caller's buffer is only known to hold one picture. Noise at a bit rate without limit codes
  // into more bytes than the 384 of a 16x16 picture.
  constexpr int kSide = 16;
  std::vector<uint8_t> noise(kSide * kSide * 3 / 2);
  // The fixed seed gives the same noise on every run, so the coded length does not vary from run
  // to run.
  std::mt19937 random(20);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  IWMV9Encoder* encoder = CreateWMV9Encoder();
  ASSERT_TRUE(encoder->Open(kSide, kSide, 1, 1, 50000000));
  GuardedBytes out(noise.size());
  // Neither start value is what a refusal must leave, so the checks for 0 and false pass only if
  // Encode writes both.
  int size = -1;
  bool keyFrame = true;
  EXPECT_FALSE(encoder->Encode(noise.data(), 0, out.data(), &size, &keyFrame));
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(keyFrame);
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()),
            std::vector<uint8_t>(out.size(), GuardedBytes::kPattern));
  EXPECT_TRUE(out.Intact());
  encoder->Release();
}

TEST(XvidEncoder, NextFrameUsesTheQuantiserTheLibraryReported) {
  const Video source = testing::MakeSyntheticVideo(kEncodeWidth, kEncodeHeight, 2);
  std::vector<uint8_t> out(source.FrameBytes() * 2);
  // Made directly instead of through CreateXvidEncoder, because the test reads quantiser() from
  // the concrete class.
  auto* encoder = new xvidenc();
  // Above the encoder's maximum of 31: xvidcore codes the frame at 31 and says so.
  ASSERT_TRUE(encoder->Open(kEncodeWidth, kEncodeHeight, 40));
  // Open keeps the requested value as it is; it drops to 31 only once a frame has been coded and
  // the library has reported what it used.
  EXPECT_EQ(encoder->quantiser(), 40);
  int size = static_cast<int>(out.size());
  bool keyFrame = false;
  ASSERT_TRUE(encoder->Encode(source.Frame(0), 0, out.data(), &size, &keyFrame));
  EXPECT_EQ(encoder->quantiser(), 31);
  encoder->Release();
}

}  // namespace
}  // namespace velotrix::framecraft
