/*
 * Compresses and expands raw deflate data in memory through zlib. A CZip writes one stream into a
 * buffer of fixed size: BeginDeflate sets up both, Deflate may be called repeatedly, and
 * FinishDeflate closes the stream but keeps the output readable. ZipCompress runs that sequence
 * with up to two buffer sizes and hands back a copy of exact length, while ZipDecompress drives
 * inflate directly and reports trouble through its Result. The raw format carries no checksum, so
 * changed bytes can go unnoticed when the deflate structure still holds.
 */
#include "public/compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace velotrix {

// Held on the heap because zlib's internal state points back to its z_stream, whose address must
// not change while the stream is open.
struct CZip::Stream {
  z_stream z{};
};

CZip::CZip() = default;

CZip::~CZip() {
  // Has to come before the loop: deflateEnd calls Free, which takes blocks off allocations_, so
  // the loop cannot free them a second time.
  EndStream();
  // deflateEnd gives every block back; these are left only when it could not run.
  for (void* block : allocations_) std::free(block);
}

void* CZip::Allocate(void* self, unsigned items, unsigned size) {
  auto* zip = static_cast<CZip*>(self);
  const size_t bytes = size_t{items} * size;
  if (bytes > std::numeric_limits<size_t>::max() / 2) return nullptr;
  void* block = std::malloc(2 * bytes);
  if (block == nullptr) return nullptr;
  // An exception must not unwind through zlib's C frames; a null return is what zlib understands
  // as out of memory.
  try {
    zip->allocations_.push_back(block);
  } catch (const std::bad_alloc&) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void CZip::Free(void* self, void* block) {
  auto* zip = static_cast<CZip*>(self);
  auto it = std::find(zip->allocations_.begin(), zip->allocations_.end(), block);
  if (it == zip->allocations_.end()) return;
  zip->allocations_.erase(it);
  std::free(block);
}

void CZip::EndStream() {
  if (stream_ == nullptr) return;
  deflateEnd(&stream_->z);
  stream_.reset();
}

bool CZip::BeginDeflate(size_t capacity) {
  // Clearing everything first means a failed start leaves no stream, and Deflate and FinishDeflate
  // then refuse to run.
  EndStream();
  output_.reset();
  capacity_ = produced_ = 0;
  inputCrc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
  // zlib counts output room in an unsigned int.
  if (capacity > UINT_MAX) return false;
  // Capacity 0 still gets one byte of storage, but capacity_ stays 0 and zlib is given no room.
  output_.reset(new (std::nothrow) uint8_t[capacity == 0 ? 1 : capacity]);
  if (output_ == nullptr) return false;
  capacity_ = capacity;

  auto stream = std::make_unique<Stream>();
  stream->z.zalloc = &CZip::Allocate;
  stream->z.zfree = &CZip::Free;
  stream->z.opaque = this;
  if (deflateInit2(&stream->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  stream->z.next_out = output_.get();
  stream->z.avail_out = static_cast<uInt>(capacity);
  stream_ = std::move(stream);
  return true;
}

bool CZip::Deflate(const void* data, size_t length) {
  if (stream_ == nullptr) return false;
  z_stream& z = stream_->z;
  const auto* input = static_cast<const Bytef*>(data);
  while (length > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(length, UINT_MAX));
    inputCrc_ = static_cast<uint32_t>(crc32(inputCrc_, input, piece));
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = piece;
    // Stops when the piece is consumed or the buffer is full. Consumed input may still sit inside
    // zlib, so produced_ can lag behind until FinishDeflate.
    while (z.avail_in > 0 && z.avail_out > 0) {
      const int status = deflate(&z, Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) return false;
      if (status == Z_BUF_ERROR) break;  // no progress possible
    }
    produced_ = capacity_ - z.avail_out;
    if (z.avail_in > 0) return false;  // the output buffer is full
    input += piece;
    length -= piece;
  }
  return true;
}

int CZip::FinishDeflate() {
  if (stream_ == nullptr) return Z_STREAM_ERROR;
  z_stream& z = stream_->z;
  // The caller's input may be gone by now, so zlib must not keep a pointer to it.
  z.next_in = nullptr;
  z.avail_in = 0;
  int status = Z_OK;
  while (status == Z_OK) status = deflate(&z, Z_FINISH);
  produced_ = capacity_ - z.avail_out;
  // deflateEnd reports a stream cut short only while it is mid-block, not once finishing began,
  // so completeness is judged from deflate's own answer.
  const int ended = deflateEnd(&z);
  stream_.reset();
  if (status != Z_STREAM_END) return Z_BUF_ERROR;
  return ended;
}

// Returns the compressed length, or 0 with out null on failure. The two cannot be confused, since
// even empty input gives two bytes: the first pass has capacity 0 and fails, the second succeeds.
int ZipCompress(const void* data, size_t length, std::unique_ptr<uint8_t[]>& out) {
  out.reset();
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  // First a buffer of the input's size; data that does not shrink needs up to compressBound
  // (which covers raw deflate with room to spare).
  for (size_t capacity : {length, static_cast<size_t>(compressBound(static_cast<uLong>(length)))}) {
    CZip zip;
    if (!zip.BeginDeflate(capacity)) return 0;
    const bool taken = zip.Deflate(data, length);
    if (zip.FinishDeflate() != Z_OK || !taken) continue;
    const size_t produced = zip.GetProduced();
    if (produced > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
    out.reset(new (std::nothrow) uint8_t[produced == 0 ? 1 : produced]);
    if (out == nullptr) return 0;
    std::memcpy(out.get(), zip.GetOutput(), produced);
    return static_cast<int>(produced);
  }
  return 0;
}

Result<size_t> ZipDecompress(const void* source, size_t sourceLength, void* output,
                             size_t capacity) {
  if (output == nullptr || capacity == 0) return size_t{0};
  if (source == nullptr) sourceLength = 0;
  constexpr size_t kStep = 16384;

  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return Result<size_t>::Error("inflate: cannot start");
  const auto* in = static_cast<const Bytef*>(source);
  auto* out = static_cast<Bytef*>(output);
  size_t consumed = 0;
  size_t written = 0;
  Bytef probe = 0;
  Result<size_t> result = Result<size_t>::Error("inflate: unfinished");
  for (;;) {
    // Input is refilled only once the last step is used up; 40000 bytes go in as 16384, 16384 and
    // 7232.
    if (z.avail_in == 0 && consumed < sourceLength) {
      const size_t step = std::min(kStep, sourceLength - consumed);
      z.next_in = const_cast<Bytef*>(in + consumed);
      z.avail_in = static_cast<uInt>(step);
      consumed += step;
    }
    // Once the output is full, one byte of scratch tells whether the stream ends there.
    const bool probing = written == capacity;
    const uInt room =
        probing ? 1 : static_cast<uInt>(std::min<size_t>(capacity - written, UINT_MAX));
    z.next_out = probing ? &probe : out + written;
    z.avail_out = room;
    const int status = inflate(&z, Z_SYNC_FLUSH);
    const size_t produced = room - z.avail_out;
    // Checked before the status, because a stream that ends right after the probe byte is still
    // one byte too long.
    if (probing && produced > 0) {
      result = Result<size_t>::Error("inflate: data expands beyond the output capacity");
      break;
    }
    written += produced;
    // Source bytes after the end of the stream are ignored.
    if (status == Z_STREAM_END) {
      result = written;
      break;
    }
    // With input still to feed, Z_BUF_ERROR only means another round is needed; here nothing is
    // left, so waiting would loop forever.
    if (status == Z_BUF_ERROR && z.avail_in == 0 && consumed == sourceLength) {
      result = Result<size_t>::Error("inflate: data ends before its stream does");
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      result = Result<size_t>::Error(std::string("inflate: damaged data: ") +
                                     (z.msg != nullptr ? z.msg : "error"));
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

}  // namespace velotrix
