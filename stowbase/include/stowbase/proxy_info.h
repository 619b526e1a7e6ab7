// IProxyInfo: the saved proxy setting of common.db. Guarded by its own lock; any thread may call
// it.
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

  // Re-reads the saved proxy setting and copies it into *proxy (a record of defaults when none is
  // saved; the last one read when the database cannot be read).
  virtual void GetProxy(ProxyRecord& proxy) = 0;

  // Re-reads and returns the type.
  virtual int GetProxyType() = 0;
  // Re-reads, then "host:port" (the port in decimal).
  virtual void GetProxyAddress(std::string& address) = 0;
  // Keeps the six values and writes them; false when the database write failed.
  virtual bool SetProxy(int type, const std::string& host, int port, const std::string& user,
                        const std::string& password, const std::string& domain) = 0;
};

}  // namespace velotrix
