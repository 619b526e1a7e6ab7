// NetworkAccess: what the server session and the connection test ask of the network: a TCP client
// of the networking library and whether a network is up. The process's own goes to Sockyard and
// the platform; tests hand in theirs. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "sockyard/sockyard.h"

namespace velotrix {

class NetworkAccess {
 public:
  virtual ~NetworkAccess() = default;

  // As Sockyard's CreateTcpClient: a client that connects in the background, or null.
  virtual ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host,
                                      uint16_t port, int proxyType, const std::string& proxyHost,
                                      uint16_t proxyPort, const std::string& proxyUser,
                                      const std::string& proxyPassword) = 0;
  // True when an interface other than loopback is up (platform/system_info.h).
  virtual bool IsNetworkAlive() = 0;

  // Sockyard and the platform; lives as long as the process.
  static NetworkAccess& Process();
};

}  // namespace velotrix
