// IC2SConnection: the one connection of the process to the login and message server, and the
// exported functions that hand it out. The Switch and its offline-file sessions call it; every
// operation is safe from any thread, and none throws.
#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace velotrix {

class C2SPacket;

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
  // Closes the connection, stops the worker and drops every queued packet; flags and the stored
  // login request stay. Packets queued after it wait for the next connection.
  virtual void Disconnect() = 0;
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
  // Waits until every packet queued before the call has been written to the server, or until the
  // process clock reaches `deadlineMicros`, or at once while no connection is up (nothing can be
  // written then). True when all were written. Not from a callback of the connection itself.
  virtual bool WaitUntilSent(uint64_t deadlineMicros) { return true; }

 protected:
  virtual ~IC2SConnection() = default;
};

// The process-wide connection, made by the first call of either function; both return the same
// object until its Release. Null only when it cannot be made (the frame key of velotrix.conf is
// missing or not 32 bytes).
VELOTRIX_EXPORT IC2SConnection* CreateC2SConnection();
VELOTRIX_EXPORT IC2SConnection* GetC2SConnection();

}  // namespace velotrix
