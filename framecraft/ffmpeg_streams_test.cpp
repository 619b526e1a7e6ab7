// The codec objects against the ffmpeg program: its streams of each codec decoded by our objects,
// our encoders' streams decoded by it, both compared with the source pictures; pictures that are
// not of the opened size or not 4:2:0, odd and small sizes; and an H.264 packet that yields no
// picture yet.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "framecraft/testing/ffmpeg_media.h"
#include "framecraft/testing/test_video.h"
#include "framecraft/video_codecs.h"

namespace velotrix::framecraft::testing {
namespace {

// The PSNR thresholds. A decoder that is wrong scores far lower on this source: a picture one
// frame late 14.5 dB, U and V swapped 13 dB, the luma one row off 23.4 dB. Each threshold is
// about 5 dB under what the stream of Debian 12's encoders gives, so that other versions of them
// pass, and over 10 dB above every fault.
struct Threshold {
  Codec codec;
  double minimumPsnr;
};
constexpr Threshold kFfmpegStreams[] = {
    {Codec::kH264, 36},   // libx264 at CRF 20, deblocked by libpostproc: 41 dB
    {Codec::kMjpeg, 37},  // quality 3: 43 dB
    {Codec::kMpeg4, 39},  // quantiser 3, deblocked by libpostproc: 45 dB
    {Codec::kWmv, 38},    // 600 kbit/s: 44 dB
    {Codec::kXvid, 40},   // quantiser 3, deblocked and deringed by xvidcore: 46 dB
};
constexpr Threshold kOurStreams[] = {
    {Codec::kMpeg4, 36},  // quantiser 4: 42 dB
    {Codec::kXvid, 37},   // quantiser 4: 43 dB
    {Codec::kWmv, 38},    // 400 kbit/s: 44 dB
};
constexpr double kFaultPsnr = 25;

constexpr Codec kCodecs[] = {Codec::kH264, Codec::kMjpeg, Codec::kMpeg4, Codec::kWmv, Codec::kXvid};

using FfmpegStreams = FfmpegTest;

TEST_F(FfmpegStreams, OurDecodersGiveTheSourcePictures) {
  ASSERT_LT(NeighbourPsnr(Source()), kFaultPsnr);
  for (const Threshold& threshold : kFfmpegStreams) {
    SCOPED_TRACE(CodecName(threshold.codec));
    const Packets& packets = Stream(threshold.codec);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    auto decoder = OpenDecoder(threshold.codec, kWidth, kHeight);
    ASSERT_NE(decoder, nullptr);
    const Video decoded = DecodeAll(*decoder, packets, kWidth, kHeight);
    EXPECT_EQ(decoded.FrameCount(), kFrames);
    EXPECT_GE(MinimumPsnr(Source(), decoded), threshold.minimumPsnr);
  }
}

TEST_F(FfmpegStreams, FfmpegDecodesOurEncodersStreams) {
  std::map<Codec, Packets> streams;
  for (const Threshold& threshold : kOurStreams) {
    SCOPED_TRACE(CodecName(threshold.codec));
    auto encoder = OpenEncoder(threshold.codec, kWidth, kHeight);
    ASSERT_NE(encoder, nullptr);
    Packets& packets = streams[threshold.codec];
    for (int frame = 0; frame < kFrames; ++frame) {
      std::vector<uint8_t> packet;
      bool keyFrame = false;
      ASSERT_TRUE(encoder->Encode(Source().Frame(frame), false, packet, &keyFrame));
      packets.push_back(std::move(packet));
    }
  }
  auto decoded = Media().Decode(streams, kWidth, kHeight);
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  for (const Threshold& threshold : kOurStreams) {
    SCOPED_TRACE(CodecName(threshold.codec));
    const Video& pictures = (*decoded)[threshold.codec];
    EXPECT_EQ(pictures.FrameCount(), kFrames);
    EXPECT_GE(MinimumPsnr(Source(), pictures), threshold.minimumPsnr);
  }
}

TEST_F(FfmpegStreams, H264PacketThatYieldsNoPictureSucceedsWithNothingWritten) {
  // libx264's B-frames make the decoder hold the first pictures back for reordering.
  const Packets& packets = Stream(Codec::kH264);
  ASSERT_FALSE(packets.empty());
  IH264Decoder* decoder = CreateH264Deocder();
  ASSERT_TRUE(decoder->Open(kWidth, kHeight));
  std::vector<unsigned char> out(Source().FrameBytes(), 0x5A);
  int length = static_cast<int>(packets[0].size());
  int outLen = -1;
  EXPECT_TRUE(decoder->Decode(packets[0].data(), &length, out.data(), &outLen));
  EXPECT_EQ(length, 0) << "the picture flag";
  EXPECT_EQ(outLen, 0);
  EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0x5A));
  decoder->Release();
}

