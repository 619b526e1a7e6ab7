// ISysHeadImage: the built-in head images of sys.db ("Headimage_"): id -> {id, MD5, file name}.
// Loaded once. Guarded by its own lock; any thread may call it.
#pragma once

#include <map>
#include <string>

#include "stowbase/settings_records.h"

namespace velotrix {

class ISysHeadImage {
 public:
  virtual ~ISysHeadImage() = default;

  virtual void Reserved0() {}
  // A copy (`headImages` replaced).
  virtual void GetHeadImages(std::map<int, HeadImageInfo>& headImages) = 0;
  virtual bool HasHeadImageMd5(const std::string& md5) = 0;
};

}  // namespace velotrix
