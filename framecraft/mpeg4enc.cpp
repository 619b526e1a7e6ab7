/*
 * Turns packed 4:2:0 pictures into MPEG-4 frames at one quantiser, reaching libavcodec through
 * api_. Open builds the context, frame and packet that later calls reuse. Encode lends the
 * caller's planes to the frame for one send, then copies the resulting packet out. A non-null
 * context_ is what marks the object as open, so every failure in Open after the library is loaded
 * goes through Close.
 */
#include "mpeg4enc.h"

#include <cstring>
#include <string>

#include "picture_layout.h"
#include "platform/debug_output.h"

namespace velotrix {
namespace {

bool Fail(const char* operation, const std::string& why) {
  platform::DebugOutput(std::string("framecraft: mpeg4enc: ") + operation + ": " + why + "\n");
  return false;
}

}  // namespace

bool mpeg4enc::Open(int width, int height, int gopSize, int frameRate, int quantiser) {
  Close();
  if (!framecraft::IsPictureSize(width, height)) return Fail("Open", "bad size");
  if (frameRate <= 0) return Fail("Open", "bad frame rate");
  auto api = framecraft::AvcodecLibrary::Load(loader_, framecraft::AvcodecLibrary::Use::kEncoding);
  if (!api) return Fail("Open", api.message());
  api_ = std::move(api).value();
  // FF_QP2LAMBDA is 118, so quantiser 4 gives a quality of 472.
  quality_ = quantiser * FF_QP2LAMBDA;
  const AVCodec* codec = api_->avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) {
    Close();
    return Fail("Open", "no MPEG-4 encoder");
  }
  context_ = api_->avcodec_alloc_context3(codec);
  picture_ = api_->av_frame_alloc();
  packet_ = api_->av_packet_alloc();
  if (context_ == nullptr || picture_ == nullptr || packet_ == nullptr) {
    Close();
    return Fail("Open", "out of memory");
  }
  context_->bit_rate = 400000;
  // Quantiser limits 2..31: as quantisers, and as the macroblock lambdas they stand for (the
  // encoder's own lambda limits already default to the same range).
  context_->qmin = 2;
  context_->qmax = 31;
  context_->mb_lmin = 2 * FF_QP2LAMBDA;
  context_->mb_lmax = 31 * FF_QP2LAMBDA;
  context_->i_quant_factor = -0.8f;
  context_->i_quant_offset = 0.0f;
  // Makes the encoder take its quantiser from the picture's quality field, which Encode fills in;
  // without it, rate control would aim at bit_rate instead.
  context_->flags |= AV_CODEC_FLAG_QSCALE;
  // One tick is one frame, so the frame number serves as the timestamp: at 15 frames per second,
  // pts 30 is 2 seconds in.
  context_->time_base = AVRational{1, frameRate};
  context_->gop_size = gopSize;
  context_->width = width;
  context_->height = height;
  context_->pix_fmt = AV_PIX_FMT_YUV420P;
  const int opened = api_->avcodec_open2(context_, codec, nullptr);
  if (opened < 0) {
    Close();
    return Fail("Open", "avcodec_open2 failed (" + std::to_string(opened) + ")");
  }
  width_ = width;
  height_ = height;
  nextPts_ = 0;
  return true;
}

bool mpeg4enc::Encode(const unsigned char* yuvIn, int unused, unsigned char* out, int* size,
                      bool* keyFrame) {
  // Capacity and key frame request arrive in the same variables as the results, so both are read
  // before the results are cleared.
  const int capacity = size != nullptr ? *size : 0;
  const bool forceKeyFrame = keyFrame != nullptr && *keyFrame;
  if (size != nullptr) *size = 0;
  if (keyFrame != nullptr) *keyFrame = false;
  if (context_ == nullptr || yuvIn == nullptr || out == nullptr || size == nullptr ||
      keyFrame == nullptr || capacity <= 0) {
    return Fail("Encode", "not open or a bad argument");
  }
  const framecraft::PicturePlanes planes =
      framecraft::PlanesOf(const_cast<uint8_t*>(yuvIn), width_, height_);
  for (int i = 0; i < 3; ++i) {
    picture_->data[i] = planes.data[i];
    picture_->linesize[i] = planes.stride[i];
  }
  picture_->format = AV_PIX_FMT_YUV420P;
  picture_->width = width_;
  picture_->height = height_;
  picture_->quality = quality_;
  picture_->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  picture_->pts = nextPts_++;
  // The picture does not own its planes, so libavcodec copies them before this call returns.
  const int sent = api_->avcodec_send_frame(context_, picture_);
  // Comes before the error check, so that the frame keeps no pointer to the caller's memory
  // whether or not the send succeeded.
  for (int i = 0; i < 3; ++i) picture_->data[i] = nullptr;
  if (sent < 0) return Fail("Encode", "avcodec_send_frame failed (" + std::to_string(sent) + ")");
  const int received = api_->avcodec_receive_packet(context_, packet_);
  if (received == AVERROR(EAGAIN)) return true;  // the encoder holds the frame back
  if (received < 0) {
    return Fail("Encode", "avcodec_receive_packet failed (" + std::to_string(received) + ")");
  }
  const int length = packet_->size;
  const bool isKeyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
  if (length > capacity) {
    api_->av_packet_unref(packet_);
    return Fail("Encode", "a frame of " + std::to_string(length) + " bytes exceeds the capacity " +
                              std::to_string(capacity));
  }
  std::memcpy(out, packet_->data, static_cast<size_t>(length));
  api_->av_packet_unref(packet_);
  *size = length;
  *keyFrame = isKeyFrame;
  return true;
}

// Frees the codec objects through api_, so api_ must be reset last. A second call finds nothing
// left to free, which lets Open, its failure paths and the destructor all call it.
bool mpeg4enc::Close() {
  if (api_ != nullptr) {
    if (packet_ != nullptr) api_->av_packet_free(&packet_);
    if (picture_ != nullptr) api_->av_frame_free(&picture_);
    if (context_ != nullptr) api_->avcodec_free_context(&context_);
  }
  packet_ = nullptr;
  picture_ = nullptr;
  context_ = nullptr;
  api_.reset();
  width_ = 0;
  height_ = 0;
  return true;
}

// The destructor runs Close, so an open encoder may be released directly; the pointer is dead
// afterwards.
bool mpeg4enc::Release() {
  delete this;
  return true;
}

}  // namespace velotrix
