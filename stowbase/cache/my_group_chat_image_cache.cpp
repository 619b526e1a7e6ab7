#include "cache/my_group_chat_image_cache.h"

#include <utility>

#include "cache/message_codec.h"

namespace velotrix {

CMyGroupChatImageCache::CMyGroupChatImageCache(GroupMsgDBLink db) : db_(std::move(db)) {}

CMyGroupChatImageCache::~CMyGroupChatImageCache() = default;

void CMyGroupChatImageCache::GetGroupChatImages(int32_t groupId, std::vector<ChatImageInfo>& out,
                                                std::vector<std::string>& images) {
  CAutoLock lock(&imageLock_);
  Db()->GetGroupChatImages(groupId, out, images);
  detail::SortUniqueNames(images);
}

void CMyGroupChatImageCache::GetMyGroupsChatImages1(std::vector<ChatImageInfo>& out,
                                                    std::vector<std::string>& images) {
  CAutoLock lock(&imageLock_);
  Db()->GetGroupChatImagesOfCategory(images, out, 1);
  detail::SortUniqueNames(images);
}

void CMyGroupChatImageCache::GetMyGroupsChatImages2(std::vector<ChatImageInfo>& out,
                                                    std::vector<std::string>& images) {
  CAutoLock lock(&imageLock_);
  Db()->GetGroupChatImagesOfCategory(images, out, 2);
  detail::SortUniqueNames(images);
}

void CMyGroupChatImageCache::DeleteGroupChatImages(int32_t groupId) {
  CAutoLock lock(&imageLock_);
  Db()->DeleteGroupChatImages(groupId);
}

void CMyGroupChatImageCache::DeleteAllGroupChatImages() {
  CAutoLock lock(&imageLock_);
  Db()->DeleteAllGroupChatImages();
}

void CMyGroupChatImageCache::AddGroupChatImages(const std::vector<ChatImageInfo>& images) {
  CAutoLock lock(&imageLock_);
  Db()->AddGroupChatImages(images);
}

void CMyGroupChatImageCache::AddGroupChatImage(const ChatImageInfo& image) {
  CAutoLock lock(&imageLock_);
  Db()->AddGroupChatImage(image);
}

}  // namespace velotrix
