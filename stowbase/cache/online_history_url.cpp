#include "cache/online_history_url.h"

#include <array>

#include "platform/status.h"
#include "public/string_conversion.h"
#include "public/url_encode.h"
#include "public/wide_format.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_qz_info.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/web_token.h"

namespace velotrix::detail {

namespace {

// A GBK value as it goes into the link: widened, then URL-encoded as UTF-8 (pure ASCII after).
std::u16string EncodedValue(const std::string& gbk) {
  return Utf8ToUnicode(UrlEncode(UnicodeToUtf8(GbkToUnicode(gbk))));
}

}  // namespace

std::string FormatOnlineHistoryUrl(const std::string& templateUtf8, const FriendInfo& self,
                                   uint32_t id) {
  if (templateUtf8.empty()) return std::string();
  const std::u16string domain = EncodedValue(self.domain);
  const std::u16string domainUserId = EncodedValue(self.domainUserId);
  const std::u16string platformKey = EncodedValue(self.platformKey);
  const std::u16string token = EncodedValue(EncodeWebToken(id));
  const std::array<WideArg, 4> args{WideArg(domain), WideArg(domainUserId), WideArg(platformKey),
                                    WideArg(token)};
  // The template comes from sys.db, so a pattern that does not fit is refused, not trusted.
  Result<std::u16string> url = TryWideFormat(Utf8ToUnicode(templateUtf8), args);
  if (!url.ok()) return std::string();
  return UnicodeToUtf8(url.value());
}

std::string BuildOnlineHistoryUrl(ICacheData* root, OnlineHistory which, uint32_t id) {
  ILoginUserCache* const loginUser = root->GetLoginUserCache();
  // The root ignores the language argument of this getter and uses its own.
  ICacheQZInfo* const urls = root->GetCacheQZInfo(2052);
  if (loginUser == nullptr || urls == nullptr) return std::string();
  FriendInfo self;
  loginUser->GetSelfInfo(self);
  QZUrlRecord record;
  urls->GetQZUrls(record);
  const std::string& pattern =
      which == OnlineHistory::kChat ? record.onlinemsgurl : record.onlinegroupmsgurl;
  return FormatOnlineHistoryUrl(pattern, self, id);
}

}  // namespace velotrix::detail
