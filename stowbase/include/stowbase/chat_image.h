// IChatImage: the pictures sent in one-to-one chats (ChatImage_ of MsgDB.db). No memory of its
// own: every operation runs at once on the database under the cache's lock. Any thread may call
// it. Outputs are appended to; picture name lists are then sorted byte-wise and rid of repeats
// (the whole list, names the caller put in included), while rows keep their read order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix {

class IChatImage {
 public:
  virtual ~IChatImage() = default;

  virtual void Reserved0() = 0;
  // The pictures sent by or to the user.
  virtual void GetContactChatImages(int32_t userId, std::vector<ChatImageInfo>& out,
                                    std::vector<std::string>& images) = 0;
  // The pictures of every member of the contact group, member after member.
  virtual void GetContactGroupChatImages(int32_t contactGroupId, std::vector<ChatImageInfo>& out,
                                         std::vector<std::string>& images) = 0;
  // The pictures of every deleted contact that still has chat history.
  virtual void GetDeletedContactsChatImages(std::vector<ChatImageInfo>& out,
                                            std::vector<std::string>& images) = 0;
  virtual void GetAllChatImages(std::vector<ChatImageInfo>& out,
                                std::vector<std::string>& images) = 0;
  // Deletes every picture sent by or to the user / every picture.
  virtual void DeleteContactChatImages(int32_t userId) = 0;
  virtual void DeleteAllChatImages() = 0;
  // Stores the picture unless the same (image, msgGuid) is stored already.
  virtual void AddChatImages(const std::vector<ChatImageInfo>& images) = 0;
  virtual void AddChatImage(const ChatImageInfo& image) = 0;
};

}  // namespace velotrix
