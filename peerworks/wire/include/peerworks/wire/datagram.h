// The peer datagram format: the kind byte, the per-media type byte of the type table, big-endian
// ids, and a bounds-checked cursor to read and write them. Audio, video and file rows differ only
// in their numbers: one table maps (media type, packet) to the type byte and back. Pure; safe from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velotrix {

// Byte 0 of every datagram.
inline constexpr uint8_t P2P_KIND_AUDIO = 0;
inline constexpr uint8_t P2P_KIND_VIDEO = 1;
inline constexpr uint8_t P2P_KIND_PROBE = 2;        // [2][own user id, little-endian], 5 bytes
inline constexpr uint8_t P2P_KIND_PROBE_REPLY = 3;  // [3][own user id, little-endian], 5 bytes
inline constexpr uint8_t P2P_KIND_FILE = 6;
// Query [7]; answer [7][public address BE][public port BE], 7 bytes.
inline constexpr uint8_t P2P_KIND_NAT_ADDR = 7;

inline constexpr int kProbeLength = 5;
inline constexpr int kNatAddrAnswerLength = 7;

// Media type of a channel, a media table, a sink, a receiver and a sender.
inline constexpr int P2P_MEDIA_AUDIO = 0;
inline constexpr int P2P_MEDIA_VIDEO = 1;
inline constexpr int P2P_MEDIA_FILE = 2;

// The rows of the type table.
enum P2PPacket : uint8_t {
  P2P_PKT_CONNECT,
  P2P_PKT_CONNECT_ACK,
  P2P_PKT_SINK_DATA,
  P2P_PKT_RECEIVER_DATA,
  P2P_PKT_START,
  P2P_PKT_START_ACK,
  P2P_PKT_PAUSE,
  P2P_PKT_PAUSE_ACK,
  P2P_PKT_DISCONNECT,
  P2P_PKT_FILE_KEEPALIVE,
  P2P_PKT_FILE_KEEPALIVE_ACK,
  P2P_PKT_MCU_CONNECT,
  P2P_PKT_MCU_CONNECT_ACK,
  P2P_PKT_MCU_START,
  P2P_PKT_MCU_START_ACK,
  P2P_PKT_MCU_PAUSE,
  P2P_PKT_MCU_PAUSE_ACK,
  P2P_PKT_MCU_DISCONNECT,
  P2P_PKT_MCU_DATA,
  P2P_PKT_MCU_BACKDATA,
  P2P_PKT_MCU_FILE_KEEPALIVE,
  P2P_PKT_MCU_FILE_KEEPALIVE_ACK,
  kP2PPacketCount,
};

// TCP control bytes of the relay connections (one-byte messages).
inline constexpr uint8_t P2P_TCP_START_AUDIO = 0;
inline constexpr uint8_t P2P_TCP_PAUSE_AUDIO = 1;
inline constexpr uint8_t P2P_TCP_START_VIDEO = 4;
inline constexpr uint8_t P2P_TCP_PAUSE_VIDEO = 5;
inline constexpr uint8_t P2P_TCP_KEYFRAME_REQUEST = 6;

// TCP greeting codes: a sender's (to a relay), a receiver's (to a relay or a peer's hub).
inline constexpr uint32_t kTcpSenderGreetingAudio = 2;
inline constexpr uint32_t kTcpReceiverGreetingAudio = 3;
inline constexpr uint32_t kTcpSenderGreetingVideo = 7;
inline constexpr uint32_t kTcpReceiverGreetingVideo = 8;
inline constexpr uint32_t kTcpSenderGreetingFile = 12;
inline constexpr uint32_t kTcpReceiverGreetingFile = 13;

// A datagram carries at most one chunk of the reliable layer, or one audio frame of at most this
// many bytes after a sink's 10-byte header.
inline constexpr int kMaxAudioFrameLength = 1062;
inline constexpr int kDatagramBufferLength = 1072;

}  // namespace velotrix

namespace velotrix::peerworks {

// "None" in the type table.
inline constexpr uint8_t kNoType = 0xFF;

// The kind byte of a media type: 0, 1, 6; kNoType for anything else.
uint8_t KindOf(int mediaType);
// The media type of a kind byte (0 -> audio, 1 -> video, 6 -> file); -1 for other kinds.
int MediaTypeOfKind(uint8_t kind);
// The type byte of `packet` for the media type: file CONNECT -> 57; kNoType where the table has
// none (file START) or for an unknown media type.
uint8_t TypeOf(int mediaType, P2PPacket packet);
// The row of a received type byte; nullopt for a type the media type does not have.
std::optional<P2PPacket> PacketOf(int mediaType, uint8_t type);

// Lengths the hub checks, counting the kind byte. Fixed-size rows must match exactly; for the
// rows that carry a payload the first number is the least length and the second the most.
struct LengthRule {
  int least;
  int most;
};
// The rule of a row as it arrives at a peer's hub (the direct CONNECT is 14 bytes). The rows that
// only a relay receives get the relay's rule.
LengthRule HubLengthRule(P2PPacket packet);
bool IsLengthAllowed(P2PPacket packet, size_t length);

// Reads big-endian fields off a datagram. A read past the end yields 0 and makes the reader bad
// for good; the caller checks ok() once after its reads.
class DatagramReader {
 public:
  DatagramReader(const void* data, size_t length)
      : data_(static_cast<const uint8_t*>(data)), remaining_(length) {}

  uint8_t U8();
  uint16_t U16BE();
  uint32_t U32BE();
  uint32_t U32LE();
  // The unread bytes (the payload); the reader is then at the end.
  std::string_view Rest();
  size_t remaining() const { return remaining_; }
  bool ok() const { return ok_; }

 private:
  bool Take(size_t count);
  const uint8_t* data_;
  size_t remaining_;
  bool ok_ = true;
};

// Builds one datagram: [kind][type] then fields, big-endian unless named otherwise.
class DatagramWriter {
 public:
  DatagramWriter() = default;
  DatagramWriter(uint8_t kind, uint8_t type) {
    U8(kind);
    U8(type);
  }
  DatagramWriter& U8(uint8_t value);
  DatagramWriter& U16BE(uint16_t value);
  DatagramWriter& U32BE(uint32_t value);
  DatagramWriter& U32LE(uint32_t value);
  DatagramWriter& Append(const void* data, size_t length);
  const std::string& bytes() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  int length() const { return static_cast<int>(bytes_.size()); }

 private:
  std::string bytes_;
};

// 32 random bits, never 0. Ids a stranger could name (channels, sinks, receivers, relay senders)
// come from here, so that they cannot be guessed from the clock. Any thread.
uint32_t RandomId();
// The ids of live channels, sinks and receivers of the process: ClaimId gives a random id that no
// holder holds now and makes the caller its holder; HoldId adds a holder (a copy); ReleaseId
// ends one, and the id is free again once its last holder released it. Any thread.
uint32_t ClaimId();
void HoldId(uint32_t id);
void ReleaseId(uint32_t id);
// Whether `id` is held now.
bool IsIdHeld(uint32_t id);

}  // namespace velotrix::peerworks
