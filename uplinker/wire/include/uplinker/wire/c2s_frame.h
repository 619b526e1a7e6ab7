// The scrambling of client-server frames and the two steps built on it: a packet into a frame
// ready to send, a received frame back into a packet. A frame longer than 8 bytes has every byte
// after its 4-byte length field XORed with the 32-byte frame key (byte i with key byte i mod 32);
// shorter frames travel as they are. XOR undoes itself, so one routine serves both directions.
// FrameKey is immutable after construction and may be shared by threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix {

class FrameKey {
 public:
  static constexpr size_t kLength = 32;
  // Frames of this many bytes or fewer are not scrambled.
  static constexpr size_t kPlainFrameLimit = 8;

  // The key named "frame_key" in velotrix.conf (platform/deploy_settings.h). An error when the
  // setting is missing or not exactly kLength bytes; the message never shows the key.
  static Result<FrameKey> FromSettings();
  // A key of exactly kLength bytes; an error otherwise.
  static Result<FrameKey> FromText(std::string_view key);

  // XORs bytes 4 .. length - 1 of `frame` with the key when length > kPlainFrameLimit; leaves a
  // shorter frame untouched. Scrambles and descrambles. `frame` may be null only with length 0.
  // Key "K..." (0x4B), frame 00 00 00 05 00 00 00 00 00 -> 00 00 00 05 4B 4B.. (bytes 4-8 = key
  // 0-4).
  void Scramble(char* frame, size_t length) const;
  // The key's bytes, the mask that Scramble XORs the body with.
  std::span<const uint8_t> Bytes() const { return bytes_; }

 private:
  explicit FrameKey(std::string_view key);
  std::array<uint8_t, kLength> bytes_;
};

// The scrambled frame of `packet`, ready for one Send. Empty when the packet cannot be framed
// (C2SPacket::ToWire returned 0).
std::string EncodeFrame(const C2SPacket& packet, const FrameKey& key);
// The same into *frame, whose memory is reused: a sender that keeps one buffer allocates nothing
// per frame. Returns the frame's length (0, with *frame empty, as above).
size_t EncodeFrame(const C2SPacket& packet, const FrameKey& key, std::string* frame);

// A packet from one received frame of `length` bytes: descrambled on a private copy (the caller's
// bytes stay as they are), then C2SPacket::ParseWire. Reads nothing outside the frame; a malformed
// frame gives a packet without entries whose attachment holds what followed the length field.
C2SPacket DecodeFrame(const char* data, size_t length, const FrameKey& key);
// The same into *packet, which is replaced: the frame is descrambled as it is copied into the
// packet's buffers and read in place (C2SPacket::AssignWire), reusing their memory.
void DecodeFrame(const char* data, size_t length, const FrameKey& key, C2SPacket* packet);

}  // namespace velotrix
