// The WMV stand-in on its own: its codec table, its settings, the key-frame convention of Encode
// and the bounds it keeps.
#include "wmv9/ff_wmv9.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace ffwmv9 {
namespace {

// Both sides are even, so the chroma planes are exactly 32 x 24 and a picture takes 4608 bytes.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The interface's destructor is protected, so the default deleter of unique_ptr would not compile.
struct Destroy {
  void operator()(Wmv9Codec* codec) const { destroyWmv9(codec); }
};
using CodecPtr = std::unique_ptr<Wmv9Codec, Destroy>;

// Uses EXPECT because the ASSERT macros return without a value and so only work in void functions.
CodecPtr MakeInitialised() {
  CodecPtr codec(createWmv9());
  EXPECT_NE(codec, nullptr);
  EXPECT_TRUE(codec->Init());
  return codec;
}

// A set of settings the encoder accepts, from which tests change single fields. Zeroing leaves
// variableRate at 0, so the peak rate and window play no part. The tests that encode under this
// frame limit give Encode a buffer of the same 921600 bytes.
EncoderSettings Settings() {
  EncoderSettings settings;
  std::memset(&settings, 0, sizeof(settings));
  settings.codecIndex = 0;
  settings.maxFrameBytes = 921600;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.inputFormat = kFormatPlanarYuv420;
  settings.frameRate = 15;
  settings.bitRate = 200000;
  settings.keyFrameInterval = 100;
  settings.peakBitRate = 200000;
  settings.bufferWindowUs = 1000000;
  return settings;
}

// A picture whose content depends on `seed`: the encoder has something to code in every frame.
class Picture {
 public:
  explicit Picture(int seed) : bytes_(kWidth * kHeight * 3 / 2) {
    for (size_t i = 0; i < bytes_.size(); ++i) {
      // The next seed shifts each byte by 13, modulo 256. With seed 1, byte 64 is 448 + 13 + 3 =
      // 464, stored as 208.
      bytes_[i] = static_cast<uint8_t>((i * 7 + seed * 13 + (i / kWidth) * 3) & 0xFF);
    }
  }
  int Encode(Wmv9Codec& codec, uint32_t frameIndex, uint8_t* out,
             uint32_t format = kFormatPlanarYuv420) const {
    // U follows the 3072 luma bytes and V starts at 3072 x 5 / 4 = 3840.
    const uint8_t* planes[3] = {bytes_.data(), bytes_.data() + kWidth * kHeight,
                                bytes_.data() + kWidth * kHeight * 5 / 4};
    const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
    return codec.Encode(frameIndex, format, planes, strides, out);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Needs a libavcodec built with both the WMV1 decoder and encoder; with only one of them the
// capabilities differ.
TEST(FfWmv9, DescribesOneWmv1CodecThatDecodesAndEncodes) {
  CodecPtr codec = MakeInitialised();
  ASSERT_EQ(codec->GetCodecCount(), 1);
  CodecDescription description;
  ASSERT_TRUE(codec->GetCodecDescription(0, &description));
  EXPECT_EQ(description.index, 0);
  EXPECT_EQ(description.fourcc, kFourccWmv1);
  EXPECT_EQ(description.capabilities, kCanDecode | kCanEncode);
  // The index equal to the count is the first one outside the table.
  EXPECT_FALSE(codec->GetCodecDescription(1, &description));
  EXPECT_FALSE(codec->GetCodecDescription(-1, &description));
  EXPECT_TRUE(codec->FindEncoder(kFourccWmv1, &description));
  EXPECT_FALSE(codec->FindEncoder(0x33564D57 /* WMV3 */, &description));
}

// The key frame interval is 100, so within these four frames the interval itself calls for no
// second key frame, and the negative length of the third comes from SetParam.
TEST(FfWmv9, KeyFramesComeBackAsNegativeLengths) {
  CodecPtr codec = MakeInitialised();
  ASSERT_TRUE(codec->ConfigureEncoder(Settings()));
  std::vector<uint8_t> out(921600);
  const int first = Picture(0).Encode(*codec, 0, out.data());
  EXPECT_LT(first, 0) << "the first frame is a key frame";
  const int second = Picture(1).Encode(*codec, 1, out.data());
  EXPECT_GT(second, 0) << "then a delta frame";
  ASSERT_TRUE(codec->SetParam(kParamForceKeyFrame, 1));
  EXPECT_LT(Picture(2).Encode(*codec, 2, out.data()), 0) << "a forced key frame";
  EXPECT_GT(Picture(3).Encode(*codec, 3, out.data()), 0) << "forcing lasts one frame";
  // An encoder is open here, so the refusal comes from the unknown id.
  EXPECT_FALSE(codec->SetParam(99, 1));
}

// Two objects are needed because one holds a single context, either decoder or encoder. The coding
// is lossy, so the test checks that a picture of the right size comes out and does not compare
// pixels.
TEST(FfWmv9, DecodesWhatItEncodes) {
  CodecPtr encoder = MakeInitialised();
  ASSERT_TRUE(encoder->ConfigureEncoder(Settings()));
  CodecPtr decoder = MakeInitialised();
  ASSERT_TRUE(decoder->OpenDecoder(kFourccWmv1, 15.0, kWidth, kHeight, 0, 0));
  std::vector<uint8_t> out(921600);
  for (uint32_t frame = 0; frame < 3; ++frame) {
    const int result = Picture(static_cast<int>(frame)).Encode(*encoder, frame, out.data());
    ASSERT_NE(result, 0);
    DecodedPicture picture{};
    // The sign only marks a key frame; the decoder needs the plain byte count.
    ASSERT_TRUE(decoder->Decode(out.data(), result < 0 ? -result : result, &picture));
    ASSERT_NE(picture.data, nullptr);
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
  }
}

TEST(FfWmv9, FrameLongerThanItsLimitIsNotWritten) {
  CodecPtr codec = MakeInitialised();
  EncoderSettings settings = Settings();
  settings.maxFrameBytes = 16;
  ASSERT_TRUE(codec->ConfigureEncoder(settings));
  // The buffer is larger than the limit of 16 and filled with a pattern, so a write of an overlong
  // frame would show up without leaving the buffer.
  std::vector<uint8_t> out(64, 0xEE);
  EXPECT_EQ(Picture(0).Encode(*codec, 0, out.data()), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
}

// Each case spoils one field of otherwise accepted settings, so a refusal can be traced to that
// field. The lambdas capture nothing, which lets them convert to plain function pointers.
TEST(FfWmv9, RefusesWhatItCannotDo) {
  struct Case {
    const char* name;
    void (*change)(EncoderSettings&);
  };
  const Case cases[] = {
      {"another input format", [](EncoderSettings& s) { s.inputFormat = 0x30323449; }},
      {"no frame rate", [](EncoderSettings& s) { s.frameRate = 0; }},
      {"a codec not in the table", [](EncoderSettings& s) { s.codecIndex = 5; }},
      {"no width", [](EncoderSettings& s) { s.width = 0; }},
      {"no bit rate", [](EncoderSettings& s) { s.bitRate = 0; }},
      {"no room for a frame", [](EncoderSettings& s) { s.maxFrameBytes = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so no state carries over from the one before.
    CodecPtr codec = MakeInitialised();
    EncoderSettings settings = Settings();
    c.change(settings);
    EXPECT_FALSE(codec->ConfigureEncoder(settings));
    std::vector<uint8_t> out(921600);
    EXPECT_EQ(Picture(0).Encode(*codec, 0, out.data()), 0) << "no encoder is open";
  }

  CodecPtr codec = MakeInitialised();
  std::vector<uint8_t> out(921600);
  DecodedPicture picture{};
  // The data pointer, length and picture are all acceptable, which leaves the lack of an open
  // context as the reason for refusal.
  EXPECT_FALSE(codec->Decode(out.data(), 10, &picture)) << "no decoder is open";
  EXPECT_FALSE(codec->OpenDecoder(0x33564D57 /* WMV3 */, 15.0, kWidth, kHeight, 0, 0));
  EXPECT_FALSE(codec->SetParam(kParamForceKeyFrame, 1)) << "no encoder is open";
  ASSERT_TRUE(codec->ConfigureEncoder(Settings()));
  EXPECT_EQ(Picture(0).Encode(*codec, 0, out.data(), 0x30323449), 0) << "another picture format";
  // A context exists now, so this reaches the check that it belongs to a decoder.
  EXPECT_FALSE(codec->Decode(out.data(), 10, &picture)) << "the encoder does not decode";
}

// Before Init the codec count is 0, and both open calls check it before they look for a codec.
TEST(FfWmv9, UninitialisedObjectOffersNothing) {
  CodecPtr codec(createWmv9());
  CodecDescription description;
  EXPECT_EQ(codec->GetCodecCount(), 0);
  EXPECT_FALSE(codec->GetCodecDescription(0, &description));
  EXPECT_FALSE(codec->ConfigureEncoder(Settings()));
  EXPECT_FALSE(codec->OpenDecoder(kFourccWmv1, 15.0, kWidth, kHeight, 0, 0));
  destroyWmv9(nullptr);
}

}  // namespace
}  // namespace ffwmv9
