// VelotrixServer: the stand-in for the messenger's login and message server. It listens on a
// loopback address (127.0.0.1 unless told another), answers the opening control message, reads and
// writes frames scrambled with the clients' frame key, and answers the login road and chat from the
// state of its seed. A script (server_script.h) bends it for tests. One I/O thread serves every
// connection; every public operation is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "server_double/server_script.h"
#include "server_double/server_seed.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix::server {

struct ServerOptions {
  // The IPv4 address it listens on, dotted ("127.0.0.1"); a test that starts and restarts servers
  // gives each its own of 127.0.0.0/8, whose ports no other test's servers take.
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port, which Port() tells
  ServerSeed seed;
  ServerScript script;
  std::string frameKey;  // the 32-byte key of the clients (velotrix.conf "frame_key")
  // The file service's data folder (native path, existing), where every uploaded file, the index
  // of files and offers and the messages kept for users who were away are kept too, read back at
  // the next start; empty: in memory only.
  std::string fileFolder;
  // The media relay told at each login (MCU_ITEM), on `address` and this port; 0: none.
  uint16_t relayPort = 0;
  // False: peers never reach each other directly, as two behind networks that let no datagram
  // in: the addresses each tells the other for a direct link (USER_DATA P2P_START, P2P_START_ACK,
  // P2P_FETCH_ACK) are replaced by a port of the server's on 127.0.0.2 that takes datagrams and
  // answers none. Calls and transfers then go through the relay.
  bool directLinks = true;
  // A connection that sends nothing at all (the clients send a keep-alive byte after 30 s
  // without sending) for this long on the process clock is closed, and its user goes offline,
  // as a silent client is dropped; 0: never. Checked once a second.
  uint32_t silenceLimitMs = 0;
  // True: the strictest server the clients' protocol allows. Each chat message is handed out once:
  // a live one is never sent again, acknowledged or not, and a kept one is gone once a fetch
  // handed it out (nothing keeps it for the session's end). False: what a session took without
  // acknowledging it is kept again when the session ends. Group fetches answer at most their
  // "limit" either way.
  bool handsOutOnce = false;
  // Every request received is kept for Received(); off, a long run keeps none (a test asks).
  bool recordRequests = false;
  // Told, during Start, each thing of the data folder left out (an index line that cannot be
  // read, a stored file that is gone); null: the debug output.
  std::function<void(const std::string&)> report;
};

// One request as the server received it.
struct ReceivedRequest {
  uint64_t session = 0;  // connection number, counting from 1 in order of acceptance
  C2SPacket packet;
};

class VelotrixServer {
 public:
  // Reads the data folder's files and offers, binds address:port and starts serving. An error
  // when the key is not 32 bytes, the folder cannot be written or its index is not one, or the
  // address is no IPv4 address or the port cannot be bound on it.
  static Result<std::unique_ptr<VelotrixServer>> Start(ServerOptions options);
  // Stop.
  ~VelotrixServer();
  VelotrixServer(const VelotrixServer&) = delete;
  VelotrixServer& operator=(const VelotrixServer&) = delete;

  uint16_t Port() const;
  // Closes every connection and stops serving; answers still waiting for their delay are
  // dropped. Idempotent.
  void Stop();

  // Replaces the script; connections already open follow the new one from their next message.
  void SetScript(ServerScript script);
  // Closes every open connection now (the listener stays).
  void DropSessions();
  // Sends the packet, framed and scrambled, to every connection that has opened.
  void SendToAll(const C2SPacket& packet);
  // Sends `bytes` as one message, untouched, to every connection that has opened.
  void SendRawToAll(const std::string& bytes);

  // What happened so far. The requests received, when the options asked for them (else none).
  std::vector<ReceivedRequest> Received() const;
  // Messages of one byte or none (keep-alives) received on all connections.
  size_t KeepAlives() const;
  // Opening control messages received.
  size_t Openings() const;
  // Connections accepted so far, and those still open.
  size_t Connections() const;
  size_t OpenSessions() const;
  bool IsOnline(uint32_t userId) const;
  // Chat messages kept for `userId` until it fetches them.
  size_t KeptMessages(uint32_t userId) const;
  // Files offered to `userId` and not yet downloaded or rejected.
  size_t OfferedFiles(uint32_t userId) const;

 private:
  class Impl;
  explicit VelotrixServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velotrix::server
