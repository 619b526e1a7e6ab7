// The WMV objects wmv9dec and wmv9enc on the ff_wmv9 library, each with one ff_wmv9 object from
// Open to Close. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framecraft/video_codecs.h"
#include "wmv9/ff_wmv9.h"

namespace velotrix::framecraft {

// One ff_wmv9 object, initialised, with its codec table: what Open of both objects starts with.
class Wmv9Session {
 public:
  Wmv9Session() = default;
  ~Wmv9Session() { Close(); }
  Wmv9Session(const Wmv9Session&) = delete;
  Wmv9Session& operator=(const Wmv9Session&) = delete;

  // Creates and initialises the object and reads its codec table. False (and closed) when any
  // step fails or the table is empty.
  bool Open();
  ffwmv9::Wmv9Codec* codec() const { return codec_; }
  bool IsOpen() const { return codec_ != nullptr; }
  // Stops and destroys the object and frees the table. Safe when closed.
  void Close();

 private:
  ffwmv9::Wmv9Codec* codec_ = nullptr;  // made by createWmv9, freed by destroyWmv9
  // The codec descriptions, each at its own index.
  std::vector<ffwmv9::CodecDescription> descriptions_;
};

}  // namespace velotrix::framecraft

namespace velotrix {

class wmv9dec final : public IWMV9Decoder {
 public:
  wmv9dec() = default;
  bool Open(int width, int height, int param3, int param4) override;
  bool Decode(const unsigned char* data, int* length, unsigned char* yuvOut, int* outLen) override;
  bool Close() override;
  bool Release() override;

 private:
  ~wmv9dec() override { Close(); }

  framecraft::Wmv9Session session_;
  int width_ = 0;  // the opened size; 0 while closed
  int height_ = 0;
};

class wmv9enc final : public IWMV9Encoder {
 public:
  // The settings record's largest frame: the size of a 640x480 picture of 24-bit colour.
  static constexpr int kMaxFrameBytes = 921600;

  wmv9enc() = default;
  bool Open(int width, int height, int frameRate, int keyFrameInterval, int bitRate) override;
  bool Encode(const unsigned char* yuvIn, int unused, unsigned char* out, int* size,
              bool* keyFrame) override;
  bool SetParam(int id, int value) override;
  bool Close() override;
  bool Release() override;

 private:
  ~wmv9enc() override { Close(); }

  framecraft::Wmv9Session session_;
  int width_ = 0;  // the opened size; 0 while closed
  int height_ = 0;
  uint32_t frameCounter_ = 0;  // the number of the next frame, from 0 at Open
  // What the library writes, kMaxFrameBytes long while open: the caller's buffer is only known to
  // hold one picture, which a frame from the library may exceed.
  std::unique_ptr<uint8_t[]> frame_;
};

}  // namespace velotrix
