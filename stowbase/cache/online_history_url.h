// The addresses of the online chat and group histories: a template of the web-address table with
// four text placeholders, filled with the own account's domain, domain user id, platform key and
// the web token of the peer or group id. Each value is URL-encoded. Free functions; they run on
// the caller's thread and take the locks of the caches they ask.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

class ICacheData;
struct FriendInfo;

namespace detail {

// The template (UTF-8, printf style with %s placeholders) formatted with the four values and
// returned as UTF-8. The values are GBK text (widened with GbkToUnicode, then URL-encoded as
// UTF-8). Empty when the template is empty or does not fit four texts.
//   ("https://h/qz/online/group/%s/%s/%s/%s", {domain "a b", ...}, 7) ->
//   "https://h/qz/online/group/a%20b/.../<token of 7>"
std::string FormatOnlineHistoryUrl(const std::string& templateUtf8, const FriendInfo& self,
                                   uint32_t id);

// Which template of the web-address table.
enum class OnlineHistory { kChat, kGroup };

// Reads the own record (ILoginUserCache::GetSelfInfo) and the template of the logged-in account's
// platform (ICacheData::GetCacheQZInfo, ICacheQZInfo::GetQZUrls) through `root` and formats
// them. Empty when a cache is missing or the template is empty.
std::string BuildOnlineHistoryUrl(ICacheData* root, OnlineHistory which, uint32_t id);

}  // namespace detail
}  // namespace velotrix
