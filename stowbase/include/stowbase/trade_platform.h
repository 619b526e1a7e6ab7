// IPlatform: the trade platforms of sys.db ("PlatformInfo_"): all of them by type, and the list
// the edition offers. Loaded once when the cache is built; read-only afterwards, so any thread may
// call it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stowbase/settings_records.h"

namespace velotrix {

class IPlatform {
 public:
  virtual ~IPlatform() = default;

  virtual void Reserved0() {}
  // The first platform (by type) whose platformID equals `platformId`, copied whole; `platform`
  // unchanged when there is none.
  virtual void FindPlatform(const std::string& platformId, PlatformLoginRecord& platform) = 0;
  // Type -> platform (platform part only); a copy.
  virtual void GetPlatforms(std::map<int, PlatformLoginRecord>& platforms) = 0;
  // The edition's platforms by type; a copy.
  virtual void GetPlatformList(std::vector<PlatformLoginRecord>& platforms) = 0;
};

}  // namespace velotrix
