// Decoding a 640x480 H.264 and MPEG-4 stream through Framecraft's objects, beside libavcodec
// called directly on the same packets (and libavcodec followed by libpostproc, which is what the
// objects do), so that the ratio is the wrappers' overhead. The streams are coded in-process by
// libavcodec (libx264 with B-frames, and its MPEG-4 encoder) from a moving test picture. Items per
// second is frames decoded per second; every decoder runs on one thread.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/video_enc_params.h>
#include <libpostproc/postprocess.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_main.h"
#include "framecraft/video_codecs.h"

namespace {

// Builds one H.264 and one MPEG-4 stream of the same 60 pictures, keeps them for the whole run,
// and times two ways of decoding them. Each benchmark fetches its stream before its timed loop, so
// encoding is not measured. One iteration decodes a whole stream, including the pictures the
// decoder holds back until the end, and leaves the decoder ready to start over. After the loop the
// picture count must be iterations times 60, otherwise the process ends with an error instead of
// reporting a rate.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 60;
// Planar 4:2:0: 307200 luma bytes and two chroma planes of 76800 each, 460800 in all.
constexpr int kPictureBytes = kWidth * kHeight * 3 / 2;

using Packet = std::vector<uint8_t>;

// Ends the process, so code after a failed check never runs and callers need no cleanup path.
void Die(const char* what) {
  std::fprintf(stderr, "framecraft_bench: %s\n", what);
  std::exit(1);
}

// Waves moving sideways and a bright square crossing them: motion everywhere.
void FillPicture(AVFrame* frame, int index) {
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < kWidth; ++column) {
      // The product stays within -1 to 1, so 128 + 90 * wave lies between 38 and 218 and the cast
      // to a byte cannot overflow.
      const double wave = std::sin((column + 4 * index) / 10.0) * std::cos(row / 8.0);
      // The square is 119 pixels wide and moves 5 right and 3 down per picture. At the last index,
      // 59, its centre is at column 395, row 277, still wholly inside the picture.
      const bool square =
          std::abs(column - 5 * index - 100) < 60 && std::abs(row - 3 * index - 100) < 60;
      frame->data[0][row * frame->linesize[0] + column] =
          square ? 235 : static_cast<uint8_t>(128 + 90 * wave);
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int row = 0; row < kHeight / 2; ++row) {
      for (int column = 0; column < kWidth / 2; ++column) {
        // Multiplying the row by the plane number gives the two chroma planes different slopes.
        // Rows are addressed through linesize, which may be wider than the picture.
        frame->data[plane][row * frame->linesize[plane] + column] =
            static_cast<uint8_t>(128 + 50 * std::sin((column + row * plane + 2 * index) / 12.0));
      }
    }
  }
}

