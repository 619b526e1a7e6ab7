// The steps that the libavcodec decoders share: opening a decoder of one codec, decoding one
// packet through the send/receive interface, checking the picture against the opened size, and
// writing it into the caller's packed picture, deblocked by libpostproc or copied plane by plane.
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "avcodec_library.h"
#include "library_loader.h"
#include "padded_buffer.h"
#include "platform/status.h"

namespace velotrix::framecraft {

struct DecoderSettings {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  // Set on the context; a decoder reports the format it decodes in each picture.
  AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
  // Asks the decoder for the quantiser of each macroblock, which post-processing needs.
  bool exportQuantisers = false;
};

class AvcodecDecoder {
 public:
  AvcodecDecoder() = default;
  ~AvcodecDecoder() { Close(); }
  AvcodecDecoder(const AvcodecDecoder&) = delete;
  AvcodecDecoder& operator=(const AvcodecDecoder&) = delete;

  // Loads libavcodec through `loader` (used during the call only) and opens a decoder. Closes
  // first. On error the object is closed.
  Status Open(const LibraryLoader& loader, const DecoderSettings& settings);
  bool IsOpen() const { return context_ != nullptr; }

  // Decodes `length` bytes at `data` (length 0: takes one picture held back for reordering, if
  // any). The picture that came out, owned here and valid until the next call; null when none did.
  // Error: not open, a negative length, or the codec's error.
  Result<const AVFrame*> Decode(const uint8_t* data, int length);

  // The libavcodec entry points; only while open.
  const AvcodecLibrary& api() const { return *api_; }

  // Frees the decoder and drops the library. Safe to call when closed.
  void Close();

 private:
  Result<const AVFrame*> Drain();
  Result<const AVFrame*> Receive();

  std::unique_ptr<AvcodecLibrary> api_;
  AVCodecContext* context_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  // The packet copied with the zeroed padding that libavcodec's bitstream readers may read past
  // its end.
  PaddedBuffer paddedInput_;
  // True once the end of the input was signalled, until the decoder is flushed.
  bool draining_ = false;
};

// OK when `picture` is planar 4:2:0 of 8-bit samples (with `accept422`, planar 4:2:2 too) and
// exactly width x height; else why not.
Status CheckPicture(const AVFrame& picture, int width, int height, bool accept422);

// Copies the checked picture row by row into the packed 4:2:0 picture at `out`. A 4:2:2 picture's
// chroma goes in at half its height, each row the rounded mean of two: rows 98 and 101 give 100.
void CopyPicture(const AVFrame& picture, int width, int height, uint8_t* out);

// The smallest width and height that libpostproc processes: one macroblock.
inline constexpr int kMinPostprocessedSide = 16;

// libpostproc's deblocking and deringing ("default" mode, quality 6) from a decoded picture into
// the caller's packed picture. Used by one thread at a time.
class Postprocessor {
 public:
  Postprocessor() = default;
  ~Postprocessor() { Close(); }
  Postprocessor(const Postprocessor&) = delete;
  Postprocessor& operator=(const Postprocessor&) = delete;

  // Loads libpostproc and sets it up for 4:2:0 pictures of width x height. Closes first. On
  // error the object is closed.
  Status Open(const LibraryLoader& loader, int width, int height);
  // Writes the checked `picture` of the opened size into `out`, deblocked with the macroblock
  // quantisers the decoder exported (found through `avcodec`), or with libpostproc's own when it
  // exported none. libpostproc filters whole macroblocks and writes nothing for a picture
  // narrower or lower than one (kMinPostprocessedSide): such a picture is copied as it is.
  void Run(const AvcodecLibrary& avcodec, const AVFrame& picture, uint8_t* out);
  void Close();

 private:
  // Fills quantisers_ from the picture's encoding parameters; false when it carries none usable.
  bool ReadQuantisers(const AvcodecLibrary& avcodec, const AVFrame& picture);

  std::unique_ptr<PostprocLibrary> api_;
  pp_context* context_ = nullptr;
  pp_mode* mode_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  // One MPEG-1-scale quantiser (1..31) per macroblock, rows of macroblockColumns_.
  std::vector<int8_t> quantisers_;
  int macroblockColumns_ = 0;
  // For a width that is not a multiple of 16: a packed picture of whole macroblocks
  // (scratchStride_ x scratchRows_) that libpostproc writes before the picture is copied out.
  // Empty otherwise.
  std::vector<uint8_t> scratch_;
  int scratchStride_ = 0;
  int scratchRows_ = 0;
};

}  // namespace velotrix::framecraft
