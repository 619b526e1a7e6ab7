// C2SReceiver: the notify object the server connection gives its TCP client. It opens the
// conversation when the TCP connection is up, tells the connection when the server has answered,
// and turns every received frame into a packet for the dispatcher. Its callbacks run on the
// networking library's thread, one at a time, in the order the library delivers them.
#pragma once

#include <cstdint>

#include "sockyard/sockyard.h"
#include "uplinker/wire/c2s_frame.h"

namespace velotrix {

class C2SLink;
class ICacheData;
class PacketDispatcher;

class C2SReceiver final : public ITcpClientNotify {
 public:
  // All borrowed; they outlive the receiver and every client it is given to.
  C2SReceiver(C2SLink* owner, ICacheData* caches, PacketDispatcher* dispatcher, const FrameKey& key)
      : owner_(owner), caches_(caches), dispatcher_(dispatcher), key_(key) {}

  // Stores the local address in the peer-to-peer cache, then sends the opening: the control
  // message 00 00 00 00 00 00 00 00 (code 0, empty body), which is neither a frame nor scrambled.
  void OnConnect() override;
  // The server answered the opening: the connection's OnTcpReady. Always true.
  bool OnConnectReply(uint32_t code, const char* body, int length) override;
  // One whole frame: messages of one byte or none (keep-alives) are dropped; a frame above 8
  // bytes is descrambled on a copy; the packet goes to the dispatcher on this thread. The answer
  // to the login is told to the connection before it is dispatched, the end of the login's domain
  // keys after. Always true: a frame that does not parse yields an empty packet, never a closed
  // connection.
  bool OnReceive(const char* data, int length) override;
  // The frames read together were all dispatched: the dispatcher's EndOfRead.
  void OnReceiveEnd() override;
  // Passed on to the connection, after the dispatcher's EndOfRead.
  void OnClose() override;
  void OnSendQueueEmpty() override;

 private:
  C2SLink* const owner_;
  ICacheData* const caches_;
  PacketDispatcher* const dispatcher_;
  const FrameKey key_;
  C2SPacket incoming_;  // the frame being dispatched, its memory reused; the callback thread's
};

}  // namespace velotrix
