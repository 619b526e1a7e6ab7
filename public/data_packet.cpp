/*
 * Builds and parses packets of big-endian numbers, length-prefixed strings and raw bytes. On the
 * writing side each field first reserves its whole size, and a failure drops the packet and blocks
 * further writes until Rewind. On the reading side a refused read sets a lasting flag but does not
 * stop later reads, so callers can read a group of fields and test the flag once. Fields carry no
 * type marks; the reader must ask for them in the order they were written.
 */
#include "public/data_packet.h"

#include <cstdlib>
#include <cstring>

namespace velotrix {

// A failed or skipped allocation is not an error yet: the packet starts with capacity 0 and the
// first write tries again.
CDataOutPacket::CDataOutPacket(bool ownsBuffer, size_t initialCapacity) : ownsBuffer_(ownsBuffer) {
  if (initialCapacity > 0 && initialCapacity <= kMaxLength) {
    buffer_ = static_cast<char*>(std::malloc(initialCapacity));
    if (buffer_ != nullptr) capacity_ = initialCapacity;
  }
}

// Without ownership the caller frees the block with std::free. The pointer should be fetched after
// the last write, since growth can move the block.
CDataOutPacket::~CDataOutPacket() {
  if (ownsBuffer_) std::free(buffer_);
}

void* CDataOutPacket::Reallocate(void* block, size_t size) { return std::realloc(block, size); }

void CDataOutPacket::Fail() {
  std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  failed_ = true;
}

bool CDataOutPacket::Reserve(size_t size) {
  if (failed_) return false;
  // Written as a subtraction because length_ + size could wrap around; length_ does not exceed
  // kMaxLength.
  if (size > kMaxLength - length_) {
    Fail();
    return false;
  }
  const size_t needed = length_ + size;
  if (capacity_ >= needed) return true;
  // Doubles the needed length, not the old capacity: 2 bytes held plus 4 more give 12.
  const size_t grown = needed <= kMaxLength / 2 ? 2 * needed : kMaxLength;
  void* block = Reallocate(buffer_, grown);
  if (block == nullptr) {
    // realloc leaves the old block alive on failure; Fail frees it.
    Fail();
    return false;
  }
  buffer_ = static_cast<char*>(block);
  capacity_ = grown;
  return true;
}

void CDataOutPacket::WriteU8(uint8_t value) {
  if (!Reserve(1)) return;
  buffer_[length_++] = static_cast<char>(value);
}

void CDataOutPacket::WriteU16(uint16_t value) {
  if (!Reserve(2)) return;
  buffer_[length_++] = static_cast<char>(value >> 8);
  buffer_[length_++] = static_cast<char>(value);
}

void CDataOutPacket::WriteU32(uint32_t value) {
  if (!Reserve(4)) return;
  buffer_[length_++] = static_cast<char>(value >> 24);
  buffer_[length_++] = static_cast<char>(value >> 16);
  buffer_[length_++] = static_cast<char>(value >> 8);
  buffer_[length_++] = static_cast<char>(value);
}

// The data must not lie in this packet's own buffer, because Reserve may move that block before
// the copy.
void CDataOutPacket::Append(const void* data, size_t length) {
  if (length == 0) return;
  if (data == nullptr) {
    if (!failed_) Fail();
    return;
  }
  if (!Reserve(length)) return;
  std::memcpy(buffer_ + length_, data, length);
  length_ += length;
}

void CDataOutPacket::WriteString(const char* text) {
  WriteString(text == nullptr ? std::string_view() : std::string_view(text));
}

// Writes the length including the final zero, then the text and the zero: "abc" becomes 0 0 0 4 a
// b c 0. Text after an embedded zero is dropped.
void CDataOutPacket::WriteString(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // L must fit its u32 field; kMaxLength also bounds the whole packet.
  if (text.size() > kMaxLength - 5) {
    if (!failed_) Fail();
    return;
  }
  // Reserving all parts at once keeps the writes below from failing halfway through a string.
  if (!Reserve(4 + text.size() + 1)) return;
  WriteU32(static_cast<uint32_t>(text.size() + 1));
  Append(text.data(), text.size());
  WriteU8(0);
}

// Keeps the block for reuse. After a failure there is none, and the next write allocates afresh.
void CDataOutPacket::Rewind() {
  length_ = 0;
  failed_ = false;
}

// Does not copy the data, which must outlive this object and any text pointer read from it.
CDataInPacket::CDataInPacket(const void* data, size_t length)
    : data_(static_cast<const unsigned char*>(data)), length_(data == nullptr ? 0 : length) {}

CDataInPacket& CDataInPacket::operator>>(char& value) {
  uint8_t byte = 0;
  *this >> byte;
  value = static_cast<char>(byte);
  return *this;
}

CDataInPacket& CDataInPacket::operator>>(uint8_t& value) {
  value = 0;
  if (!Has(1)) {
    failed_ = true;
    return *this;
  }
  value = data_[position_++];
  return *this;
}

CDataInPacket& CDataInPacket::operator>>(uint16_t& value) {
  value = 0;
  if (!Has(2)) {
    failed_ = true;
    return *this;
  }
  const unsigned char* p = data_ + position_;
  value = static_cast<uint16_t>((p[0] << 8) | p[1]);
  position_ += 2;
  return *this;
}

CDataInPacket& CDataInPacket::operator>>(uint32_t& value) {
  value = 0;
  if (!Has(4)) {
    failed_ = true;
    return *this;
  }
  const unsigned char* p = data_ + position_;
  // Each byte is widened first; shifting a promoted int by 24 would reach the sign bit for bytes
  // from 0x80.
  value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  position_ += 4;
  return *this;
}

CDataInPacket& CDataInPacket::operator>>(int32_t& value) {
  uint32_t bits = 0;
  *this >> bits;
  value = static_cast<int32_t>(bits);
  return *this;
}

// Checks a string without consuming its body; on success the caller advances by the length. On
// refusal the position stays just behind the length field, or before it if that field was itself
// cut short.
bool CDataInPacket::AcceptString(uint32_t* stringLength) {
  uint32_t length = 0;
  *this >> length;
  // The order matters: the first two tests keep the index of the last byte inside the data.
  if (length == 0 || !Has(length) || data_[position_ + length - 1] != 0) {
    failed_ = true;
    return false;
  }
  *stringLength = length;
  return true;
}

bool CDataInPacket::ReadString(std::string& text) {
  text.clear();
  uint32_t length = 0;
  if (!AcceptString(&length)) return false;
  const char* start = reinterpret_cast<const char*>(data_ + position_);
  // Text ends at its first zero, yet the position moves over the full stated length.
  text.assign(start, ::strnlen(start, length));
  position_ += length;
  return true;
}

CDataInPacket& CDataInPacket::operator>>(const char*& text) {
  text = nullptr;
  uint32_t length = 0;
  if (!AcceptString(&length)) return *this;
  // Points into the packet's data; AcceptString has made sure that a zero ends it.
  text = reinterpret_cast<const char*>(data_ + position_);
  position_ += length;
  return *this;
}

bool CDataInPacket::ReadString(char* buffer, size_t bufferSize) {
  if (buffer != nullptr && bufferSize > 0) buffer[0] = '\0';
  uint32_t length = 0;
  if (!AcceptString(&length)) return false;
  // The stated length counts the zero, so "hello" needs six bytes.
  if (buffer == nullptr || bufferSize < length) {
    // Well-formed, but the caller's buffer cannot hold it: refuse rather than cut the text.
    failed_ = true;
    return false;
  }
  std::memcpy(buffer, data_ + position_, length);
  position_ += length;
  return true;
}

const char* CDataInPacket::GetRemaining(size_t& count) const {
  count = length_ - position_;
  return count == 0 ? nullptr : reinterpret_cast<const char*>(data_ + position_);
}

// Moves back at most to the start and returns the distance really moved. The failed flag stays as
// it is.
size_t CDataInPacket::StepBack(size_t n) {
  const size_t moved = n < position_ ? n : position_;
  position_ -= moved;
  return moved;
}

}  // namespace velotrix
