// The TCP client with the options CreateTcpClient leaves at their defaults, for a caller that needs
// them shorter (the tests do). Exported by the library itself, so a caller reaches the client
// through its interface only.
#pragma once

#include <cstdint>
#include <string>

#include "sockyard/sockyard.h"

namespace sockyard {

struct TcpClientOptions {
  // Resolving, connecting and the proxy's answer together, on the process clock; a client still
  // opening then closes. Above 0.
  int openTimeoutMs = 30000;
};

// As CreateTcpClient, with explicit options; also null when options.openTimeoutMs is not above 0.
SOCKYARD_API ITcpClient* CreateTcpClientWithOptions(
    ITcpClientNotify* notify, const std::string& host, uint16_t port, int proxyType,
    const std::string& proxyHost, uint16_t proxyPort, const std::string& proxyUser,
    const std::string& proxyPassword, const TcpClientOptions& options);

}  // namespace sockyard
