/*
 * Each getter reads the row from common.db again before it answers, so a changed row shows at the
 * next call. When that read fails, the getter answers from the copy in memory and the caller is
 * not told. SetProxy fills the same copy and then saves it; its result is that of the save.
 */
#include "cache/proxy_info_cache.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "public/number_text.h"

namespace velotrix {

CProxyInfoCache::CProxyInfoCache(CommonDBLink commonDb) : commonDb_(std::move(commonDb)) {}

void CProxyInfoCache::ReadProxy() { (void)commonDb_()->LoadProxy(proxy_); }

void CProxyInfoCache::GetProxy(ProxyRecord& proxy) {
  CAutoLock guard(&lock_);
  ReadProxy();
  proxy = proxy_;
}

int CProxyInfoCache::GetProxyType() {
  CAutoLock guard(&lock_);
  ReadProxy();
  return proxy_.type;
}

void CProxyInfoCache::GetProxyAddress(std::string& address) {
  CAutoLock guard(&lock_);
  ReadProxy();
  // Host "proxy1" with port 8080 gives "proxy1:8080"; an empty host with port 0 gives ":0", not an
  // empty text.
  address_ = proxy_.host + ":" + NumberToText(uint32_t{proxy_.port});
  address = address_;
}

bool CProxyInfoCache::SetProxy(int type, const std::string& host, int port, const std::string& user,
                               const std::string& password, const std::string& domain) {
  // The record carries a TCP port; another number cannot name one.
  if (port < 0 || port > std::numeric_limits<uint16_t>::max()) return false;
  CAutoLock guard(&lock_);
  proxy_.type = type;
  proxy_.host = host;
  // The check above keeps this cast exact: 65536 would otherwise wrap to 0. A refused port returns
  // before anything changes, in memory or in the database.
  proxy_.port = static_cast<uint16_t>(port);
  proxy_.user = user;
  proxy_.password = password;
  proxy_.domain = domain;
  return commonDb_()->SaveProxy(proxy_);
}

}  // namespace velotrix