// Returns one packet per picture, in coding order, as plain bytes without the padding libavcodec
// wants after its input.
std::vector<Packet> EncodeStream(AVCodecID codecId) {
  const AVCodec* codec = codecId == AV_CODEC_ID_H264 ? avcodec_find_encoder_by_name("libx264")
                                                     : avcodec_find_encoder(codecId);
  // The level is process-wide, so it also quiets the decoders opened later.
  av_log_set_level(AV_LOG_ERROR);
  if (codec == nullptr) Die("no encoder");
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = kWidth;
  context->height = kHeight;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, 15};
  context->gop_size = 30;
  if (codecId == AV_CODEC_ID_H264) {
    av_opt_set(context->priv_data, "preset", "veryfast", 0);
    av_opt_set(context->priv_data, "crf", "23", 0);
  } else {
    // Fixed-quantiser coding. Quality is given in lambda units, so 4 * FF_QP2LAMBDA asks for
    // quantiser 4, and each frame has to carry the value too.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = 4 * FF_QP2LAMBDA;
  }
  if (avcodec_open2(context, codec, nullptr) < 0) Die("the encoder does not open");
  AVFrame* frame = av_frame_alloc();
  frame->width = kWidth;
  frame->height = kHeight;
  frame->format = AV_PIX_FMT_YUV420P;
  if (av_frame_get_buffer(frame, 0) < 0) Die("out of memory");
  AVPacket* packet = av_packet_alloc();
  std::vector<Packet> packets;
  // Takes whatever is ready, which may be nothing while the encoder reorders B-frames. The bytes
  // are copied because the unref gives up the packet's buffer.
  const auto take = [&] {
    while (avcodec_receive_packet(context, packet) == 0) {
      packets.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  for (int index = 0; index < kFrames; ++index) {
    // The encoder may still hold a reference to the last picture's buffer; drawing into it
    // directly would change a picture not yet coded.
    if (av_frame_make_writable(frame) < 0) Die("out of memory");
    FillPicture(frame, index);
    frame->pts = index;
    frame->quality = context->global_quality;
    if (avcodec_send_frame(context, frame) < 0) Die("encoding failed");
    take();
  }
  // A null frame starts draining, which releases the packets still delayed in the encoder.
  avcodec_send_frame(context, nullptr);
  take();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  if (packets.size() != kFrames) Die("the encoder lost frames");
  return packets;
}

const std::vector<Packet>& Stream(AVCodecID codec) {
  // Both streams are coded on the first call, whichever codec is asked for; later calls return the
  // same vectors.
  static const std::vector<Packet> h264 = EncodeStream(AV_CODEC_ID_H264);
  static const std::vector<Packet> mpeg4 = EncodeStream(AV_CODEC_ID_MPEG4);
  return codec == AV_CODEC_ID_H264 ? h264 : mpeg4;
}

// The macroblock quantisers the decoder exported, on libpostproc's scale; null when none.
const int8_t* Quantisers(const AVFrame* frame, std::vector<int8_t>& table) {
  const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
  if (side == nullptr) return nullptr;
  auto* params = reinterpret_cast<AVVideoEncParams*>(side->data);
  // For example, an H.264 block with qp 28 and delta 2 gives 30 >> 2 = 7. A sum of 3 would give 0
  // and is raised to 1.
  const int shift = params->type == AV_VIDEO_ENC_PARAMS_H264 ? 2 : 1;
  // The caller owns the table, so its storage is reused from picture to picture and the returned
  // pointer holds only until the next resize.
  table.resize(params->nb_blocks);
  for (unsigned i = 0; i < params->nb_blocks; ++i) {
    const int qp = (params->qp + av_video_enc_params_block(params, i)->delta_qp) >> shift;
    table[i] = static_cast<int8_t>(qp < 1 ? 1 : qp > 31 ? 31 : qp);
  }
  return table.data();
}

// libavcodec called directly: every packet copied with its padding (as the objects must, since a
// caller's packet has none), sent and its picture received; with `postprocess`, each picture
// also deblocked by libpostproc into a packed picture with the exported macroblock quantisers,
// as the objects do.
void DecodeDirectly(benchmark::State& state, AVCodecID codecId, bool postprocess) {
  const std::vector<Packet>& packets = Stream(codecId);
  AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(codecId));
  // Without this flag the frames carry no quantisers, and Quantisers would return null.
  if (postprocess) context->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
  std::vector<int8_t> quantisers;
  if (avcodec_open2(context, context->codec, nullptr) < 0) Die("the decoder does not open");
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  pp_context* ppContext = pp_get_context(kWidth, kHeight, PP_CPU_CAPS_AUTO | PP_FORMAT_420);
  pp_mode* ppMode = pp_get_mode_by_name_and_quality("default", 6);
  std::vector<uint8_t> input;
  std::vector<uint8_t> out(kPictureBytes);
  // The planes lie back to back, starting at bytes 0, 307200 and 384000.
  uint8_t* planes[3] = {out.data(), out.data() + kWidth * kHeight,
                        out.data() + kWidth * kHeight * 5 / 4};
  const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
  int64_t pictures = 0;
  const auto take = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      if (postprocess) {
        const int8_t* table = Quantisers(frame, quantisers);
        pp_postprocess(const_cast<const uint8_t**>(frame->data), frame->linesize, planes, strides,
                       kWidth, kHeight, table, table != nullptr ? (kWidth + 15) / 16 : 0, ppMode,
                       ppContext, frame->pict_type);
      }
      ++pictures;
    }
  };
  for (auto _ : state) {
    for (const Packet& bytes : packets) {
      input.assign(bytes.begin(), bytes.end());
      // The zeroed padding lies beyond packet->size, since the decoder may read past the end of
      // the data.
      input.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      packet->data = input.data();
      packet->size = static_cast<int>(bytes.size());
      if (avcodec_send_packet(context, packet) < 0) Die("decoding failed");
      take();
    }
    // Draining brings out the held-back pictures. The flush must follow, because a drained decoder
    // refuses new packets and the next iteration would fail on its first send.
    avcodec_send_packet(context, nullptr);
    take();
    avcodec_flush_buffers(context);
  }
  if (pictures != static_cast<int64_t>(state.iterations()) * kFrames) Die("pictures were lost");
  state.SetItemsProcessed(pictures);
  pp_free_mode(ppMode);
  pp_free_context(ppContext);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
}

