// TCP stream framing: the control message [u32 BE code][u32 BE body length][body] first, then
// [u32 BE length][bytes] for every message. Pure byte work; one decoder per connection and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sockyard::detail {

inline uint32_t ReadU32BE(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void AppendU32BE(std::string* out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out->append(bytes, 4);
}

// The wire form of an ordinary message: {'a','b'} -> 00 00 00 02 'a' 'b'. The caller has checked
// the length against the cap.
std::string EncodeMessage(const char* data, size_t length);

// Empty when `data` is a well-formed control message within the cap, else why it is not:
// 00 00 00 07 00 00 00 01 'x' is fine; 00 00 00 07 00 00 00 05 'x' is "length field 5, body 1".
std::string CheckControlMessage(const char* data, size_t length, uint32_t maxBodyLength);

// Cuts a byte stream into its control message and messages, never trusting a length beyond its cap.
class FrameDecoder {
 public:
  enum class Status { kNeedMore, kControl, kMessage, kBad };

  FrameDecoder(uint32_t maxControlBodyLength, uint32_t maxMessageLength);

  // Adds received bytes. Invalidates what data() pointed at.
  void Append(const char* data, size_t length);

  // The next unit from the bytes appended so far. kControl: code(), data() and length() give the
  // control message's code and body; kMessage: data() and length() give the message; both stay
  // valid until the next Append or Next. kNeedMore: NeededBytes() more bytes at least. kBad is
  // sticky, with error() saying why; nothing after a bad length is decoded.
  Status Next();

  size_t NeededBytes() const { return needed_; }
  uint32_t code() const { return code_; }
  const char* data() const { return data_; }
  uint32_t length() const { return length_; }
  const std::string& error() const { return error_; }
  // Bytes held that do not yet form a whole unit.
  size_t BufferedBytes() const { return buffer_.size() - offset_; }

 private:
  Status Fail(std::string error);

  const uint32_t maxControlBodyLength_;
  const uint32_t maxMessageLength_;
  std::string buffer_;
  size_t offset_ = 0;  // start of the first byte not yet decoded
  bool controlDone_ = false;
  bool isBad_ = false;
  size_t needed_ = 8;
  uint32_t code_ = 0;
  const char* data_ = nullptr;
  uint32_t length_ = 0;
  std::string error_;
};

}  // namespace sockyard::detail
