// HistoryDBLinks: what the four history access objects (MsgDB.db, Record.db, group.db,
// groupmsg.db) ask of the caches: data folders, the login user, contacts, contact groups and the
// user's groups. The cache root installs one for the singletons (SetHistoryDBLinks); tests pass
// their own to the constructors. Called from the thread of the operation that needs it, with no
// lock of the database layer held, but possibly with an access object's own lock held (lock order:
// cache lock, then access object lock), so an implementation must not wait for a thread that is
// inside an access object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/settings_records.h"

namespace velotrix {

class HistoryDBLinks {
 public:
  virtual ~HistoryDBLinks() = default;

  // ---- the cache root ----
  // The per-account data folder (GBK text); empty while none is known (nothing opens then).
  virtual std::string GetUserDataDir() = 0;
  // The per-account temporary folder of Record.db (GBK text, "%s\QZ2012tmp_%u"); empty while
  // none is known.
  virtual std::string GetTempDir() = 0;
  // The user-interface language (a Windows LCID: 2052, 1033, ...).
  virtual int32_t GetLanguage() = 0;

  // ---- the login user cache ----
  // The server's time now, seconds since 1970; replaces message times that are too early.
  virtual int32_t GetServerTime() = 0;
  // The logged-in user's id; 0 before a login.
  virtual int32_t GetUserID() = 0;

  // ---- the contact cache ----
  // A copy of the user's record, or of the default record (group 4999, deleted) when unknown.
  virtual FriendInfo GetFriendInfo(int32_t userId) = 0;
  virtual bool IsStranger(int32_t userId) = 0;
  virtual bool IsVisibleStranger(int32_t userId) = 0;
  // A contact row of the id that is marked deleted exists in user.db.
  virtual bool IsDeletedInDB(int32_t userId) = 0;
  // Appends the members of the contact group, in the cache's order.
  virtual void GetContactGroupMembers(int32_t groupId, std::vector<FriendInfo>& members) = 0;
  // The deleted contacts that still have chat history, in the cache's order. The cache asks the
  // chat history (HasChatHistoryWith) for each, on the calling thread.
  virtual std::vector<FriendInfo> GetDeletedContactsWithHistory() = 0;

  // ---- the contact group cache ----
  // A copy of the contact groups by id.
  virtual std::map<int32_t, ContactGroupInfo> GetGroupMap() = 0;

  // ---- the my-group cache ----
  // Appends the stored groups of category 5 or 4999 / the cached groups of category 0.
  virtual void GetDbGroupsOfCategory1(std::vector<MyGroupInfo>& groups) = 0;
  virtual void GetMyGroupsOfCategory0(std::vector<MyGroupInfo>& groups) = 0;
  // 1 when a stored group of category 5 or 4999 has the id, else 0.
  virtual int32_t IsGroupInCategory1(int32_t groupId) = 0;
  // The group into `info` with result 1; 0 (info untouched) when the cache does not know it.
  virtual int32_t GetMyGroupInfo(int32_t groupId, MyGroupInfo& info) = 0;
  // The name shown for the group (its note, its name, or `fallback`) and for a member of it.
  virtual std::string GetMyGroupDisplayName(int32_t groupId, const std::string& fallback) = 0;
  virtual std::string GetMemberDisplayName(int32_t groupId, int32_t userId) = 0;
};

// The links that know nothing: no folder (so nothing opens), language 2052, the clock's time,
// no login user, every user a stranger without record, no groups. The stand-in while the cache
// root has installed none; tests and benchmarks derive from it and override what they need.
class NullHistoryDBLinks : public HistoryDBLinks {
 public:
  std::string GetUserDataDir() override { return {}; }
  std::string GetTempDir() override { return {}; }
  int32_t GetLanguage() override { return 2052; }
  int32_t GetServerTime() override;
  int32_t GetUserID() override { return 0; }
  FriendInfo GetFriendInfo(int32_t) override { return FriendInfo{}; }
  bool IsStranger(int32_t) override { return true; }
  bool IsVisibleStranger(int32_t) override { return false; }
  bool IsDeletedInDB(int32_t) override { return false; }
  void GetContactGroupMembers(int32_t, std::vector<FriendInfo>&) override {}
  std::vector<FriendInfo> GetDeletedContactsWithHistory() override { return {}; }
  std::map<int32_t, ContactGroupInfo> GetGroupMap() override { return {}; }
  void GetDbGroupsOfCategory1(std::vector<MyGroupInfo>&) override {}
  void GetMyGroupsOfCategory0(std::vector<MyGroupInfo>&) override {}
  int32_t IsGroupInCategory1(int32_t) override { return 0; }
  int32_t GetMyGroupInfo(int32_t, MyGroupInfo&) override { return 0; }
  std::string GetMyGroupDisplayName(int32_t, const std::string& fallback) override {
    return fallback;
  }
  std::string GetMemberDisplayName(int32_t, int32_t) override { return {}; }
};

// The links of the singletons that the four GetInstance functions create from now on (an
// existing instance keeps its own). Null (the start) stands for links that know no folder,
// so nothing is opened. Safe from any thread.
void SetHistoryDBLinks(std::shared_ptr<HistoryDBLinks> links);
// The installed links, or the ones that know nothing; never null.
std::shared_ptr<HistoryDBLinks> GetHistoryDBLinks();

namespace detail {

// The process-wide instances of the history access objects (Record.db, group.db, groupmsg.db) are
// made with the installed links and opened by their slot (db/shared_access.h).
template <class T>
std::unique_ptr<T> NewWithHistoryLinks() {
  return std::make_unique<T>(GetHistoryDBLinks());
}

}  // namespace detail

}  // namespace velotrix
