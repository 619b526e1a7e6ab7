// One-shot raw deflate (zlib, no header or trailer) of a memory block, and its expansion.
// Nothing in the system calls these yet; they serve the server connection library.
// A CZip is used by one thread at a time; the free functions are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/status.h"

namespace velotrix {

class CZip {
 public:
  CZip();
  virtual ~CZip();
  CZip(const CZip&) = delete;
  CZip& operator=(const CZip&) = delete;

  // Allocates an output buffer of `capacity` bytes and starts a raw deflate stream (level -1,
  // method 8, window bits -15, memory level 8, default strategy); a stream already begun is
  // dropped. False when the buffer or the stream cannot be had.
  bool BeginDeflate(size_t capacity);
  // Adds the bytes to the input checksum and compresses them without flushing. False when the
  // output buffer fills before all input is taken, or no stream is begun.
  bool Deflate(const void* data, size_t length);
  // Flushes all pending output and ends the stream. Returns Z_OK (0) when the whole stream is in
  // the output buffer, Z_BUF_ERROR (-5) when the buffer was too small to finish it (the stream is
  // ended all the same), Z_STREAM_ERROR (-2) when no stream was begun, else zlib's result of
  // ending the stream.
  int FinishDeflate();

  // The compressed bytes written so far; valid until the next BeginDeflate or the destructor.
  const uint8_t* GetOutput() const { return output_.get(); }
  size_t GetProduced() const { return produced_; }
  // CRC-32 (zlib's crc32) of all input given to Deflate since BeginDeflate.
  uint32_t GetInputCrc() const { return inputCrc_; }

 private:
  struct Stream;
  // zlib's memory requests come here: each block is twice the size asked for and listed, so that
  // the destructor frees whatever an unfinished stream still holds.
  static void* Allocate(void* self, unsigned items, unsigned size);
  static void Free(void* self, void* block);
  void EndStream();

  std::unique_ptr<Stream> stream_;  // null while no stream is begun
  std::unique_ptr<uint8_t[]> output_;
  size_t capacity_ = 0;
  size_t produced_ = 0;
  uint32_t inputCrc_ = 0;
  std::vector<void*> allocations_;  // blocks handed to zlib and not yet given back
};

// Compresses `length` bytes into raw deflate data. Returns the compressed length and puts the
// bytes in a new block in `out`; 0 and no block when the input is over INT32_MAX bytes or memory
// runs out. The first attempt gives deflate a buffer of the input's size; data that does not
// shrink is compressed again into a buffer of deflateBound's size, so the result is always a
// complete stream. Empty input gives the 2-byte empty stream.
int ZipCompress(const void* data, size_t length, std::unique_ptr<uint8_t[]>& out);

// Expands raw deflate data into `output` (at most `capacity` bytes) and returns the count of
// bytes written. Errors: damaged data, data that ends before its stream does, and a stream that
// expands to more than `capacity` (what fits is written; nothing is written past capacity).
// A capacity of 0 or a null output writes nothing and gives 0.
Result<size_t> ZipDecompress(const void* source, size_t sourceLength, void* output,
                             size_t capacity);

}  // namespace velotrix
