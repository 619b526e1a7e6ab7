// The Xvid objects xviddec and xvidenc on xvidcore, which the library links. Used by one thread at
// a time.
#pragma once

#include <cstdint>
#include <memory>

#include "framecraft/video_codecs.h"
#include "padded_buffer.h"

namespace velotrix {

class xviddec final : public IXvidDecoder {
 public:
  xviddec() = default;
  bool Open(int width, int height) override;
  bool Decode(const unsigned char* data, int length, unsigned char* yuvOut, int* outLen) override;
  bool Release() override;

 private:
  ~xviddec();
  void Destroy();

  void* handle_ = nullptr;  // xvidcore's decoder; null until Open succeeds
  // The opened size. xvidcore keeps the size it was created with and ignores a stream header
  // that names another, so every picture it writes has this size.
  int width_ = 0;
  int height_ = 0;
  // The packet with zeroed padding: xvidcore's bit reader fetches two words ahead.
  framecraft::PaddedBuffer input_;
};

class xvidenc final : public IXvidEncoder {
 public:
  xvidenc() = default;
  bool Open(unsigned short width, unsigned short height, int quantiser) override;
  bool Encode(const unsigned char* yuvIn, int unused, unsigned char* out, int* size,
              bool* keyFrame) override;
  bool Release() override;

  // The quantiser of the next frame: the one given to Open, then the one xvidcore reported for
  // the last frame.
  int quantiser() const { return quantiser_; }

 private:
  ~xvidenc() override;
  void Destroy();

  void* handle_ = nullptr;  // xvidcore's encoder; null until Open succeeds
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  int quantiser_ = 0;
  // xvidcore writes a frame without a bound, so it writes here, sized for the worst frame of the
  // opened size, and the frame is copied out when it fits the caller's capacity.
  std::unique_ptr<uint8_t[]> bitstream_;
  int bitstreamBytes_ = 0;
};

}  // namespace velotrix
