// C2SLink: what the send queue and the receiver need of their server connection. The connection
// implements it; tests of the queue and the receiver hand in fakes. Called from the worker and
// from the networking library's callback thread.
#pragma once

#include <cstdint>

namespace velotrix {

enum class SendResult {
  kSent,            // handed to the open client
  kConnectionDown,  // no ready connection: none, closed, or the server has not answered the opening
  kRefused,         // the library refuses this message itself (longer than it carries)
};

class C2SLink {
 public:
  // Writes one message (a frame, a keep-alive, or with `isControl` the opening) on the open client.
  virtual SendResult SendRaw(const char* data, int length, bool isControl) = 0;
  // The local address of the open client; 0 without one.
  virtual uint32_t GetLocalIp() = 0;
  // The server answered the opening: the connection is ready for the login.
  virtual bool OnTcpReady() = 0;

 protected:
  ~C2SLink() = default;
};

}  // namespace velotrix
