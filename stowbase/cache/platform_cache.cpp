/*
 * Reads the platforms from sys.db once, in the constructor, and answers later calls with copies
 * from memory. A failed read raises no error: platforms_ then stays empty, and lookups simply find
 * nothing.
 */
#include "cache/platform_cache.h"

#include <cstdint>

namespace velotrix {

CPlatformCache::CPlatformCache(SysDBLink sysDb) {
  const std::shared_ptr<CSysDBAccess> access = sysDb();
  std::map<int32_t, PlatformLoginRecord> platforms;
  if (access->LoadPlatformMap(platforms)) platforms_.insert(platforms.begin(), platforms.end());
  (void)access->LoadPlatformList(list_);
}

// An unknown id leaves `platform` as the caller passed it, with no other sign. If two platforms
// share an id, the one with the lowest type wins, because the map is walked in key order.
void CPlatformCache::FindPlatform(const std::string& platformId, PlatformLoginRecord& platform) {
  for (const auto& [type, candidate] : platforms_) {
    if (candidate.platformID == platformId) {
      platform = candidate;
      return;
    }
  }
}

void CPlatformCache::GetPlatforms(std::map<int, PlatformLoginRecord>& platforms) {
  platforms = platforms_;
}

void CPlatformCache::GetPlatformList(std::vector<PlatformLoginRecord>& platforms) {
  platforms = list_;
}

}  // namespace velotrix
