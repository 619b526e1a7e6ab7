// CSysHeadImage: the built-in head images of sys.db (ISysHeadImage), loaded when the cache is
// built. The operations run under the cache's lock.
#pragma once

#include <map>
#include <string>

#include "cache/db_links.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/sys_head_image.h"

namespace velotrix {

class CSysHeadImage final : public ISysHeadImage {
 public:
  explicit CSysHeadImage(SysDBLink sysDb = ProcessSysDB());

  void GetHeadImages(std::map<int, HeadImageInfo>& headImages) override;
  bool HasHeadImageMd5(const std::string& md5) override;

 private:
  CCritSec lock_;
  std::map<int, HeadImageInfo> headImages_ VELOTRIX_GUARDED_BY(lock_);  // by id
};

}  // namespace velotrix
