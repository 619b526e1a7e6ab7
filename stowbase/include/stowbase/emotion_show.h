// IEmotionShow: the user's custom emoticons (user.db "EmotionShow_"), by type and id, and the
// next id of each type. Guarded by its own lock; any thread may call it.
#pragma once

#include <map>
#include <string>

#include "stowbase/settings_records.h"

namespace velotrix {

class IEmotionShow {
 public:
  virtual ~IEmotionShow() = default;

  virtual void Reserved0() {}
  // The next id of the type: the last id handed out or stored + 1; 1000 for a type without one.
  virtual int NextEmotionId(int emotionType) = 0;
  // Reloads every emoticon whose image file exists (rows of vanished files are deleted) and
  // returns a copy, type -> id -> record.
  virtual std::map<int, std::map<int, EmotionInfo>> GetAllEmotions() = 0;
  // Whether an emoticon in memory has this MD5 / this shortcut (only what GetAllEmotions loaded
  // and AddEmotion added).
  virtual bool HasEmotionMd5(const std::string& md5) = 0;
  virtual bool HasEmotionShortcut(const std::string& shortcut) = 0;
  // Keeps the emoticon under its type and id (replacing one of the same id) and writes it.
  virtual void AddEmotion(const EmotionInfo& emotion) = 0;
  // For an emoticon in memory: its shortcut becomes e's and e is written; otherwise nothing.
  virtual void SaveEmotion(const EmotionInfo& emotion) = 0;
  // Removes the emoticon from memory and user.db; nothing when memory does not hold it.
  virtual void DeleteEmotion(int emotionType, int emotionId) = 0;
};

}  // namespace velotrix
