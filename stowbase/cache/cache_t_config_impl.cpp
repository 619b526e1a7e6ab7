#include "cache/cache_t_config_impl.h"

namespace velotrix {

CCacheTConfig::CCacheTConfig(SysDBLink sysDb) {
  const std::shared_ptr<CSysDBAccess> access = sysDb();
  // Each getter leaves its value untouched when the row or the column cannot be read.
  (void)access->GetConfigFriendMax(friendMax_);
  (void)access->GetConfigUserGroupMax(userGroupMax_);
  (void)access->GetConfigRecentMax(recentMax_);
  (void)access->GetConfigBlackMax(blackMax_);
  (void)access->GetConfigGroupUserMax(groupUserMax_);
  (void)access->GetConfigCGroupMax(cGroupMax_);
  (void)access->GetConfigAddGroupMax(addGroupMax_);
  (void)access->GetConfigPicHeight(picHeight_);
  (void)access->GetConfigPicWeight(picWeight_);
  (void)access->GetConfigFaceUploadUrl(faceUploadUrl_);
  (void)access->GetConfigFaceDownloadUrl(faceDownloadUrl_);
}

}  // namespace velotrix
