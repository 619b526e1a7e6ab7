// The WMV stand-in on libavcodec's WMV1 codec.
#include "wmv9/ff_wmv9.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace ffwmv9 {
namespace {

// Pictures larger than this on either side are refused, so that sizes fit in an int.
constexpr int kMaxSide = 16384;

// Both sides must lie in 1..16384. At the limit a packed 4:2:0 picture takes 16384 x 16384 x 3 / 2
// = 402653184 bytes, which still fits in an int.
bool IsSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// Bytes that are neither allocated nor freed through exceptions.
class Bytes {
 public:
  // Grows only: a smaller request keeps the present block. Growing drops the old contents and
  // invalidates pointers taken from data(), so callers reserve first and fill afterwards. When
  // memory runs out, the old block and capacity stay as they were.
  bool Reserve(size_t size) {
    if (size <= capacity_) return true;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
    if (grown == nullptr) return false;
    bytes_ = std::move(grown);
    capacity_ = size;
    return true;
  }
  uint8_t* data() { return bytes_.get(); }
  void Clear() {
    bytes_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
};

// Holds one libavcodec context that is either a decoder or an encoder. A non-null context_ means
// it was opened successfully, because each failing path of the open calls ends in Stop; Decode,
// Encode and SetParam rely on that and then check which of the two it is.
class Wmv9CodecImpl final : public Wmv9Codec {
 public:
  ~Wmv9CodecImpl() override { Stop(); }

  bool Init() override {
    const bool decodes = avcodec_find_decoder(AV_CODEC_ID_WMV1) != nullptr;
    const bool encodes = avcodec_find_encoder(AV_CODEC_ID_WMV1) != nullptr;
    // One direction is enough, since a libavcodec build may have the decoder without the encoder.
    // On failure codecCount_ stays as it was, 0 on a new object, and the other methods refuse.
    if (!decodes && !encodes) return false;
    std::memset(&description_, 0, sizeof(description_));
    description_.index = 0;
    description_.fourcc = kFourccWmv1;
    description_.capabilities = (decodes ? kCanDecode : 0) | (encodes ? kCanEncode : 0);
    // The record was zeroed and the last byte is left out of the copy, so the name stays
    // zero-terminated.
    std::strncpy(description_.name, "Windows Media Video 7", sizeof(description_.name) - 1);
    codecCount_ = 1;
    return true;
  }

  int GetCodecCount() override { return codecCount_; }

  bool GetCodecDescription(int index, CodecDescription* description) override {
    if (description == nullptr || index < 0 || index >= codecCount_) return false;
    *description = description_;
    return true;
  }

  bool FindEncoder(uint32_t fourcc, CodecDescription* description) override {
    if (description == nullptr || codecCount_ == 0 || fourcc != description_.fourcc ||
        (description_.capabilities & kCanEncode) == 0) {
      return false;
    }
    *description = description_;
    return true;
  }

  bool OpenDecoder(uint32_t fourcc, double frameRate, int width, int height, int param3,
                   int param4) override {
    // Stopping comes before the checks, so a refused call also closes whatever was open.
    Stop();
    if (codecCount_ == 0 || fourcc != description_.fourcc ||
        (description_.capabilities & kCanDecode) == 0 || !IsSize(width, height)) {
      return false;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WMV1);
    if (!Allocate(codec)) return false;
    // WMV1 frames do not carry the picture size: the decoder takes it from the context.
    context_->width = width;
    context_->height = height;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      Stop();
      return false;
    }
    return true;
  }

