/*
 * Reads the head images once, then under the lock either copies the whole map out or scans it for
 * an exact MD5 text; after a failed load the map is empty and no MD5 matches.
 */
#include "cache/sys_head_image_impl.h"

#include <cstdint>

namespace velotrix {

CSysHeadImage::CSysHeadImage(SysDBLink sysDb) {
  std::map<int32_t, HeadImageInfo> headImages;
  if (!sysDb()->LoadSysHeadImages(headImages)) return;
  CAutoLock guard(&lock_);
  headImages_.insert(headImages.begin(), headImages.end());
}

void CSysHeadImage::GetHeadImages(std::map<int, HeadImageInfo>& headImages) {
  CAutoLock guard(&lock_);
  headImages = headImages_;
}

bool CSysHeadImage::HasHeadImageMd5(const std::string& md5) {
  CAutoLock guard(&lock_);
  for (const auto& [id, image] : headImages_) {
    if (image.headMd5 == md5) return true;
  }
  return false;
}

}  // namespace velotrix
