// CProxyInfoCache: the proxy setting of common.db (IProxyInfo): the row as last read or written.
// Every operation runs under the cache's lock, the database work included.
#pragma once

#include <string>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/proxy_info.h"

namespace velotrix {

class CProxyInfoCache final : public IProxyInfo {
 public:
  explicit CProxyInfoCache(CommonDBLink commonDb = ProcessCommonDB());

  void GetProxy(ProxyRecord& proxy) override;
  int GetProxyType() override;
  void GetProxyAddress(std::string& address) override;
  bool SetProxy(int type, const std::string& host, int port, const std::string& user,
                const std::string& password, const std::string& domain) override;

 private:
  // The row into proxy_; proxy_ keeps what it held when the read fails.
  void ReadProxy() VELOTRIX_REQUIRES(lock_);

  const CommonDBLink commonDb_;
  CCritSec lock_;
  ProxyRecord proxy_ VELOTRIX_GUARDED_BY(lock_);
  std::string address_ VELOTRIX_GUARDED_BY(lock_);  // "host:port" as GetProxyAddress last gave it
};

}  // namespace velotrix
