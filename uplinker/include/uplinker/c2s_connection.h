// IC2SConnection: the one connection of the process to the login and message server, and the
// exported functions that hand it out. The Switch and its offline-file sessions call it; every
// operation is safe from any thread, and none throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"

namespace velotrix {

class C2SPacket;

// What the user interface is told of a message of the user's that can never leave: a result code
// and its data (the Switch's UICODE_MESSAGE_NOT_SENT with a msg.sw.UnsentMessage).
struct UnsentNotice {
  int code = 0;
  std::string data;
};

class IC2SConnection {
 public:
  // Starts a connection with `loginRequest` (a serialized msg.ui.Login; empty keeps the stored
  // one): reads the server and the proxy from the caches and opens a TCP client. True when a
  // connection exists or is under way; false when the network is down, no server is configured or
  // no client could be made. Nothing is posted for a false.
  virtual bool Connect(const std::string& loginRequest) = 0;
  // Queues a copy of the packet (entries and attachment); it leaves after those queued before it.
  virtual void SendPacket(const C2SPacket& packet) = 0;
  // Queues the request `command` (a C2S_ index) built from `payload` now, with the own user
  // number of this moment.
  virtual void SendRequest(int command, const std::string& payload) = 0;
  // Stops the worker, drops the queue, closes the connection and frees the object; a later
  // CreateC2SConnection makes a new one. Not from a callback of the connection itself.
  virtual void Release() = 0;
  // Queues a message of the user's as SendRequest does; should it be given up unsent, `notice`
  // is what the user interface hears of it (also when the library refuses its frame: posted on
  // the result queue then). While messages are held (Disconnect) it is held behind them: the
  // user's messages leave in the order typed.
  virtual void SendUserMessage(int command, const std::string& payload,
                               const UnsentNotice& notice) = 0;
  // Closes the connection, stops the worker and drops every queued packet but the user's
  // messages not yet written, which are held in order for ResumeHeldMessages or
  // DropHeldMessages; flags and the stored login request stay. Packets queued after it wait for
  // the next connection.
  virtual void Disconnect() = 0;
  // The held messages go to the end of the queue, in order.
  virtual void ResumeHeldMessages() = 0;
  // The messages Disconnect held are given up: their notices, oldest first. Those sent behind
  // them since go to the end of the queue, in order.
  virtual std::vector<UnsentNotice> DropHeldMessages() = 0;
  // The notices of the messages Disconnect set aside, oldest first; they stay set aside.
  virtual std::vector<UnsentNotice> HeldMessageNotices() = 0;
  // The notices of the user's messages not written to the server yet: those held, and those
  // queued (while the connection is down, gone offline, or behind other packets). What is
  // written from then on is no longer named; nothing changes.
  virtual std::vector<UnsentNotice> UnsentMessageNotices() = 0;
  // Writes the worker's stop flag; false after Disconnect lets the next ready connection start
  // the worker again.
  virtual void SetStopFlag(bool stop) = 0;
  // The user goes offline: the connection closes, the worker idles, the network status becomes 3.
  virtual void GoOffline() = 0;
  virtual void ClearOffline() = 0;
  // The login watchdog: armed, it posts SRVNOTE_LOGIN_FAILED once after 60 s.
  virtual void StopWatchdog() = 0;
  virtual void StartWatchdog() = 0;
  virtual void SetLoginRequest(const std::string& loginRequest) = 0;
  virtual std::string GetLoginRequest() = 0;
  // Posts {busType, data} on the bus's request queue once every packet queued before the call has
  // been written to the server, or at once while nothing can be written (no connection up, gone
  // offline, stopped); after a Disconnect, once the worker has stopped.
  virtual void PostWhenSent(int busType, const std::string& data) = 0;

 protected:
  virtual ~IC2SConnection() = default;
};

// The process-wide connection, made by the first call of either function; both return the same
// object until its Release. Null only when it cannot be made (the frame key of velotrix.conf is
// missing or not 32 bytes).
VELOTRIX_EXPORT IC2SConnection* CreateC2SConnection();
VELOTRIX_EXPORT IC2SConnection* GetC2SConnection();

}  // namespace velotrix
