// CSysCache: the login server, installation type, login statuses and system settings of sys.db
// (ICacheSys), loaded when the cache is built. The server, the one value that changes, is guarded
// by the cache's lock; the rest is read-only after construction.
#pragma once

#include <map>
#include <string>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/cache_sys.h"

namespace velotrix {

class CSysCache final : public ICacheSys {
 public:
  // Loads the server, the login statuses, the system settings and the installation type, in this
  // order; a value that cannot be read keeps its initial value (0 or empty).
  explicit CSysCache(SysDBLink sysDb = ProcessSysDB());

  void GetServer(ServerRecord& server) override;
  int GetInstallType() override;
  void GetLoginStatuses(std::map<int, HeadImageInfo>& statuses) override;
  bool SetServer(const std::string& host, int port) override;
  void GetSystemSetting(SystemSettingRecord& setting) override;

 private:
  const SysDBLink sysDb_;
  CCritSec lock_;
  ServerRecord server_ VELOTRIX_GUARDED_BY(lock_);
  int installType_ = 0;
  std::map<int, HeadImageInfo> statuses_;
  SystemSettingRecord setting_;
};

}  // namespace velotrix
