// IProxyInfo: the saved proxy setting of common.db. Guarded by its own lock; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

struct ProxyRecord {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;  // kept as saved; never logged
  // 0 none, 1 HTTP CONNECT, 2 SOCKS4a, 3 SOCKS5: handed unchanged to the networking library.
  int32_t type = 0;
  std::string domain;
};

class IProxyInfo {
 public:
  virtual ~IProxyInfo() = default;

  // Copies the saved proxy setting into *proxy (a record of defaults when none is saved).
  virtual void GetProxy(ProxyRecord& proxy) = 0;
};

}  // namespace velotrix