// Framecraft's object, through the library's exports: one Decode per packet, then the pictures
// held back (a packet of length 0) at the end of the stream.
template <typename Decoder>
void DecodeThroughObject(benchmark::State& state, Decoder* decoder, AVCodecID codecId) {
  const std::vector<Packet>& packets = Stream(codecId);
  // This function takes over the decoder: it opens it here and releases it after the last
  // iteration.
  if (!decoder->Open(kWidth, kHeight)) Die("the object does not open");
  std::vector<unsigned char> out(kPictureBytes);
  int64_t pictures = 0;
  for (auto _ : state) {
    for (const Packet& bytes : packets) {
      int length = static_cast<int>(bytes.size());
      int outLen = 0;
      if (!decoder->Decode(bytes.data(), &length, out.data(), &outLen)) Die("decoding failed");
      // A length of 0 is no error: the decoder has taken the packet but has no picture to give
      // yet.
      if (outLen > 0) ++pictures;
    }
    for (;;) {
      int length = 0;
      int outLen = 0;
      // A failure here only ends the loop; any picture lost by it shows up in the count check
      // below. The next iteration starts the stream again on the same object without reopening it.
      if (!decoder->Decode(nullptr, &length, out.data(), &outLen) || outLen == 0) break;
      ++pictures;
    }
  }
  if (pictures != static_cast<int64_t>(state.iterations()) * kFrames) Die("pictures were lost");
  state.SetItemsProcessed(pictures);
  decoder->Release();
}

void BM_H264_Libavcodec(benchmark::State& state) { DecodeDirectly(state, AV_CODEC_ID_H264, false); }
void BM_H264_LibavcodecAndPostproc(benchmark::State& state) {
  DecodeDirectly(state, AV_CODEC_ID_H264, true);
}
void BM_H264_Framecraft(benchmark::State& state) {
  // The benchmark library may call this several times while it settles the iteration count; each
  // call creates a new object, while the coded stream is reused.
  DecodeThroughObject(state, velotrix::CreateH264Deocder(), AV_CODEC_ID_H264);
}
void BM_Mpeg4_Libavcodec(benchmark::State& state) {
  DecodeDirectly(state, AV_CODEC_ID_MPEG4, false);
}
void BM_Mpeg4_LibavcodecAndPostproc(benchmark::State& state) {
  DecodeDirectly(state, AV_CODEC_ID_MPEG4, true);
}
void BM_Mpeg4_Framecraft(benchmark::State& state) {
  DecodeThroughObject(state, velotrix::CreateMpeg4Decoder(), AV_CODEC_ID_MPEG4);
}

// The time shown is for a whole stream of 60 pictures: 120 ms would mean 500 pictures per second.
BENCHMARK(BM_H264_Libavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264_LibavcodecAndPostproc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264_Framecraft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpeg4_Libavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpeg4_LibavcodecAndPostproc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpeg4_Framecraft)->Unit(benchmark::kMillisecond);

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
