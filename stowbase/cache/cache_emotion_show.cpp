/*
 * Keeps custom emoticons in two maps, one of the emoticons and one of the last id per type, with
 * user.db behind them. The constructor fills only the ids; lookups, saves and deletes work on the
 * emoticons in memory, so GetAllEmotions or AddEmotion has to come first for them to find
 * anything.
 */
#include "cache/cache_emotion_show.h"

#include "db/user_db_access.h"

namespace velotrix {

CacheEmotionShow::CacheEmotionShow(std::shared_ptr<CacheLinks> links) : links_(std::move(links)) {
  CAutoLock lock(&emotionLock_);
  // Goes through links_ because the parameter was moved from and is null by now.
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->LoadLastEmotionIds(lastIds_);
}

CacheEmotionShow::~CacheEmotionShow() = default;

int CacheEmotionShow::NextEmotionId(int emotionType) {
  CAutoLock lock(&emotionLock_);
  auto it = lastIds_.find(emotionType);
  if (it == lastIds_.end()) {
    lastIds_[emotionType] = kFirstEmotionId;
    return kFirstEmotionId;
  }
  // The stored id is raised before it is returned: a highest id of 1005 gives 1006, then 1007.
  return ++it->second;
}

std::map<int, std::map<int, EmotionInfo>> CacheEmotionShow::GetAllEmotions() {
  CAutoLock lock(&emotionLock_);
  // Cleared first, so the result mirrors user.db alone; without user.db both memory and the result
  // end up empty.
  emotions_.clear();
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->LoadCustomEmotions(emotions_);
  return emotions_;
}

bool CacheEmotionShow::HasEmotionMd5(const std::string& md5) {
  CAutoLock lock(&emotionLock_);
  for (const auto& [type, byId] : emotions_) {
    for (const auto& [id, emotion] : byId) {
      if (emotion.emotionMd5 == md5) return true;
    }
  }
  return false;
}

bool CacheEmotionShow::HasEmotionShortcut(const std::string& shortcut) {
  CAutoLock lock(&emotionLock_);
  for (const auto& [type, byId] : emotions_) {
    for (const auto& [id, emotion] : byId) {
      if (emotion.emotionShortcut == shortcut) return true;
    }
  }
  return false;
}

void CacheEmotionShow::AddEmotion(const EmotionInfo& emotion) {
  CAutoLock lock(&emotionLock_);
  // An emoticon with the same type and id is replaced. lastIds_ stays as it is, since ids are
  // counted by NextEmotionId.
  emotions_[emotion.emotionType][emotion.emotionId] = emotion;
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->SaveCustomEmotion(emotion);
}

void CacheEmotionShow::SaveEmotion(const EmotionInfo& emotion) {
  CAutoLock lock(&emotionLock_);
  auto type = emotions_.find(emotion.emotionType);
  if (type == emotions_.end()) return;
  auto entry = type->second.find(emotion.emotionId);
  if (entry == type->second.end()) return;
  entry->second.emotionShortcut = emotion.emotionShortcut;
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->SaveCustomEmotion(emotion);
}

void CacheEmotionShow::DeleteEmotion(int emotionType, int emotionId) {
  CAutoLock lock(&emotionLock_);
  auto type = emotions_.find(emotionType);
  // erase returns 0 for an unknown id, and user.db is then left alone. lastIds_ is not lowered, so
  // this cache does not hand the id out again.
  if (type == emotions_.end() || type->second.erase(emotionId) == 0) return;
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb())
    db->DeleteCustomEmotion(emotionType, emotionId);
}

}  // namespace velotrix
