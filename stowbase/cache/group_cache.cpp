/*
 * Keeps contact groups in a map by id, fills in their member counts from the contact cache and
 * stores their names through the user database. Reads that hand out counts first run a recount and
 * then copy the groups under the lock, so callers get snapshots. A second map holds the server's
 * list: reset it, add the server's groups, then ask for the differences between the two maps.
 */
#include "cache/group_cache.h"

#include "db/user_db_access.h"
#include "public/name_collation.h"
#include "stowbase/cache_friend.h"

namespace velotrix {
namespace {

bool IsBuiltIn(int groupId) {
  return groupId == CONTACT_GROUP_DEFAULT || groupId == CONTACT_GROUP_STRANGERS ||
         groupId == CONTACT_GROUP_BLOCKED;
}

ContactGroupInfo Group(int groupId, std::string name) {
  ContactGroupInfo group;
  group.groupId = groupId;
  group.name = std::move(name);
  return group;
}

}  // namespace

CGroupCache::CGroupCache(std::shared_ptr<CacheLinks> links)
    : links_(std::move(links)), english_(links_->Language() == kLanguageEnglish) {
  // The language is read once, in the initializer list, and `english_` can use `links_` because
  // that member is declared first. A later language change does not rename anything in this
  // object.
  CAutoLock lock(&groupLock_);
  groups_ = BuiltInGroups();
}

CGroupCache::~CGroupCache() = default;

std::map<int, ContactGroupInfo> CGroupCache::BuiltInGroups() const {
  std::map<int, ContactGroupInfo> groups;
  groups[CONTACT_GROUP_DEFAULT] =
      Group(CONTACT_GROUP_DEFAULT, english_ ? "My Contacts" : "我的好友");
  groups[CONTACT_GROUP_STRANGERS] =
      Group(CONTACT_GROUP_STRANGERS, english_ ? "Strangers" : "陌生人");
  groups[CONTACT_GROUP_BLOCKED] =
      Group(CONTACT_GROUP_BLOCKED, english_ ? "Blocked Contacts" : "黑名单");
  return groups;
}

bool CGroupCache::HasGroup(int groupId) {
  CAutoLock lock(&groupLock_);
  return groups_.count(groupId) != 0;
}

// Built-in groups do not use up the limit: with a maximum of 2, groups 7 and 8 fill the list,
// although the map then holds five entries.
bool CGroupCache::IsGroupListFull() {
  const int maximum = links_->UserGroupMax();
  CAutoLock lock(&groupLock_);
  int own = 0;
  for (const auto& [id, group] : groups_) {
    if (!IsBuiltIn(id)) ++own;
  }
  return own >= maximum;
}

void CGroupCache::RecountMembers() {
  ICacheFriend* friends = links_->Friends();
  // Copied before the group lock is taken: the contact cache takes its own lock for the copy.
  const std::map<int, FriendInfo> contacts =
      friends != nullptr ? friends->GetFriendMap() : std::map<int, FriendInfo>();
  CAutoLock lock(&groupLock_);
  // Counts restart from zero on every recount; without this, repeated calls would add the same
  // contacts again.
  for (auto& [id, group] : groups_) {
    group.memberCount = 0;
    group.onlineCount = 0;
  }
  for (const auto& [userId, contact] : contacts) {
    if (contact.isDeleted) continue;
    // Uses `find` rather than `[]`, which would create a nameless group for a contact whose group
    // id is unknown. Such a contact is counted nowhere.
    auto it = groups_.find(contact.groupId);
    if (it == groups_.end()) continue;
    ++it->second.memberCount;
    if (IsOnlineStatus(contact.onlineStatus)) ++it->second.onlineCount;
  }
}

std::map<int, ContactGroupInfo> CGroupCache::GetGroupMap() {
  // Runs before the lock is taken, because the recount asks the contact cache for its map and that
  // must not happen under the group lock. A group added between the two locks appears with the
  // counts it was created with.
  RecountMembers();
  CAutoLock lock(&groupLock_);
  return groups_;
}

void CGroupCache::GetFriendGroups(std::vector<ContactGroupInfo>& groups) {
  RecountMembers();
  CAutoLock lock(&groupLock_);
  AppendFriendGroups(groups);
}

void CGroupCache::AppendFriendGroups(std::vector<ContactGroupInfo>& groups) {
  for (const auto& [id, group] : groups_) {
    if (id != CONTACT_GROUP_STRANGERS && id != CONTACT_GROUP_BLOCKED) groups.push_back(group);
  }
}

void CGroupCache::GetGroupsForDisplay(std::vector<ContactGroupInfo>& groups) {
  RecountMembers();
  const std::map<int, ContactGroupInfo> builtIn = BuiltInGroups();
  CAutoLock lock(&groupLock_);
  AppendFriendGroups(groups);
  for (int id : {CONTACT_GROUP_STRANGERS, CONTACT_GROUP_BLOCKED}) {
    auto it = groups_.find(id);
    // A built-in group that was deleted is listed with its built-in name and no members; the
    // groups themselves stay as they are.
    groups.push_back(it != groups_.end() ? it->second : builtIn.at(id));
  }
}

void CGroupCache::SaveGroups() {
  CAutoLock lock(&groupLock_);
  // A failed write leaves the table as far as it got; the groups in memory stand.
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->SyncContactGroups(groups_);
}

void CGroupCache::SetGroup(int groupId, const std::string& name) {
  ICacheFriend* friends = links_->Friends();
  CAutoLock lock(&groupLock_);
  auto it = groups_.find(groupId);
  if (it == groups_.end()) {
    // The map changes even when saving is off; such a name reaches user.db with a later
    // `SaveGroups` or another `SetGroup` for that id.
    groups_[groupId] = Group(groupId, name);
  } else {
    it->second.name = name;
  }
  // The save flag is read without the contact cache's lock.
  if (friends == nullptr || !friends->IsSaveEnabled()) return;
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb())
    db->SetContactGroupName(name, groupId);
}

