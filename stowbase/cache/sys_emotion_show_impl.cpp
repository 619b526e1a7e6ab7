/*
 * Copies the emoticons of sys.db into a map once and answers each query by walking or copying that
 * map. Lookups by shortcut pass over emoticons that are out of use, while the two Has queries
 * count them too, so a shortcut can exist and still not be found. If the load fails, the map stays
 * empty and nothing matches.
 */
#include "cache/sys_emotion_show_impl.h"

#include <cstdint>

namespace velotrix {

CSysEmotionShow::CSysEmotionShow(SysDBLink sysDb) {
  std::map<int32_t, EmotionInfo> emotions;
  if (sysDb()->LoadSysEmotions(emotions)) emotions_.insert(emotions.begin(), emotions.end());
}

// Appends to the caller's vector without clearing it, in ascending id order.
void CSysEmotionShow::FindEmotionsByShortcut(const std::string& shortcut,
                                             std::vector<EmotionInfo>& emotions) {
  for (const auto& [id, emotion] : emotions_) {
    if (emotion.emotionUse && emotion.emotionShortcut == shortcut) emotions.push_back(emotion);
  }
}

// Several emoticons may share a shortcut; the map is walked by id, so the lowest id in use wins.
bool CSysEmotionShow::GetEmotionByShortcut(const std::string& shortcut, EmotionInfo& emotion) {
  for (const auto& [id, candidate] : emotions_) {
    if (candidate.emotionUse && candidate.emotionShortcut == shortcut) {
      emotion = candidate;
      return true;
    }
  }
  return false;
}

void CSysEmotionShow::GetEmotionList(std::vector<EmotionInfo>& emotions, bool onlyInUse) {
  for (const auto& [id, emotion] : emotions_) {
    if (!onlyInUse || emotion.emotionUse) emotions.push_back(emotion);
  }
}

// Merges into the caller's map: an entry with the same id is overwritten and others stay, whereas
// GetAllEmotions replaces the whole map.
void CSysEmotionShow::GetEmotionsInUse(std::map<int, EmotionInfo>& emotions) {
  for (const auto& [id, emotion] : emotions_) {
    if (emotion.emotionUse) emotions[id] = emotion;
  }
}

void CSysEmotionShow::GetAllEmotions(std::map<int, EmotionInfo>& emotions) { emotions = emotions_; }

bool CSysEmotionShow::HasEmotionMd5(const std::string& md5) {
  for (const auto& [id, emotion] : emotions_) {
    if (emotion.emotionMd5 == md5) return true;
  }
  return false;
}

bool CSysEmotionShow::HasEmotionShortcut(const std::string& shortcut) {
  for (const auto& [id, emotion] : emotions_) {
    if (emotion.emotionShortcut == shortcut) return true;
  }
  return false;
}

}  // namespace velotrix
