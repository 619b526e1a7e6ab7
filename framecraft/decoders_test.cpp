// The decoders without a stream of the ffmpeg program: the libavcodec objects with a loader of the
// test's own (a codec library missing, or not the library it claims to be), the errors before any
// codec work, and the end of the Xvid decoding loop.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "avcodec_decoders.h"
#include "avcodec_library.h"
#include "framecraft/testing/test_video.h"
#include "framecraft/video_codecs.h"
#include "library_loader.h"
#include "mpeg4enc.h"

namespace velotrix::framecraft {
namespace {

// Loads through the system loader, except the sonames it refuses and those it loads another
// library for.
class FakeLoader final : public LibraryLoader {
 public:
  void Refuse(std::string soname) { refused_.insert(std::move(soname)); }
  // Requests for `soname` load `other` instead; a later call for the same soname replaces the
  // earlier choice.
  void Substitute(std::string soname, std::string other) {
    substitutes_[soname] = std::move(other);
  }

  Result<std::unique_ptr<SharedLibrary>> Load(const std::string& soname) const override {
    // Checked before the substitutes, so a soname that is both refused and substituted fails.
    if (refused_.count(soname) != 0) {
      return Status::Error(soname + ": cannot open shared object file: No such file or directory");
    }
    const auto substitute = substitutes_.find(soname);
    // The substitute is really loaded, so the code under test gets past loading and fails only
    // when it looks up its entry points.
    return SystemLibraryLoader().Load(substitute != substitutes_.end() ? substitute->second
                                                                       : soname);
  }