TEST_F(FfmpegStreams, PictureOfAnotherSizeIsNotWritten) {
  // Larger pictures would be written past the caller's buffer, smaller ones read past the
  // decoder's. The libavcodec decoders refuse them. WMV1 frames carry no size and xvidcore keeps
  // the size it was opened for, so those two decode at the opened size: into the buffer, not
  // past it.
  const std::pair<int, int> sizes[] = {{kWidth * 2, kHeight * 2}, {kWidth / 2, kHeight / 2}};
  for (const auto& [width, height] : sizes) {
    for (Codec codec : kCodecs) {
      SCOPED_TRACE(std::string(CodecName(codec)) + " of " + std::to_string(width) + "x" +
                   std::to_string(height));
      const Packets& packets = Stream(codec, width, height);
      ASSERT_FALSE(packets.empty());
      const bool refuses = codec != Codec::kWmv && codec != Codec::kXvid;
      auto decoder = OpenDecoder(codec, kWidth, kHeight);
      ASSERT_NE(decoder, nullptr);
      GuardedBytes out(Source().FrameBytes());
      std::memset(out.data(), 0x5A, out.size());
      int failures = 0;
      for (const auto& packet : packets) {
        int outLen = -1;
        if (!decoder->Decode(packet.data(), static_cast<int>(packet.size()), out.data(), &outLen)) {
          ++failures;
        }
        if (refuses) {
          EXPECT_EQ(outLen, 0);
        }
      }
      EXPECT_TRUE(out.Intact());
      if (!refuses) continue;
      int outLen = 0;
      EXPECT_FALSE(decoder->TakeHeldPicture(out.data(), &outLen));
      EXPECT_GT(failures, 0);
      EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()),
                std::vector<uint8_t>(out.size(), 0x5A));
    }
  }
}

TEST_F(FfmpegStreams, GreyJpegIsRefused) {
  const Packets& packets = Jpeg("gray");
  ASSERT_FALSE(packets.empty());
  auto decoder = OpenDecoder(Codec::kMjpeg, kWidth, kHeight);
  ASSERT_NE(decoder, nullptr);
  GuardedBytes out(Source().FrameBytes());
  int outLen = -1;
  EXPECT_FALSE(decoder->Decode(packets.front().data(), static_cast<int>(packets.front().size()),
                               out.data(), &outLen));
  EXPECT_EQ(outLen, 0);
  EXPECT_TRUE(out.Intact());
}

TEST_F(FfmpegStreams, PicturesOfAnOddSizeStayInsideTheBuffer) {
  // 120x90: neither side a multiple of 16, the chroma width (60) not a multiple of 8, the chroma
  // height odd. Post-processing and copies work in blocks that must stop at the picture's edge:
  // blocks spilling over the ends of chroma rows left H.264 and MPEG-4 at 28 dB, while every
  // codec gives 36 dB or more here.
  constexpr int kOddWidth = 120;
  constexpr int kOddHeight = 90;
  const Video& source = Source(kOddWidth, kOddHeight);
  for (Codec codec : kCodecs) {
    SCOPED_TRACE(CodecName(codec));
    auto decoder = OpenDecoder(codec, kOddWidth, kOddHeight);
    ASSERT_NE(decoder, nullptr);
    GuardedBytes out(source.FrameBytes());
    Video decoded;
    decoded.width = kOddWidth;
    decoded.height = kOddHeight;
    const auto keep = [&] {
      decoded.bytes.insert(decoded.bytes.end(), out.data(), out.data() + out.size());
    };
    for (const auto& packet : Stream(codec, kOddWidth, kOddHeight)) {
      int outLen = 0;
      ASSERT_TRUE(
          decoder->Decode(packet.data(), static_cast<int>(packet.size()), out.data(), &outLen));
      if (outLen > 0) keep();
    }
    int outLen = 0;
    while (decoder->TakeHeldPicture(out.data(), &outLen)) keep();
    EXPECT_TRUE(out.Intact());
    EXPECT_EQ(decoded.FrameCount(), kFrames);
    EXPECT_GE(MinimumPsnr(source, decoded), 32);
  }
}

// Most cameras send Motion-JPEG in 4:2:2: it comes out as the 4:2:0 picture of the source, also
// at an odd size (chroma rows 2r and 2r + 1 make row r).
TEST_F(FfmpegStreams, MotionJpegIn422ComesOutAs420) {
  const std::pair<int, int> kSizes[] = {{kWidth, kHeight}, {120, 90}};
  for (const auto& [width, height] : kSizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Packets& packets = Jpeg("yuv422p", width, height);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    auto decoder = OpenDecoder(Codec::kMjpeg, width, height);
    ASSERT_NE(decoder, nullptr);
    const Video decoded = DecodeAll(*decoder, packets, width, height);
    EXPECT_EQ(decoded.FrameCount(), kFrames);
    EXPECT_GE(MinimumPsnr(Source(width, height), decoded), 35);
  }
}

// Pictures smaller than the macroblock that post-processing works on still come out as the
// source, never as zeros reported as success.
TEST_F(FfmpegStreams, SmallPicturesDecodeAsTheirSource) {
  const std::pair<int, int> kSizes[] = {{8, 8}, {16, 8}, {8, 16}, {14, 14}, {16, 16}, {24, 10}};
  for (const auto& [width, height] : kSizes) {
    for (Codec codec : kCodecs) {
      SCOPED_TRACE(std::string(CodecName(codec)) + " of " + std::to_string(width) + "x" +
                   std::to_string(height));
      const Video& source = Source(width, height);
      auto decoder = OpenDecoder(codec, width, height);
      ASSERT_NE(decoder, nullptr);
      const Video decoded = DecodeAll(*decoder, Stream(codec, width, height), width, height);
      EXPECT_EQ(decoded.FrameCount(), kFrames);
      EXPECT_GE(MinimumPsnr(source, decoded), 30);
    }
  }
}

}  // namespace
}  // namespace velotrix::framecraft::testing
