/*
 * Implements the network interface by passing each call straight to the networking library and the
 * platform, through one object shared by the whole process.
 */
#include "network_access.h"

#include "platform/system_info.h"

namespace velotrix {
namespace {

class ProcessNetwork final : public NetworkAccess {
 public:
  ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host, uint16_t port,
                              int proxyType, const std::string& proxyHost, uint16_t proxyPort,
                              const std::string& proxyUser,
                              const std::string& proxyPassword) override {
    // The leading :: is needed: without it the name finds this method, which takes the same
    // arguments, and the call recurses without end.
    return ::CreateTcpClient(notify, host, port, proxyType, proxyHost, proxyPort, proxyUser,
                             proxyPassword);
  }
  bool IsNetworkAlive() override { return platform::IsNetworkAlive(); }
};

// Stateless: one object serves the whole process.
ProcessNetwork processNetwork;

}  // namespace

NetworkAccess& NetworkAccess::Process() { return processNetwork; }

}  // namespace velotrix
