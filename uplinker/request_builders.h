// The request builders behind C2SRequestEncoder, one entry per command family, and the payload
// readers they share. Private to Uplinker. Stateless: the caches are read through their own locks.
#pragma once

#include <cstdint>
#include <string>

#include "public/number_text.h"
#include "public/pbGenerated/pb_io.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix {

class ICacheData;
class ICacheP2P;

namespace detail {

// What the builders read of the caches. The sub-caches are looked up on every call: the
// per-account ones are replaced at each log-out.
class RequestContext {
 public:
  // `caches` is borrowed for the duration of one Encode; may be null.
  explicit RequestContext(ICacheData* caches) : caches_(caches) {}

  // The own user number (ILoginUserCache::GetUserID as unsigned); 0 without a login user cache.
  uint32_t OwnUserId() const;
  // The user id of the own contact record (ILoginUserCache::GetSelfInfo); 0 without the cache.
  uint32_t SelfInfoUserId() const;
  // The peer-to-peer blackboard; null when the root holds none.
  ICacheP2P* P2P() const;

 private:
  ICacheData* const caches_;
};

// The payload parsed as message M; a payload that does not parse leaves the fields it lacks at 0
// or empty (the result of the parse is not looked at on purpose).
template <typename M>
M ParsePayload(const std::string& payload) {
  M message;
  (void)pb::Parse(payload, &message);
  return message;
}

// A payload that is a number to send as a signed value: atol with a 32-bit long ("  -3x" -> -3,
// "" -> 0).
int32_t PayloadNumber(const std::string& payload);
// A payload that is a user, group or message number: read unsigned, so that numbers above
// 2147483647 keep their value ("3000000000" -> 3000000000; "-1" -> 4294967295 as with atol).
uint32_t PayloadId(const std::string& payload);

// "fromuid" and "touid", both `own`: the pair of the commands that name no other user.
inline void SetOwnPair(C2SPacket& packet, uint32_t own) {
  packet.SetUInt("fromuid", own);
  packet.SetUInt("touid", own);
}

// Each fills `packet` for `command` and returns true when the index belongs to its family;
// false, the packet untouched, otherwise.
bool BuildImRequest(const RequestContext& context, C2SPacket& packet, int command,
                    const std::string& payload);
bool BuildPeerRequest(const RequestContext& context, C2SPacket& packet, int command,
                      const std::string& payload);
bool BuildGroupRequest(const RequestContext& context, C2SPacket& packet, int command,
                       const std::string& payload);

}  // namespace detail
}  // namespace velotrix
