// CHotKeyCache: the logged-in account's hot keys (IHotKeyCache), straight from and to common.db.
// Every operation runs under the cache's lock; while holding it the cache asks the login user
// cache for the account, which never calls back.
#pragma once

#include <map>

#include "cache/db_links.h"
#include "public/crit_sec.h"
#include "stowbase/hot_key_cache.h"

namespace velotrix {

class ICacheData;

class CHotKeyCache final : public IHotKeyCache {
 public:
  // `root` gives the login user cache; it outlives the cache.
  explicit CHotKeyCache(ICacheData* root, CommonDBLink commonDb = ProcessCommonDB());

  void GetUserHotKeys(std::map<int, HotKeyRecord>& hotKeys) override;
  void SaveUserHotKeys(const std::map<int, HotKeyRecord>& hotKeys) override;

 private:
  ICacheData* const root_;
  const CommonDBLink commonDb_;
  CCritSec lock_;  // serialises the operations; guards no member
};

}  // namespace velotrix
