// A copy of an input packet followed by zeroed padding, for codec libraries that read their input
// a few words past its end. Allocation failure is a false result, never an exception. Used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace velotrix::framecraft {

class PaddedBuffer {
 public:
  // Bytes of zeros after the copy: libavcodec's AV_INPUT_BUFFER_PADDING_SIZE, which also covers
  // the two words xvidcore's bit reader fetches ahead.
  static constexpr size_t kPaddingBytes = 64;

  // Copies `length` bytes at `data` (null when length is 0). False when memory runs out.
  bool Assign(const uint8_t* data, size_t length) {
    if (length + kPaddingBytes > capacity_) {
      std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[length + kPaddingBytes]);
      if (grown == nullptr) return false;
      bytes_ = std::move(grown);
      capacity_ = length + kPaddingBytes;
    }
    if (length > 0) std::memcpy(bytes_.get(), data, length);
    std::memset(bytes_.get() + length, 0, kPaddingBytes);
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

}  // namespace velotrix::framecraft
