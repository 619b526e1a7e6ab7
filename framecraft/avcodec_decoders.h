// The decoder objects on libavcodec: h264dec and mpeg4dec (deblocked by libpostproc) and
// CMJPGDecoder (planes copied as decoded). Each loads its own reference to the libraries at Open
// and drops it at Close. Used by one thread at a time.
#pragma once

#include "avcodec_decoder.h"
#include "framecraft/video_codecs.h"
#include "library_loader.h"

namespace velotrix::framecraft {

// Open, Decode and Close of the post-processed decoders, shared by h264dec and mpeg4dec.
template <class Interface>
class PostprocessedDecoder : public Interface {
 public:
  bool Open(int width, int height) override;
  bool Decode(const unsigned char* data, int* length, unsigned char* yuvOut, int* outLen) override;
  bool Close() override;
  bool Release() override;

 protected:
  // `loader` outlives the object.
  PostprocessedDecoder(const LibraryLoader& loader, AVCodecID codec, const char* name)
      : loader_(loader), codec_(codec), name_(name) {}
  ~PostprocessedDecoder() override { Close(); }

 private:
  const LibraryLoader& loader_;
  const AVCodecID codec_;
  const char* const name_;  // for debug output: "h264dec"
  AvcodecDecoder decoder_;
  Postprocessor postprocessor_;
  int width_ = 0;  // the opened size; 0 while closed
  int height_ = 0;
};

}  // namespace velotrix::framecraft

namespace velotrix {

// The class names are the library's type names, kept as its type records give them.
class h264dec final : public framecraft::PostprocessedDecoder<IH264Decoder> {
 public:
  explicit h264dec(const framecraft::LibraryLoader& loader = framecraft::SystemLibraryLoader());

 private:
  ~h264dec() override = default;
};

class mpeg4dec final : public framecraft::PostprocessedDecoder<IMpeg4Decoder> {
 public:
  explicit mpeg4dec(const framecraft::LibraryLoader& loader = framecraft::SystemLibraryLoader());

 private:
  ~mpeg4dec() override = default;
};

class CMJPGDecoder final : public IMJPGDecoder {
 public:
  // `loader` outlives the object.
  explicit CMJPGDecoder(const framecraft::LibraryLoader& loader = framecraft::SystemLibraryLoader())
      : loader_(loader) {}

  // Loads libavcodec (not libpostproc) and opens the decoder for width x height. False when a
  // library or entry point is missing or the decoder does not open.
  bool Open(int width, int height);
  bool Decode(const unsigned char* data, int* length, unsigned char* yuvOut, int* outLen) override;
  bool Release() override;

 private:
  ~CMJPGDecoder() override = default;

  const framecraft::LibraryLoader& loader_;
  framecraft::AvcodecDecoder decoder_;
  int width_ = 0;  // the opened size; 0 while closed
  int height_ = 0;
};

}  // namespace velotrix
