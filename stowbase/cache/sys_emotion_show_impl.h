// CSysEmotionShow: the built-in emoticons of sys.db by id (ISysEmotionShow), loaded when the cache
// is built and read-only afterwards, so it needs no lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cache/db_links.h"
#include "stowbase/sys_emotion_show.h"

namespace velotrix {

class CSysEmotionShow final : public ISysEmotionShow {
 public:
  explicit CSysEmotionShow(SysDBLink sysDb = ProcessSysDB());

  void FindEmotionsByShortcut(const std::string& shortcut,
                              std::vector<EmotionInfo>& emotions) override;
  bool GetEmotionByShortcut(const std::string& shortcut, EmotionInfo& emotion) override;
  void GetEmotionList(std::vector<EmotionInfo>& emotions, bool onlyInUse) override;
  void GetEmotionsInUse(std::map<int, EmotionInfo>& emotions) override;
  void GetAllEmotions(std::map<int, EmotionInfo>& emotions) override;
  bool HasEmotionMd5(const std::string& md5) override;
  bool HasEmotionShortcut(const std::string& shortcut) override;

 private:
  std::map<int, EmotionInfo> emotions_;  // by id
};

}  // namespace velotrix
