/*
 * Loads four values of sys.db through one access object and serves copies of them from memory.
 * Only the server changes later: SetServer replaces the copy under the lock that GetServer takes,
 * so a reader gets a host and port that belong together. The other getters take no lock, which
 * holds only while nothing writes their members after the constructor.
 */
#include "cache/sys_cache.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace velotrix {

CSysCache::CSysCache(SysDBLink sysDb) : sysDb_(std::move(sysDb)) {
  const std::shared_ptr<CSysDBAccess> access = sysDb_();
  ServerRecord server;
  if (access->LoadServer(server)) {
    CAutoLock guard(&lock_);
    server_ = server;
  }
  std::map<int32_t, HeadImageInfo> statuses;
  if (access->LoadLoginStatuses(statuses)) statuses_.insert(statuses.begin(), statuses.end());
  SystemSettingRecord setting;
  if (access->LoadSystemSetting(setting)) setting_ = setting;
  int32_t installType = 0;
  if (access->GetConfigInstallType(installType)) installType_ = installType;
}

void CSysCache::GetServer(ServerRecord& server) {
  CAutoLock guard(&lock_);
  server = server_;
}

int CSysCache::GetInstallType() { return installType_; }

void CSysCache::GetLoginStatuses(std::map<int, HeadImageInfo>& statuses) { statuses = statuses_; }

bool CSysCache::SetServer(const std::string& host, int port) {
  // The record carries a TCP port; another number cannot name one.
  if (port < 0 || port > std::numeric_limits<uint16_t>::max()) return false;
  CAutoLock guard(&lock_);
  server_.host = host;
  server_.port = static_cast<uint16_t>(port);
  // Written while the lock is still held, so racing calls reach the database in the order in which
  // they changed the copy.
  return sysDb_()->SetServer(host, port);
}

void CSysCache::GetSystemSetting(SystemSettingRecord& setting) { setting = setting_; }

}  // namespace velotrix
