// mpeg4enc: the MPEG-4 part 2 encoder object on libavcodec, at a fixed quantiser. It loads its own
// reference to libavcodec at Open and drops it at Close. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "avcodec_library.h"
#include "framecraft/video_codecs.h"
#include "library_loader.h"

namespace velotrix {

class mpeg4enc final : public IMpeg4Encoder {
 public:
  // `loader` outlives the object.
  explicit mpeg4enc(const framecraft::LibraryLoader& loader = framecraft::SystemLibraryLoader())
      : loader_(loader) {}

  bool Open(int width, int height, int gopSize, int frameRate, int quantiser) override;
  bool Encode(const unsigned char* yuvIn, int unused, unsigned char* out, int* size,
              bool* keyFrame) override;
  bool Close() override;
  bool Release() override;

 private:
  ~mpeg4enc() override { Close(); }

  const framecraft::LibraryLoader& loader_;
  std::unique_ptr<framecraft::AvcodecLibrary> api_;  // null while closed
  AVCodecContext* context_ = nullptr;
  AVFrame* picture_ = nullptr;  // points at the caller's planes during Encode only
  AVPacket* packet_ = nullptr;
  int width_ = 0;  // the opened size; 0 while closed
  int height_ = 0;
  int quality_ = 0;      // quantiser x FF_QP2LAMBDA, the picture quality of every frame
  int64_t nextPts_ = 0;  // libavcodec wants increasing timestamps: the frame number from Open
};

}  // namespace velotrix