 private:
  std::set<std::string> refused_;
  std::map<std::string, std::string> substitutes_;
};

// 176 x 144 is 11 x 9 whole macroblocks, so the post-processor needs no scratch picture for this
// width.
constexpr int kWidth = 176;
constexpr int kHeight = 144;

// Whether each libavcodec object opens through `loader`; each is released again.
struct Opened {
  bool h264;
  bool mpeg4;
  bool mjpeg;
  bool mpeg4Encoder;
};

// Tries all four objects even when one fails, so a test can tell which of them depend on a
// library. They are ended with Release, which deletes the object, as the decoders' destructors are
// private.
Opened OpenEach(const LibraryLoader& loader) {
  Opened opened{};
  auto* h264 = new h264dec(loader);
  opened.h264 = h264->Open(kWidth, kHeight);
  h264->Release();
  auto* mpeg4 = new mpeg4dec(loader);
  opened.mpeg4 = mpeg4->Open(kWidth, kHeight);
  mpeg4->Release();
  auto* mjpeg = new CMJPGDecoder(loader);
  opened.mjpeg = mjpeg->Open(kWidth, kHeight);
  mjpeg->Release();
  auto* encoder = new mpeg4enc(loader);
  opened.mpeg4Encoder = encoder->Open(kWidth, kHeight, 30, 15, 4);
  encoder->Release();
  return opened;
}

// The baseline for the tests below: it needs both real libraries installed, and shows that a false
// there comes from the fake loader.
TEST(CodecLibraries, EveryObjectOpensWithTheSystemsLibraries) {
  const Opened opened = OpenEach(SystemLibraryLoader());
  EXPECT_TRUE(opened.h264);
  EXPECT_TRUE(opened.mpeg4);
  EXPECT_TRUE(opened.mjpeg);
  EXPECT_TRUE(opened.mpeg4Encoder);
}

// h264dec and mpeg4dec load libpostproc as the second step of Open and fail there, although
// libavcodec was found. CMJPGDecoder never asks for it.
TEST(CodecLibraries, WithoutPostProcessingOnlyMotionJpegAndTheEncoderOpen) {
  FakeLoader loader;
  loader.Refuse(kPostprocSoname);
  const Opened opened = OpenEach(loader);
  EXPECT_FALSE(opened.h264);
  EXPECT_FALSE(opened.mpeg4);
  EXPECT_TRUE(opened.mjpeg);
  EXPECT_TRUE(opened.mpeg4Encoder);
}

TEST(CodecLibraries, WithoutLibavcodecNothingOpens) {
  FakeLoader loader;
  loader.Refuse(kAvcodecSoname);
  const Opened opened = OpenEach(loader);
  EXPECT_FALSE(opened.h264);
  EXPECT_FALSE(opened.mpeg4);
  EXPECT_FALSE(opened.mjpeg);
  EXPECT_FALSE(opened.mpeg4Encoder);
}

// A library that loads but lacks the functions must fail in Open, not later through a null
// pointer. zlib stands in because it is a real shared library with none of the FFmpeg names.
TEST(CodecLibraries, LibraryWithoutTheEntryPointsIsRefused) {
  struct Case {
    const char* name;
    const char* soname;
    Opened expected;
  };
  // The expected flags are in the order h264, mpeg4, mjpeg, encoder. Replacing libpostproc costs
  // only the first two, as in the test that refuses it.
  const Case cases[] = {
      {"zlib as libavcodec", kAvcodecSoname, {false, false, false, false}},
      {"zlib as libpostproc", kPostprocSoname, {false, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLoader loader;
    loader.Substitute(c.soname, "libz.so.1");
    const Opened opened = OpenEach(loader);
    EXPECT_EQ(opened.h264, c.expected.h264);
    EXPECT_EQ(opened.mpeg4, c.expected.mpeg4);
    EXPECT_EQ(opened.mjpeg, c.expected.mjpeg);
    EXPECT_EQ(opened.mpeg4Encoder, c.expected.mpeg4Encoder);
  }
}

// libpostproc is the refused library because the decoder is then already open when Open fails, so
// this covers the clean-up of a half-finished Open.
TEST(CodecLibraries, FailedOpenLeavesAnObjectThatRefusesToDecode) {
  FakeLoader loader;
  loader.Refuse(kPostprocSoname);
  auto* decoder = new h264dec(loader);
  ASSERT_FALSE(decoder->Open(kWidth, kHeight));
  const unsigned char packet[8] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  // A 4:2:0 picture takes 176 * 144 * 3 / 2 = 38016 bytes. The 0x5A fill makes a stray write show
  // up in the comparison below.
  std::vector<unsigned char> out(kWidth * kHeight * 3 / 2, 0x5A);
  int length = sizeof(packet);
  // Starts at -1 so that the 0 expected below proves Decode set it.
  int outLen = -1;
  EXPECT_FALSE(decoder->Decode(packet, &length, out.data(), &outLen));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(outLen, 0);
  EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0x5A));
  decoder->Release();
}

TEST(AvcodecDecoders, BadArgumentsFailWithNothingWritten) {
  auto* decoder = new mpeg4dec();
  // Each call has one bad value: a zero width, a negative height, then a width beyond the accepted
  // range. The valid Open after them shows that refusals leave the object usable.
  EXPECT_FALSE(decoder->Open(0, kHeight));
  EXPECT_FALSE(decoder->Open(kWidth, -16));
  EXPECT_FALSE(decoder->Open(20000, kHeight));
  ASSERT_TRUE(decoder->Open(kWidth, kHeight));
  std::vector<unsigned char> out(kWidth * kHeight * 3 / 2, 0x5A);
  const unsigned char packet[4] = {0, 0, 1, 0xB6};
  int length = -4;
  int outLen = -1;
  EXPECT_FALSE(decoder->Decode(packet, &length, out.data(), &outLen)) << "a negative length";
  EXPECT_EQ(length, 0);
  EXPECT_EQ(outLen, 0);
  // Set again because the failed call zeroed it. With 0 the next call would ask for a held-back
  // picture instead of reporting the missing packet.
  length = 4;
  EXPECT_FALSE(decoder->Decode(nullptr, &length, out.data(), &outLen)) << "no packet";
  EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0x5A));
  EXPECT_TRUE(decoder->Close());
  length = 4;
  EXPECT_FALSE(decoder->Decode(packet, &length, out.data(), &outLen)) << "closed";
  decoder->Release();
}

// Length 0 asks for a picture held back for reordering, so a null packet is allowed here and
// having nothing to give is a success.
TEST(AvcodecDecoders, EmptyPacketWithNothingHeldBackGivesNoPicture) {
  auto* decoder = new h264dec();
  ASSERT_TRUE(decoder->Open(kWidth, kHeight));
  std::vector<unsigned char> out(kWidth * kHeight * 3 / 2, 0x5A);
  // The second round checks that asking again, after the decoder has already been told the input
  // ended, is still no error.
  for (int call = 0; call < 2; ++call) {
    int length = 0;
    int outLen = -1;
    EXPECT_TRUE(decoder->Decode(nullptr, &length, out.data(), &outLen));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(outLen, 0);
  }
  EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0x5A));
  decoder->Release();
}

