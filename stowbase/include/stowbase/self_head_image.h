// ISelfHeadImage: the custom head images the user uploaded for the own account (user.db
// "Headimage_"); images whose file has gone from the head-image folder are dropped for good.
// Guarded by its own lock; any thread may call it.
#pragma once

#include <map>
#include <string>

#include "stowbase/settings_records.h"

namespace velotrix {

class ISelfHeadImage {
 public:
  virtual ~ISelfHeadImage() = default;

  virtual void Reserved0() {}
  // Drops the images whose file is gone, then a copy of the rest by head id.
  virtual std::map<int, HeadImageInfo> GetHeadImages() = 0;
  // Drops the vanished images, then whether one of the rest has this MD5 text.
  virtual bool HasHeadImageMd5(const std::string& md5) = 0;
  // Stores the image under a new id (the largest stored id + 1); its own headId is ignored.
  virtual void AddHeadImage(const HeadImageInfo& image) = 0;
  virtual void DeleteHeadImage(int headId) = 0;
};

}  // namespace velotrix
