// C2SResponseDecoder: hands every packet the server sends to its handler, chosen by "src" and then
// "cmd" (exact, case-sensitive). The file server's answers (src "FS_UF", "FS") become server
// notifications here; unknown families and commands are dropped without a trace. Runs on the
// networking library's receive thread, one packet at a time; it keeps no state between packets.
#pragma once

#include <cstdint>
#include <string_view>

#include "uplinker/wire/c2s_packet.h"

namespace velotrix {

class ICacheData;
class IMessagePump;

// Where the receiver hands each packet it parsed.
class PacketDispatcher {
 public:
  virtual ~PacketDispatcher() = default;
  // `packet` stays the caller's.
  virtual void Dispatch(const C2SPacket& packet) = 0;
};

class C2SResponseDecoder final : public PacketDispatcher {
 public:
  // Both borrowed; they outlive the decoder. A null cache root skips the cache writes.
  C2SResponseDecoder(IMessagePump* bus, ICacheData* caches) : bus_(bus), caches_(caches) {}

  void Dispatch(const C2SPacket& packet) override;

 private:
  using Handler = void (C2SResponseDecoder::*)(const C2SPacket&);
  // One command of a family; a null handler is a command recognised without effect.
  struct Route {
    std::string_view src;
    std::string_view cmd;
    Handler handler;
  };
  static const Route kRoutes[];

  // IM FETCH_FRIEND_END: the friend-list re-fetch is over.
  void OnFetchFriendEnd(const C2SPacket& packet);
  // src FS_UF (kind 3, a user's offline file, id "userid") and FS (kind 4, a group file, id
  // "groupid"): transfer answers of the file server for the Switch's offline-file sessions.
  void DispatchFileServer(const C2SPacket& packet, short kind, uint32_t id);

  IMessagePump* const bus_;
  ICacheData* const caches_;
};

}  // namespace velotrix
