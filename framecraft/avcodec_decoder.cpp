/*
 * Decodes packets through a libavcodec loaded at run time and writes the pictures out as packed
 * 4:2:0, with or without post-processing by libpostproc. A decoder must be opened before it
 * decodes; each call yields at most one picture, and an empty packet drains those held back. The
 * returned frame belongs to the decoder and is reused by its next receive. Copying and
 * post-processing check neither size nor format, so CheckPicture has to pass first. The
 * post-processor takes its quantisers from side data that the decoder exports only if asked when
 * opened.
 */
#include "avcodec_decoder.h"

extern "C" {
#include <libavutil/video_enc_params.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "picture_layout.h"

namespace velotrix::framecraft {
namespace {

std::string CodecError(const char* step, int code) {
  return std::string(step) + " failed (" + std::to_string(code) + ")";
}

// The two formats share one plane layout and differ in sample range; samples are copied without
// converting that range.
bool IsPlanar422(const AVFrame& picture) {
  return picture.format == AV_PIX_FMT_YUV422P || picture.format == AV_PIX_FMT_YUVJ422P;
}

}  // namespace

// Closing first allows a second Open on the same object. Every failure also leaves the decoder
// closed, never half set up.
Status AvcodecDecoder::Open(const LibraryLoader& loader, const DecoderSettings& settings) {
  Close();
  auto api = AvcodecLibrary::Load(loader, AvcodecLibrary::Use::kDecoding);
  if (!api) return api.status();
  api_ = std::move(api).value();
  const AVCodec* codec = api_->avcodec_find_decoder(settings.codec);
  if (codec == nullptr) {
    Close();
    return Status::Error(std::string("no decoder for codec ") +
                         std::to_string(static_cast<int>(settings.codec)));
  }
  context_ = api_->avcodec_alloc_context3(codec);
  picture_ = api_->av_frame_alloc();
  packet_ = api_->av_packet_alloc();
  // The three allocations are checked together because Close frees whichever of them succeeded.
  if (context_ == nullptr || picture_ == nullptr || packet_ == nullptr) {
    Close();
    return Status::Error("out of memory");
  }
  // These must be in place before avcodec_open2, since a codec may read them while it initialises.
  context_->width = settings.width;
  context_->height = settings.height;
  context_->pix_fmt = settings.pixelFormat;
  // Without this flag the frames carry no quantiser table and ReadQuantisers returns false.
  if (settings.exportQuantisers) {
    context_->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
  }
  const int opened = api_->avcodec_open2(context_, codec, nullptr);
  if (opened < 0) {
    Close();
    return Status::Error(CodecError("avcodec_open2", opened));
  }
  return Status::Ok();
}

// A null picture in an ok result is no error: the decoder needs more input or, after an empty
// packet, has nothing left.
Result<const AVFrame*> AvcodecDecoder::Decode(const uint8_t* data, int length) {
  if (!IsOpen()) return Status::Error("not open");
  if (length < 0 || (length > 0 && data == nullptr)) {
    return Status::Error("bad packet length " + std::to_string(length));
  }
  if (length == 0) return Drain();
  if (draining_) {
    // New input after the end was signalled: the decoder takes it only once flushed, which drops
    // the pictures still held back.
    api_->avcodec_flush_buffers(context_);
    draining_ = false;
  }
  static_assert(PaddedBuffer::kPaddingBytes >= AV_INPUT_BUFFER_PADDING_SIZE);
  // libavcodec may read past the end of a packet, so the input is copied into a buffer with the
  // padding it demands.
  if (!paddedInput_.Assign(data, static_cast<size_t>(length))) {
    return Status::Error("out of memory");
  }
  packet_->data = paddedInput_.data();
  packet_->size = length;
  int sent = api_->avcodec_send_packet(context_, packet_);
  if (sent == AVERROR(EAGAIN)) {
    // The decoder holds a picture that must be taken before it accepts more input; this call
    // returns that picture and the packet goes in behind it.
    auto held = Receive();
    if (!held.ok()) return held;
    // The send has just refused input, so no picture here means the decoder cannot move on;
    // returning null would wrongly ask for another packet.
    if (held.value() == nullptr) return Status::Error("the decoder takes neither input nor output");
    sent = api_->avcodec_send_packet(context_, packet_);
    if (sent < 0) return Status::Error(CodecError("avcodec_send_packet", sent));
    // The held picture lives in picture_, so another Receive here would overwrite it. Whatever the
    // new packet produces waits for a later call.
    return held;
  }
  if (sent < 0) return Status::Error(CodecError("avcodec_send_packet", sent));
  return Receive();
}

// Gives one picture per call. With three held back, the first call signals the end and returns
// one, two more return the others, and the fourth returns null and resets the decoder.
Result<const AVFrame*> AvcodecDecoder::Drain() {
  if (!draining_) {
    const int sent = api_->avcodec_send_packet(context_, nullptr);
    // AVERROR_EOF only says that the end was signalled already, so draining can go on.
    if (sent < 0 && sent != AVERROR_EOF) return Status::Error(CodecError("drain", sent));
    draining_ = true;
  }
  const int received = api_->avcodec_receive_frame(context_, picture_);
  if (received == 0) return static_cast<const AVFrame*>(picture_);
  if (received == AVERROR_EOF) {
    // Everything held back has come out; the flush makes the decoder take packets again.
    api_->avcodec_flush_buffers(context_);
    draining_ = false;
    return static_cast<const AVFrame*>(nullptr);
  }
  return Status::Error(CodecError("avcodec_receive_frame", received));
}

// avcodec_receive_frame releases the old contents of picture_ first, so a pointer from an earlier
// call no longer shows the earlier picture.
Result<const AVFrame*> AvcodecDecoder::Receive() {
  const int received = api_->avcodec_receive_frame(context_, picture_);
  if (received == 0) return static_cast<const AVFrame*>(picture_);
  if (received == AVERROR(EAGAIN)) return static_cast<const AVFrame*>(nullptr);
  return Status::Error(CodecError("avcodec_receive_frame", received));
}

// Can be called on a decoder that is closed or only partly opened. The free functions come from
// api_, which is therefore released last.
void AvcodecDecoder::Close() {
  if (api_ != nullptr) {
    if (packet_ != nullptr) api_->av_packet_free(&packet_);
    if (picture_ != nullptr) api_->av_frame_free(&picture_);
    if (context_ != nullptr) api_->avcodec_free_context(&context_);
  }
  packet_ = nullptr;
  picture_ = nullptr;
  context_ = nullptr;
  draining_ = false;
  paddedInput_.Clear();
  api_.reset();
}

// The size must match exactly, because the copying code takes its row and column counts from the
// opened size, not from the frame.
Status CheckPicture(const AVFrame& picture, int width, int height, bool accept422) {
  if (picture.width != width || picture.height != height) {
    return Status::Error("picture is " + std::to_string(picture.width) + "x" +
                         std::to_string(picture.height) + ", opened for " + std::to_string(width) +
                         "x" + std::to_string(height));
  }
  if (picture.format != AV_PIX_FMT_YUV420P && picture.format != AV_PIX_FMT_YUVJ420P &&
      !(accept422 && IsPlanar422(picture))) {
    return Status::Error("picture format " + std::to_string(picture.format) + " is not planar " +
                         (accept422 ? "4:2:0 or 4:2:2" : "4:2:0"));
  }
  return Status::Ok();
}

// `out` must have room for a whole packed 4:2:0 picture. Anything not 4:2:2 is taken to be 4:2:0
// already.
void CopyPicture(const AVFrame& picture, int width, int height, uint8_t* out) {
  const uint8_t* const source[3] = {picture.data[0], picture.data[1], picture.data[2]};
  if (!IsPlanar422(picture)) {
    CopyIntoPicture(source, picture.linesize, width, height, out);
    return;
  }
  const PicturePlanes planes = PlanesOf(out, width, height);
  // Luma is the same in both formats. It goes row by row because linesize may be larger than the
  // width.
  for (int row = 0; row < height; ++row) {
    std::memcpy(planes.data[0] + static_cast<ptrdiff_t>(row) * planes.stride[0],
                source[0] + static_cast<ptrdiff_t>(row) * picture.linesize[0],
                static_cast<size_t>(width));
  }
  // 4:2:2 chroma has every row of the picture (and at least width / 2 samples in a row); rows
  // 2r and 2r + 1 make row r of 4:2:0.
  for (int plane = 1; plane < 3; ++plane) {
    for (int row = 0; row < height / 2; ++row) {
      const uint8_t* top =
          source[plane] + static_cast<ptrdiff_t>(2 * row) * picture.linesize[plane];
      const uint8_t* bottom = top + picture.linesize[plane];
      uint8_t* to = planes.data[plane] + static_cast<ptrdiff_t>(row) * planes.stride[plane];
      for (int x = 0; x < planes.stride[plane]; ++x) {
        // Rounds halves up: 10 and 13 give 12. The sum is an int, so 255 and 255 do not overflow
        // and give 255.
        to[x] = static_cast<uint8_t>((top[x] + bottom[x] + 1) / 2);
      }
    }
  }
}

Status Postprocessor::Open(const LibraryLoader& loader, int width, int height) {
  Close();
  auto api = PostprocLibrary::Load(loader);
  if (!api) return api.status();
  api_ = std::move(api).value();
  // The library picks the code for this CPU itself (MMX and MMX2 are what x86 flags once named).
  context_ = api_->pp_get_context(width, height, PP_CPU_CAPS_AUTO | PP_FORMAT_420);
  mode_ = api_->pp_get_mode_by_name_and_quality("default", 6);
  if (context_ == nullptr || mode_ == nullptr) {
    Close();
    return Status::Error("post-processing cannot be set up");
  }
  width_ = width;
  height_ = height;
  // Rounded up, so a partly covered macroblock counts: width 176 gives 11 columns, 180 gives 12.
  macroblockColumns_ = (width + 15) / 16;
  try {
    // One entry per macroblock, 11 x 9 = 99 for 176x144. ReadQuantisers accepts only a table of
    // exactly this many blocks.
    quantisers_.assign(static_cast<size_t>(macroblockColumns_) * ((height + 15) / 16), 0);
    if (width % 16 != 0) {
      // libpostproc writes whole blocks of 8 samples: rows narrower than a multiple of 8 in any
      // plane would spill into the next row of a packed picture. It writes into whole
      // macroblocks here, and the picture is copied out.
      scratchStride_ = macroblockColumns_ * 16;
      // A 180x100 picture gets a scratch picture of 192x112.
      scratchRows_ = (height + 15) / 16 * 16;
      scratch_.assign(static_cast<size_t>(PictureBytes(scratchStride_, scratchRows_)), 0);
    }
  } catch (const std::bad_alloc&) {
    // The context and mode already exist when an allocation throws, and Close frees them.
    Close();
    return Status::Error("out of memory");
  }
  return Status::Ok();
}

// Fills quantisers_ from the frame's side data. False means there is no usable table, and Run then
// goes on without one.
bool Postprocessor::ReadQuantisers(const AvcodecLibrary& avcodec, const AVFrame& picture) {
  const AVFrameSideData* side =
      avcodec.av_frame_get_side_data(&picture, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
  if (side == nullptr || side->size < sizeof(AVVideoEncParams)) return false;
  const auto* params = reinterpret_cast<const AVVideoEncParams*>(side->data);
  // libpostproc works on the MPEG-1 quantiser scale (1..31); the decoders export MPEG-2's
  // doubled scale and H.264's 0..51 scale, each brought back as FFmpeg's own filters do.
  int shift = 0;
  if (params->type == AV_VIDEO_ENC_PARAMS_MPEG2) {
    shift = 1;
  } else if (params->type == AV_VIDEO_ENC_PARAMS_H264) {
    // An H.264 value of 40 becomes 10, as does an MPEG-2 value of 20 with its shift of 1.
    shift = 2;
  } else {
    return false;
  }
  const auto normalise = [shift](int qp) {
    // The clamp lifts 0 to 1, the lowest step of the scale.
    return static_cast<int8_t>(std::clamp(qp >> shift, 1, 31));
  };
  const size_t count = quantisers_.size();
  // Without per-block entries the frame's single quantiser holds for every macroblock.
  if (params->nb_blocks == 0) {
    std::fill(quantisers_.begin(), quantisers_.end(), normalise(params->qp));
    return true;
  }
  // One block per macroblock in raster order, all inside the side data; anything else is not a
  // table this picture can use.
  if (params->nb_blocks != count || params->block_size < sizeof(AVVideoBlockParams) ||
      params->blocks_offset > side->size ||
      (side->size - params->blocks_offset) / params->block_size < count) {
    // The offset is compared with the size first, so the unsigned subtraction cannot wrap;
    // dividing by block_size avoids a product that could overflow.
    return false;
  }
  const uint8_t* blocks = side->data + params->blocks_offset;
  for (size_t i = 0; i < count; ++i) {
    AVVideoBlockParams block;
    // Entries are block_size apart, which may exceed the struct known here, and the copy does not
    // depend on their alignment.
    std::memcpy(&block, blocks + i * params->block_size, sizeof(block));
    // The block's difference is added before scaling: for H.264, 28 + 4 = 32 gives 8.
    quantisers_[i] = normalise(params->qp + block.delta_qp);
  }
  return true;
}

void Postprocessor::Run(const AvcodecLibrary& avcodec, const AVFrame& picture, uint8_t* out) {
  // Pictures below the minimum side are still delivered, only without filtering.
  if (width_ < kMinPostprocessedSide || height_ < kMinPostprocessedSide) {
    CopyPicture(picture, width_, height_, out);
    return;
  }
  const bool haveQuantisers = ReadQuantisers(avcodec, picture);
  // The scratch picture exists only when the width is not a multiple of 16; otherwise the library
  // writes straight into `out`.
  const bool viaScratch = !scratch_.empty();
  PicturePlanes planes = viaScratch ? PlanesOf(scratch_.data(), scratchStride_, scratchRows_)
                                    : PlanesOf(out, width_, height_);
  const uint8_t* source[3] = {picture.data[0], picture.data[1], picture.data[2]};
  api_->pp_postprocess(source, picture.linesize, planes.data, planes.stride, width_, height_,
                       haveQuantisers ? quantisers_.data() : nullptr,
                       haveQuantisers ? macroblockColumns_ : 0, mode_, context_, picture.pict_type);
  if (viaScratch) {
    const uint8_t* const written[3] = {planes.data[0], planes.data[1], planes.data[2]};
    // Only the visible part is taken: 180 of 192 samples in a luma row.
    CopyIntoPicture(written, planes.stride, width_, height_, out);
  }
}

// The mode and context are freed through api_, so the library has to be released after them.
void Postprocessor::Close() {
  if (api_ != nullptr) {
    if (mode_ != nullptr) api_->pp_free_mode(mode_);
    if (context_ != nullptr) api_->pp_free_context(context_);
  }
  mode_ = nullptr;
  context_ = nullptr;
  quantisers_ = {};
  // Run chooses its path by whether scratch_ is empty, so a leftover one would mislead it after
  // reopening at a multiple of 16.
  scratch_ = {};
  scratchStride_ = 0;
  scratchRows_ = 0;
  api_.reset();
}

}  // namespace velotrix::framecraft
