/*
 * Builds moving test pictures in planar YUV 4:2:0, measures how closely decoded pictures match
 * them, and puts the codec objects behind one decoder and one encoder interface. OpenEncoder and
 * OpenDecoder choose an adapter, which owns its codec object and releases it on destruction.
 * Packets made by an encoder go through DecodeAll to become a Video, which MinimumPsnr then
 * compares with the source frame by frame. GuardedBytes is separate: it places a buffer so that a
 * stray access past its end faults at once and a stray write before its start can be found
 * afterwards.
 */
#include "framecraft/testing/test_video.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "framecraft/video_codecs.h"

namespace velotrix::framecraft::testing {
namespace {

size_t PageBytes() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

const char* CodecName(Codec codec) {
  switch (codec) {
    case Codec::kH264:
      return "H.264";
    case Codec::kMjpeg:
      return "MJPEG";
    case Codec::kMpeg4:
      return "MPEG-4";
    case Codec::kWmv:
      return "WMV";
    case Codec::kXvid:
      return "Xvid";
  }
  return "?";
}

// Each frame is a full Y plane followed by the quarter-size U and V planes. Use even sizes: the
// chroma loops write (width / 2) * (height / 2) samples a plane, which matches the plane spacing
// of width * height / 4 only then.
Video MakeSyntheticVideo(int width, int height, int frames) {
  Video video;
  video.width = width;
  video.height = height;
  video.bytes.resize(video.FrameBytes() * frames);
  // A quarter of the shorter side but at least 8: 320x240 gives 60.
  const int side = std::max(8, std::min(width, height) / 4);
  constexpr double kTwoPi = 6.283185307179586;
  for (int frame = 0; frame < frames; ++frame) {
    uint8_t* y = video.bytes.data() + frame * video.FrameBytes();
    uint8_t* u = y + width * height;
    uint8_t* v = u + (width * height) / 4;
    // The square moves 3 pixels right and 2 down a frame and wraps before it would leave the
    // picture: with width 320 and side 60, frame 87 puts it at 261 % 260 = 1. The max keeps the
    // modulus above zero when the picture is no larger than the square.
    const int squareX = (frame * 3) % std::max(1, width - side);
    const int squareY = (frame * 2) % std::max(1, height - side);
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const bool inSquare =
            column >= squareX && column < squareX + side && row >= squareY && row < squareY + side;
        // Waves that travel 4 pixels a frame.
        const double wave =
            std::sin(kTwoPi * (column + 4 * frame) / 64) * std::cos(kTwoPi * row / 48);
        // The wave lies within -1 and 1, so the background stays between 38 and 218: the cast
        // cannot overflow and the square is brighter than everything around it.
        y[row * width + column] = inSquare ? 235 : static_cast<uint8_t>(128 + 90 * wave);
      }
    }
    for (int row = 0; row < height / 2; ++row) {
      for (int column = 0; column < width / 2; ++column) {
        // Two chroma samples a frame cover four luma pixels, so the colour travels at the speed of
        // the luma wave.
        const double wave = std::sin(kTwoPi * (column + 2 * frame) / 40);
        u[row * (width / 2) + column] = static_cast<uint8_t>(128 + 60 * wave);
        // The product is a double before the division, so row / height is not cut to zero. The
        // amplitude grows from 0 in the top row to just under 30 in the bottom one.
        v[row * (width / 2) + column] = static_cast<uint8_t>(128 - 60 * wave * row / height);
      }
    }
  }
  return video;
}

// The result is 10 * log10(255² / mean squared error). If every byte is off by one, squares equals
// size and the result is about 48.1 dB.
double Psnr(const uint8_t* a, const uint8_t* b, size_t size) {
  double squares = 0;
  for (size_t i = 0; i < size; ++i) {
    const double difference = static_cast<double>(a[i]) - b[i];
    squares += difference * difference;
  }
  // Equal input, and also a size of 0, would divide by zero below, so 99 stands for a perfect
  // match.
  if (squares == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(size) / squares);
}

