// CLastLoginInfoCache: the last sign-in with its trade platform (ILastLogin). Every operation runs
// under the cache's lock; while holding it the cache asks the platform and login user caches,
// which never call back.
#pragma once

#include <string>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/last_login.h"

namespace velotrix {

class ICacheData;

class CLastLoginInfoCache final : public ILastLogin {
 public:
  // `root` gives the platform and login user caches; it outlives the cache.
  explicit CLastLoginInfoCache(ICacheData* root, CommonDBLink commonDb = ProcessCommonDB());

  void LoadLastLogin(PlatformLoginRecord& record) override;
  bool IsLastLoginAccount(int platformType, const std::string& userName) override;
  void ClearLastLogin() override;
  void SetLastLoginImage(int sysImage, const std::string& image) override;
  void UpdateLastLogin(PlatformLoginRecord& record) override;
  void SaveLastLogin(const std::string& bytes) override;
  void SetPendingLogin(const PlatformLoginRecord& record) override;

 private:
  ICacheData* const root_;
  const CommonDBLink commonDb_;
  CCritSec lock_;
  PlatformLoginRecord current_ VELOTRIX_GUARDED_BY(lock_);  // as stored, with its platform
  PlatformLoginRecord pending_ VELOTRIX_GUARDED_BY(lock_);  // the login being made
};

}  // namespace velotrix
