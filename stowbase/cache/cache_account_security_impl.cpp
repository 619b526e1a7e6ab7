/*
 * Passes each call to the common.db access object under one lock and keeps no copy of the row; the
 * outcome of the drop and of the write is discarded, so only the read reports success or failure.
 */
#include "cache/cache_account_security_impl.h"

#include <utility>

namespace velotrix {

CacheAccountSecurity::CacheAccountSecurity(CommonDBLink commonDb)
    : commonDb_(std::move(commonDb)) {}

void CacheAccountSecurity::DropCommonDB() {
  CAutoLock guard(&lock_);
  (void)commonDb_()->DeleteAllTables();
}

bool CacheAccountSecurity::GetAccountSecurity(std::string& mac, std::string& windowsUserName) {
  CAutoLock guard(&lock_);
  return commonDb_()->GetAccountSecurity(mac, windowsUserName);
}

void CacheAccountSecurity::SetAccountSecurity(const std::string& mac,
                                              const std::string& windowsUserName) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->SetAccountSecurity(mac, windowsUserName);
}

}  // namespace velotrix
