#include "message_guid.h"

#include <cstdint>

#include "public/md5_checksum.h"
#include "public/text_helpers.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix {
namespace {

// The name space of the names hashed: its 16 bytes go before every name (RFC 4122, 4.3).
constexpr uint8_t kChatMessageNamespace[16] = {0x3b, 0x6e, 0x1f, 0x52, 0x9a, 0x0c, 0x4d, 0x71,
                                               0xa8, 0x25, 0x6f, 0xd3, 0x14, 0x87, 0xc2, 0x90};

// Each value with its length in front, so that no two lists of values make the same name.
void AppendValue(std::string* name, const std::string& value) {
  *name += std::to_string(value.size());
  *name += ':';
  *name += value;
}

}  // namespace

std::string MessageGuidOf(const C2SPacket& packet) {
  const std::string number = packet.GetString("messageid");
  if (number.empty() || packet.GetUInt("messageid") == 0) return std::string();
  // The sender's time; a kept message that lost it still has the time the server kept it at.
  const char* timeKey = packet.GetUInt("timeclient") != 0 ? "timeclient" : "time";
  if (packet.GetUInt(timeKey) == 0) return std::string();
  std::string name(reinterpret_cast<const char*>(kChatMessageNamespace),
                   sizeof kChatMessageNamespace);
  AppendValue(&name, packet.GetString("fromuid"));
  AppendValue(&name, packet.GetString("touid"));
  AppendValue(&name, packet.GetString(timeKey));
  AppendValue(&name, packet.GetString("msg"));
  AppendValue(&name, packet.GetString("picname"));
  AppendValue(&name, number);
  MD5Digest bytes = GetBufferMD5Digest(name.data(), name.size());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x30);  // version 3: MD5, name-based
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  return FormatGuid(bytes);
}

}  // namespace velotrix