// Takes the worst frame, so one broken picture is not averaged away. Missing frames or another
// frame size give 0, while surplus decoded frames are ignored.
double MinimumPsnr(const Video& source, const Video& decoded) {
  if (decoded.FrameCount() < source.FrameCount() || decoded.FrameBytes() != source.FrameBytes()) {
    return 0;
  }
  double minimum = 99;
  for (int frame = 0; frame < source.FrameCount(); ++frame) {
    minimum =
        std::min(minimum, Psnr(source.Frame(frame), decoded.Frame(frame), source.FrameBytes()));
  }
  return minimum;
}

// Gives the closest match between two successive frames. If a decoder returned each picture one
// place off, MinimumPsnr could not exceed this value, so a threshold above it detects such a
// shift. Fewer than two frames give 0.
double NeighbourPsnr(const Video& video) {
  double highest = 0;
  for (int frame = 0; frame + 1 < video.FrameCount(); ++frame) {
    highest =
        std::max(highest, Psnr(video.Frame(frame), video.Frame(frame + 1), video.FrameBytes()));
  }
  return highest;
}

// Rounds the data up to whole pages and adds one guard page. With 4096-byte pages, a size of 5000
// takes two data pages and one guard, and data_ starts at offset 8192 - 5000 = 3192.
GuardedBytes::GuardedBytes(size_t size) : size_(size) {
  const size_t page = PageBytes();
  const size_t dataPages = (size + page - 1) / page;
  mappingBytes_ = (dataPages + 1) * page;
  void* mapping =
      ::mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
  mapping_ = static_cast<uint8_t*>(mapping);
  uint8_t* guard = mapping_ + dataPages * page;
  if (::mprotect(guard, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
  dataPagesBytes_ = dataPages * page;
  data_ = guard - size;
  // Only the data pages are filled, since the guard page can no longer be written. The bytes left
  // before data_ are what Intact checks.
  std::memset(mapping_, kPattern, dataPagesBytes_);
}

GuardedBytes::GuardedBytes(const uint8_t* data, size_t size) : GuardedBytes(size) {
  if (size > 0) std::memcpy(data_, data, size);
}

// Reuses the mapping, so the limit is the whole data pages and not the first size. The end stays
// against the guard page, which moves data_ whenever the size changes, so fetch the pointer again
// afterwards. The source must not lie inside this buffer, because the fill comes before the copy.
void GuardedBytes::Assign(const uint8_t* data, size_t size) {
  if (size > dataPagesBytes_) throw std::length_error("GuardedBytes: more than its pages hold");
  std::memset(mapping_, kPattern, dataPagesBytes_);
  data_ = mapping_ + dataPagesBytes_ - size;
  size_ = size;
  if (size > 0) std::memcpy(data_, data, size);
}

GuardedBytes::~GuardedBytes() { ::munmap(mapping_, mappingBytes_); }

// Sees only writes before data_, and only those that changed the pattern. When the size fills its
// pages exactly there is nothing to check and the answer is true.
bool GuardedBytes::Intact() const {
  for (const uint8_t* p = mapping_; p < data_; ++p) {
    if (*p != kPattern) return false;
  }
  return true;
}

namespace {

// The libavcodec decoders: *length in is the packet's length, out the picture flag.
template <typename Decoder>
class AvcodecTestDecoder final : public TestDecoder {
 public:
  AvcodecTestDecoder(Decoder* decoder, bool holdsPictures)
      : decoder_(decoder), holdsPictures_(holdsPictures) {}
  ~AvcodecTestDecoder() override { decoder_->Release(); }
  bool Decode(const uint8_t* data, int length, uint8_t* out, int* outLen) override {
    // The decoder overwrites the length with its picture flag, so it gets a local copy; callers
    // judge by outLen instead.
    int inOut = length;
    return decoder_->Decode(data, &inOut, out, outLen);
  }
  bool TakeHeldPicture(uint8_t* out, int* outLen) override {
    if (!holdsPictures_) return false;
    int flush = 0;
    // Null data with length 0 asks for a picture still held back. A call that yields none returns
    // false, which ends the loop in DecodeAll.
    return decoder_->Decode(nullptr, &flush, out, outLen) && *outLen > 0;
  }

 private:
  Decoder* const decoder_;
  const bool holdsPictures_;
};

class WmvTestDecoder final : public TestDecoder {
 public:
  explicit WmvTestDecoder(IWMV9Decoder* decoder) : decoder_(decoder) {}
  ~WmvTestDecoder() override { decoder_->Release(); }
  bool Decode(const uint8_t* data, int length, uint8_t* out, int* outLen) override {
    return decoder_->Decode(data, &length, out, outLen);
  }

 private:
  IWMV9Decoder* const decoder_;
};

class XvidTestDecoder final : public TestDecoder {
 public:
  explicit XvidTestDecoder(IXvidDecoder* decoder) : decoder_(decoder) {}
  ~XvidTestDecoder() override { decoder_->Release(); }
  bool Decode(const uint8_t* data, int length, uint8_t* out, int* outLen) override {
    return decoder_->Decode(data, length, out, outLen);
  }

 private:
  IXvidDecoder* const decoder_;
};

// The encoders that take the capacity in *size.
template <typename Encoder>
class CapacityTestEncoder final : public TestEncoder {
 public:
  CapacityTestEncoder(Encoder* encoder, size_t capacity) : encoder_(encoder), capacity_(capacity) {}
  ~CapacityTestEncoder() override { encoder_->Release(); }
  bool Encode(const uint8_t* picture, bool forceKeyFrame, std::vector<uint8_t>& packet,
              bool* keyFrame) override {
    // The packet is stretched to the full capacity for the call and then cut to the real length,
    // or to nothing on failure.
    packet.resize(capacity_);
    int size = static_cast<int>(capacity_);
    *keyFrame = forceKeyFrame;
    const bool ok = encoder_->Encode(picture, 0, packet.data(), &size, keyFrame);
    packet.resize(ok ? static_cast<size_t>(size) : 0);
    return ok;
  }

 private:
  Encoder* const encoder_;
  const size_t capacity_;
};

class WmvTestEncoder final : public TestEncoder {
 public:
  WmvTestEncoder(IWMV9Encoder* encoder, size_t pictureBytes)
      : encoder_(encoder), pictureBytes_(pictureBytes) {}
  ~WmvTestEncoder() override { encoder_->Release(); }
  bool Encode(const uint8_t* picture, bool forceKeyFrame, std::vector<uint8_t>& packet,
              bool* keyFrame) override {
    // wmv9enc::Encode clears *keyFrame on entry, so a request passed that way would be lost; it
    // has to go through SetParam before the picture is encoded.
    if (forceKeyFrame && !encoder_->SetParam(1, 1)) return false;
    packet.resize(pictureBytes_);
    int size = 0;
    const bool ok = encoder_->Encode(picture, 0, packet.data(), &size, keyFrame);
    packet.resize(ok ? static_cast<size_t>(size) : 0);
    return ok;
  }

 private:
  IWMV9Encoder* const encoder_;
  const size_t pictureBytes_;
};

}  // namespace

// Returns null when the codec cannot be opened. Until an adapter exists nothing owns the decoder,
// so the failure paths release it by hand.
std::unique_ptr<TestDecoder> OpenDecoder(Codec codec, int width, int height) {
  switch (codec) {
    case Codec::kH264: {
      IH264Decoder* decoder = CreateH264Deocder();
      if (!decoder->Open(width, height)) {
        decoder->Release();
        return nullptr;
      }
      return std::make_unique<AvcodecTestDecoder<IH264Decoder>>(decoder, true);
    }
    case Codec::kMjpeg: {
      IMJPGDecoder* decoder = CreateMJPGDecoder(width, height);
      if (decoder == nullptr) return nullptr;
      return std::make_unique<AvcodecTestDecoder<IMJPGDecoder>>(decoder, false);
    }
    case Codec::kMpeg4: {
      IMpeg4Decoder* decoder = CreateMpeg4Decoder();
      if (!decoder->Open(width, height)) {
        decoder->Release();
        return nullptr;
      }
      return std::make_unique<AvcodecTestDecoder<IMpeg4Decoder>>(decoder, true);
    }
    case Codec::kWmv: {
      IWMV9Decoder* decoder = CreateWMV9Deocder();
      if (!decoder->Open(width, height, 0, 0)) {
        decoder->Release();
        return nullptr;
      }
      return std::make_unique<WmvTestDecoder>(decoder);
    }
    case Codec::kXvid: {
      IXvidDecoder* decoder = CreateXvidDecoder();
      if (!decoder->Open(width, height)) {
        decoder->Release();
        return nullptr;
      }
      return std::make_unique<XvidTestDecoder>(decoder);
    }
  }
  return nullptr;
}

std::unique_ptr<TestEncoder> OpenEncoder(Codec codec, int width, int height) {
  // The cast comes first so that the product is computed in size_t. 320x240 gives 115200 bytes.
  const size_t pictureBytes = static_cast<size_t>(width) * height * 3 / 2;
  switch (codec) {
    case Codec::kMpeg4: {
      IMpeg4Encoder* encoder = CreateMpeg4Encoder();
      if (!encoder->Open(width, height, 30, 15, 4)) {
        encoder->Release();
        return nullptr;
      }
      return std::make_unique<CapacityTestEncoder<IMpeg4Encoder>>(encoder, pictureBytes * 2);
    }
    case Codec::kXvid: {
      IXvidEncoder* encoder = CreateXvidEncoder();
      if (!encoder->Open(static_cast<unsigned short>(width), static_cast<unsigned short>(height),
                         4)) {
        encoder->Release();
        return nullptr;
      }
      return std::make_unique<CapacityTestEncoder<IXvidEncoder>>(encoder, pictureBytes * 2);
    }
    case Codec::kWmv: {
      IWMV9Encoder* encoder = CreateWMV9Encoder();
      if (!encoder->Open(width, height, 15, 30, 400000)) {
        encoder->Release();
        return nullptr;
      }
      return std::make_unique<WmvTestEncoder>(encoder, pictureBytes);
    }
    default:
      return nullptr;
  }
}

// Failed expectations are recorded without stopping the loop, so later packets are still decoded.
// A packet without a picture adds no frame.
Video DecodeAll(TestDecoder& decoder, const std::vector<std::vector<uint8_t>>& packets, int width,
                int height) {
  Video video;
  video.width = width;
  video.height = height;
  std::vector<uint8_t> picture(video.FrameBytes());
  int index = 0;
  for (const std::vector<uint8_t>& packet : packets) {
    int outLen = -1;
    EXPECT_TRUE(
        decoder.Decode(packet.data(), static_cast<int>(packet.size()), picture.data(), &outLen))
        << "packet " << index;
    if (outLen > 0) {
      EXPECT_EQ(static_cast<size_t>(outLen), video.FrameBytes());
      // The whole picture buffer is appended whatever outLen says, so frames stay aligned to
      // FrameBytes even after a size mismatch.
      video.bytes.insert(video.bytes.end(), picture.begin(), picture.end());
    }
    ++index;
  }
  int outLen = 0;
  // Held pictures come last in order, so they are drained only after the final packet.
  while (decoder.TakeHeldPicture(picture.data(), &outLen)) {
    video.bytes.insert(video.bytes.end(), picture.begin(), picture.end());
  }
  return video;
}

}  // namespace velotrix::framecraft::testing
