/*
 * Tries a proxy setting out by opening a TCP connection through it to the configured server and
 * posting the outcome on the bus. The server comes from the cache, the proxy from the request.
 * Success arrives through the client's callback, failure from the periodic check, or at once when
 * no client can be made.
 */
#include "c2s_connect_test_impl.h"

#include <string>

#include "network_access.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_sys.h"
#include "stowbase/entry_points.h"
#include "stowbase/message_pump.h"

namespace velotrix {

C2SConnectTest::C2SConnectTest(const C2SConnectTestLinks& links) : links_(links) {
  SetCallback(this, &C2SConnectTest::OnCheckTimer);
}

C2SConnectTest* C2SConnectTest::CreateForProcess() {
  C2SConnectTestLinks links;
  links.bus = GetMessagePumpInstance();
  links.caches = GetCacheDataInstance();
  links.network = &NetworkAccess::Process();
  // Every outcome is posted through the bus unchecked, so it must exist; null caches pass, as
  // Start then finds an empty host.
  if (links.bus == nullptr) return nullptr;
  return new C2SConnectTest(links);
}

void C2SConnectTest::Start(const std::string& request) {
  ServerRecord server;
  ICacheSys* sys = links_.caches == nullptr ? nullptr : links_.caches->GetCacheSys();
  if (sys != nullptr) sys->GetServer(server);
  msg::ui::ConnectTest proxy;
  // A request that does not parse leaves the fields it lacks empty or 0, as every reader does.
  (void)pb::Parse(request, &proxy);
  // Returns without client, timer or post: the caller hears nothing.
  if (server.host.empty() || server.port == 0 || server.port == 65535) return;
  {
    // Held across the creation, as in the server connection: the check timer reads client_.
    CAutoLock guard(&clientLock_);
    // A closed client still counts, so another attempt after a failed connection needs a new
    // object.
    if (client_ != nullptr) return;
    client_ = links_.network->CreateTcpClient(
        this, server.host, server.port, proxy.proxytype(), proxy.proxyhost(),
        static_cast<uint16_t>(proxy.proxyport()), proxy.proxyuser(), proxy.proxypassword());
    if (client_ == nullptr) {
      links_.bus->Post(SRVNOTE_CONNECT_TEST_FAILED, std::string());
      return;
    }
  }
  CTimer::Start(kCheckPeriodMs, false, false);
}

void C2SConnectTest::OnCheckTimer() {
  bool closed;
  {
    CAutoLock guard(&clientLock_);
    closed = client_ != nullptr && client_->IsClosed();
  }
  // Posted outside the lock. The timer keeps running, so a closed client is reported again each
  // period.
  if (closed) links_.bus->Post(SRVNOTE_CONNECT_TEST_FAILED, std::string());
}

void C2SConnectTest::Release() {
  // Waits for a running check, which takes clientLock_: not held here.
  CTimer::Stop();
  ITcpClient* client;
  {
    CAutoLock guard(&clientLock_);
    client = client_;
    client_ = nullptr;
  }
  if (client != nullptr) client->Release();
  // Last, once neither timer nor client can call back into the object.
  delete this;
}

void C2SConnectTest::OnConnect() { links_.bus->Post(SRVNOTE_CONNECT_TEST_OK, std::string()); }

bool C2SConnectTest::OnConnectReply(uint32_t, const char*, int) { return false; }

bool C2SConnectTest::OnReceive(const char*, int) { return false; }

}  // namespace velotrix
