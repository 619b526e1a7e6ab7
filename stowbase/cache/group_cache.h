// CGroupCache: the contact groups of the logged-in account (ICacheGroup) with their member and
// online counts, the server's view of the groups during a re-fetch, and the group names in
// user.db. Thread-safe: the group lock guards both maps.
//
// Lock order: the contact cache's lock may be held when the group lock is taken, never the
// reverse. The recount copies the contact map (through the contact cache, which takes its own
// lock) before it takes the group lock; under the group lock this cache asks the contact cache
// only for its save flag, which is read without a lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache_links.h"
#include "public/crit_sec.h"
#include "stowbase/cache_group.h"

namespace velotrix {

class CGroupCache final : public ICacheGroup {
 public:
  // Holds the three built-in groups (0, 4999, 5), named in the links' language (1033 English,
  // any other Chinese). Loads nothing: the groups come from the server. `links` is never null.
  explicit CGroupCache(std::shared_ptr<CacheLinks> links);
  ~CGroupCache() override;
  CGroupCache(const CGroupCache&) = delete;
  CGroupCache& operator=(const CGroupCache&) = delete;

  bool HasGroup(int groupId) override;
  bool IsGroupListFull() override;
  std::map<int, ContactGroupInfo> GetGroupMap() override;
  void GetGroupsForDisplay(std::vector<ContactGroupInfo>& groups) override;
  void GetFriendGroups(std::vector<ContactGroupInfo>& groups) override;
  void SaveGroups() override;
  void SetGroup(int groupId, const std::string& name) override;
  void SetServerGroup(int groupId, const std::string& name) override;
  void GetLocalOnlyGroups(std::map<int, ContactGroupInfo>& groups) override;
  void GetServerOnlyGroups(std::map<int, ContactGroupInfo>& groups) override;
  void GetCommonGroupsServerView(std::map<int, ContactGroupInfo>& groups) override;
  void ResetServerGroups() override;
  void DeleteGroup(int groupId) override;
  void RecountMembers() override;

 private:
  // The three built-in groups with their names, counts 0.
  std::map<int, ContactGroupInfo> BuiltInGroups() const;
  // Appends every group but 4999 and 5, by id.
  void AppendFriendGroups(std::vector<ContactGroupInfo>& groups) VELOTRIX_REQUIRES(groupLock_);

  const std::shared_ptr<CacheLinks> links_;  // never null
  const bool english_;                       // the built-in names are English

  CCritSec groupLock_;
  std::map<int, ContactGroupInfo> groups_ VELOTRIX_GUARDED_BY(groupLock_);
  // The groups the server listed while the groups were fetched again; memory only.
  std::map<int, ContactGroupInfo> serverGroups_ VELOTRIX_GUARDED_BY(groupLock_);
};

}  // namespace velotrix
