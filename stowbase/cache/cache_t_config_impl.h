// CCacheTConfig: the limits and image addresses of sys.db's configuration row (ICacheTConfig),
// loaded when the cache is built and read-only afterwards, so it needs no lock.
#pragma once

#include <cstdint>
#include <string>

#include "cache/db_links.h"
#include "stowbase/cache_t_config.h"

namespace velotrix {

class CCacheTConfig final : public ICacheTConfig {
 public:
  explicit CCacheTConfig(SysDBLink sysDb = ProcessSysDB());

  int GetFriendMax() override { return friendMax_; }
  int GetUserGroupMax() override { return userGroupMax_; }
  int GetRecentMax() override { return recentMax_; }
  int GetBlackMax() override { return blackMax_; }
  int GetGroupUserMax() override { return groupUserMax_; }
  int GetCGroupMax() override { return cGroupMax_; }
  int GetAddGroupMax() override { return addGroupMax_; }
  int GetPicHeight() override { return picHeight_; }
  int GetPicWeight() override { return picWeight_; }
  void GetHttpFaceUploadUrl(std::string& url) override { url = faceUploadUrl_; }
  void GetHttpFaceDownloadUrl(std::string& url) override { url = faceDownloadUrl_; }

 private:
  int32_t friendMax_ = 0;
  int32_t userGroupMax_ = 0;
  int32_t recentMax_ = 0;
  int32_t blackMax_ = 0;
  int32_t groupUserMax_ = 0;
  int32_t cGroupMax_ = 0;
  int32_t addGroupMax_ = 0;
  int32_t picHeight_ = 0;
  int32_t picWeight_ = 0;
  std::string faceUploadUrl_;
  std::string faceDownloadUrl_;
};

}  // namespace velotrix
