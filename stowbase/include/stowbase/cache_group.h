// ICacheGroup: the contact groups of the logged-in account (the folders of the contact list) with
// the member and online counts of each, the groups the server lists while the groups are fetched
// again, and their names in user.db. Guarded by its own lock; any thread may call it. Records go
// in and out as copies.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "stowbase/settings_records.h"

namespace velotrix {

class ICacheGroup {
 public:
  virtual ~ICacheGroup() = default;

  virtual void Reserved0() {}
  virtual bool HasGroup(int groupId) = 0;
  // The account's own groups (all but 0, 4999 and 5) have reached the configured maximum.
  virtual bool IsGroupListFull() = 0;
  // The counts brought up to date, then a copy of the groups.
  virtual std::map<int, ContactGroupInfo> GetGroupMap() = 0;
  // Counts brought up to date; appends every group but 4999 and 5 by id, then 4999, then 5 (an
  // entry with default values when one of the two is missing).
  virtual void GetGroupsForDisplay(std::vector<ContactGroupInfo>& groups) = 0;
  // Counts brought up to date; appends every group but 4999 and 5 by id.
  virtual void GetFriendGroups(std::vector<ContactGroupInfo>& groups) = 0;
  // Makes user.db's group table follow the groups.
  virtual void SaveGroups() = 0;
  // Adds or renames a group (counts 0 for a new one); once the contact list is complete the name
  // is written to user.db too.
  virtual void SetGroup(int groupId, const std::string& name) = 0;
  // Adds or renames a group of the server's view (memory only).
  virtual void SetServerGroup(int groupId, const std::string& name) = 0;
  // Each empties `groups` first, then fills it: the groups the server did not list; the server
  // groups the cache lacks; the server groups the cache holds too (with the server's names).
  virtual void GetLocalOnlyGroups(std::map<int, ContactGroupInfo>& groups) = 0;
  virtual void GetServerOnlyGroups(std::map<int, ContactGroupInfo>& groups) = 0;
  virtual void GetCommonGroupsServerView(std::map<int, ContactGroupInfo>& groups) = 0;
  // The server's view starts again with the three built-in groups.
  virtual void ResetServerGroups() = 0;
  // Removes a group the cache holds, and its row in user.db.
  virtual void DeleteGroup(int groupId) = 0;
  // Counts every group's members and online members anew from the contact cache.
  virtual void RecountMembers() = 0;
};

}  // namespace velotrix
