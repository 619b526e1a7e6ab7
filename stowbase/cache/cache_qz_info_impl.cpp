#include "cache/cache_qz_info_impl.h"

#include <cstdint>

#include "public/string_conversion.h"
#include "public/url_encode.h"
#include "public/wide_format.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_sys.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/web_token.h"

namespace velotrix {

CacheQZInfo::CacheQZInfo(ICacheData* root, int lcid, SysDBLink sysDb) : root_(root) {
  std::map<int32_t, QZUrlRecord> urls;
  if (sysDb()->LoadQZUrls(urls, lcid)) urls_.insert(urls.begin(), urls.end());
}

const QZUrlRecord* CacheQZInfo::OfLoginPlatform() {
  LoginUserRecord loginUser;
  if (ILoginUserCache* cache = root_->GetLoginUserCache()) cache->GetLoginUser(loginUser);
  auto found = urls_.find(loginUser.platformType);
  return found != urls_.end() ? &found->second : nullptr;
}

void CacheQZInfo::GetQZUrls(QZUrlRecord& urls) {
  const QZUrlRecord* found = OfLoginPlatform();
  urls = found != nullptr ? *found : QZUrlRecord();
}

void CacheQZInfo::GetErrorUploadUrl(std::u16string& url) {
  ICacheSys* sys = root_->GetCacheSys();
  auto found = urls_.find(sys != nullptr ? sys->GetInstallType() : 0);
  if (found != urls_.end()) url = Utf8ToUnicode(found->second.erruploadurl);
}

void CacheQZInfo::GetSearchFriendsUrl(std::u16string& url) {
  const QZUrlRecord* found = OfLoginPlatform();
  if (found == nullptr) return;
  ILoginUserCache* loginUser = root_->GetLoginUserCache();
  const int userId = loginUser != nullptr ? loginUser->GetUserID() : 0;
  const std::u16string token =
      Utf8ToUnicode(UrlEncode(EncodeWebToken(static_cast<uint32_t>(userId))));
  const WideArg args[] = {token};
  // The pattern comes from sys.db: one that does not fit the token gives no address.
  Result<std::u16string> formatted = TryWideFormat(Utf8ToUnicode(found->searchfriendstab0), args);
  if (formatted.ok()) url = std::move(formatted).value();
}

}  // namespace velotrix
