// The entry points of libavcodec and libpostproc that the codec objects call, found by name in
// the libraries loaded by their sonames. The types come from the installed FFmpeg headers, which
// name the same library versions as the sonames. Used by one thread at a time.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libpostproc/postprocess.h>
}

#include <memory>

#include "library_loader.h"
#include "platform/status.h"

namespace velotrix::framecraft {

// "libavcodec.so.59", "libpostproc.so.56": the major versions of the headers in use.
extern const char kAvcodecSoname[];
extern const char kPostprocSoname[];

// libavcodec with the libavutil functions it brings along (dlsym finds them through it).
class AvcodecLibrary {
 public:
  enum class Use { kDecoding, kEncoding };

  // Loads libavcodec through `loader` and finds every entry point that `use` needs. Error: the
  // library is missing ("libavcodec.so.59: ...") or lacks one of them ("... has no
  // avcodec_send_packet").
  static Result<std::unique_ptr<AvcodecLibrary>> Load(const LibraryLoader& loader, Use use);

  // Both uses. Non-null after Load.
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  // Decoding only: null after Load for encoding.
  decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  decltype(&::avcodec_flush_buffers) avcodec_flush_buffers = nullptr;
  decltype(&::av_frame_get_side_data) av_frame_get_side_data = nullptr;
  // Encoding only: null after Load for decoding.
  decltype(&::avcodec_find_encoder) avcodec_find_encoder = nullptr;
  decltype(&::avcodec_send_frame) avcodec_send_frame = nullptr;
  decltype(&::avcodec_receive_packet) avcodec_receive_packet = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;

 private:
  std::unique_ptr<SharedLibrary> library_;
};

class PostprocLibrary {
 public:
  // Loads libpostproc through `loader` and finds its entry points. Error as AvcodecLibrary::Load.
  static Result<std::unique_ptr<PostprocLibrary>> Load(const LibraryLoader& loader);

  // Non-null after Load.
  decltype(&::pp_get_context) pp_get_context = nullptr;
  decltype(&::pp_free_context) pp_free_context = nullptr;
  decltype(&::pp_free_mode) pp_free_mode = nullptr;
  decltype(&::pp_get_mode_by_name_and_quality) pp_get_mode_by_name_and_quality = nullptr;
  decltype(&::pp_postprocess) pp_postprocess = nullptr;

 private:
  std::unique_ptr<SharedLibrary> library_;
};

}  // namespace velotrix::framecraft
