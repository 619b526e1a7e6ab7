/*
 * Decodes and encodes MPEG-4 video through xvidcore, with one xvidcore handle per object. Open
 * destroys any earlier handle, makes sure the global set-up has run and creates a new handle,
 * without which Decode and Encode refuse to work. Decode reads from a private copy of the packet
 * and has xvidcore write straight into the caller's picture; Encode goes through a private buffer
 * and copies out only a frame that fits. Each record handed to xvidcore is zeroed first and
 * stamped with XVID_VERSION.
 */
#include "xvid_codecs.h"

#include <xvid.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "picture_layout.h"
#include "platform/debug_output.h"

namespace velotrix {
namespace {

bool Fail(const char* object, const char* operation, const std::string& why) {
  platform::DebugOutput(std::string("framecraft: ") + object + ": " + operation + ": " + why +
                        "\n");
  return false;
}

// xvidcore's global set-up fills process-wide tables; objects opened on two threads at once must
// not run it side by side, and once is all it needs.
std::once_flag xvidInitialised;

void InitialiseXvid() {
  // A thread that arrives during the set-up waits here until it is done, so no handle is created
  // before that.
  std::call_once(xvidInitialised, [] {
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof(init));
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
  });
}

// Deblocking and deringing of luma and chroma.
constexpr int kDecodeFlags = XVID_DEBLOCKY | XVID_DEBLOCKUV | XVID_DERINGY | XVID_DERINGUV;
// Pins the combined value, so the build stops if a header with other flag values, or an edit
// above, changes it.
static_assert(kDecodeFlags == 0x6C);
// Half-pel motion, four motion vectors per macroblock, trellis quantisation.
constexpr int kVopFlags = XVID_VOP_HALFPEL | XVID_VOP_INTER4V | XVID_VOP_TRELLISQUANT;
static_assert(kVopFlags == 14);
constexpr int kMotionFlags = XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_ADVANCEDDIAMOND8 |
                             XVID_ME_HALFPELREFINE16 | XVID_ME_HALFPELREFINE8 |
                             XVID_ME_CHROMA_PVOP | XVID_ME_CHROMA_BVOP;
static_assert(kMotionFlags == 0x3053);

// The longest frame xvidcore can write for a picture: an upper bound of 3000 bytes per macroblock
// (six blocks of 64 escape-coded coefficients are 1440) plus room for the headers.
constexpr int64_t kMaxMacroblockBytes = 3000;
constexpr int64_t kHeaderBytes = 16384;

// Sizes round up to whole macroblocks of 16x16. 320x240 is 20 * 15 = 300 of them, which gives 300
// * 3000 + 16384 = 916384 bytes; a width of 321 already needs 21 columns.
int64_t MaxFrameBytes(int width, int height) {
  const int64_t macroblocks = static_cast<int64_t>((width + 15) / 16) * ((height + 15) / 16);
  return macroblocks * kMaxMacroblockBytes + kHeaderBytes;
}

}  // namespace

xviddec::~xviddec() { Destroy(); }

// Does no harm without a handle, so Open, its failure path and the destructor can all call it.
void xviddec::Destroy() {
  if (handle_ != nullptr) xvid_decore(handle_, XVID_DEC_DESTROY, nullptr, nullptr);
  handle_ = nullptr;
  input_.Clear();
}

bool xviddec::Open(int width, int height) {
  Destroy();
  if (!framecraft::IsPictureSize(width, height)) return Fail("xviddec", "Open", "bad size");
  InitialiseXvid();
  xvid_dec_create_t create;
  std::memset(&create, 0, sizeof(create));
  create.version = XVID_VERSION;
  create.width = width;
  create.height = height;
  const int created = xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr);
  if (created != 0) {
    return Fail("xviddec", "Open", "XVID_DEC_CREATE failed (" + std::to_string(created) + ")");
  }
  // Stored only after success, so a failed Open leaves the object closed.
  handle_ = create.handle;
  width_ = width;
  height_ = height;
  return true;
}

// True with *outLen at 0 means that the packet was accepted but gave no picture. An empty packet
// ends that way without calling xvidcore.
bool xviddec::Decode(const unsigned char* data, int length, unsigned char* yuvOut, int* outLen) {
  if (outLen != nullptr) *outLen = 0;
  if (handle_ == nullptr || length < 0 || (length > 0 && data == nullptr) || yuvOut == nullptr ||
      outLen == nullptr) {
    return Fail("xviddec", "Decode", "not open or a bad argument");
  }
  if (!input_.Assign(data, static_cast<size_t>(length))) {
    return Fail("xviddec", "Decode", "out of memory");
  }
  const uint8_t* cursor = input_.data();
  int remaining = length;
  // One call may consume only headers, so the loop goes on through the packet until a picture
  // appears. If the first call uses 30 of 1000 bytes without a picture, the next starts at byte 30
  // with 970 left.
  while (remaining >= 2) {
    xvid_dec_frame_t frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.version = XVID_VERSION;
    frame.general = kDecodeFlags;
    frame.bitstream = const_cast<uint8_t*>(cursor);
    frame.length = remaining;
    frame.output.csp = XVID_CSP_I420;
    // For I420, xvidcore takes one pointer and one stride and places both chroma planes right
    // behind the luma, so yuvOut must hold the whole picture.
    frame.output.plane[0] = yuvOut;
    frame.output.stride[0] = width_;
    xvid_dec_stats_t stats;
    std::memset(&stats, 0, sizeof(stats));
    stats.version = XVID_VERSION;
    const int used = xvid_decore(handle_, XVID_DEC_DECODE, &frame, &stats);
    if (used < 0) {
      return Fail("xviddec", "Decode", "XVID_DEC_DECODE failed (" + std::to_string(used) + ")");
    }
    // Picture types are positive, while headers and empty results are zero or negative. The first
    // picture ends the call and bytes after it are not decoded.
    if (stats.type > 0) {
      *outLen = framecraft::PictureBytes(width_, height_);
      return true;
    }
    // A call that consumes nothing would consume nothing again.
    if (used == 0) break;
    // Stops before the cursor could pass the end of the copy.
    if (used >= remaining) break;
    cursor += used;
    remaining -= used;
  }
  return true;
}