TEST(XvidDecoder, BytesThatXvidcoreDoesNotConsumeEndTheCall) {
  // Two bytes that xvidcore consumes none of, and a start code of which it reports more bytes
  // consumed than it was given: neither may keep the decoding loop going.
  const std::vector<uint8_t> cases[] = {
      {0x00, 0x00}, {0xFF, 0xFF, 0x00}, {0x00, 0x00, 0x01, 0xB3, 0x00}};
  // One decoder takes all three inputs in turn, so each also runs on whatever state the one before
  // it left.
  IXvidDecoder* decoder = CreateXvidDecoder();
  ASSERT_TRUE(decoder->Open(kWidth, kHeight));
  for (const auto& bytes : cases) {
    testing::GuardedBytes input(bytes.data(), bytes.size());
    testing::GuardedBytes out(kWidth * kHeight * 3 / 2);
    int outLen = -1;
    // This interface takes the length by value, so outLen alone tells that no picture came out;
    // the call itself succeeds.
    EXPECT_TRUE(decoder->Decode(input.data(), static_cast<int>(input.size()), out.data(), &outLen));
    EXPECT_EQ(outLen, 0);
  }
  decoder->Release();
}

TEST(XvidDecoder, BadArgumentsFail) {
  IXvidDecoder* decoder = CreateXvidDecoder();
  std::vector<unsigned char> out(kWidth * kHeight * 3 / 2);
  const unsigned char packet[4] = {0, 0, 1, 0xB6};
  int outLen = -1;
  // A newly created decoder is closed until Open; outLen must be cleared even on this early error.
  EXPECT_FALSE(decoder->Decode(packet, 4, out.data(), &outLen)) << "not open";
  EXPECT_EQ(outLen, 0);
  EXPECT_FALSE(decoder->Open(kWidth, 0));
  ASSERT_TRUE(decoder->Open(kWidth, kHeight));
  EXPECT_FALSE(decoder->Decode(packet, -1, out.data(), &outLen)) << "a negative length";
  EXPECT_FALSE(decoder->Decode(nullptr, 4, out.data(), &outLen)) << "no packet";
  decoder->Release();
}

TEST(Wmv9Decoder, BadArgumentsFail) {
  IWMV9Decoder* decoder = CreateWMV9Deocder();
  std::vector<unsigned char> out(kWidth * kHeight * 3 / 2, 0x5A);
  // The content does not matter: every Decode in this test must fail because of its arguments or
  // the decoder's state.
  const unsigned char packet[4] = {1, 2, 3, 4};
  int length = 4;
  int outLen = -1;
  EXPECT_FALSE(decoder->Decode(packet, &length, out.data(), &outLen)) << "not open";
  EXPECT_EQ(outLen, 0);
  EXPECT_FALSE(decoder->Open(-kWidth, kHeight, 0, 0));
  ASSERT_TRUE(decoder->Open(kWidth, kHeight, 0, 0));
  length = 0;
  // Unlike the H.264 decoder, where length 0 asks for a held-back picture, this one treats an
  // empty packet as an error.
  EXPECT_FALSE(decoder->Decode(packet, &length, out.data(), &outLen)) << "an empty packet";
  length = -4;
  EXPECT_FALSE(decoder->Decode(packet, &length, out.data(), &outLen)) << "a negative length";
  EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0x5A));
  EXPECT_TRUE(decoder->Close());
  // A valid length again, so that being closed is the only reason left for the call to fail.
  length = 4;
  EXPECT_FALSE(decoder->Decode(packet, &length, out.data(), &outLen)) << "closed";
  decoder->Release();
}

// The factory takes the size itself, so a refusal shows as a null pointer rather than a false from
// Open.
TEST(MjpgDecoder, FactoryRefusesABadSize) {
  EXPECT_EQ(CreateMJPGDecoder(0, kHeight), nullptr);
  // 1u << 31 is 2147483648, one more than a 32-bit int can hold, so this covers a height that does
  // not fit the signed sizes used elsewhere.
  EXPECT_EQ(CreateMJPGDecoder(kWidth, 1u << 31), nullptr);
  IMJPGDecoder* decoder = CreateMJPGDecoder(kWidth, kHeight);
  ASSERT_NE(decoder, nullptr);
  decoder->Release();
}

}  // namespace
}  // namespace velotrix::framecraft
