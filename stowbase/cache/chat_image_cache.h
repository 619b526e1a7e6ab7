// ChatImageCache: the chat picture cache behind IChatImage (see stowbase/chat_image.h). No memory
// of its own; every operation runs at once on MsgDB.db under imageLock_. Threads: any. imageLock_
// is an outer lock: the contact group and deleted-contact reads ask the contact cache while they
// hold it (and that one asks the chat history cache, which does not wait for its lock in turn).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache/db_links.h"
#include "public/crit_sec.h"
#include "stowbase/chat_image.h"

namespace velotrix {

class ICacheData;

class ChatImageCache final : public IChatImage {
 public:
  // `db` gives MsgDB.db (open) for each operation; `root` (the contact cache) is borrowed, never
  // null, and outlives the cache.
  ChatImageCache(ICacheData* root, MsgDBLink db);
  ~ChatImageCache() override;
  ChatImageCache(const ChatImageCache&) = delete;
  ChatImageCache& operator=(const ChatImageCache&) = delete;

  void Reserved0() override {}
  void GetContactChatImages(int32_t userId, std::vector<ChatImageInfo>& out,
                            std::vector<std::string>& images) override;
  void GetContactGroupChatImages(int32_t contactGroupId, std::vector<ChatImageInfo>& out,
                                 std::vector<std::string>& images) override;
  void GetDeletedContactsChatImages(std::vector<ChatImageInfo>& out,
                                    std::vector<std::string>& images) override;
  void GetAllChatImages(std::vector<ChatImageInfo>& out, std::vector<std::string>& images) override;
  void DeleteContactChatImages(int32_t userId) override;
  void DeleteAllChatImages() override;
  void AddChatImages(const std::vector<ChatImageInfo>& images) override;
  void AddChatImage(const ChatImageInfo& image) override;

 private:
  std::shared_ptr<CMsgDBAccess> Db() const { return db_(); }

  ICacheData* const root_;  // outlives the cache
  const MsgDBLink db_;      // never returns null
  // Serialises the operations; guards no data (the check-then-insert of AddChatImage is two
  // statements, made atomic by it).
  CCritSec imageLock_;
};

}  // namespace velotrix
