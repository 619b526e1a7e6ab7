// C2SConnectTest: the connection test behind IC2SConnectTest. Its own TCP client, separate from the
// server connection, on which it never sends; a 1 s check timer reports a closed client. Start and
// Release on the user interface's thread, OnConnect on the networking library's thread,
// OnCheckTimer on the timer thread; clientLock_ guards the client pointer and is never held while
// the client is released or the timer stopped.
#pragma once

#include <cstdint>

#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "public/timer.h"
#include "sockyard/sockyard.h"
#include "uplinker/c2s_connect_test.h"

namespace velotrix {

class ICacheData;
class IMessagePump;
class NetworkAccess;

// The test's collaborators, all borrowed: they outlive the test.
struct C2SConnectTestLinks {
  IMessagePump* bus = nullptr;       // not null
  ICacheData* caches = nullptr;      // null: no server configured
  NetworkAccess* network = nullptr;  // not null
};

class C2SConnectTest final : public TTimer<C2SConnectTest>,
                             public ITcpClientNotify,
                             public IC2SConnectTest {
 public:
  static constexpr uint32_t kCheckPeriodMs = 1000;

  // Freed by Release only.
  explicit C2SConnectTest(const C2SConnectTestLinks& links);

  // Over the exported bus and cache root and Sockyard; null when the bus cannot be had.
  static C2SConnectTest* CreateForProcess();

  void Start(const std::string& request) override;
  void Release() override;

  // ITcpClientNotify: the connection is up (114); nothing else is wanted from it.
  void OnConnect() override;
  bool OnConnectReply(uint32_t code, const char* body, int length) override;
  bool OnReceive(const char* data, int length) override;

 private:
  ~C2SConnectTest() override = default;
  void OnCheckTimer();

  const C2SConnectTestLinks links_;
  CCritSec clientLock_;
  ITcpClient* client_ VELOTRIX_GUARDED_BY(clientLock_) = nullptr;
};

}  // namespace velotrix