  bool Decode(const uint8_t* data, int length, DecodedPicture* picture) override {
    if (picture == nullptr) return false;
    *picture = {nullptr, 0, 0};
    // An open encoder also has a context, so the codec's kind is checked as well as the pointer.
    if (context_ == nullptr || !av_codec_is_decoder(context_->codec) || length <= 0 ||
        data == nullptr) {
      return false;
    }
    // libavcodec's bit readers may read past the packet: it gets a copy with zeroed padding.
    if (!input_.Reserve(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE)) return false;
    std::memcpy(input_.data(), data, static_cast<size_t>(length));
    std::memset(input_.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The packet only points into input_ and has no buffer reference of its own, so freeing it
    // leaves these bytes to input_.
    packet_->data = input_.data();
    packet_->size = length;
    if (avcodec_send_packet(context_, packet_) < 0) return false;
    const int received = avcodec_receive_frame(context_, frame_);
    // The decoder wants more input before it gives a picture: this is success, with the null
    // picture set above.
    if (received == AVERROR(EAGAIN)) return true;
    // Pack copies three planes with halved chroma, so another pixel layout can't go through it.
    if (received < 0 || frame_->format != AV_PIX_FMT_YUV420P) return false;
    return Pack(*frame_, picture);
  }

  bool ConfigureEncoder(const EncoderSettings& settings) override {
    Stop();
    // The frame rate test is written as a negation so that NaN is refused too.
    if (codecCount_ == 0 || settings.codecIndex != description_.index ||
        (description_.capabilities & kCanEncode) == 0 ||
        settings.inputFormat != kFormatPlanarYuv420 || !IsSize(settings.width, settings.height) ||
        !(settings.frameRate > 0) || settings.bitRate <= 0 || settings.keyFrameInterval < 0 ||
        settings.maxFrameBytes <= 0 || settings.peakBitRate < 0 || settings.bufferWindowUs < 0) {
      return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV1);
    if (!Allocate(codec)) return false;
    context_->width = settings.width;
    context_->height = settings.height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    // The rate becomes a fraction with terms up to 65535, and the time base is its inverse: 15
    // frames per second gives 15/1 and 1/15, so frame number 30 stands at 2 seconds.
    const AVRational rate = av_d2q(settings.frameRate, 65535);
    context_->time_base = av_inv_q(rate);
    context_->framerate = rate;
    context_->gop_size = settings.keyFrameInterval;
    context_->bit_rate = settings.bitRate;
    // A constant rate is libavcodec's average rate control; a variable one may rise to the peak
    // within the window.
    if (settings.variableRate != 0 && settings.peakBitRate > settings.bitRate &&
        settings.bufferWindowUs > 0) {
      context_->rc_max_rate = settings.peakBitRate;
      // The buffer is the number of bits the peak rate delivers in the window: 300000 bits per
      // second over 500000 microseconds gives 150000 bits. The product, 150000000000 here, needs
      // 64 bits.
      context_->rc_buffer_size = static_cast<int>(static_cast<int64_t>(settings.peakBitRate) *
                                                  settings.bufferWindowUs / 1000000);
    }
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      Stop();
      return false;
    }
    // Set only now, because Stop sets it to zero.
    maxFrameBytes_ = settings.maxFrameBytes;
    return true;
  }

  int Encode(uint32_t frameIndex, uint32_t format, const uint8_t* const planes[3],
             const int strides[3], uint8_t* out) override {
    if (context_ == nullptr || !av_codec_is_encoder(context_->codec) ||
        format != kFormatPlanarYuv420 || planes == nullptr || strides == nullptr ||
        out == nullptr) {
      return 0;
    }
    // Chroma planes are half as wide as luma, so their strides are held to half the width: for 64
    // pixels at least 64, 32 and 32.
    for (int i = 0; i < 3; ++i) {
      const int width = i == 0 ? context_->width : context_->width / 2;
      if (planes[i] == nullptr || strides[i] < width) return 0;
      frame_->data[i] = const_cast<uint8_t*>(planes[i]);
      frame_->linesize[i] = strides[i];
    }
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = context_->width;
    frame_->height = context_->height;
    // Counted in units of the time base, so the frame number itself is the timestamp.
    frame_->pts = frameIndex;
    // NONE leaves the choice of frame type to the encoder and its gop_size.
    frame_->pict_type = forceKeyFrame_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // The frame does not own its planes, so libavcodec copies them before this call returns.
    const int sent = avcodec_send_frame(context_, frame_);
    // The planes belong to the caller, so no pointer to them is kept past this call.
    for (int i = 0; i < 3; ++i) frame_->data[i] = nullptr;
    if (sent < 0) return 0;
    // Cleared only once the encoder has accepted the frame; a refused frame leaves the request for
    // the next one.
    forceKeyFrame_ = false;
    if (avcodec_receive_packet(context_, packet_) < 0) return 0;
    int result = 0;
    // Checked before copying, so `out` needs room for maxFrameBytes bytes and no more.
    if (packet_->size > 0 && packet_->size <= maxFrameBytes_) {
      std::memcpy(out, packet_->data, static_cast<size_t>(packet_->size));
      result = (packet_->flags & AV_PKT_FLAG_KEY) != 0 ? -packet_->size : packet_->size;
    }
    av_packet_unref(packet_);
    return result;
  }

