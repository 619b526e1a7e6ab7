/*
 * Loads libavcodec and libpostproc at run time and fills tables of function pointers from them.
 * Each Load opens the library by soname, looks up the names it needs and returns the table only
 * when none is missing. The table also holds the library object, so the pointers and the library
 * they point into are kept together.
 */
#include "avcodec_library.h"

extern "C" {
#include <libavcodec/version_major.h>
#include <libavutil/macros.h>
#include <libpostproc/version_major.h>
}

#include <string>

#include "public/text_join.h"

namespace velotrix::framecraft {

// AV_STRINGIFY expands the macro before quoting it, so a major version of 59 gives
// "libavcodec.so.59". The version has to match the headers because FFmpeg may change its struct
// layouts between major versions.
const char kAvcodecSoname[] = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
const char kPostprocSoname[] = "libpostproc.so." AV_STRINGIFY(LIBPOSTPROC_VERSION_MAJOR);

namespace {

// Finds `name` and stores it in `entry`; keeps the first missing name in `missing`.
template <typename Function>
void Find(const SharedLibrary& library, const char* name, Function*& entry, std::string& missing) {
  // Function is deduced from the table's member, so the cast takes the signature from the FFmpeg
  // header; the lookup itself goes by name alone.
  entry = reinterpret_cast<Function*>(library.Find(name));
  if (entry == nullptr && missing.empty()) missing = name;
}

}  // namespace

// One spelling serves as both symbol name and member name, so a pointer cannot land in another
// function's member.
#define FRAMECRAFT_FIND(library, api, name, missing) Find(library, #name, (api).name, missing)

Result<std::unique_ptr<AvcodecLibrary>> AvcodecLibrary::Load(const LibraryLoader& loader, Use use) {
  auto loaded = loader.Load(kAvcodecSoname);
  if (!loaded) return loaded.status();
  auto api = std::unique_ptr<AvcodecLibrary>(new AvcodecLibrary());
  api->library_ = std::move(loaded).value();
  const SharedLibrary& library = *api->library_;
  std::string missing;
  FRAMECRAFT_FIND(library, *api, avcodec_alloc_context3, missing);
  FRAMECRAFT_FIND(library, *api, avcodec_open2, missing);
  FRAMECRAFT_FIND(library, *api, avcodec_free_context, missing);
  FRAMECRAFT_FIND(library, *api, av_frame_alloc, missing);
  FRAMECRAFT_FIND(library, *api, av_frame_free, missing);
  FRAMECRAFT_FIND(library, *api, av_packet_alloc, missing);
  FRAMECRAFT_FIND(library, *api, av_packet_free, missing);
  // Only the half that `use` needs is looked up, so an absent encoding function does not stop a
  // decoder from loading.
  if (use == Use::kDecoding) {
    FRAMECRAFT_FIND(library, *api, avcodec_find_decoder, missing);
    FRAMECRAFT_FIND(library, *api, avcodec_send_packet, missing);
    FRAMECRAFT_FIND(library, *api, avcodec_receive_frame, missing);
    FRAMECRAFT_FIND(library, *api, avcodec_flush_buffers, missing);
    FRAMECRAFT_FIND(library, *api, av_frame_get_side_data, missing);
  } else {
    FRAMECRAFT_FIND(library, *api, avcodec_find_encoder, missing);
    FRAMECRAFT_FIND(library, *api, avcodec_send_frame, missing);
    FRAMECRAFT_FIND(library, *api, avcodec_receive_packet, missing);
    FRAMECRAFT_FIND(library, *api, av_packet_unref, missing);
  }
  // Tested once after all lookups; the error names the first missing function in the order above,
  // and the incomplete table is freed on return.
  if (!missing.empty()) {
    return Status::Error(JoinText(kAvcodecSoname, " has no ", missing));
  }
  return api;
}

Result<std::unique_ptr<PostprocLibrary>> PostprocLibrary::Load(const LibraryLoader& loader) {
  auto loaded = loader.Load(kPostprocSoname);
  if (!loaded) return loaded.status();
  auto api = std::unique_ptr<PostprocLibrary>(new PostprocLibrary());
  // The table takes the library before the lookups, so an error return below drops both together.
  api->library_ = std::move(loaded).value();
  const SharedLibrary& library = *api->library_;
  std::string missing;
  FRAMECRAFT_FIND(library, *api, pp_get_context, missing);
  FRAMECRAFT_FIND(library, *api, pp_free_context, missing);
  FRAMECRAFT_FIND(library, *api, pp_free_mode, missing);
  FRAMECRAFT_FIND(library, *api, pp_get_mode_by_name_and_quality, missing);
  FRAMECRAFT_FIND(library, *api, pp_postprocess, missing);
  if (!missing.empty()) {
    return Status::Error(JoinText(kPostprocSoname, " has no ", missing));
  }
  return api;
}

#undef FRAMECRAFT_FIND

}  // namespace velotrix::framecraft
