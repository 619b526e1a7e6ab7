// CSelfHeadImage: the custom head images uploaded for the own account (ISelfHeadImage), loaded
// from user.db at construction; an image whose file has gone from the account's head-image folder
// is deleted from memory and user.db when the images are next listed. Thread-safe: the head-image
// lock guards the map and is held around every user.db call after construction.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cache/cache_links.h"
#include "public/crit_sec.h"
#include "stowbase/self_head_image.h"

namespace velotrix {

class CSelfHeadImage final : public ISelfHeadImage {
 public:
  // Loads every "Headimage_" row by id (none without user.db). `links` is never null.
  explicit CSelfHeadImage(std::shared_ptr<CacheLinks> links);
  ~CSelfHeadImage() override;
  CSelfHeadImage(const CSelfHeadImage&) = delete;
  CSelfHeadImage& operator=(const CSelfHeadImage&) = delete;

  std::map<int, HeadImageInfo> GetHeadImages() override;
  bool HasHeadImageMd5(const std::string& md5) override;
  void AddHeadImage(const HeadImageInfo& image) override;
  void DeleteHeadImage(int headId) override;

 private:
  // Deletes the images whose file is missing from the head-image folder. Nothing is deleted while
  // the folder is unknown: every file would look missing.
  void DropVanished() VELOTRIX_REQUIRES(headImageLock_);

  const std::shared_ptr<CacheLinks> links_;  // never null

  CCritSec headImageLock_;
  std::map<int, HeadImageInfo> images_ VELOTRIX_GUARDED_BY(headImageLock_);  // by head id
};

}  // namespace velotrix