void CGroupCache::SetServerGroup(int groupId, const std::string& name) {
  CAutoLock lock(&groupLock_);
  auto it = serverGroups_.find(groupId);
  if (it == serverGroups_.end()) {
    serverGroups_[groupId] = Group(groupId, name);
  } else {
    it->second.name = name;
  }
}

// The server map starts empty, so before the first `ResetServerGroups` every group here counts as
// local only.
void CGroupCache::GetLocalOnlyGroups(std::map<int, ContactGroupInfo>& groups) {
  groups.clear();
  CAutoLock lock(&groupLock_);
  for (const auto& [id, group] : groups_) {
    if (serverGroups_.count(id) == 0) groups[id] = group;
  }
}

void CGroupCache::GetServerOnlyGroups(std::map<int, ContactGroupInfo>& groups) {
  groups.clear();
  CAutoLock lock(&groupLock_);
  for (const auto& [id, group] : serverGroups_) {
    if (groups_.count(id) == 0) groups[id] = group;
  }
}

void CGroupCache::GetCommonGroupsServerView(std::map<int, ContactGroupInfo>& groups) {
  groups.clear();
  CAutoLock lock(&groupLock_);
  for (const auto& [id, group] : serverGroups_) {
    // Copies the server's entry, so a group renamed there comes back with the server's name. Its
    // counts are not maintained, since the recount touches only `groups_`.
    if (groups_.count(id) != 0) groups[id] = group;
  }
}

void CGroupCache::ResetServerGroups() {
  CAutoLock lock(&groupLock_);
  // Starting from the built-in groups keeps them out of the local-only result even when the server
  // does not list them.
  serverGroups_ = BuiltInGroups();
}

void CGroupCache::DeleteGroup(int groupId) {
  CAutoLock lock(&groupLock_);
  // An unknown id ends here without a database call. Unlike `SetGroup`, a successful erase goes to
  // user.db whatever the save flag says.
  if (groups_.erase(groupId) == 0) return;
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->DeleteContactGroup(groupId);
}

}  // namespace velotrix
