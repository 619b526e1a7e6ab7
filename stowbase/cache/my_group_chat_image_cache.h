// CMyGroupChatImageCache: the group chat picture cache behind IMyGroupChatImage (see
// stowbase/my_group_chat_image.h). No memory of its own; every operation runs at once on
// groupmsg.db under imageLock_. Threads: any. imageLock_ is an outer lock: the category selections
// ask the my-group cache (through groupmsg.db) while it is held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache/db_links.h"
#include "public/crit_sec.h"
#include "stowbase/my_group_chat_image.h"

namespace velotrix {

class CMyGroupChatImageCache final : public IMyGroupChatImage {
 public:
  // `db` gives groupmsg.db for each operation.
  explicit CMyGroupChatImageCache(GroupMsgDBLink db);
  ~CMyGroupChatImageCache() override;
  CMyGroupChatImageCache(const CMyGroupChatImageCache&) = delete;
  CMyGroupChatImageCache& operator=(const CMyGroupChatImageCache&) = delete;

  void Reserved0() override {}
  void GetGroupChatImages(int32_t groupId, std::vector<ChatImageInfo>& out,
                          std::vector<std::string>& images) override;
  void GetMyGroupsChatImages1(std::vector<ChatImageInfo>& out,
                              std::vector<std::string>& images) override;
  void GetMyGroupsChatImages2(std::vector<ChatImageInfo>& out,
                              std::vector<std::string>& images) override;
  void DeleteGroupChatImages(int32_t groupId) override;
  void DeleteAllGroupChatImages() override;
  void AddGroupChatImages(const std::vector<ChatImageInfo>& images) override;
  void AddGroupChatImage(const ChatImageInfo& image) override;

 private:
  std::shared_ptr<CGroupMsgDBAccess> Db() const { return db_(); }

  const GroupMsgDBLink db_;  // never returns null
  // Serialises the operations; guards no data (it makes the check-then-insert of
  // AddGroupChatImage atomic among its callers).
  CCritSec imageLock_;
};

}  // namespace velotrix
