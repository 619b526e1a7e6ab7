/*
 * Passes hot keys between callers and the common database, one operation at a time under lock_;
 * only loading looks up the account, and neither call tells its caller how the database call
 * ended.
 */
#include "cache/hot_key_cache_impl.h"

#include <cstdint>
#include <utility>

#include "stowbase/cache_data.h"
#include "stowbase/login_user_cache.h"

namespace velotrix {

CHotKeyCache::CHotKeyCache(ICacheData* root, CommonDBLink commonDb)
    : root_(root), commonDb_(std::move(commonDb)) {}

void CHotKeyCache::GetUserHotKeys(std::map<int, HotKeyRecord>& hotKeys) {
  CAutoLock guard(&lock_);
  ILoginUserCache* loginUser = root_->GetLoginUserCache();
  // Without a login user cache the load still runs, for account 0.
  const int32_t userId = loginUser != nullptr ? loginUser->GetUserID() : 0;
  (void)commonDb_()->LoadUserHotKeys(userId, hotKeys);
}

void CHotKeyCache::SaveUserHotKeys(const std::map<int, HotKeyRecord>& hotKeys) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->SaveUserHotKeys(hotKeys);
}

}  // namespace velotrix
