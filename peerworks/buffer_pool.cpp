/*
 * CopyToBuffer copies the bytes once; after that only the unique_ptr moves, into the deque at Push
 * and out at Pop, so no bytes are copied under the lock.
 */
#include "buffer_pool.h"

#include <cstring>
#include <new>

namespace velotrix {

bool CDataBuffer::Assign(const char* data, int length) {
  if (data == nullptr || length <= 0) return false;
  // The block never shrinks: after 100 bytes, a message of 40 reuses it, with capacity_ still 100
  // and length_ 40.
  if (capacity_ < length) {
    block_.reset(new (std::nothrow) char[length]);
    capacity_ = block_ ? length : 0;
    if (!block_) return false;
  }
  std::memcpy(block_.get(), data, length);
  length_ = length;
  return true;
}

CBufferPool::~CBufferPool() { Clear(); }

void CBufferPool::Push(std::unique_ptr<CDataBuffer> buffer) {
  if (!buffer) return;
  CAutoLock guard(&poolLock_);
  buffers_.push_back(std::move(buffer));
}

std::unique_ptr<CDataBuffer> CBufferPool::Pop() {
  CAutoLock guard(&poolLock_);
  if (buffers_.empty()) return nullptr;
  std::unique_ptr<CDataBuffer> front = std::move(buffers_.front());
  buffers_.pop_front();
  return front;
}

int CBufferPool::GetCount() {
  CAutoLock guard(&poolLock_);
  return static_cast<int>(buffers_.size());
}

void CBufferPool::Clear() {
  // Declared before the guard and so destroyed after it: the buffers are freed once the lock is
  // released.
  std::deque<std::unique_ptr<CDataBuffer>> dropped;
  CAutoLock guard(&poolLock_);
  dropped.swap(buffers_);
}

std::unique_ptr<CDataBuffer> CopyToBuffer(const char* data, int length) {
  auto buffer = std::unique_ptr<CDataBuffer>(new (std::nothrow) CDataBuffer());
  if (!buffer || !buffer->Assign(data, length)) return nullptr;
  return buffer;
}

}  // namespace velotrix
