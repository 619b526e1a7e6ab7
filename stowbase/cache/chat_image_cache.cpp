#include "cache/chat_image_cache.h"

#include <utility>

#include "cache/message_codec.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/friend_info.h"

namespace velotrix {

ChatImageCache::ChatImageCache(ICacheData* root, MsgDBLink db) : root_(root), db_(std::move(db)) {}

ChatImageCache::~ChatImageCache() = default;

void ChatImageCache::GetContactChatImages(int32_t userId, std::vector<ChatImageInfo>& out,
                                          std::vector<std::string>& images) {
  CAutoLock lock(&imageLock_);
  Db()->GetContactChatImages(userId, images, out);
  detail::SortUniqueNames(images);
}

void ChatImageCache::GetContactGroupChatImages(int32_t contactGroupId,
                                               std::vector<ChatImageInfo>& out,
                                               std::vector<std::string>& images) {
  CAutoLock lock(&imageLock_);
  std::vector<FriendInfo> members;
  if (ICacheFriend* const friends = root_->GetCacheFriend()) {
    friends->GetContactGroupMembers(contactGroupId, members);
  }
  const std::shared_ptr<CMsgDBAccess> db = Db();
  for (const FriendInfo& member : members) db->GetContactChatImages(member.userId, images, out);
  detail::SortUniqueNames(images);
}

void ChatImageCache::GetDeletedContactsChatImages(std::vector<ChatImageInfo>& out,
                                                  std::vector<std::string>& images) {
  CAutoLock lock(&imageLock_);
  std::vector<FriendInfo> deleted;
  if (ICacheFriend* const friends = root_->GetCacheFriend()) {
    deleted = friends->GetDeletedContactsWithHistory();
  }
  const std::shared_ptr<CMsgDBAccess> db = Db();
  for (const FriendInfo& contact : deleted) db->GetContactChatImages(contact.userId, images, out);
  detail::SortUniqueNames(images);
}

void ChatImageCache::GetAllChatImages(std::vector<ChatImageInfo>& out,
                                      std::vector<std::string>& images) {
  CAutoLock lock(&imageLock_);
  Db()->GetAllChatImages(images, out);
  detail::SortUniqueNames(images);
}

void ChatImageCache::DeleteContactChatImages(int32_t userId) {
  CAutoLock lock(&imageLock_);
  Db()->DeleteContactChatImages(userId);
}

void ChatImageCache::DeleteAllChatImages() {
  CAutoLock lock(&imageLock_);
  Db()->DeleteAllChatImages();
}

void ChatImageCache::AddChatImages(const std::vector<ChatImageInfo>& images) {
  CAutoLock lock(&imageLock_);
  Db()->AddChatImages(images);
}

void ChatImageCache::AddChatImage(const ChatImageInfo& image) {
  CAutoLock lock(&imageLock_);
  Db()->AddChatImage(image);
}

}  // namespace velotrix
