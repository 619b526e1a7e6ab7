// CacheQZInfo: the web addresses of sys.db for one language, by installation type (ICacheQZInfo).
// Loaded when the cache is built and read-only afterwards, so it needs no lock of its own; it asks
// the login user and system caches for the keys.
#pragma once

#include <map>
#include <string>

#include "cache/db_links.h"
#include "stowbase/cache_qz_info.h"

namespace velotrix {

class ICacheData;

class CacheQZInfo final : public ICacheQZInfo {
 public:
  // Loads the rows of `lcid`. `root` gives the login user and system caches and outlives the
  // cache.
  CacheQZInfo(ICacheData* root, int lcid, SysDBLink sysDb = ProcessSysDB());

  void GetQZUrls(QZUrlRecord& urls) override;
  void GetErrorUploadUrl(std::u16string& url) override;
  void GetSearchFriendsUrl(std::u16string& url) override;

 private:
  // The addresses of the logged-in account's platform type; null when there are none.
  const QZUrlRecord* OfLoginPlatform();

  ICacheData* const root_;
  std::map<int, QZUrlRecord> urls_;  // by installation (platform) type
};

}  // namespace velotrix
