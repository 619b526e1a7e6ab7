/*
 * Cuts a connection's bytes into whole length-prefixed messages and builds the same framing for
 * sending. Next() parses at offset_ and moves it on when a whole message is there, so a partial
 * one is parsed again from its header on a later call.
 */
#include "stream_decoder.h"

namespace velotrix::server {
namespace {

uint32_t ReadU32BE(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

void AppendU32BE(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

}  // namespace

StreamDecoder::Item StreamDecoder::Next() {
  Item item;
  if (bad_) {
    item.kind = Kind::kBad;
    return item;
  }
  const size_t available = buffer_.size() - offset_;
  const char* head = buffer_.data() + offset_;
  const size_t headerLength = controlSeen_ ? 4 : 8;
  if (available < headerLength) return item;

  // The length is the header's last four bytes: at offset 4 of 8 in the opening, at offset 0 of 4
  // afterwards.
  const uint32_t bodyLength = ReadU32BE(head + headerLength - 4);
  const uint32_t cap = controlSeen_ ? kMaxMessageLength : kMaxControlBodyLength;
  // Checked before the body arrives, so an oversized length fails at once instead of making the
  // buffer grow.
  if (bodyLength > cap) {
    bad_ = true;
    item.kind = Kind::kBad;
    return item;
  }
  // The header is known to be there, so this subtraction cannot wrap.
  if (available - headerLength < bodyLength) return item;

  item.kind = controlSeen_ ? Kind::kMessage : Kind::kControl;
  if (!controlSeen_) item.code = ReadU32BE(head);
  item.bytes.assign(head + headerLength, bodyLength);
  controlSeen_ = true;
  offset_ += headerLength + bodyLength;
  // Drop what was handed out once it outweighs what is left, so the buffer stays small.
  if (offset_ >= buffer_.size() - offset_) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  return item;
}

std::string ControlMessage(uint32_t code, std::string_view body) {
  std::string out;
  AppendU32BE(&out, code);
  AppendU32BE(&out, static_cast<uint32_t>(body.size()));
  out.append(body);
  return out;
}

std::string StreamMessage(std::string_view bytes) {
  std::string out;
  AppendU32BE(&out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
  return out;
}

}  // namespace velotrix::server
