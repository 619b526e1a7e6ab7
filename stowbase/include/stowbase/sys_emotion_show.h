// ISysEmotionShow: the built-in emoticons of sys.db ("EmotionShow_") by id. Loaded once; read-only
// afterwards, so any thread may call it. Lists and maps are appended to, in id order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stowbase/settings_records.h"

namespace velotrix {

class ISysEmotionShow {
 public:
  virtual ~ISysEmotionShow() = default;

  virtual void Reserved0() {}
  // Appends every emoticon in use with that shortcut.
  virtual void FindEmotionsByShortcut(const std::string& shortcut,
                                      std::vector<EmotionInfo>& emotions) = 0;
  // The first emoticon in use with that shortcut; false, `emotion` unchanged, when none.
  virtual bool GetEmotionByShortcut(const std::string& shortcut, EmotionInfo& emotion) = 0;
  // Appends all emoticons, or only those in use.
  virtual void GetEmotionList(std::vector<EmotionInfo>& emotions, bool onlyInUse) = 0;
  // emotions[id] := each emoticon in use (other entries stay).
  virtual void GetEmotionsInUse(std::map<int, EmotionInfo>& emotions) = 0;
  // A copy of all of them.
  virtual void GetAllEmotions(std::map<int, EmotionInfo>& emotions) = 0;
  // Whether any emoticon, in use or not, has that MD5 / that shortcut.
  virtual bool HasEmotionMd5(const std::string& md5) = 0;
  virtual bool HasEmotionShortcut(const std::string& shortcut) = 0;
};

}  // namespace velotrix
