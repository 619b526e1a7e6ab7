// NullCacheSys: the system cache that holds nothing, for tests of other parts: every operation does
// nothing and answers as an empty sys.db (false, 0, null, empty). A fake derives from it and
// overrides what its test looks at. Not thread-safe beyond what a derived fake adds.
#pragma once

#include <map>
#include <string>

#include "stowbase/cache_sys.h"

namespace velotrix {

class NullCacheSys : public ICacheSys {
 public:
  void GetServer(ServerRecord& server) override {}
  int GetInstallType() override { return 0; }
  void GetLoginStatuses(std::map<int, HeadImageInfo>& statuses) override {}
  bool SetServer(const std::string& host, int port) override { return false; }
  void GetSystemSetting(SystemSettingRecord& setting) override {}
};

}  // namespace velotrix
