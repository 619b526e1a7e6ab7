// CacheAccountSecurity: the machine identity row of common.db and the drop of the whole file
// (ICacheAccountSecurity). Every operation runs under the cache's lock.
#pragma once

#include <string>

#include "cache/db_links.h"
#include "public/crit_sec.h"
#include "stowbase/cache_account_security.h"

namespace velotrix {

class CacheAccountSecurity final : public ICacheAccountSecurity {
 public:
  explicit CacheAccountSecurity(CommonDBLink commonDb = ProcessCommonDB());

  void DropCommonDB() override;
  bool GetAccountSecurity(std::string& mac, std::string& windowsUserName) override;
  void SetAccountSecurity(const std::string& mac, const std::string& windowsUserName) override;

 private:
  const CommonDBLink commonDb_;
  CCritSec lock_;  // serialises the operations; guards no member
};

}  // namespace velotrix
