// IMyGroupChatImage: the pictures sent in group chats (GroupChatImage_ of groupmsg.db). No memory
// of its own: every operation runs at once on the database under the cache's lock. Any thread may
// call it. Outputs are appended to; picture name lists are then sorted byte-wise and rid of
// repeats (the whole list, names the caller put in included), while rows keep their read order.
// In a ChatImageInfo of a group picture, toUid is the group id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix {

class IMyGroupChatImage {
 public:
  virtual ~IMyGroupChatImage() = default;

  virtual void Reserved0() = 0;
  // The pictures of one group.
  virtual void GetGroupChatImages(int32_t groupId, std::vector<ChatImageInfo>& out,
                                  std::vector<std::string>& images) = 0;
  // The pictures of the groups that the category selector 1 / 2 of the group message store picks.
  virtual void GetMyGroupsChatImages1(std::vector<ChatImageInfo>& out,
                                      std::vector<std::string>& images) = 0;
  virtual void GetMyGroupsChatImages2(std::vector<ChatImageInfo>& out,
                                      std::vector<std::string>& images) = 0;
  virtual void DeleteGroupChatImages(int32_t groupId) = 0;
  virtual void DeleteAllGroupChatImages() = 0;
  // Stores the picture unless the same picture of the same message is stored already.
  virtual void AddGroupChatImages(const std::vector<ChatImageInfo>& images) = 0;
  virtual void AddGroupChatImage(const ChatImageInfo& image) = 0;
};

}  // namespace velotrix
