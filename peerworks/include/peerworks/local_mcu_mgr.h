// ILocalMcuMgr: the local media hub, the one network end point of all peer-to-peer traffic of
// the process (one UDP socket and one TCP listener on the same port), and the export that gives
// it. Every operation may be called from any thread.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace velotrix {

class ILocalMcuMgr {
 public:
  // Stops the hub's worker, drops every sink, closes the socket and the listener and frees the
  // hub; a later GetLocalMcuMgr builds a new one. Called once all channels are released, and not
  // from a callback of the hub.
  virtual void Release() = 0;
  // Sends one datagram from the hub's socket; nothing once the socket is closed.
  virtual void SendDatagram(const char* data, int length, uint32_t address, uint16_t port) = 0;
  // One NAT probe round towards the peer's addresses in its link record (ICacheP2P): three
  // probes to its public address and three to its private one when that differs. From the
  // fourth round on, a link that has not been reached is marked failed and nothing is sent.
  virtual void ProbePeer(uint32_t peerUserId) = 0;

 protected:
  virtual ~ILocalMcuMgr() = default;
};

// The process's hub, built on the first call (one hub however many threads make that call):
// null when no UDP socket, TCP listener or worker thread can be had; a later call tries again.
// The caller owns nothing; the hub lives until its Release.
VELOTRIX_EXPORT ILocalMcuMgr* GetLocalMcuMgr();

}  // namespace velotrix
