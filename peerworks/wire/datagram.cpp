/*
 * The wire format of peer datagrams: which type byte stands for a packet in each medium, which
 * lengths a packet may have, and how fields are read and written byte by byte. Both tables are
 * indexed by P2PPacket, and lookups outside them give a value that matches nothing. The reader
 * remembers its first failure, so a caller can read a run of fields and check once. The ids at the
 * end are random and counted by holder in one locked table for the whole process.
 */
#include "peerworks/wire/datagram.h"

#include <array>
#include <cstring>
#include <random>
#include <unordered_map>

#include "platform/mutex.h"
#include "platform/system_info.h"

namespace velotrix::peerworks {
namespace {

// Type bytes of each row: audio, video, file.
constexpr std::array<std::array<uint8_t, 3>, kP2PPacketCount> kTypes = {{
    {0, 9, 57},              // CONNECT
    {1, 10, 58},             // CONNECT_ACK
    {2, 15, 61},             // SINK_DATA
    {3, 16, 62},             // RECEIVER_DATA
    {4, 11, kNoType},        // START
    {5, 12, kNoType},        // START_ACK
    {6, 13, kNoType},        // PAUSE
    {7, 14, kNoType},        // PAUSE_ACK
    {8, 17, 63},             // DISCONNECT
    {kNoType, kNoType, 59},  // FILE_KEEPALIVE
    {kNoType, kNoType, 60},  // FILE_KEEPALIVE_ACK
    {18, 27, 64},            // MCU_CONNECT
    {19, 28, 65},            // MCU_CONNECT_ACK
    {20, 29, kNoType},       // MCU_START
    {21, 30, kNoType},       // MCU_START_ACK
    {22, 31, kNoType},       // MCU_PAUSE
    {23, 32, kNoType},       // MCU_PAUSE_ACK
    {24, 35, 70},            // MCU_DISCONNECT
    {25, 33, 66},            // MCU_DATA
    {26, 34, 67},            // MCU_BACKDATA
    {kNoType, kNoType, 68},  // MCU_FILE_KEEPALIVE
    {kNoType, kNoType, 69},  // MCU_FILE_KEEPALIVE_ACK
}};

// A chunk of the reliable layer is at most 12 + 1040 bytes.
constexpr int kMaxChunk = 1052;

// Least and most length of a whole datagram, both inclusive, in the same row order as kTypes. The
// 6 that recurs is the kind byte, the type byte and one 4-byte id, so RECEIVER_DATA ends at 6 +
// 1052 = 1058.
constexpr std::array<LengthRule, kP2PPacketCount> kHubRules = {{
    {14, 14},                           // CONNECT (direct form)
    {10, 10},                           // CONNECT_ACK
    {11, 10 + kMaxAudioFrameLength},    // SINK_DATA: one audio frame or one chunk
    {8, 6 + kMaxChunk},                 // RECEIVER_DATA
    {6, 6},                             // START
    {10, 10},                           // START_ACK
    {6, 6},                             // PAUSE
    {10, 10},                           // PAUSE_ACK
    {6, 6},                             // DISCONNECT
    {6, 6},                             // FILE_KEEPALIVE
    {10, 10},                           // FILE_KEEPALIVE_ACK
    {10, 10},                           // MCU_CONNECT
    {14, 14},                           // MCU_CONNECT_ACK
    {10, 10},                           // MCU_START
    {6, 6},                             // MCU_START_ACK
    {6, 6},                             // MCU_PAUSE
    {6, 6},                             // MCU_PAUSE_ACK
    {6, 6},                             // MCU_DISCONNECT
    {7, 6 + kMaxAudioFrameLength + 4},  // MCU_DATA: one audio frame (at most 1066) or chunk
    {7, 6 + kMaxChunk},                 // MCU_BACKDATA
    {6, 6},                             // MCU_FILE_KEEPALIVE
    {6, 6},                             // MCU_FILE_KEEPALIVE_ACK
}};

// The media type serves as the column itself, which holds only while audio, video and file are
// numbered 0, 1 and 2 like the columns of kTypes.
int ColumnOf(int mediaType) {
  return mediaType >= P2P_MEDIA_AUDIO && mediaType <= P2P_MEDIA_FILE ? mediaType : -1;
}

}  // namespace

uint8_t KindOf(int mediaType) {
  switch (mediaType) {
    case P2P_MEDIA_AUDIO:
      return P2P_KIND_AUDIO;
    case P2P_MEDIA_VIDEO:
      return P2P_KIND_VIDEO;
    case P2P_MEDIA_FILE:
      return P2P_KIND_FILE;
    default:
      return kNoType;
  }
}

int MediaTypeOfKind(uint8_t kind) {
  switch (kind) {
    case P2P_KIND_AUDIO:
      return P2P_MEDIA_AUDIO;
    case P2P_KIND_VIDEO:
      return P2P_MEDIA_VIDEO;
    case P2P_KIND_FILE:
      return P2P_MEDIA_FILE;
    default:
      return -1;
  }
}

// Video with DISCONNECT gives 17. kNoType covers a medium or packet outside the table as well as a
// packet the medium lacks, such as START for a file.
uint8_t TypeOf(int mediaType, P2PPacket packet) {
  const int column = ColumnOf(mediaType);
  if (column < 0 || packet >= kP2PPacketCount) return kNoType;
  return kTypes[packet][column];
}

std::optional<P2PPacket> PacketOf(int mediaType, uint8_t type) {
  const int column = ColumnOf(mediaType);
  // kNoType has to be refused before the search: it fills the cells of missing packets, so for a
  // file it would match the START row.
  if (column < 0 || type == kNoType) return std::nullopt;
  for (int row = 0; row < kP2PPacketCount; ++row) {
    if (kTypes[row][column] == type) return static_cast<P2PPacket>(row);
  }
  return std::nullopt;
}

LengthRule HubLengthRule(P2PPacket packet) {
  // Least 0 and most -1 make an empty range, so an unknown packet is allowed no length at all.
  return packet < kP2PPacketCount ? kHubRules[packet] : LengthRule{0, -1};
}

bool IsLengthAllowed(P2PPacket packet, size_t length) {
  const LengthRule rule = HubLengthRule(packet);
  // The order of the bounds is checked before the casts: a most of -1 would become the largest
  // size_t and let every length through.
  return rule.most >= rule.least && length >= static_cast<size_t>(rule.least) &&
         length <= static_cast<size_t>(rule.most);
}

// Checks without advancing. A failure is final: with 3 bytes left, a U32BE returns 0 and consumes
// nothing, and a U8 after it fails too although a byte is there. A 0 from a read therefore means
// something only while ok() holds.
bool DatagramReader::Take(size_t count) {
  if (!ok_ || remaining_ < count) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t DatagramReader::U8() {
  if (!Take(1)) return 0;
  const uint8_t value = data_[0];
  data_ += 1;
  remaining_ -= 1;
  return value;
}

uint16_t DatagramReader::U16BE() {
  if (!Take(2)) return 0;
  const uint16_t value = static_cast<uint16_t>((data_[0] << 8) | data_[1]);
  data_ += 2;
  remaining_ -= 2;
  return value;
}

uint32_t DatagramReader::U32BE() {
  if (!Take(4)) return 0;
  // Each byte is widened to unsigned before shifting; as a promoted int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  const uint32_t value = (uint32_t{data_[0]} << 24) | (uint32_t{data_[1]} << 16) |
                         (uint32_t{data_[2]} << 8) | uint32_t{data_[3]};
  data_ += 4;
  remaining_ -= 4;
  return value;
}

uint32_t DatagramReader::U32LE() {
  if (!Take(4)) return 0;
  const uint32_t value = uint32_t{data_[0]} | (uint32_t{data_[1]} << 8) |
                         (uint32_t{data_[2]} << 16) | (uint32_t{data_[3]} << 24);
  data_ += 4;
  remaining_ -= 4;
  return value;
}

// Hands out a view into the datagram's own bytes, not a copy, so it is valid only as long as that
// buffer. The reader is empty afterwards.
std::string_view DatagramReader::Rest() {
  if (!ok_) return {};
  std::string_view rest(reinterpret_cast<const char*>(data_), remaining_);
  data_ += remaining_;
  remaining_ = 0;
  return rest;
}

DatagramWriter& DatagramWriter::U8(uint8_t value) {
  bytes_.push_back(static_cast<char>(value));
  return *this;
}

DatagramWriter& DatagramWriter::U16BE(uint16_t value) {
  U8(static_cast<uint8_t>(value >> 8));
  return U8(static_cast<uint8_t>(value));
}

// Shifts fix the byte order whatever the machine's own: 0x01020304 goes out as 01 02 03 04, and
// through U32LE as 04 03 02 01.
DatagramWriter& DatagramWriter::U32BE(uint32_t value) {
  U8(static_cast<uint8_t>(value >> 24));
  U8(static_cast<uint8_t>(value >> 16));
  U8(static_cast<uint8_t>(value >> 8));
  return U8(static_cast<uint8_t>(value));
}

DatagramWriter& DatagramWriter::U32LE(uint32_t value) {
  U8(static_cast<uint8_t>(value));
  U8(static_cast<uint8_t>(value >> 8));
  U8(static_cast<uint8_t>(value >> 16));
  return U8(static_cast<uint8_t>(value >> 24));
}

DatagramWriter& DatagramWriter::Append(const void* data, size_t length) {
  // Nothing is touched for a zero length, so data may be null then.
  if (length > 0) bytes_.append(static_cast<const char*>(data), length);
  return *this;
}

// Takes 32 bits of a fresh GUID, or of the random device when none can be made. A 0 becomes 1, so
// callers never get 0.
uint32_t RandomId() {
  Result<platform::Guid> guid = platform::NewGuid();
  const uint32_t id = guid.ok() ? guid->data1 : std::random_device()();
  return id != 0 ? id : 1;
}

namespace {

platform::Mutex liveIdsLock;
// Holders of each live id. A heap object that is never freed: ids may be released by objects
// that outlive static destruction.
std::unordered_map<uint32_t, uint32_t>* liveIds VELOTRIX_GUARDED_BY(liveIdsLock) = nullptr;

}  // namespace

uint32_t ClaimId() {
  platform::MutexLock guard(&liveIdsLock);
  if (liveIds == nullptr) liveIds = new std::unordered_map<uint32_t, uint32_t>();
  // Two live objects of one kind must differ: the tables find them by these ids.
  for (;;) {
    const uint32_t id = RandomId();
    // emplace inserts only an absent id, so one that is still live is drawn again. The count
    // starts at 1: the claimer owes one ReleaseId.
    if (liveIds->emplace(id, 1).second) return id;
  }
}

void HoldId(uint32_t id) {
  platform::MutexLock guard(&liveIdsLock);
  if (liveIds == nullptr) liveIds = new std::unordered_map<uint32_t, uint32_t>();
  // An id not in the table starts from 0 here, so holding it makes it live with one holder.
  ++(*liveIds)[id];
}

void ReleaseId(uint32_t id) {
  platform::MutexLock guard(&liveIdsLock);
  if (liveIds == nullptr) return;
  auto it = liveIds->find(id);
  // The entry goes with its last holder, after which ClaimId may draw the id again. Releasing an
  // unknown id does nothing.
  if (it != liveIds->end() && --it->second == 0) liveIds->erase(it);
}

bool IsIdHeld(uint32_t id) {
  platform::MutexLock guard(&liveIdsLock);
  return liveIds != nullptr && liveIds->count(id) != 0;
}

}  // namespace velotrix::peerworks
