/*
 * Builds outgoing frames, checks outgoing control messages and cuts received bytes back into
 * units. One Append can complete several units, so Next has to be called until it returns
 * kNeedMore or kBad to get them all. Each unit Next returns moves offset_ forward without touching
 * buffer_; the decoded bytes go at the following Append. controlDone_ selects the header size and
 * cap, and flips once, after the first unit.
 */
#include "frame_codec.h"

#include <utility>

namespace sockyard::detail {
namespace {

constexpr size_t kControlHeaderLength = 8;
constexpr size_t kMessageHeaderLength = 4;

}  // namespace

std::string EncodeMessage(const char* data, size_t length) {
  std::string frame;
  frame.reserve(kMessageHeaderLength + length);
  AppendU32BE(&frame, static_cast<uint32_t>(length));
  if (length > 0) frame.append(data, length);
  return frame;
}

std::string CheckControlMessage(const char* data, size_t length, uint32_t maxBodyLength) {
  if (data == nullptr || length < kControlHeaderLength) {
    return "control message shorter than its 8-byte header";
  }
  const uint32_t bodyLength = ReadU32BE(reinterpret_cast<const unsigned char*>(data) + 4);
  // Cannot wrap below zero, since a length under 8 has already returned.
  const size_t actualBody = length - kControlHeaderLength;
  if (bodyLength != actualBody) {
    return "length field " + std::to_string(bodyLength) + ", body " + std::to_string(actualBody);
  }
  if (bodyLength > maxBodyLength) {
    return "control body of " + std::to_string(bodyLength) + " bytes above the cap";
  }
  return {};
}

FrameDecoder::FrameDecoder(uint32_t maxControlBodyLength, uint32_t maxMessageLength)
    : maxControlBodyLength_(maxControlBodyLength), maxMessageLength_(maxMessageLength) {}

void FrameDecoder::Append(const char* data, size_t length) {
  // After a bad length no unit boundary can be found again, so further input is dropped and the
  // buffer stops growing.
  if (isBad_) return;
  // Dropping what was decoded keeps the buffer at one partial unit plus the new bytes.
  if (offset_ > 0) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  data_ = nullptr;
  buffer_.append(data, length);
}

FrameDecoder::Status FrameDecoder::Fail(std::string error) {
  isBad_ = true;
  error_ = std::move(error);
  data_ = nullptr;
  needed_ = 0;
  return Status::kBad;
}

FrameDecoder::Status FrameDecoder::Next() {
  if (isBad_) return Status::kBad;
  const size_t remaining = buffer_.size() - offset_;
  const auto* head = reinterpret_cast<const unsigned char*>(buffer_.data()) + offset_;

  const size_t headerLength = controlDone_ ? kMessageHeaderLength : kControlHeaderLength;
  if (remaining < headerLength) {
    needed_ = headerLength - remaining;
    return Status::kNeedMore;
  }
  // The length is checked against its cap before it decides how much to wait for.
  const uint32_t bodyLength = ReadU32BE(head + headerLength - 4);
  const uint32_t cap = controlDone_ ? maxMessageLength_ : maxControlBodyLength_;
  if (bodyLength > cap) {
    return Fail((controlDone_ ? "message length " : "control body length ") +
                std::to_string(bodyLength) + " above the cap of " + std::to_string(cap));
  }
  // Subtracting the header, known to be present, avoids adding to a length from the peer. With 10
  // bytes held of a control message announcing a 5-byte body, 2 < 5, so needed_ becomes 8 + 5 - 10
  // = 3.
  if (remaining - headerLength < bodyLength) {
    needed_ = headerLength + bodyLength - remaining;
    return Status::kNeedMore;
  }
  data_ = buffer_.data() + offset_ + headerLength;
  length_ = bodyLength;
  offset_ += headerLength + bodyLength;
  // The least that can complete another unit, as every later header has 4 bytes.
  needed_ = kMessageHeaderLength;
  if (!controlDone_) {
    controlDone_ = true;
    code_ = ReadU32BE(head);
    return Status::kControl;
  }
  return Status::kMessage;
}

}  // namespace sockyard::detail
