// The exported factories of libframecraft.so.
#include <new>

#include "avcodec_decoders.h"
#include "framecraft/video_codecs.h"
#include "mpeg4enc.h"
#include "picture_layout.h"
#include "wmv9_codecs.h"
#include "xvid_codecs.h"

namespace velotrix {

// Nothing throws across the library's border: running out of memory is a null result.

IH264Decoder* CreateH264Deocder() { return new (std::nothrow) h264dec(); }

IMpeg4Decoder* CreateMpeg4Decoder() { return new (std::nothrow) mpeg4dec(); }

// The object comes back unopened: until its Open succeeds, Encode returns false. The caller gives
// it back with Release.
IMpeg4Encoder* CreateMpeg4Encoder() { return new (std::nothrow) mpeg4enc(); }

IWMV9Decoder* CreateWMV9Deocder() { return new (std::nothrow) wmv9dec(); }

IWMV9Encoder* CreateWMV9Encoder() { return new (std::nothrow) wmv9enc(); }

IXvidDecoder* CreateXvidDecoder() { return new (std::nothrow) xviddec(); }

IXvidEncoder* CreateXvidEncoder() { return new (std::nothrow) xvidenc(); }

// Unlike the other factories this one also opens the object, so the caller gets a decoder ready
// for width x height or null.
IMJPGDecoder* CreateMJPGDecoder(unsigned width, unsigned height) {
  auto* decoder = new (std::nothrow) CMJPGDecoder();
  if (decoder == nullptr) return nullptr;
  // The sides are compared while still unsigned, before the casts: 4294967295 would turn into -1
  // as an int. The || stops at the first true test, so Open never sees such a side.
  if (width > static_cast<unsigned>(framecraft::kMaxPictureSide) ||
      height > static_cast<unsigned>(framecraft::kMaxPictureSide) ||
      !decoder->Open(static_cast<int>(width), static_cast<int>(height))) {
    decoder->Release();
    return nullptr;
  }
  return decoder;
}

}  // namespace velotrix
