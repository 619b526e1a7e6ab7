/*
 * Decodes and encodes WMV1 pictures with the ff_wmv9 library. A Wmv9Session brings the library
 * object up and tears it down; wmv9dec and wmv9enc hold one each, open it first and then set it up
 * for their own direction. Open has to succeed before Decode, Encode or SetParam will work, and
 * opening again starts afresh because Open closes first. Pictures and frames are copied between
 * library or private memory and the caller's buffers only after their size has been checked.
 */
#include "wmv9_codecs.h"

#include <cstring>
#include <new>
#include <string>

#include "picture_layout.h"
#include "platform/debug_output.h"

namespace velotrix::framecraft {
namespace {

// Returns false so that a caller can log the reason and leave in one statement.
bool Fail(const char* object, const char* operation, const char* why) {
  platform::DebugOutput(std::string("framecraft: ") + object + ": " + operation + ": " + why +
                        "\n");
  return false;
}

}  // namespace

bool Wmv9Session::Open() {
  Close();
  codec_ = createWmv9();
  if (codec_ == nullptr || !codec_->Init()) {
    // Also reached with a null codec_, which Close skips. After a failed Init the object still
    // gets Stop and then destroyWmv9.
    Close();
    return false;
  }
  const int count = codec_->GetCodecCount();
  if (count <= 0) {
    Close();
    return false;
  }
  try {
    // The table gets its full length up front because records are stored by their own index, not
    // in the order they are read. If two name the same index the later one wins, and an index that
    // none names keeps an empty record.
    descriptions_.assign(static_cast<size_t>(count), ffwmv9::CodecDescription{});
  } catch (const std::bad_alloc&) {
    Close();
    return false;
  }
  for (int i = 0; i < count; ++i) {
    ffwmv9::CodecDescription description;
    // A record names its own place in the table; one that names a place outside it is refused.
    if (!codec_->GetCodecDescription(i, &description) || description.index < 0 ||
        description.index >= count) {
      Close();
      return false;
    }
    descriptions_[static_cast<size_t>(description.index)] = description;
  }
  return true;
}

void Wmv9Session::Close() {
  if (codec_ != nullptr) {
    codec_->Stop();
    destroyWmv9(codec_);
    // Cleared so that a second Close, such as the one from the destructor, does not destroy the
    // object twice.
    codec_ = nullptr;
  }
  descriptions_.clear();
}

}  // namespace velotrix::framecraft

