// CacheEmotionShow: the user's custom emoticons (IEmotionShow) by type and id, with the last id
// handed out per type (loaded from user.db at construction). The emoticons themselves are loaded
// only by GetAllEmotions. Thread-safe: the emotion lock guards both maps and is held around every
// user.db call after construction.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cache/cache_links.h"
#include "public/crit_sec.h"
#include "stowbase/emotion_show.h"

namespace velotrix {

class CacheEmotionShow final : public IEmotionShow {
 public:
  // Loads the highest stored id of each type (none without user.db). `links` is never null.
  explicit CacheEmotionShow(std::shared_ptr<CacheLinks> links);
  ~CacheEmotionShow() override;
  CacheEmotionShow(const CacheEmotionShow&) = delete;
  CacheEmotionShow& operator=(const CacheEmotionShow&) = delete;

  int NextEmotionId(int emotionType) override;
  std::map<int, std::map<int, EmotionInfo>> GetAllEmotions() override;
  bool HasEmotionMd5(const std::string& md5) override;
  bool HasEmotionShortcut(const std::string& shortcut) override;
  void AddEmotion(const EmotionInfo& emotion) override;
  void SaveEmotion(const EmotionInfo& emotion) override;
  void DeleteEmotion(int emotionType, int emotionId) override;

 private:
  // The first id of a type that has none.
  static constexpr int kFirstEmotionId = 1000;

  const std::shared_ptr<CacheLinks> links_;  // never null

  CCritSec emotionLock_;
  // type -> id -> emoticon: what GetAllEmotions loaded and AddEmotion added.
  std::map<int, std::map<int, EmotionInfo>> emotions_ VELOTRIX_GUARDED_BY(emotionLock_);
  // type -> the last id handed out or stored.
  std::map<int, int32_t> lastIds_ VELOTRIX_GUARDED_BY(emotionLock_);
};

}  // namespace velotrix
