// ff_wmv9: the stand-in for the outside WMV codec library, on libavcodec's WMV1 (Windows Media
// Video 7) decoder and encoder, so that what it encodes is a real WMV stream. One object decodes
// or encodes one stream at a time. No threads, no locks: an object is used by one thread at a
// time; distinct objects may be used on distinct threads.
#pragma once

#include <cstddef>
#include <cstdint>

// What the library exports; the build hides everything else.
#define FFWMV9_API __attribute__((visibility("default")))

namespace ffwmv9 {

// "WMV1" as a little-endian FourCC: the one codec the library offers.
constexpr uint32_t kFourccWmv1 = 0x31564D57;
// The picture format Encode takes: planar YUV 4:2:0 in three planes.
constexpr uint32_t kFormatPlanarYuv420 = 0x20000001;

// CodecDescription::capabilities bits.
constexpr uint32_t kCanDecode = 1;
constexpr uint32_t kCanEncode = 2;

// One entry of the library's codec table: 288 bytes.
struct CodecDescription {
  int32_t index;          // its position in the table
  uint32_t fourcc;        // kFourccWmv1
  uint32_t capabilities;  // kCanDecode | kCanEncode
  char name[64];          // "Windows Media Video 7", zero-terminated
  uint8_t reserved[212];  // zeros
};
static_assert(sizeof(CodecDescription) == 288);

// The encoder's settings: an 80-byte record. Fields its callers set that WMV1 has no use for are
// kept as given.
struct EncoderSettings {
  int32_t codecIndex;        // 0: CodecDescription::index of an encoder
  int32_t maxFrameBytes;     // 4: the most Encode writes into `out`; a longer frame fails
  int32_t width;             // 8: pixels, above 0
  int32_t height;            // 12
  uint32_t inputFormat;      // 16: kFormatPlanarYuv420
  int32_t reserved20;        // 20
  double frameRate;          // 24: frames per second, above 0
  int32_t quality;           // 32: 0..100, kept (WMV1's rate control works from the bit rates)
  int32_t bitRate;           // 36: bits per second, above 0
  int32_t keyFrameInterval;  // 40: at most this many frames from one key frame to the next
  int32_t passCount;         // 44: kept (one pass is the only kind)
  int32_t reserved48;        // 48
  int32_t peakBitRate;       // 52: bits per second, the most a variable rate may rise to
  int32_t bufferWindowUs;    // 56: the peak's window, microseconds
  uint8_t variableRate;      // 60: 0 holds the bit rate on average, else it may rise to the peak
  uint8_t interlaced;        // 61: kept (WMV1 codes whole frames)
  uint8_t reserved62[2];
  int32_t reserved64;  // 64
  int32_t reserved68;
  uint8_t reserved72;  // 72
  uint8_t reserved73[7];
};
static_assert(sizeof(EncoderSettings) == 80);
static_assert(offsetof(EncoderSettings, frameRate) == 24);
static_assert(offsetof(EncoderSettings, bufferWindowUs) == 56);
static_assert(offsetof(EncoderSettings, variableRate) == 60);
static_assert(offsetof(EncoderSettings, reserved72) == 72);

// A decoded picture: packed planar YUV 4:2:0 of width x height (Y, then U and V of
// (width/2) x (height/2)), owned by the object and valid until its next Decode or Stop.
struct DecodedPicture {
  const uint8_t* data;  // null when no picture came out
  int width;
  int height;
};

// SetParam ids.
constexpr int kParamForceKeyFrame = 1;  // value non-zero: the next Encode makes a key frame

class Wmv9Codec {
 public:
  // Finds the codecs in libavcodec and fills the codec table. False when it has none.
  virtual bool Init() = 0;
  // The number of codec descriptions; 0 before Init.
  virtual int GetCodecCount() = 0;
  // Copies the description at `index` into *description. False when there is none.
  virtual bool GetCodecDescription(int index, CodecDescription* description) = 0;
  // Copies the description of the encoder of `fourcc` into *description. False when none.
  virtual bool FindEncoder(uint32_t fourcc, CodecDescription* description) = 0;

  // Opens a decoder of `fourcc` for pictures of width x height (frameRate, param3 and param4 are
  // kept; WMV1 pictures carry their own timing). Stops what was open first. False when the FourCC
  // is not offered, the size is bad, or libavcodec refuses.
  virtual bool OpenDecoder(uint32_t fourcc, double frameRate, int width, int height, int param3,
                           int param4) = 0;
  // Decodes one frame of `length` bytes. On success *picture holds the picture, or a null data
  // pointer when none came out. False, with a null picture, when no decoder is open, on a bad
  // length, or on a codec error.
  virtual bool Decode(const uint8_t* data, int length, DecodedPicture* picture) = 0;

  // Opens an encoder with `settings` (copied). Stops what was open first. False when the settings
  // are refused.
  virtual bool ConfigureEncoder(const EncoderSettings& settings) = 0;
  // Encodes frame number `frameIndex` (increasing from 0) given as three planes of the configured
  // size in `format`. Returns -n for a key frame of n bytes written to `out`, n for a delta frame,
  // and 0 when no frame came out: no encoder open, a wrong format, a codec error, or a frame
  // longer than maxFrameBytes (nothing is then written).
  virtual int Encode(uint32_t frameIndex, uint32_t format, const uint8_t* const planes[3],
                     const int strides[3], uint8_t* out) = 0;
  // Sets a parameter of the open encoder (kParamForceKeyFrame). False when no encoder is open or
  // the id is unknown.
  virtual bool SetParam(int id, int value) = 0;

  // Closes the open decoder or encoder; the object may be opened again.
  virtual void Stop() = 0;

 protected:
  virtual ~Wmv9Codec() = default;
};

}  // namespace ffwmv9

extern "C" {
// A new object, not initialised yet; null when memory runs out. Freed with destroyWmv9.
FFWMV9_API ffwmv9::Wmv9Codec* createWmv9();
// Stops and frees an object made by createWmv9; null is ignored.
FFWMV9_API void destroyWmv9(ffwmv9::Wmv9Codec* codec);
}
