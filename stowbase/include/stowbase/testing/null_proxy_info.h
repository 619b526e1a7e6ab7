// NullProxyInfo: the proxy setting that holds nothing, for tests of other parts: every operation
// does nothing and answers as an empty setting (false, 0, null, empty). A fake derives from it and
// overrides what its test looks at. Not thread-safe beyond what a derived fake adds.
#pragma once

#include <string>

#include "stowbase/proxy_info.h"

namespace velotrix {

class NullProxyInfo : public IProxyInfo {
 public:
  void GetProxy(ProxyRecord& proxy) override {}
  int GetProxyType() override { return 0; }
  void GetProxyAddress(std::string& address) override { address.clear(); }
  bool SetProxy(int type, const std::string& host, int port, const std::string& user,
                const std::string& password, const std::string& domain) override {
    return false;
  }
};

}  // namespace velotrix