  bool SetParam(int id, int value) override {
    if (context_ == nullptr || !av_codec_is_encoder(context_->codec)) return false;
    if (id != kParamForceKeyFrame) return false;
    forceKeyFrame_ = value != 0;
    return true;
  }

  // The free functions accept null and set the pointers to null, so this may run repeatedly or
  // after a partial Allocate. The codec table survives, so the object can be opened again without
  // Init. Pictures handed out by Decode become invalid here.
  void Stop() override {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
    input_.Clear();
    picture_.Clear();
    maxFrameBytes_ = 0;
    forceKeyFrame_ = false;
  }

 private:
  // Expects a stopped object: it overwrites the three pointers without freeing them, which is why
  // both open calls run Stop first. On failure nothing stays allocated.
  bool Allocate(const AVCodec* codec) {
    if (codec == nullptr) return false;
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
      Stop();
      return false;
    }
    return true;
  }

  // Copies the decoded planes into picture_, packed.
  bool Pack(const AVFrame& frame, DecodedPicture* picture) {
    const int width = frame.width;
    const int height = frame.height;
    if (!IsSize(width, height)) return false;
    // For 64 x 48 luma is 3072 bytes, U starts at 3072, V at 3840, and the whole picture takes
    // 4608.
    const size_t luma = static_cast<size_t>(width) * height;
    if (!picture_.Reserve(luma * 3 / 2)) return false;
    uint8_t* to[3] = {picture_.data(), picture_.data() + luma, picture_.data() + luma + luma / 4};
    const int widths[3] = {width, width / 2, width / 2};
    const int rows[3] = {height, height / 2, height / 2};
    for (int i = 0; i < 3; ++i) {
      // Copied row by row because linesize may be larger than the visible width; the offset is
      // signed because libavcodec allows negative line sizes.
      for (int row = 0; row < rows[i]; ++row) {
        std::memcpy(to[i] + static_cast<size_t>(row) * widths[i],
                    frame.data[i] + static_cast<ptrdiff_t>(row) * frame.linesize[i],
                    static_cast<size_t>(widths[i]));
      }
    }
    *picture = {picture_.data(), width, height};
    return true;
  }

  CodecDescription description_{};
  int codecCount_ = 0;                 // 0 until Init
  AVCodecContext* context_ = nullptr;  // the open decoder or encoder; null while stopped
  // Receives the picture when decoding; when encoding it borrows the caller's planes for the
  // length of a send.
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  Bytes input_;    // the packet being decoded, padded
  Bytes picture_;  // the last picture decoded, packed
  int maxFrameBytes_ = 0;
  // A key frame has been asked for and no frame has been accepted since.
  bool forceKeyFrame_ = false;
};

}  // namespace
}  // namespace ffwmv9

ffwmv9::Wmv9Codec* createWmv9() { return new (std::nothrow) ffwmv9::Wmv9CodecImpl(); }

// The interface's destructor is protected, so the object is deleted as the concrete class that
// createWmv9 makes. Deleting null does nothing.
void destroyWmv9(ffwmv9::Wmv9Codec* codec) { delete static_cast<ffwmv9::Wmv9CodecImpl*>(codec); }
