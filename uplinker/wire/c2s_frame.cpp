/*
 * Turns packets into wire frames and back, XORing the body with a repeating key. The 4-byte length
 * field in front stays plain, and frames up to kPlainFrameLimit are not scrambled at all. Because
 * XOR undoes itself, both directions use the same key bytes in the same positions.
 */
#include "uplinker/wire/c2s_frame.h"

#include <cstring>

#include "platform/deploy_settings.h"

namespace velotrix {
namespace {

constexpr size_t kFrameLengthFieldSize = 4;

}  // namespace

// Copies kLength bytes unchecked; FromText checks the size before calling this.
FrameKey::FrameKey(std::string_view key) { std::memcpy(bytes_.data(), key.data(), kLength); }

Result<FrameKey> FrameKey::FromText(std::string_view key) {
  if (key.size() != kLength) {
    // The message gives sizes only, so the key's text stays out of logs.
    return Result<FrameKey>::Error("frame key: must be " + std::to_string(kLength) + " bytes, is " +
                                   std::to_string(key.size()));
  }
  return FrameKey(key);
}

Result<FrameKey> FrameKey::FromSettings() {
  const std::string key = platform::DeploySetting("frame_key");
  if (key.empty()) return Result<FrameKey>::Error("frame_key: missing from velotrix.conf");
  return FromText(key).WithContext("velotrix.conf");
}

void FrameKey::Scramble(char* frame, size_t length) const {
  // This also keeps the subtraction below from wrapping under zero for tiny lengths.
  if (length <= kPlainFrameLimit) return;
  unsigned char* body = reinterpret_cast<unsigned char*>(frame) + kFrameLengthFieldSize;
  const size_t bodyLength = length - kFrameLengthFieldSize;
  // Whole key-length blocks first: a fixed inner loop the compiler vectorises.
  size_t offset = 0;
  for (; bodyLength - offset >= kLength; offset += kLength) {
    for (size_t i = 0; i < kLength; ++i) body[offset + i] ^= bytes_[i];
  }
  // offset is a multiple of kLength here, so the key starts over: a 40-byte frame has 36 body
  // bytes, and the last 4 take key bytes 0 to 3.
  for (size_t i = 0; offset + i < bodyLength; ++i) body[offset + i] ^= bytes_[i];
}

std::string EncodeFrame(const C2SPacket& packet, const FrameKey& key) {
  std::string frame;
  EncodeFrame(packet, key, &frame);
  return frame;
}

size_t EncodeFrame(const C2SPacket& packet, const FrameKey& key, std::string* frame) {
  const size_t length = packet.ToWire(frame);
  key.Scramble(frame->data(), length);
  return length;
}

C2SPacket DecodeFrame(const char* data, size_t length, const FrameKey& key) {
  C2SPacket packet;
  DecodeFrame(data, length, key, &packet);
  return packet;
}

void DecodeFrame(const char* data, size_t length, const FrameKey& key, C2SPacket* packet) {
  // Shorter frames travel unscrambled.
  const std::span<const uint8_t> mask =
      length > FrameKey::kPlainFrameLimit ? key.Bytes() : std::span<const uint8_t>();
  // The caller's bytes are const, so the mask is handed over instead of calling Scramble on them.
  packet->AssignWire(data, length, mask);
}

}  // namespace velotrix
