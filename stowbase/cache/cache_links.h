// CacheLinks: what the contact-side sub-caches (contacts, contact groups, own head images, custom
// emoticons, last-chat times, my groups, the peer-to-peer blackboard) ask of the rest of the data
// manager: the access objects of user.db and group.db, the write queues, the system, login-user
// and chat caches, and each other. The cache root's links (NewRootCacheLinks) reach all of it
// through the root; tests pass their own. Every operation may be called from any thread; none of
// them calls back into the cache that asks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "stowbase/friend_info.h"

namespace velotrix {

class CGroupDBAccess;
class CUserDBAccess;
class ICacheData;
class ICacheFriend;
class ICacheGroup;
class ICacheMyGroup;
class IDatatoDB;

class CacheLinks {
 public:
  virtual ~CacheLinks() = default;

  // The access object of the logged-in account's user.db (group.db), or null when there is none.
  // Shared with the caller, who keeps it valid for as long as it holds it; the per-account
  // databases close at log-out, after which the object's operations fail.
  virtual std::shared_ptr<CUserDBAccess> UserDb() = 0;
  virtual std::shared_ptr<CGroupDBAccess> GroupDb() = 0;

  // The write queues of the user-info and group-member writer threads.
  virtual void QueueFriendSave(int userId) = 0;
  virtual void QueueGroupMemberSave(int groupId, int userId) = 0;

  // The user-interface language (a Windows LCID): the built-in group names and the name order.
  virtual uint32_t Language() = 0;

  // The system caches: the installation type; the configured maxima of friends, blocked
  // contacts, recent contacts and contact groups; the file transfers at once with one peer; the
  // template of the personal-information address (UTF-8, printf style).
  virtual int InstallType() = 0;
  virtual int FriendMax() = 0;
  virtual int BlackMax() = 0;
  virtual int RecentMax() = 0;
  virtual int UserGroupMax() = 0;
  virtual int TransferMax() = 0;
  virtual std::string PersonInfoUrlTemplate() = 0;

  // The login user cache: the own user id (0 before a login), the logged-in account's platform
  // type, its associated accounts by platform type, its head-image folder (GBK, ending in "\";
  // empty while unknown).
  virtual int OwnUserId() = 0;
  virtual int LoginPlatformType() = 0;
  virtual std::map<int, FriendInfo> AssociatedAccounts() = 0;
  virtual std::string HeadImageFolder() = 0;

  // The chat history cache: whether MsgDB.db holds a message with the user. Answers without
  // waiting for a lock that the contact cache's callers may hold.
  virtual bool HasChatHistoryWith(int userId) = 0;

  // The sibling caches, created on first use; null when none can be made.
  virtual ICacheFriend* Friends() = 0;
  virtual ICacheGroup* ContactGroups() = 0;
  virtual ICacheMyGroup* MyGroups() = 0;
};

// The links of the sub-caches that `root` creates: everything through its getters, the write
// queues through `writeQueues` (null: saves are dropped), the access objects through their
// GetInstance. `root` and the queues must outlive the links.
std::shared_ptr<CacheLinks> NewRootCacheLinks(ICacheData* root,
                                              std::function<IDatatoDB*()> writeQueues);

}  // namespace velotrix
