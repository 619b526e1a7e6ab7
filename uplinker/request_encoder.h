// C2SRequestEncoder: turns a command index (c2s_commands.h) and its payload into the key/value
// packet of the server command. It keeps no state of its own and reads the caches through their
// own locks, so any thread may call Encode, several at once.
#pragma once

#include <string>

#include "uplinker/wire/c2s_packet.h"

namespace velotrix {

class ICacheData;

class C2SRequestEncoder {
 public:
  // `caches` is borrowed and must outlive the encoder; the encoder asks it for the login user and
  // peer-to-peer caches on every Encode, since those are replaced at each log-out. A null root, or
  // a root without one of those caches, reads as own user number 0 and empty records.
  explicit C2SRequestEncoder(ICacheData* caches) : caches_(caches) {}

  // Fills `packet` (meant to be empty) for `command` from `payload`: a serialized message, a
  // decimal number or a text, as c2s_commands.h gives for the index. A payload that does not parse
  // yields the keys all the same, with 0 or empty values. An index without a builder (2, 51, 88,
  // any outside 0..97) leaves the packet as it is. Some builders change the peer-to-peer cache:
  // C2S_REJECT_OFFLINE_FILE removes the download record it reports, C2S_USER_DATA_P2P_START resets
  // the peer's link state.
  //   Encode(p, C2S_FETCH_FRIEND_LIST, "") with own user 7
  //     -> "<cmd=FETCH_FRIEND_LIST><fromuid=7><src=IM><touid=7>"
  void Encode(C2SPacket& packet, int command, const std::string& payload);

 private:
  ICacheData* const caches_;
};

}  // namespace velotrix
