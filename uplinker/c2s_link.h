// C2SLink: what the send queue and the receiver need of their server connection, and LoginTurn, the
// order in which a connection lets the queue's frames go. The connection implements the link; tests
// of the queue and the receiver hand in fakes. Called from the worker and from the networking
// library's callback thread; SendFrameNow from any thread that pushes a packet. LoginTurn has no
// lock: its owner guards it.
#pragma once

#include <cstdint>

namespace velotrix {

enum class SendResult {
  kSent,            // handed to the open client
  kConnectionDown,  // not now: no ready connection (none, closed, or the server has not answered
                    // the opening), or a frame whose connection has not sent its login yet
  kRefused,         // the library refuses this message itself (longer than it carries)
  kStale,           // the login of a connection that is no longer the current one
  kBusy,            // not now: the library already holds its bound of frames to write
};

class C2SLink {
 public:
  // Writes the opening (`isControl`) or a keep-alive byte on the open client.
  virtual SendResult SendRaw(const char* data, int length, bool isControl) = 0;
  // Writes one frame of the send queue. `loginOf` is 0 for an ordinary frame, or for a
  // connection's login the number that connection was given when it became ready.
  virtual SendResult SendFrame(const char* data, int length, uint64_t loginOf) = 0;
  // Writes one ordinary frame from the pushing thread when the connection takes it at once: a
  // ready client whose login went, below the library's bound (else kConnectionDown or kBusy, and
  // the frame is left to the worker). Never closes or replaces the client: that stays the
  // worker's. By default nothing goes this way.
  virtual SendResult SendFrameNow(const char* /*data*/, int /*length*/) {
    return SendResult::kConnectionDown;
  }
  // The local address of the open client; 0 without one.
  virtual uint32_t GetLocalIp() = 0;
  // The server answered the opening: the connection is ready for the login.
  virtual bool OnTcpReady() = 0;
  // The server answered the login of the current connection (accepted or refused).
  virtual void OnLoginAnswered() = 0;
  // The server accepted that login: the dispatcher has handled the end of its answer (the domain
  // keys' end, whose handler marks the link logged in), so whoever hears of it now finds the link
  // usable.
  virtual void OnLoginAccepted() = 0;
  // The library's client has closed, or has written everything it had (ITcpClientNotify's
  // OnClose and OnSendQueueEmpty): what the connection's worker may be waiting for.
  virtual void OnClientClosed() = 0;
  virtual void OnClientSendQueueEmpty() = 0;

 protected:
  ~C2SLink() = default;
};

// Which frames a connection may carry now: nothing before the server has answered its opening,
// then the login of that very connection, then everything else. A frame taken off the queue just
// before a new connection became ready thus still waits for that connection's login.
//   Reset; MarkOpened; n = MarkReady  ->  Check(0) kWait, Check(n) kGo; MarkSent(n); Check(0) kGo
class LoginTurn {
 public:
  enum class Verdict {
    kGo,     // send it now
    kWait,   // not yet (see SendResult::kConnectionDown)
    kStale,  // the login of an earlier connection: never
  };

  // A new client, or none: nothing may go.
  void Reset() {
    isOpened_ = false;
    isReady_ = false;
    isLoginSent_ = false;
  }
  // The opening went out on the current client.
  void MarkOpened() { isOpened_ = true; }
  // The server answered an opening. Returns a new connection number (1, 2, ...), which the login
  // queued for it carries. The current client becomes ready only when its own opening went out: an
  // answer that a client released meanwhile delivered late readies nothing.
  uint64_t MarkReady() {
    isReady_ = isOpened_;
    isLoginSent_ = false;
    return ++readyNumber_;
  }

  // `loginOf` as for C2SLink::SendFrame.
  Verdict Check(uint64_t loginOf) const {
    if (loginOf != 0 && loginOf != readyNumber_) return Verdict::kStale;
    if (!isReady_ || (loginOf == 0 && !isLoginSent_)) return Verdict::kWait;
    return Verdict::kGo;
  }
  // A frame allowed by Check was handed to the client (or refused by it: nothing else can stand
  // before it then).
  void MarkSent(uint64_t loginOf) {
    if (loginOf != 0) isLoginSent_ = true;
  }

 private:
  uint64_t readyNumber_ = 0;  // answered openings so far
  bool isOpened_ = false;
  bool isReady_ = false;
  bool isLoginSent_ = false;  // the login numbered readyNumber_ went out
};

}  // namespace velotrix
