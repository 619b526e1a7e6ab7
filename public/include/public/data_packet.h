// Big-endian packet buffers: CDataOutPacket appends numbers, raw bytes and length-prefixed strings
// to a growable block from the C heap; CDataInPacket reads the same forms back from a caller's
// buffer without copying it. Neither class locks: one thread uses an object at a time.
//
// Wire forms: u8 and bool 1 byte; u16 2 bytes; u32 and int32 4 bytes, big-endian;
// string: u32 L = characters + 1, the characters, one zero byte ("abc" -> 00 00 00 04 61 62 63 00).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velotrix {

class CDataOutPacket {
 public:
  // Largest packet: a frame carries its length as an unsigned 32-bit number.
  static constexpr size_t kMaxLength = UINT32_MAX;

  // Takes a block of `initialCapacity` bytes from the C heap (capacity 0 when that fails; the
  // first write then allocates). With ownsBuffer false the destructor leaves the block to whoever
  // took it through GetBuffer, who frees it with free().
  CDataOutPacket(bool ownsBuffer, size_t initialCapacity);
  virtual ~CDataOutPacket();
  CDataOutPacket(const CDataOutPacket&) = delete;
  CDataOutPacket& operator=(const CDataOutPacket&) = delete;

  // Every write grows the block to twice the length it needs when it lacks room. When the block
  // cannot grow (out of memory, or past kMaxLength) the packet fails: its block is freed, its
  // length drops to 0, and this and every later write is dropped until Rewind. Check Failed()
  // before sending what was built.
  void WriteU8(uint8_t value);
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void Append(const void* data, size_t length);
  // The text up to its first zero byte, as a string form.
  void WriteString(const char* text);
  void WriteString(std::string_view text);

  CDataOutPacket& operator<<(unsigned char value) {
    WriteU8(value);
    return *this;
  }
  CDataOutPacket& operator<<(unsigned short value) {
    WriteU16(value);
    return *this;
  }
  CDataOutPacket& operator<<(uint32_t value) {
    WriteU32(value);
    return *this;
  }
  CDataOutPacket& operator<<(bool value) {
    WriteU8(value ? 1 : 0);
    return *this;
  }
  CDataOutPacket& operator<<(const char* text) {
    WriteString(text);
    return *this;
  }
  CDataOutPacket& operator<<(const std::string& text) {
    WriteString(std::string_view(text));
    return *this;
  }

  // Starts a new packet in the same block: the length goes back to 0 (the old bytes stay until
  // overwritten) and a failed packet may be written again.
  void Rewind();

  size_t GetLength() const { return length_; }
  size_t GetCapacity() const { return capacity_; }
  // True after the block could not grow; the packet then holds nothing.
  bool Failed() const { return failed_; }
  // The start of the written bytes; null when the packet holds no block. A caller that built
  // the packet with ownsBuffer false takes the block with it and frees it with free().
  char* GetBuffer() const { return buffer_; }

 protected:
  // realloc(); a seam for tests that make growth fail.
  virtual void* Reallocate(void* block, size_t size);

 private:
  // Makes room for `size` more bytes; false (and the packet failed) when it cannot.
  bool Reserve(size_t size);
  void Fail();

  const bool ownsBuffer_;
  char* buffer_ = nullptr;  // null when the last allocation failed
  size_t length_ = 0;       // bytes written, <= capacity_
  size_t capacity_ = 0;     // size of buffer_ in bytes
  bool failed_ = false;
};

class CDataInPacket {
 public:
  // Reads `data`, which the caller owns and keeps alive while the packet and any text pointer
  // taken from it are used.
  CDataInPacket(const void* data, size_t length);
  virtual ~CDataInPacket() = default;

  // A number read needs its full width unread; when fewer bytes remain it yields 0, leaves the
  // position and marks the packet failed.
  CDataInPacket& operator>>(char& value);
  CDataInPacket& operator>>(uint8_t& value);
  CDataInPacket& operator>>(uint16_t& value);
  CDataInPacket& operator>>(int32_t& value);
  CDataInPacket& operator>>(uint32_t& value);

  // String forms. The length L is read as a u32 first. The string is accepted when 1 <= L <= the
  // bytes that remain and its L-th byte is zero (and, for a caller's buffer, L fits it): the text
  // is the bytes up to their first zero and the position moves past the L bytes. Otherwise the
  // text is empty, the position stays just behind the length field and the packet is failed.
  CDataInPacket& operator>>(std::string& text) {
    ReadString(text);
    return *this;
  }
  // A zero-terminated text inside the packet's buffer (valid as long as that buffer); null when
  // the string is not accepted.
  CDataInPacket& operator>>(const char*& text);
  template <size_t N>
  CDataInPacket& operator>>(char (&buffer)[N]) {
    ReadString(buffer, N);
    return *this;
  }
  bool ReadString(std::string& text);
  // Copies the text and its zero into `buffer` only when all L bytes fit in `bufferSize`;
  // otherwise `buffer` holds empty text (when bufferSize > 0).
  bool ReadString(char* buffer, size_t bufferSize);

  // Count of unread bytes in `count`; the read position, or null when nothing is left. Does not
  // move the position.
  const char* GetRemaining(size_t& count) const;
  // Moves the read position back by `n` bytes, but not before the start; returns how far it moved.
  size_t StepBack(size_t n);

  size_t GetPosition() const { return position_; }
  // True once any read was refused; reads after it still work as described above.
  bool Failed() const { return failed_; }

 private:
  bool Has(size_t n) const { return length_ - position_ >= n; }
  // Checks the string at the position (after its length field); the L of an accepted string.
  bool AcceptString(uint32_t* stringLength);

  const unsigned char* const data_;
  const size_t length_;
  size_t position_ = 0;  // <= length_
  bool failed_ = false;
};

}  // namespace velotrix
