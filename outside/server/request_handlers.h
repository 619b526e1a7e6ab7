// What the stand-in server answers: one handler per (src, cmd), looked up in a table, working on
// the server's state (accounts, who is online, messages kept for absent users) and filling the
// packets to send. No I/O here; the caller holds the server's lock around every call.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "outside/server/server_seed.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix::server {

// A chat message kept for a user who was not online: the keys it is delivered with.
struct StoredMessage {
  uint32_t to = 0;
  C2SPacket keys;
};

struct ServerState {
  explicit ServerState(ServerSeed seed);

  ServerSeed seed;
  std::map<uint32_t, uint64_t> online;  // user id -> connection number of the logged-in session
  std::deque<StoredMessage> offline;    // oldest first
  uint32_t nextMessageId = 1;
};

// The side of one connection the handlers see.
struct SessionInfo {
  uint64_t id = 0;
  uint32_t userId = 0;  // 0 until a LOGIN succeeded on this connection
};

struct Outgoing {
  std::vector<C2SPacket> toSender;
  std::vector<std::pair<uint32_t, C2SPacket>> toUsers;  // for online users, by user id
};

// Answers one request into *out. Before a successful LOGIN only LOGIN is answered; commands
// without a handler get no answer. `nowSeconds` is the server's time (seconds since 1970).
void HandleRequest(ServerState& state, SessionInfo& session, const C2SPacket& request,
                   uint32_t nowSeconds, Outgoing* out);

// Whether (src, cmd) has a handler.
bool HasHandler(std::string_view src, std::string_view cmd);

}  // namespace velotrix::server