namespace velotrix {

using framecraft::Fail;

bool wmv9dec::Open(int width, int height, int param3, int param4) {
  Close();
  if (!framecraft::IsPictureSize(width, height)) return Fail("wmv9dec", "Open", "bad size");
  if (!session_.Open()) return Fail("wmv9dec", "Open", "the codec library cannot be set up");
  // A fixed frame rate of 15: WMV1 pictures carry their own timing.
  if (!session_.codec()->OpenDecoder(ffwmv9::kFourccWmv1, 15.0, width, height, param3, param4)) {
    Close();
    return Fail("wmv9dec", "Open", "the library refuses the decoder");
  }
  width_ = width;
  height_ = height;
  return true;
}

bool wmv9dec::Decode(const unsigned char* data, int* length, unsigned char* yuvOut, int* outLen) {
  // Zeroed before any check, so a failed call never leaves an old length behind.
  if (outLen != nullptr) *outLen = 0;
  if (!session_.IsOpen() || length == nullptr || outLen == nullptr || yuvOut == nullptr) {
    return Fail("wmv9dec", "Decode", "not open or a null argument");
  }
  ffwmv9::DecodedPicture picture{};
  // The library may report success without giving picture data; that counts as a failure too,
  // since there would be nothing to copy.
  if (!session_.codec()->Decode(data, *length, &picture) || picture.data == nullptr) {
    return Fail("wmv9dec", "Decode", "no picture");
  }
  // The library's picture has its stream's size; only one of the opened size fits yuvOut.
  if (picture.width != width_ || picture.height != height_) {
    return Fail("wmv9dec", "Decode", "the picture is not of the opened size");
  }
  std::memcpy(yuvOut, picture.data, static_cast<size_t>(framecraft::PictureBytes(width_, height_)));
  *outLen = framecraft::PictureBytes(width_, height_);
  return true;
}

bool wmv9dec::Close() {
  session_.Close();
  width_ = 0;
  height_ = 0;
  return true;
}

bool wmv9dec::Release() {
  // The object must come from new, and the pointer is dead after this call. The destructor closes
  // the session.
  delete this;
  return true;
}

bool wmv9enc::Open(int width, int height, int frameRate, int keyFrameInterval, int bitRate) {
  Close();
  if (!framecraft::IsPictureSize(width, height)) return Fail("wmv9enc", "Open", "bad size");
  if (!session_.Open()) return Fail("wmv9enc", "Open", "the codec library cannot be set up");
  frameCounter_ = 0;
  ffwmv9::CodecDescription description;
  // Needed for the index alone: the settings below name the encoder by its place in the library's
  // table.
  if (!session_.codec()->FindEncoder(ffwmv9::kFourccWmv1, &description)) {
    Close();
    return Fail("wmv9enc", "Open", "no WMV1 encoder");
  }
  frame_.reset(new (std::nothrow) uint8_t[kMaxFrameBytes]);
  if (frame_ == nullptr) {
    Close();
    return Fail("wmv9enc", "Open", "out of memory");
  }
  ffwmv9::EncoderSettings settings;
  // Fields that are not set below reach the library as zero.
  std::memset(&settings, 0, sizeof(settings));
  settings.codecIndex = description.index;
  settings.maxFrameBytes = kMaxFrameBytes;
  settings.width = width;
  settings.height = height;
  settings.inputFormat = ffwmv9::kFormatPlanarYuv420;
  settings.frameRate = frameRate;
  settings.quality = 80;
  settings.bitRate = bitRate;
  settings.keyFrameInterval = keyFrameInterval;
  settings.passCount = 1;
  settings.reserved48 = 1;
  // The peak equals the average rate, over a window of 1000000 microseconds, which is one second.
  settings.peakBitRate = bitRate;
  settings.bufferWindowUs = 1000000;
  settings.reserved72 = 1;
  if (!session_.codec()->ConfigureEncoder(settings)) {
    Close();
    return Fail("wmv9enc", "Open", "the library refuses the settings");
  }
  width_ = width;
  height_ = height;
  return true;
}

// Both size and keyFrame are output only: no capacity is read from *size, so out must have room
// for one whole picture.
bool wmv9enc::Encode(const unsigned char* yuvIn, int unused, unsigned char* out, int* size,
                     bool* keyFrame) {
  if (size != nullptr) *size = 0;
  if (keyFrame != nullptr) *keyFrame = false;
  if (!session_.IsOpen() || yuvIn == nullptr || out == nullptr || size == nullptr ||
      keyFrame == nullptr) {
    return Fail("wmv9enc", "Encode", "not open or a null argument");
  }
  const framecraft::PicturePlanes planes =
      framecraft::PlanesOf(const_cast<uint8_t*>(yuvIn), width_, height_);
  const uint8_t* const data[3] = {planes.data[0], planes.data[1], planes.data[2]};
  // The library's convention: a key frame comes back as minus its length.
  const int result = session_.codec()->Encode(frameCounter_++, ffwmv9::kFormatPlanarYuv420, data,
                                              planes.stride, frame_.get());
  // The frame number has already advanced here, so a failed call uses one up.
  if (result == 0) return Fail("wmv9enc", "Encode", "no frame");
  // Checked before the sign is removed, which also keeps the smallest int from being negated. A
  // result of -5000 passes and becomes a key frame of 5000 bytes.
  if (result < -kMaxFrameBytes || result > kMaxFrameBytes) {
    return Fail("wmv9enc", "Encode", "the library reports more than it may write");
  }
  const int length = result < 0 ? -result : result;
  // frame_ holds 921600 bytes, but a 320x240 picture has only 115200, so a frame can fit the first
  // and still overrun out.
  if (length > framecraft::PictureBytes(width_, height_)) {
    return Fail("wmv9enc", "Encode", "the frame is longer than a picture");
  }
  std::memcpy(out, frame_.get(), static_cast<size_t>(length));
  *size = length;
  *keyFrame = result < 0;
  return true;
}

// The id and value go to the library as they are, and its refusal is returned without a log line.
bool wmv9enc::SetParam(int id, int value) {
  if (!session_.IsOpen()) return Fail("wmv9enc", "SetParam", "not open");
  return session_.codec()->SetParam(id, value);
}

bool wmv9enc::Close() {
  session_.Close();
  frame_.reset();
  width_ = 0;
  height_ = 0;
  return true;
}

bool wmv9enc::Release() {
  delete this;
  return true;
}

}  // namespace velotrix
