// CPlatformCache: the trade platforms of sys.db (IPlatform), loaded when the cache is built and
// read-only afterwards, so it needs no lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cache/db_links.h"
#include "stowbase/trade_platform.h"

namespace velotrix {

class CPlatformCache final : public IPlatform {
 public:
  // Loads every platform and the list of the edition's platforms.
  explicit CPlatformCache(SysDBLink sysDb = ProcessSysDB());

  void FindPlatform(const std::string& platformId, PlatformLoginRecord& platform) override;
  void GetPlatforms(std::map<int, PlatformLoginRecord>& platforms) override;
  void GetPlatformList(std::vector<PlatformLoginRecord>& platforms) override;

 private:
  std::map<int, PlatformLoginRecord> platforms_;  // by platform type
  std::vector<PlatformLoginRecord> list_;         // the edition's, by platform type
};

}  // namespace velotrix
