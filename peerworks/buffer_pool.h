// CDataBuffer, one message copied for later sending, and CBufferPool, the FIFO of them that feeds
// one connection's reliable session. The pool has its own lock around push, pop, count and clear,
// and no size limit: its producers bound it (a file block per request, and a receiver keeps a
// bounded number of requests open; a video backlog is cut at each key frame).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix {

class CDataBuffer {
 public:
  CDataBuffer() = default;
  CDataBuffer(const CDataBuffer&) = delete;
  CDataBuffer& operator=(const CDataBuffer&) = delete;

  // Copies `length` bytes of `data`, growing the block when it is too small. False for null data,
  // a length of 0 or less, or a failed allocation.
  bool Assign(const char* data, int length);
  const char* data() const { return block_.get(); }
  int length() const { return length_; }

 private:
  std::unique_ptr<char[]> block_;
  int capacity_ = 0;
  int length_ = 0;
};

class CBufferPool {
 public:
  CBufferPool() = default;
  virtual ~CBufferPool();
  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  virtual void Push(std::unique_ptr<CDataBuffer> buffer);
  // The oldest buffer, or null when empty.
  virtual std::unique_ptr<CDataBuffer> Pop();
  int GetCount();
  void Clear();

 private:
  CCritSec poolLock_;
  std::deque<std::unique_ptr<CDataBuffer>> buffers_ VELOTRIX_GUARDED_BY(poolLock_);
};

// Copies the message into a new buffer; null when it cannot (bad input, no memory).
std::unique_ptr<CDataBuffer> CopyToBuffer(const char* data, int length);

}  // namespace velotrix
