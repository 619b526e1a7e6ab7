/*
 * Turns H.264, MPEG-4 and Motion-JPEG packets into packed 4:2:0 pictures. Each Decode goes through
 * DecodeOne, which feeds the packet to the object's AvcodecDecoder, checks the picture against the
 * opened size and hands it to a writing step: libpostproc for the two template classes, a plane
 * copy for Motion-JPEG. Open has to succeed first, since it stores the size that this check uses.
 * Failures are written to the debug output and returned as false.
 */
#include "avcodec_decoders.h"

#include <string>

#include "picture_layout.h"
#include "platform/debug_output.h"

namespace velotrix::framecraft {
namespace {

// Returns false in every case, so a caller can report an error and leave in one statement.
bool Fail(const char* object, const char* operation, const Status& status) {
  platform::DebugOutput(std::string("framecraft: ") + object + ": " + operation + ": " +
                        status.message() + "\n");
  return false;
}

// The part of Decode that every libavcodec decoder shares: one packet in, and the picture, when
// one came out and passes the checks, written into yuvOut by `write`. *length becomes the
// picture flag.
template <typename Write>
bool DecodeOne(AvcodecDecoder& decoder, const char* object, int width, int height, bool accept422,
               const unsigned char* data, int* length, unsigned char* yuvOut, int* outLen,
               Write write) {
  // Read before the next line overwrites it: *length is the packet size on entry and the picture
  // flag on return. A 500-byte packet that completes a picture goes in as 500 and comes back as 1.
  const int packetLength = length != nullptr ? *length : -1;
  if (length != nullptr) *length = 0;
  if (outLen != nullptr) *outLen = 0;
  if (length == nullptr || outLen == nullptr || yuvOut == nullptr) {
    return Fail(object, "Decode", Status::Error("null argument"));
  }
  auto picture = decoder.Decode(data, packetLength);
  if (!picture) return Fail(object, "Decode", picture.status());
  // No picture is still success: the caller tells it from a decoded one by *length and *outLen,
  // both left at 0.
  if (picture.value() == nullptr) return true;
  // The picture's size comes from the stream, while yuvOut is meant for the opened size, so a
  // mismatch must stop here, before anything is written.
  const Status usable = CheckPicture(*picture.value(), width, height, accept422);
  if (!usable.ok()) return Fail(object, "Decode", usable);
  write(*picture.value());
  *length = 1;
  *outLen = PictureBytes(width, height);
  return true;
}

}  // namespace

template <class Interface>
bool PostprocessedDecoder<Interface>::Open(int width, int height) {
  Close();
  if (!IsPictureSize(width, height)) {
    return Fail(name_, "Open", Status::Error("bad picture size"));
  }
  DecoderSettings settings;
  settings.codec = codec_;
  settings.width = width;
  settings.height = height;
  settings.pixelFormat = AV_PIX_FMT_YUV420P;
  settings.exportQuantisers = true;
  Status opened = decoder_.Open(loader_, settings);
  if (opened.ok()) opened = postprocessor_.Open(loader_, width, height);
  if (!opened.ok()) {
    // When only libpostproc failed, the decoder is already open; closing it makes later Decode
    // calls fail too.
    Close();
    return Fail(name_, "Open", opened);
  }
  width_ = width;
  height_ = height;
  return true;
}

template <class Interface>
bool PostprocessedDecoder<Interface>::Decode(const unsigned char* data, int* length,
                                             unsigned char* yuvOut, int* outLen) {
  // The false refuses 4:2:2, as the post-processor was set up for 4:2:0 pictures.
  return DecodeOne(decoder_, name_, width_, height_, false, data, length, yuvOut, outLen,
                   [this, yuvOut](const AVFrame& picture) {
                     postprocessor_.Run(decoder_.api(), picture, yuvOut);
                   });
}

template <class Interface>
bool PostprocessedDecoder<Interface>::Close() {
  decoder_.Close();
  postprocessor_.Close();
  width_ = 0;
  height_ = 0;
  return true;
}

// The object must come from new and must not be touched afterwards. The virtual destructor runs
// the derived class's cleanup.
template <class Interface>
bool PostprocessedDecoder<Interface>::Release() {
  delete this;
  return true;
}

// The member templates are defined in this source file, so the two instances that other files link
// against are generated here.
template class PostprocessedDecoder<IH264Decoder>;
template class PostprocessedDecoder<IMpeg4Decoder>;

}  // namespace velotrix::framecraft

namespace velotrix {

h264dec::h264dec(const framecraft::LibraryLoader& loader)
    : PostprocessedDecoder(loader, AV_CODEC_ID_H264, "h264dec") {}

mpeg4dec::mpeg4dec(const framecraft::LibraryLoader& loader)
    : PostprocessedDecoder(loader, AV_CODEC_ID_MPEG4, "mpeg4dec") {}

bool CMJPGDecoder::Open(int width, int height) {
  // The size stays 0 unless the whole of Open succeeds.
  width_ = 0;
  height_ = 0;
  if (!framecraft::IsPictureSize(width, height)) {
    return framecraft::Fail("CMJPGDecoder", "Open", Status::Error("bad picture size"));
  }
  framecraft::DecoderSettings settings;
  settings.codec = AV_CODEC_ID_MJPEG;
  settings.width = width;
  settings.height = height;
  // Full-range 4:2:0, the format of Motion-JPEG pictures.
  settings.pixelFormat = AV_PIX_FMT_YUVJ420P;
  const Status opened = decoder_.Open(loader_, settings);
  if (!opened.ok()) return framecraft::Fail("CMJPGDecoder", "Open", opened);
  width_ = width;
  height_ = height;
  return true;
}

bool CMJPGDecoder::Decode(const unsigned char* data, int* length, unsigned char* yuvOut,
                          int* outLen) {
  // Most cameras send 4:2:2: it is brought to the 4:2:0 of the caller's picture.
  return framecraft::DecodeOne(decoder_, "CMJPGDecoder", width_, height_, true, data, length,
                               yuvOut, outLen, [this, yuvOut](const AVFrame& picture) {
                                 framecraft::CopyPicture(picture, width_, height_, yuvOut);
                               });
}

bool CMJPGDecoder::Release() {
  delete this;
  return true;
}

}  // namespace velotrix