bool xviddec::Release() {
  delete this;
  return true;
}

xvidenc::~xvidenc() { Destroy(); }

void xvidenc::Destroy() {
  if (handle_ != nullptr) xvid_encore(handle_, XVID_ENC_DESTROY, nullptr, nullptr);
  handle_ = nullptr;
  bitstream_.reset();
  bitstreamBytes_ = 0;
}

bool xvidenc::Open(unsigned short width, unsigned short height, int quantiser) {
  Destroy();
  if (width == 0 || height == 0) return Fail("xvidenc", "Open", "bad size");
  const int64_t maxFrameBytes = MaxFrameBytes(width, height);
  // Sized for the longest frame and not for the caller's capacity, because Encode learns the real
  // length only after xvidcore has written it.
  bitstream_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(maxFrameBytes)]);
  if (bitstream_ == nullptr) return Fail("xvidenc", "Open", "out of memory");
  bitstreamBytes_ = static_cast<int>(maxFrameBytes);
  InitialiseXvid();
  xvid_enc_create_t create;
  std::memset(&create, 0, sizeof(create));
  create.version = XVID_VERSION;
  create.profile = 0;
  create.width = width;
  create.height = height;
  create.num_zones = 0;
  create.zones = nullptr;
  create.num_plugins = 0;
  create.plugins = nullptr;
  create.num_threads = 0;
  // Without B-frames no picture has to wait for a later one, so a frame can come back from the
  // call that took its picture.
  create.max_bframes = 0;
  create.global = 0;
  create.fincr = 1;
  // The rate is fbase / fincr, here 5 frames a second. At that rate the key frame limit of 240
  // frames is 48 seconds.
  create.fbase = 5;
  create.max_key_interval = 240;
  create.frame_drop_ratio = 0;
  create.bquant_ratio = 100;
  create.bquant_offset = 150;
  // The three entries are for I, P and B frames; 1 to 31 is the full range of MPEG-4 quantisers.
  for (int type = 0; type < 3; ++type) {
    create.min_quant[type] = 1;
    create.max_quant[type] = 31;
  }
  const int created = xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr);
  if (created != 0) {
    // Frees the bitstream buffer allocated above, as there is no handle yet.
    Destroy();
    return Fail("xvidenc", "Open", "XVID_ENC_CREATE failed (" + std::to_string(created) + ")");
  }
  handle_ = create.handle;
  width_ = width;
  height_ = height;
  quantiser_ = quantiser;
  return true;
}

bool xvidenc::Encode(const unsigned char* yuvIn, int unused, unsigned char* out, int* size,
                     bool* keyFrame) {
  // Both size and keyFrame carry a request in and a result out, so they are read before the next
  // lines clear them.
  const int capacity = size != nullptr ? *size : 0;
  const bool forceKeyFrame = keyFrame != nullptr && *keyFrame;
  if (size != nullptr) *size = 0;
  if (keyFrame != nullptr) *keyFrame = false;
  if (handle_ == nullptr || yuvIn == nullptr || out == nullptr || size == nullptr ||
      keyFrame == nullptr || capacity <= 0) {
    return Fail("xvidenc", "Encode", "not open or a bad argument");
  }
  const framecraft::PicturePlanes planes =
      framecraft::PlanesOf(const_cast<uint8_t*>(yuvIn), width_, height_);
  xvid_enc_frame_t frame;
  std::memset(&frame, 0, sizeof(frame));
  frame.version = XVID_VERSION;
  frame.input.csp = XVID_CSP_PLANAR;
  for (int i = 0; i < 3; ++i) {
    frame.input.plane[i] = planes.data[i];
    frame.input.stride[i] = planes.stride[i];
  }
  // XVID_TYPE_AUTO leaves the choice of frame type to xvidcore.
  frame.type = forceKeyFrame ? XVID_TYPE_IVOP : XVID_TYPE_AUTO;
  frame.quant = quantiser_;
  frame.vop_flags = kVopFlags;
  frame.motion = kMotionFlags;
  frame.bitstream = bitstream_.get();
  frame.length = bitstreamBytes_;
  xvid_enc_stats_t stats;
  std::memset(&stats, 0, sizeof(stats));
  stats.version = XVID_VERSION;
  const int length = xvid_encore(handle_, XVID_ENC_ENCODE, &frame, &stats);
  if (length < 0) {
    return Fail("xvidenc", "Encode", "XVID_ENC_ENCODE failed (" + std::to_string(length) + ")");
  }
  // The quantiser reported for this frame becomes the request for the next; the value given to
  // Open therefore sets only the first. It is updated even when the frame is then refused as too
  // long.
  quantiser_ = stats.quant;
  if (length > capacity) {
    return Fail("xvidenc", "Encode",
                "a frame of " + std::to_string(length) + " bytes exceeds the capacity " +
                    std::to_string(capacity));
  }
  // Reached only when the frame fits, so on failure out is untouched and *size stays 0.
  std::memcpy(out, bitstream_.get(), static_cast<size_t>(length));
  *size = length;
  *keyFrame = (frame.out_flags & XVID_KEYFRAME) != 0;
  return true;
}

bool xvidenc::Release() {
  delete this;
  return true;
}

}  // namespace velotrix
