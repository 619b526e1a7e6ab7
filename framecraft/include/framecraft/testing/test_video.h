// Test support for the codec objects: synthetic pictures, PSNR, bytes fenced by an inaccessible
// page, and the five decoders and three encoders behind one shape. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velotrix::framecraft::testing {

enum class Codec { kH264, kMjpeg, kMpeg4, kWmv, kXvid };
const char* CodecName(Codec codec);

// Packed YUV 4:2:0 pictures of one size, back to back.
struct Video {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;

  size_t FrameBytes() const { return static_cast<size_t>(width) * height * 3 / 2; }
  int FrameCount() const {
    return FrameBytes() == 0 ? 0 : static_cast<int>(bytes.size() / FrameBytes());
  }
  const uint8_t* Frame(int index) const { return bytes.data() + index * FrameBytes(); }
};

// `frames` pictures of smooth waves travelling sideways and a square moving across them: easy to
// code, with motion everywhere, and each picture unlike its neighbours (their PSNR is below 25 dB).
Video MakeSyntheticVideo(int width, int height, int frames);

// The peak signal-to-noise ratio of two pictures of `size` bytes, in dB; 99 when equal.
double Psnr(const uint8_t* a, const uint8_t* b, size_t size);

// The lowest PSNR of a decoded picture against its source picture; 0 when `decoded` has fewer
// pictures than `source`.
double MinimumPsnr(const Video& source, const Video& decoded);

// The highest PSNR of a picture against the next: what a decoder scores that returns the right
// pictures one late or out of order. Thresholds must lie well above it.
double NeighbourPsnr(const Video& video);

// Bytes that end exactly where an inaccessible page begins, so that reading or writing past their
// end faults at once, also inside codec libraries that the sanitizers do not see. The rest of
// their pages, before them, holds a pattern that Intact checks.
class GuardedBytes {
 public:
  // The value of every byte of the pages that was not copied in, until something writes it.
  static constexpr uint8_t kPattern = 0xA5;

  explicit GuardedBytes(size_t size);
  GuardedBytes(const uint8_t* data, size_t size);
  // Holds `size` bytes copied from `data` instead, as the constructor would, in the same pages
  // (so that a loop maps once); `size` is at most the first size rounded up to whole pages.
  void Assign(const uint8_t* data, size_t size);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  // Whether nothing was written before data().
  bool Intact() const;

 private:
  uint8_t* mapping_ = nullptr;
  size_t mappingBytes_ = 0;
  size_t dataPagesBytes_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// One decoder of the exported interfaces, opened for width x height.
class TestDecoder {
 public:
  virtual ~TestDecoder() = default;
  // Decodes one packet into `out` (w*h*3/2 bytes); *outLen as the object sets it.
  virtual bool Decode(const uint8_t* data, int length, uint8_t* out, int* outLen) = 0;
  // Takes a picture held back, for decoders that hold some back; false when there is none.
  virtual bool TakeHeldPicture(uint8_t* out, int* outLen) { return false; }
};

// Made through the library's factories; null when the object does not open.
std::unique_ptr<TestDecoder> OpenDecoder(Codec codec, int width, int height);

// One encoder of the exported interfaces (MPEG-4, WMV or Xvid), opened for width x height.
class TestEncoder {
 public:
  virtual ~TestEncoder() = default;
  // Encodes one picture; `packet` gets the frame (empty when none came out).
  virtual bool Encode(const uint8_t* picture, bool forceKeyFrame, std::vector<uint8_t>& packet,
                      bool* keyFrame) = 0;
};

// At 15 frames a second, a key frame every 30 frames; MPEG-4 and Xvid at quantiser 4, WMV at 400
// kbit/s. Null when the object does not open.
std::unique_ptr<TestEncoder> OpenEncoder(Codec codec, int width, int height);

// Decodes every packet (and the pictures held back at the end) and returns the pictures.
// Fails the current test on a false result.
Video DecodeAll(TestDecoder& decoder, const std::vector<std::vector<uint8_t>>& packets, int width,
                int height);

}  // namespace velotrix::framecraft::testing
